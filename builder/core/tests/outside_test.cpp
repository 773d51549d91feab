/*
 * Checks which command line is chosen for the Speex encoder, then runs a whole chain of real
 * external tools on generated speech. Both tests point the shared app folder at a place of their
 * own, and the fixture clears it afterwards so that the choice does not leak into the next test.
 * In the chain each step reads the file the step before left in the work folder, so the order of
 * the steps is fixed.
 */
#include "core/outside.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/runner.h"
#include "harness.h"
#include "speech.h"
#include "wavfix.h"

namespace fs = std::filesystem;

namespace builder {
namespace {

class OutsideTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAppFolder(""); }
  th::TempDir dir;
  std::function<void()> noPump = [] {};
};

TEST_F(OutsideTest, SpeexEncoderIsTheUsersOwnElseSpeexenc) {
  fs::create_directories(dir / "app/bin/tolvar");
  SetAppFolder((dir / "app").string());
  // The raw input has no header, so speexenc must be told the rate and byte order; the user's own
  // program gets neither.
  const std::vector<std::string> debian = {"speexenc", "-w",    "--quality", "7",       "--rate",
                                           "16000",    "--le", "temp.raw",  "temp.spx"};
  EXPECT_EQ(SpeexEncoderArgs("7", "temp.raw", "temp.spx"), debian);
  // A file of that name that is no program does not count.
  const fs::path own = dir / "app/bin/tolvar/spexpress";
  th::WriteFile(own, "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(SpeexEncoderArgs("7", "temp.raw", "temp.spx"), debian);
  // The execute bit is the only change to the file, so it alone makes the choice switch.
  chmod(own.c_str(), 0755);
  EXPECT_EQ(SpeexEncoderArgs("6", "temp.raw", "temp.spx"),
            (std::vector<std::string>{own.string(), "-w", "--quality", "6", "temp.raw", "temp.spx"}));
}

// The QZP chain as the compression runs it, from the built tools' tolvar folder.
TEST_F(OutsideTest, QzpChainFromTheToolFolder) {
  const std::string speexdec = th::RequireTool("speexdec", "speex");
  th::RequireTool("speexenc", "speex");
  SetAppFolder(fs::path(th::BinPath("levelgate")).parent_path().parent_path().string());
  const std::string tolvar = BinFolder() + "/tolvar/";
  // Blanks and quotes in the name show that each argument reaches the tool whole.
  ASSERT_TRUE(th::MakeSpeech(dir, "my take \"1\".wav", "Press the green button to start.", 22050));
  const std::string work = dir.path().string();
  auto run = [&](std::vector<std::string> args) {
    std::string err;
    return RunCommand(Command{std::move(args), work, ""}, kRunHidden, noPump, &err);
  };
  ASSERT_EQ(run({tolvar + "levelgate", (dir / "my take \"1\".wav").string(), "temp.raw", "-k", "1", "-n"}), 0);
  ASSERT_EQ(run(SpeexEncoderArgs("7", "temp.raw", "temp.spx")), 0);
  // The intermediate is an ordinary Ogg/Speex file.
  th::RunResult dec = th::Run(speexdec, {"temp.spx", "dec.wav"}, dir.path());
  ASSERT_EQ(dec.status, 0) << dec.err;
  const th::WavContents ref = th::ReadWav16(dir.Read("dec.wav"));
  ASSERT_TRUE(ref.ok);
  EXPECT_EQ(ref.rate, 16000u);
  const size_t raw_samples = dir.Read("temp.raw").size() / 2;
  // Speex codes whole frames of 20 ms, 320 samples at 16000 Hz, so lengths may differ by two
  // frames, 640 samples.
  EXPECT_NEAR(static_cast<double>(ref.samples.size()), static_cast<double>(raw_samples), 640);

  ASSERT_EQ(run({tolvar + "spexwrap", "-i", "temp.spx", "-o", "temp.s", "-r", "temp.txt", "-a", "#flags#", "-s",
                 "#section#", "-n", "#label#", "-z", "-g", "125"}),
            0);
  ASSERT_EQ(run({tolvar + "spexplay", "temp.s", "temp.wav"}), 0);
  const th::WavContents played = th::ReadWav16(dir.Read("temp.wav"));
  ASSERT_TRUE(played.ok);
  EXPECT_EQ(played.rate, 16000u);
  EXPECT_NEAR(static_cast<double>(played.samples.size()), static_cast<double>(ref.samples.size()), 640);
}

}  // namespace
}  // namespace builder
