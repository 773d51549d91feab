// levelgate as the builder runs it: levelgate in.wav temp.raw -k n [-n].
#include <gtest/gtest.h>

#include <cmath>

#include "harness.h"
#include "wavfix.h"

namespace {

th::WavShape Rate(uint32_t rate) {
  th::WavShape shape;
  shape.rate = rate;
  return shape;
}

double Rms(const std::vector<int16_t>& v, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(v[i]) * v[i];
  return std::sqrt(e / static_cast<double>(to - from));
}

int Peak(const std::vector<int16_t>& v) {
  int p = 0;
  for (int16_t s : v) p = std::max(p, std::abs(static_cast<int>(s)));
  return p;
}

std::vector<int16_t> Square(size_t n, int period, int amplitude) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>((i / (period / 2)) % 2 ? -amplitude : amplitude);
  return v;
}

struct Gated {
  th::RunResult r;
  std::vector<int16_t> out;
};

Gated Levelgate(const th::TempDir& dir, const std::vector<int16_t>& in, uint32_t rate, std::vector<std::string> extra) {
  dir.Write("in.wav", th::MakeWav(Rate(rate), th::Pcm16(in)));
  std::vector<std::string> args = {"in.wav", "temp.raw"};
  args.insert(args.end(), extra.begin(), extra.end());
  Gated run{th::RunTool("levelgate", args, dir), {}};
  if (dir.Exists("temp.raw")) run.out = th::ReadPcm16(dir.Read("temp.raw"));
  return run;
}

TEST(Levelgate, UsageAndErrors) {
  th::TempDir dir;
  th::RunResult r = th::RunTool("levelgate", {"only.wav"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nlevelgate <in.wav> <out_16khz_normalized.raw> [-n] [-k <n>]\n\n-n       normalize\n"
                   "-k <n>   dynamic range control\n");
  r = th::RunTool("levelgate", {"missing.wav", "temp.raw"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: unable to open input file missing.wav\n");
  th::WavShape eight = Rate(16000);
  eight.bits = 8;
  dir.Write("eight.wav", th::MakeWav(eight, std::string(100, '\x80')));
  r = th::RunTool("levelgate", {"eight.wav", "temp.raw"}, dir);
  EXPECT_EQ(r.out, "\nError: input file not 16-bit samples:\neight.wav\n");
  dir.Write("empty.wav", th::MakeWav(Rate(16000), ""));
  r = th::RunTool("levelgate", {"empty.wav", "temp.raw", "-k", "2"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: no data:\nempty.wav\n");
  EXPECT_FALSE(dir.Exists("temp.raw"));
}

TEST(Levelgate, HighPassKeepsTheLevel) {
  th::TempDir dir;
  // A 1 kHz tone over a DC offset: the offset goes, the tone stays at full level.
  std::vector<int16_t> in = th::Sine(1000, 16000, 16000, 10000);
  for (int16_t& s : in) s = static_cast<int16_t>(s + 4000);
  Gated run = Levelgate(dir, in, 16000, {});
  ASSERT_EQ(run.r.status, 0) << run.r.out;
  EXPECT_EQ(run.r.out, "");
  ASSERT_EQ(run.out.size(), in.size());
  double mean = 0;
  for (size_t i = 8000; i < 16000; ++i) mean += run.out[i];
  // The coefficients as given leave about -30 dB of gain at DC (126 of 4000).
  EXPECT_LT(std::abs(mean / 8000), 4000 * 0.05);
  EXPECT_NEAR(Rms(run.out, 8000, 16000), 10000 / std::sqrt(2.0), 100);
  // The temporary files stay where the builder removes them.
  EXPECT_TRUE(dir.Exists("_tmp1.raw"));
  // Upper-case switches are not levelgate's.
  Gated upper = Levelgate(dir, in, 16000, {"-N", "-K", "2"});
  EXPECT_EQ(upper.out, run.out);
}

TEST(Levelgate, NormalisesToTheTargetPeak) {
  th::TempDir dir;
  Gated run = Levelgate(dir, th::Sine(700, 16000, 8000, 3000), 16000, {"-k", "0", "-n"});
  ASSERT_EQ(run.r.status, 0) << run.r.out;
  EXPECT_NEAR(Peak(run.out), 26214, 26214 / 256 + 1);
}

TEST(Levelgate, Rates) {
  th::TempDir dir;
  // Above 16 kHz is converted down; 8 kHz passes unconverted.
  Gated high = Levelgate(dir, th::Sine(700, 44100, 44100, 8000), 44100, {});
  ASSERT_EQ(high.r.status, 0);
  EXPECT_NEAR(static_cast<double>(high.out.size()), 16000, 2);
  EXPECT_NEAR(Rms(high.out, 4000, 12000), 8000 / std::sqrt(2.0), 200);
  Gated low = Levelgate(dir, th::Sine(700, 8000, 4000, 8000), 8000, {});
  ASSERT_EQ(low.r.status, 0);
  EXPECT_EQ(low.out.size(), 4000u);
}

TEST(Levelgate, CompressionOnAbsoluteLevels) {
  th::TempDir dir;
  // A long square wave at -24 dB of full scale: without -n the curve is applied
  // to the level itself, and settles near -5.4 dB before the stage's halving.
  int amplitude = static_cast<int>(std::lround(32768 * std::pow(10.0, -24 / 20.0)));
  std::vector<int16_t> in = Square(32000, 32, amplitude);
  Gated strong = Levelgate(dir, in, 16000, {"-k", "2"});
  ASSERT_EQ(strong.r.status, 0);
  ASSERT_EQ(strong.out.size(), in.size());
  double want = 32768 * std::pow(10.0, (-5.4036697247706424 - 6.0206) / 20);
  EXPECT_NEAR(Rms(strong.out, 24000, 32000), want, want * 0.03);
  // Level 1 (and the low byte of the number) selects the gentler curve.
  Gated gentle = Levelgate(dir, in, 16000, {"-k", "257"});
  double gentle_want = 32768 * std::pow(10.0, (-11.786516853932584 - 6.0206) / 20);
  EXPECT_NEAR(Rms(gentle.out, 24000, 32000), gentle_want, gentle_want * 0.03);
  // With -n the same recording is compressed from its own peak, then normalised.
  Gated normalised = Levelgate(dir, in, 16000, {"-k", "2", "-n"});
  EXPECT_NEAR(Peak(normalised.out), 26214, 26214 / 256 + 1);
}

}  // namespace
