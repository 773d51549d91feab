// resample as the builder runs it: resample temp.raw temp <in> <out>, in the work folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "harness.h"
#include "wavfix.h"

namespace {

const double kPi = 3.14159265358979323846;

/// A sum of three sines, all below 3 kHz, sampled at `rate`.
std::vector<int16_t> Sines(double rate, size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    v[i] = static_cast<int16_t>(std::lround(6000 * std::sin(2 * kPi * 300 * t) + 4000 * std::sin(2 * kPi * 1100 * t + 1) +
                                            3000 * std::sin(2 * kPi * 2300 * t + 2)));
  }
  return v;
}

/// Signal-to-error ratio in dB of `got` against `want` over [from, to).
double Snr(const std::vector<int16_t>& got, const std::vector<int16_t>& want, size_t from, size_t to) {
  double s = 0, e = 0;
  for (size_t i = from; i < to; ++i) {
    s += static_cast<double>(want[i]) * want[i];
    e += (static_cast<double>(got[i]) - want[i]) * (static_cast<double>(got[i]) - want[i]);
  }
  return 10 * std::log10(s / std::max(e, 1e-9));
}

TEST(Resample, RatePairsOfTheBuilderFollowTheSignalAndSox) {
  const std::string sox = th::RequireTool("sox", "sox");
  // Source rate, target rate, and the pair the builder passes after halving both.
  struct Case {
    int src, dst;
    const char* in_arg;
    const char* out_arg;
  } cases[] = {{44100, 8000, "22050", "4000"}, {48000, 9300, "24000", "4650"}, {16000, 8000, "16000", "8000"},
               {22050, 8000, "22050", "8000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.src) + " -> " + std::to_string(c.dst));
    th::TempDir dir;
    const size_t n = static_cast<size_t>(c.src);  // one second
    dir.Write("temp.raw", th::Pcm16(Sines(c.src, n)));
    th::RunResult r = th::RunTool("resample", {"temp.raw", "temp", c.in_arg, c.out_arg}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(dir.Exists("temp/temp.raw"));
    const std::vector<int16_t> got = th::ReadPcm16(dir.Read("temp/temp.raw"));
    EXPECT_NEAR(static_cast<double>(got.size()), c.dst, 2);
    const std::vector<int16_t> want = Sines(c.dst, got.size());
    // Away from the edges, where the filter meets the zeros around the file.
    EXPECT_GT(Snr(got, want, 100, got.size() - 100), 35);

    ASSERT_EQ(th::Run(sox, {"-t", "raw", "-r", std::to_string(c.src), "-e", "signed", "-b", "16", "-c", "1", "temp.raw",
                            "-t", "raw", "sox.raw", "rate", std::to_string(c.dst)},
                      dir.path())
                  .status,
              0);
    const std::vector<int16_t> ref = th::ReadPcm16(dir.Read("sox.raw"));
    const size_t m = std::min(ref.size(), got.size());
    EXPECT_GT(Snr(got, ref, 100, m - 100), 35);
  }
}

TEST(Resample, EqualRatesCopyTheSamples) {
  th::TempDir dir;
  std::string bytes = th::Pcm16(Sines(8000, 1001));
  dir.Write("temp.raw", bytes + "x");  // an odd last byte is no sample
  th::RunResult r = th::RunTool("resample", {"temp.raw", "temp", "8000", "8000"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.Read("temp/temp.raw"), bytes);
  // An existing folder is used as it is; a name with blanks is one argument.
  dir.Write("my take \"1\".raw", bytes);
  r = th::RunTool("resample", {"my take \"1\".raw", "temp", "9300", "9300"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.Read("temp/my take \"1\".raw"), bytes);
}

TEST(Resample, RefusalsWriteNothing) {
  th::TempDir dir;
  dir.Write("temp.raw", th::Pcm16(Sines(8000, 800)));
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"temp.raw", "temp", "8000", "16000"},
       "\nError: output rate 16000 is above input rate 8000: recordings are not converted up\n"},
      {{"missing.raw", "temp", "16000", "8000"}, "\nError: unable to open input file missing.raw\n"},
      {{"temp.raw", "temp", "0", "8000"}, "\nError: input rate must be a whole number above 0: 0\n"},
      {{"temp.raw", "temp", "16000", "-8000"}, "\nError: output rate must be a whole number above 0: -8000\n"},
      {{"temp.raw", "temp", "16k", "8000"}, "\nError: input rate must be a whole number above 0: 16k\n"},
      {{"temp.raw", "temp", "16000", ""}, "\nError: output rate must be a whole number above 0: \n"},
      {{"sub", "temp", "16000", "8000"}, "\nError: input is not a file: sub\n"},
      {{"/dev/zero", "temp", "16000", "8000"}, "\nError: input is not a file: /dev/zero\n"},
  };
  for (const Case& c : cases) {
    th::RunResult r = th::RunTool("resample", c.args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(dir.Exists("temp"));
  }
  th::RunResult r = th::RunTool("resample", {"temp.raw", "temp", "8000"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("\nresample <in.raw> <output folder> <input rate> <output rate>\n", 0), 0u) << r.out;
  // A folder that cannot be made: its parent is a file.
  r = th::RunTool("resample", {"temp.raw", "temp.raw/sub", "16000", "8000"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: unable to create folder temp.raw/sub\n");
}

}  // namespace
