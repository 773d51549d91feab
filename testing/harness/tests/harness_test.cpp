/*
 * Runs small shell scripts through the harness to check that status, output, standard input,
 * environment and files arrive as they should, then checks the WAV fixtures from two sides. An
 * outside program measures each header shape in a table, so that check does not rest on the kit's
 * own reader. The last test then requires that reader to return the very samples the builder was
 * given.
 */
#include "harness.h"
#include "wavfix.h"

#include <gtest/gtest.h>

namespace {

TEST(Harness, RunCapturesOutputStatusAndFiles) {
  th::TempDir dir;
  auto r = th::Run("/bin/sh", {"-c", "echo out; echo err >&2; printf x > left.txt; exit 3"}, dir.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(dir.Read("left.txt"), "x");
}

TEST(Harness, StandardInputReachesTheProgram) {
  th::TempDir dir;
  // More than a Linux pipe holds by default (64 KiB), so the input cannot all be written before
  // the child starts reading.
  std::string big(200000, 'a');
  auto r = th::Run("/bin/sh", {"-c", "wc -c"}, dir.path(), big);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::stoul(r.out), big.size());
}

TEST(Harness, EnvironmentIsSetAndRemovedPerRun) {
  th::TempDir dir;
  setenv("HARNESS_GONE", "here", 1);
  // The shell's ${NAME-unset} gives "unset" only for a variable that is absent, not for an empty
  // one, so this tells removal from setting an empty value.
  auto r = th::Run("/bin/sh", {"-c", "echo \"$SOURCE_DATE_EPOCH:${HARNESS_GONE-unset}\""}, dir.path(), "",
                   {{"SOURCE_DATE_EPOCH", "86400"}, {"HARNESS_GONE", ""}});
  unsetenv("HARNESS_GONE");
  EXPECT_EQ(r.out, "86400:unset\n");
}

TEST(WavFixtures, SoxReadsEveryShape) {
  std::string soxi = th::RequireTool("soxi", "sox");
  if (soxi.empty()) return;
  struct Case { th::WavShape shape; const char* what; };
  std::vector<Case> cases;
  th::WavShape s16; cases.push_back({s16, "canonical"});
  th::WavShape s18; s18.fmt_size = 18; cases.push_back({s18, "fmt 18"});
  th::WavShape s40; s40.fmt_size = 40; s40.format = 0xFFFE; cases.push_back({s40, "extensible"});
  th::WavShape list; list.list_before_fmt = list.list_before_data = true; cases.push_back({list, "LIST chunks"});
  th::WavShape odd = list; odd.odd_list = true; cases.push_back({odd, "odd LIST chunks"});
  th::WavShape st; st.channels = 2; cases.push_back({st, "stereo"});
  th::WavShape b8; b8.bits = 8; cases.push_back({b8, "8-bit"});
  th::WavShape fl; fl.format = 3; fl.bits = 32; fl.fmt_size = 18; cases.push_back({fl, "float"});
  for (const auto& c : cases) {
    th::TempDir dir;
    auto samples = th::Sine(440, c.shape.rate, 800, 10000);
    dir.Write("f.wav", th::MakeWav(c.shape, th::Pcm16(samples)));
    auto r = th::Run(soxi, {"-s", "f.wav"}, dir.path());
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    // The data chunk is 800 samples of 2 bytes, 1600 bytes, whatever the header says. 8-bit mono
    // therefore counts 1600 frames, 16-bit stereo 1600 / 2 / 2 = 400 and 32-bit float 1600 / 4 =
    // 400.
    EXPECT_EQ(std::stoul(r.out), 1600u / (c.shape.bits / 8) / c.shape.channels) << c.what;
    EXPECT_EQ(th::Run(soxi, {"-b", "f.wav"}, dir.path()).out, std::to_string(c.shape.bits) + "\n") << c.what;
  }
}

TEST(WavFixtures, TestReaderReadsWhatItWasGiven) {
  th::WavShape w;
  w.list_before_fmt = w.odd_list = true;
  auto samples = th::Sine(1000, 8000, 100, 3000);
  auto c = th::ReadWav16(th::MakeWav(w, th::Pcm16(samples)));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.rate, 8000u);
  EXPECT_EQ(c.samples, samples);
}

}  // namespace
