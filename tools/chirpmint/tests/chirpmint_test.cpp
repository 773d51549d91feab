/*
 * Runs the chirpmint tool in a temporary directory and judges its exit status, its output and the
 * WAV files it leaves. Headers and lengths are checked through soxi and by direct byte comparison.
 * Tones are recovered slot by slot from their Goertzel power and compared with a plan worked out
 * by hand from the token's base-4 digits, lowest digit first. Timings and frequencies are repeated
 * here, so a change to the tool's constants needs the same change in these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "wavfix.h"

namespace {

constexpr double kSlot = 0.1510486509681918, kTone = 0.04119508662768868;
// The tool's tone indices 1 to 5 are 0 to 4 here, so digit d, which has tone index d + 2, is
// kFreq[d + 1].
const double kFreq[5] = {7575, 7800, 7975, 8170, 8400};

/// Power of `f` Hz in samples [first, end) by the Goertzel recurrence.
double Power(const std::vector<int16_t>& x, size_t first, size_t end, double f, double rate) {
  double c = 2 * std::cos(2 * M_PI * f / rate), s1 = 0, s2 = 0;
  for (size_t i = first; i < end && i < x.size(); ++i) {
    double s0 = x[i] + c * s1 - s2;
    s2 = s1, s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

/// The strongest of the five tone frequencies in every slot of a token file.
std::vector<double> MeasuredTones(const std::vector<int16_t>& x, int slots, double rate) {
  std::vector<double> tones;
  for (int k = 0; k < slots; ++k) {
    // Rounded as the tool rounds: at 22050 Hz slot 1 starts at sample 3331 and ends before 4239. A
    // 41 ms window resolves about 24 Hz, well under the 175 Hz between the two closest tones.
    size_t first = size_t(std::floor(k * kSlot * rate + 0.5)), end = size_t(std::floor((k * kSlot + kTone) * rate + 0.5));
    int best = 0;
    // The strict comparison leaves best at 0 on a tie, so a silent slot reads as 7575.
    for (int j = 1; j < 5; ++j)
      if (Power(x, first, end, kFreq[j], rate) > Power(x, first, end, kFreq[best], rate)) best = j;
    tones.push_back(kFreq[best]);
  }
  return tones;
}

/// soxi's answer for one field of a file.
std::string Soxi(const th::TempDir& dir, const std::string& flag, const std::string& file) {
  std::string soxi = th::RequireTool("soxi", "sox");
  if (soxi.empty()) return "";
  auto r = th::Run(soxi, {flag, file}, dir.path());
  EXPECT_EQ(r.status, 0) << file << r.err;
  return r.out;
}

TEST(Chirpmint, FourBitTokenPlanLengthAndHeader) {
  th::TempDir dir;
  auto r = th::RunTool("chirpmint", {"4", "5", "5", "tok"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.List(), std::vector<std::string>{"tok_005.wav"});
  // 22050 * 0.64539 rounds to 14231 samples, and the tool writes 8 more.
  EXPECT_EQ(Soxi(dir, "-s", "tok_005.wav"), "14239\n");
  EXPECT_EQ(Soxi(dir, "-r", "tok_005.wav"), "22050\n");
  EXPECT_EQ(Soxi(dir, "-c", "tok_005.wav"), "1\n");
  EXPECT_EQ(Soxi(dir, "-b", "tok_005.wav"), "16\n");
  std::string bytes = dir.Read("tok_005.wav");
  // The header takes 46 bytes: 12 for RIFF and WAVE, 26 for the fmt chunk with its own header, and
  // 8 for the data header.
  ASSERT_EQ(bytes.size(), 46u + 2 * 14239);
  EXPECT_EQ(bytes.substr(12, 8), std::string("fmt \x12\0\0\0", 8));  // an 18-byte fmt chunk
  // The unsigned casts stop a byte of 0x80 or more from being sign-extended, and the top byte is
  // widened before its shift so that it cannot reach int's sign bit.
  uint32_t riff = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16 | uint32_t(uint8_t(bytes[7])) << 24;
  EXPECT_EQ(riff, bytes.size() - 8);
  th::WavContents w = th::ReadWav16(bytes);
  ASSERT_TRUE(w.ok);
  // d0 = 1, d1 = 1: start, digit, T[1][1], digit, E[1][1].
  EXPECT_EQ(MeasuredTones(w.samples, 5, 22050), (std::vector<double>{7575, 7975, 8400, 7975, 8170}));
  int peak = 0;
  for (int16_t s : w.samples) peak = std::max(peak, std::abs(int(s)));
  EXPECT_GT(peak, 32500);
  EXPECT_LE(peak, 32767);
}

TEST(Chirpmint, EightBitTokensAndEveryFileReadable) {
  th::TempDir dir;
  auto r = th::RunTool("chirpmint", {"8", "227", "228", "t8", "-r", "44100"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"t8_227.wav", "t8_228.wav"}));
  EXPECT_EQ(Soxi(dir, "-s", "t8_228.wav"), std::to_string(int(std::floor(44100 * 1.0985356569290161 + 0.5)) + 8) + "\n");
  // 228 = digits 0, 1, 2, 3: digit tones 7800 7975 8170 8400, with T[0][1] = 4, T[1][2] = 2, T[2][3] = 3 between.
  th::WavContents w = th::ReadWav16(dir.Read("t8_228.wav"));
  ASSERT_TRUE(w.ok);
  // Eight tones: the start, four digits and the three transitions between them; unlike the 4-bit
  // plan, there is no closing tone.
  EXPECT_EQ(MeasuredTones(w.samples, 8, 44100),
            (std::vector<double>{7575, 7800, 8170, 7975, 7800, 8170, 7975, 8400}));
  // 227 = digits 3, 0, 2, 3.
  w = th::ReadWav16(dir.Read("t8_227.wav"));
  EXPECT_EQ(MeasuredTones(w.samples, 8, 44100),
            (std::vector<double>{7575, 8400, 7975, 7800, 8400, 8170, 7975, 8400}));

  r = th::RunTool("chirpmint", {"8", "0", "0", "d"}, dir);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Soxi(dir, "-s", "d_000.wav"), "24231\n");
  r = th::RunTool("chirpmint", {"4", "0", "15", "all"}, dir);
  ASSERT_EQ(r.status, 0);
  // The length depends on the bit count and the rate alone, so all 16 tokens must agree.
  for (int t = 0; t < 16; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "all_%03d.wav", t);
    EXPECT_EQ(Soxi(dir, "-s", name), "14239\n") << name;
  }
}

TEST(Chirpmint, AmplitudeAndRamps) {
  th::TempDir dir;
  ASSERT_EQ(th::RunTool("chirpmint", {"4", "0", "0", "half", "-a", "6"}, dir).status, 0);
  ASSERT_EQ(th::RunTool("chirpmint", {"4", "0", "0", "hard", "-u", "0", "-d", "0"}, dir).status, 0);
  ASSERT_EQ(th::RunTool("chirpmint", {"4", "0", "0", "soft", "-u", "20", "-d", "20"}, dir).status, 0);
  th::WavContents half = th::ReadWav16(dir.Read("half_000.wav"));
  int peak = 0;
  for (int16_t s : half.samples) peak = std::max(peak, std::abs(int(s)));
  // 6 dB is a factor of 0.5012, not exactly half, and 32767 times that truncates to 16422.
  EXPECT_LE(peak, 16422);
  EXPECT_GT(peak, 16300);
  // With no ramps the first and last samples of the start tone are at full level.
  th::WavContents hard = th::ReadWav16(dir.Read("hard_000.wav"));
  th::WavContents soft = th::ReadWav16(dir.Read("soft_000.wav"));
  size_t end = size_t(std::floor(kTone * 22050 + 0.5));
  double w = 2 * M_PI * 7575 / 22050;
  // The tool advances the phase before taking the sine, so sample 0 is sin(w) and sample end - 1
  // is sin(w * end).
  EXPECT_EQ(hard.samples[0], int16_t(std::trunc(std::sin(w) * 32767)));
  EXPECT_EQ(hard.samples[end - 1], int16_t(std::trunc(std::sin(w * double(end)) * 32767)));
  EXPECT_EQ(soft.samples[0], 0);
  // A 20 ms ramp spans 441 samples here, so the last sample is scaled by 1/441 and is at most 74.
  EXPECT_LT(std::abs(soft.samples[end - 1]), 1000);
  EXPECT_EQ(hard.samples[end], 0);
}

TEST(Chirpmint, BadCommandLinesPrintTheUsage) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"4", "0", "1"},
      {"4", "3", "2", "x"},
      {"5", "0", "0", "x"},
      {"4", "0", "16", "x"},
      {"8", "0", "256", "x"},
      {"4", "-1", "0", "x"},
      {"4", "a", "1", "x"},
      {"4", "0", "0", "x", "-r"},
      {"4", "0", "0", "x", "-r", "0"},
      {"4", "0", "0", "x", "-r", "-22050"},
      {"4", "0", "0", "x", "-r", "88201"},
      {"4", "0", "0", "x", "-r", "8k"},
      {"4", "0", "0", "x", "-a", "-6"},
      {"4", "0", "0", "x", "-u", "21"},
      {"4", "0", "0", "x", "-d", "-1"},
      {"4", "0", "0", "x", "-R", "8000"},
      {"4", "0", "0", "x", "-q", "1"},
      {"4", "0", "0", "x", "r", "8000"},
  };
  th::TempDir dir;
  for (const auto& args : bad) {
    auto r = th::RunTool("chirpmint", args, dir);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out.substr(0, 36), "\nchirpmint <num_bits> <first_token_#") << ::testing::PrintToString(args);
    EXPECT_NE(r.out.find("-a nnn\t\tamplitude: attenuation from full scale (default is 0,\n"
                         "            -a 6 would mean half scale.\n"),
              std::string::npos);
  }
  // The arguments are checked in full before the first file is opened, so a rejected command line
  // leaves none behind.
  EXPECT_TRUE(dir.List().empty());
  // Only the letter after the dash counts, and the highest rate is accepted.
  EXPECT_EQ(th::RunTool("chirpmint", {"4", "1", "1", "x", "-rate", "88200"}, dir).status, 0);
  EXPECT_EQ(Soxi(dir, "-r", "x_001.wav"), "88200\n");
  auto r = th::RunTool("chirpmint", {"4", "1", "1", "no/such/dir/x"}, dir);
  EXPECT_EQ(r.status, 1);
  // Comparing the whole output also shows that a failed write prints its message without the
  // usage.
  EXPECT_EQ(r.out, "\nError: unable to open no/such/dir/x_001.wav for writing.\n");
}

}  // namespace
