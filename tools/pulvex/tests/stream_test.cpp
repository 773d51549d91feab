// The QZW stream and decoder, driven directly.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "qztables.h"
#include "qzw_decoder.h"
#include "qzw_encoder.h"
#include "qzw_stream.h"

namespace {

using qzw::FrameRecord;

struct Rng {
  uint32_t s;
  uint32_t Below(uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return static_cast<uint32_t>((static_cast<uint64_t>(s) * n) >> 32);
  }
};

/// Records as the encoder makes them: fields within their widths, lags that a
/// 2-bit difference can carry where the stream sends one.
std::vector<FrameRecord> RandomFrames(Rng& g, int count, int pulses, bool wide) {
  std::vector<FrameRecord> v(count);
  for (FrameRecord& f : v) {
    const bool silent = g.Below(5) == 0;
    for (int i = 0; i < 10; ++i) {
      f.lsf[i] = static_cast<uint8_t>(silent ? 0 : g.Below(1u << qzw::kLsfBits[i]));
      f.hb_lsf[i] = static_cast<uint8_t>(silent || !wide ? 0 : g.Below(1u << qzw::kLsfBits[i]));
    }
    for (int s = 0; s < 4; ++s) {
      qzw::SubframeRecord& r = f.sub[s];
      r.mode = static_cast<uint8_t>(silent ? 0 : g.Below(3));
      if (!r.mode) continue;
      const bool diff = (s == 1 || s == 3) && f.sub[s - 1].mode && f.sub[s - 1].lag;
      r.lag = static_cast<uint8_t>(diff ? f.sub[s - 1].lag - 2 + static_cast<int>(g.Below(4)) : 14 + g.Below(113));
      r.acb = static_cast<uint8_t>(g.Below(128));
      r.gain = static_cast<uint8_t>(g.Below(32));
      if (r.mode == 1) {
        r.exc = static_cast<uint16_t>(g.Below(1024));
      } else {
        r.exc = static_cast<uint16_t>(pulses > 1 ? g.Below(64) : 0);
        for (int j = 0; j < pulses; ++j) r.pos[j] = static_cast<uint8_t>(g.Below(64)), r.sign[j] = static_cast<uint8_t>(g.Below(2));
      }
      if (wide) r.hb_gain = static_cast<uint8_t>(g.Below(32)), r.hb_start = static_cast<uint16_t>(g.Below(1024));
    }
    if (f.Silent()) f = FrameRecord{};  // a head of 0 carries nothing else
  }
  return v;
}

TEST(QzwStream, RecordsComeBackFromTheirStream) {
  Rng g{1};
  for (bool wide : {false, true})
    for (int n = 1; n <= qzw::kStreamPulses; ++n) {
      SCOPED_TRACE(testing::Message() << "wide " << wide << " n " << n);
      const std::vector<FrameRecord> frames = RandomFrames(g, 40, n, wide);
      const std::vector<uint8_t> bytes = qzw::PackQzwStream(frames, 7, 0x1234, n, wide);
      ASSERT_GE(bytes.size(), 5u);
      EXPECT_EQ(bytes[0], 7);
      EXPECT_EQ(bytes[1], 0x34);
      EXPECT_EQ(bytes[2], 0x12);
      EXPECT_EQ(bytes[3], 192 + n);
      // Only the wideband layout carries the 16 kHz mark.
      EXPECT_EQ(bytes[4] == 202, wide);
      const qzw::QzwStream back = qzw::ParseQzwStream(bytes);
      EXPECT_EQ(back.pulses, n);
      EXPECT_EQ(back.wide, wide);
      EXPECT_EQ(back.scale, 0x1234);
      EXPECT_TRUE(back.complete);
      ASSERT_EQ(back.frames.size(), frames.size());
      for (size_t i = 0; i < frames.size(); ++i) {
        FrameRecord want = frames[i];
        if (!wide)
          for (auto& s : want.sub) s.hb_gain = 0, s.hb_start = 0;
        EXPECT_TRUE(back.frames[i] == want) << i;
      }
    }
}

TEST(QzwStream, ReaderCommandsAndShortData) {
  // A silent frame is the single byte 0; 199 and above (but 202) leave the count at 6.
  std::vector<uint8_t> s = {7, 0, 1, 199, 0, 0, 192};
  qzw::QzwStream r = qzw::ParseQzwStream(s);
  EXPECT_EQ(r.pulses, 6);
  EXPECT_FALSE(r.wide);
  EXPECT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.scale, 256);
  EXPECT_TRUE(r.complete);
  // Data that ends before the end byte ends the frame list there, and the
  // stream counts as cut short.
  s = {7, 0, 1, 193, 0, 0};
  EXPECT_EQ(qzw::ParseQzwStream(s).frames.size(), 2u);
  EXPECT_FALSE(qzw::ParseQzwStream(s).complete);
  EXPECT_EQ(qzw::ParseQzwStream({7, 0}).frames.size(), 0u);
}

TEST(QzwDecoder, EdgeCasesOfTheChipArithmetic) {
  // Frequencies closer than 205 are pushed apart from the lowest upward.
  const uint8_t idx[10] = {0, 15, 0, 15, 15, 15, 15, 15, 7, 7};
  uint16_t f[10];
  qzw::RebuildLsf(idx, f);
  EXPECT_EQ(f[0], 2760);
  EXPECT_EQ(f[1], 2965);  // 1048 pushed to 2760 + 205
  EXPECT_EQ(f[2], 5600);
  for (int i = 1; i < 10; ++i) EXPECT_GE(f[i] - f[i - 1], 205);

  // Two pulses on one position: the later stays. A lag of 64 or more: no repetition.
  int16_t hist[128] = {};
  qzw::SubframeRecord r;
  r.mode = 2;
  r.lag = 70;
  r.gain = 0;
  r.exc = 63;  // relative amplitudes all 0
  r.pos[0] = 10, r.sign[0] = 1;
  r.pos[1] = 10, r.sign[1] = 0;
  int16_t e[64];
  qzw::Excitation(r, 2, hist, e);
  EXPECT_EQ(e[10], 0);  // the second pulse, of amplitude 0, replaced the first
  r.pos[1] = 20;
  qzw::Excitation(r, 2, hist, e);
  EXPECT_EQ(e[10], 2067);
  for (int k = 0; k < 64; ++k) {
    if (k != 10) {
      EXPECT_EQ(e[k], 0) << k;
    }
  }
  // Below 64 the pulses repeat at the lag.
  r.lag = 30;
  qzw::Excitation(r, 2, hist, e);
  EXPECT_EQ(e[40], 2067);
  EXPECT_EQ(e[41], 0);

  // An all-silent frame: 256 zeros (512 wideband), histories untouched.
  for (bool wide : {false, true}) {
    qzw::QzwDecoder d;
    qzw::StartQzwDecoder(&d);
    FrameRecord coded;
    coded.sub[0].mode = 1;
    coded.sub[0].lag = 40;
    coded.sub[0].gain = 0;
    coded.sub[0].hb_gain = 0;
    std::vector<int16_t> out(wide ? 512 : 256);
    qzw::DecodeQzwFrame(&d, out.data(), coded, 6, false, wide);
    int16_t keep[128];
    std::memcpy(keep, d.hist, sizeof keep);
    std::fill(out.begin(), out.end(), 1);
    qzw::DecodeQzwFrame(&d, out.data(), FrameRecord{}, 6, false, wide);
    for (int16_t v : out) ASSERT_EQ(v, 0);
    EXPECT_EQ(std::memcmp(keep, d.hist, sizeof keep), 0);
    EXPECT_EQ(std::memcmp(d.prev_lsf, qzw::kDefaultLsf, sizeof d.prev_lsf), 0);
  }
}

// Every lag the stream can carry (0 and 128 up stand for their nearest), as
// its definition gives it: the sample before the last L, then the last L
// repeated.
TEST(QzwDecoder, AdaptiveVectorOfEveryLag) {
  int16_t hist[128];
  for (int k = 0; k < 128; ++k) hist[k] = static_cast<int16_t>(1000 - 37 * k);
  for (int lag = 0; lag <= 130; ++lag) {
    const int L = std::clamp(lag, 1, 127);
    int16_t v[66];
    qzw::AdaptiveVector(hist, lag, v);
    ASSERT_EQ(v[0], hist[128 - (L + 1)]) << lag;
    for (int k = 0; k <= 64; ++k) ASSERT_EQ(v[k + 1], hist[128 - L + k % L]) << lag << " " << k;
  }
}

TEST(QzwDecoder, ClipMessagesArePrintedAndGivenAgain) {
  // Frequencies out of order make coefficients beyond 16 bits.
  const uint16_t g[10] = {13349, 235, 12172, 5192, 16127, 905, 10955, 7813, 2895, 5056};
  int16_t a[10];
  std::string again;
  testing::internal::CaptureStdout();
  qzw::LsfToQ11(g, a, &again);
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, again);
  EXPECT_EQ(again.rfind("alpha positive clip: 79400\nalpha negative clip: -92201\n", 0), 0u) << again;
  EXPECT_EQ(a[1], 32767 >> 1);  // the first limited coefficient, halved as every one is
}

// Eight sets at once give what each gives alone, messages in the sets' order:
// frequencies in order and out of it, and sets whose products pass 32 bits
// (every frequency at one end of the table).
TEST(QzwDecoder, EightFrequencySetsAtOnceGiveEachSetsCoefficients) {
  Rng r{11};
  int clipped = 0;
  for (int round = 0; round < 400; ++round) {
    uint16_t g[8][10];
    for (int j = 0; j < 8; ++j) {
      const int kind = (round + j) % 5;
      for (int i = 0; i < 10; ++i)
        g[j][i] = static_cast<uint16_t>(kind == 0   ? r.Below(65536)
                                        : kind == 1 ? 205 + 1600 * i + r.Below(900)
                                        : kind == 2 ? r.Below(300)
                                        : kind == 3 ? 16383 - r.Below(300)
                                                    : (i % 2 ? 16383 : 0));
    }
    const int count = round % 8 + 1;
    const uint16_t* gs[8];
    int16_t got[8][10], want[8][10];
    int16_t* as[8];
    std::string each, alone;
    for (int j = 0; j < 8; ++j) gs[j] = g[j], as[j] = got[j];
    testing::internal::CaptureStdout();
    qzw::LsfToQ11Each(count, gs, as, &each);
    for (int j = 0; j < count; ++j) qzw::LsfToQ11(g[j], want[j], &alone);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(each, alone) << round;
    for (int j = 0; j < count; ++j)
      for (int i = 0; i < 10; ++i) ASSERT_EQ(got[j][i], want[j][i]) << round << " " << j << " " << i;
    clipped += !alone.empty();
  }
  EXPECT_GT(clipped, 100);
}

TEST(QzwDecoder, SynthesisAndBandCombinationKeepTheLow32BitsOfEachSum) {
  // Full-scale bands of opposite signs make sums beyond 32 bits; what is kept
  // is the low 32 bits of the whole sum, as the chip's accumulator gives.
  static const int32_t c[16] = {-88,   272,   -568, 1080, -1896, 3344, -6424, 20687,
                                20687, -6424, 3344, -1896, 1080, -568, 272,   -88};
  Rng g{7};
  int16_t hist_lo[15] = {}, hist_hi[15] = {}, L[15 + 64] = {}, H[15 + 64] = {};
  int wrapped = 0;
  for (int block = 0; block < 200; ++block) {
    int16_t lo[64], hi[64], out[128];
    for (int i = 0; i < 64; ++i) {
      const int kind = block % 4;
      lo[i] = static_cast<int16_t>(kind == 0 ? g.Below(65536) - 32768 : (i % 2 ? 32767 : -32768));
      hi[i] = static_cast<int16_t>(kind == 0 ? g.Below(65536) - 32768 : kind == 1 ? -lo[i] - 1 : lo[i] / 2);
    }
    std::memcpy(L, L + 64, 15 * sizeof *L);
    std::memcpy(H, H + 64, 15 * sizeof *H);
    std::memcpy(L + 15, lo, sizeof lo);
    std::memcpy(H + 15, hi, sizeof hi);
    qzw::CombineBands(lo, hi, hist_lo, hist_hi, out);
    for (int i = 0; i < 64; ++i) {
      int64_t s = 0;
      for (int m = 0; m < 16; ++m) s += c[m] * (int64_t{L[i + m]} - H[i + m]);
      if (s != static_cast<int32_t>(s)) ++wrapped;
      ASSERT_EQ(out[2 * i], static_cast<int16_t>(L[i + 7] + H[i + 7])) << block << " " << i;
      ASSERT_EQ(out[2 * i + 1], static_cast<int16_t>(2 * (static_cast<int32_t>(s) >> 16))) << block << " " << i;
    }
  }
  EXPECT_GT(wrapped, 20);

  // The synthesis filter's sums, with coefficients and memories at their limits.
  int16_t mem[10] = {}, ref_mem[10] = {};
  wrapped = 0;
  for (int block = 0; block < 200; ++block) {
    int16_t a[10], e[64], y[64];
    for (int j = 0; j < 10; ++j)
      a[j] = static_cast<int16_t>(block % 2 ? (j % 2 ? 16383 : -16384) : static_cast<int>(g.Below(32768)) - 16384);
    for (int k = 0; k < 64; ++k) e[k] = static_cast<int16_t>(static_cast<int>(g.Below(65536)) - 32768);
    qzw::Synthesize(a, e, y, mem);
    int16_t buf[74];
    std::memcpy(buf, ref_mem, sizeof ref_mem);
    for (int k = 0; k < 64; ++k) {
      int64_t sum = 0;
      for (int j = 1; j <= 10; ++j) sum += int64_t{a[j - 1]} * buf[10 + k - j];
      if (sum != static_cast<int32_t>(sum)) ++wrapped;
      buf[10 + k] = static_cast<int16_t>(e[k] - (static_cast<int32_t>(sum) >> 11));
      ASSERT_EQ(y[k], buf[10 + k]) << block << " " << k;
    }
    std::memcpy(ref_mem, buf + 64, sizeof ref_mem);
  }
  EXPECT_GT(wrapped, 20);

  // Both bands at once give what each band gives alone, memories included.
  int16_t lo_mem[10] = {}, hi_mem[10] = {}, both_lo[10] = {}, both_hi[10] = {};
  for (int block = 0; block < 200; ++block) {
    int16_t a[10], a_hb[10], e[64], h[64], y[64], yh[64], want_y[64], want_yh[64];
    for (int j = 0; j < 10; ++j) {
      a[j] = static_cast<int16_t>(block % 3 ? static_cast<int>(g.Below(65536)) - 32768 : (j % 2 ? 16383 : -16384));
      a_hb[j] = static_cast<int16_t>(static_cast<int>(g.Below(32768)) - 16384);
    }
    for (int k = 0; k < 64; ++k) {
      e[k] = static_cast<int16_t>(static_cast<int>(g.Below(65536)) - 32768);
      h[k] = static_cast<int16_t>(block % 4 ? static_cast<int>(g.Below(65536)) - 32768 : 0);
    }
    qzw::Synthesize(a, e, want_y, lo_mem);
    qzw::Synthesize(a_hb, h, want_yh, hi_mem);
    qzw::SynthesizeBands(a, e, y, both_lo, a_hb, h, yh, both_hi);
    ASSERT_EQ(0, std::memcmp(y, want_y, sizeof y)) << block;
    ASSERT_EQ(0, std::memcmp(yh, want_yh, sizeof yh)) << block;
    ASSERT_EQ(0, std::memcmp(both_lo, lo_mem, sizeof lo_mem)) << block;
    ASSERT_EQ(0, std::memcmp(both_hi, hi_mem, sizeof hi_mem)) << block;
  }
}

TEST(QzwDecoder, AnyByteSoupDecodesWithoutAFault) {
  // Lags of 0, lags a difference takes below 1, every field at every value.
  Rng g{99};
  size_t frames = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    std::vector<uint8_t> bytes(4 + g.Below(120));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(g.Below(256));
    if (trial % 3 == 0) bytes[3] = static_cast<uint8_t>(193 + g.Below(6));
    if (trial % 2 == 0 && bytes.size() > 4) bytes[4] = 202;
    const qzw::QzwStream s = qzw::ParseQzwStream(bytes);
    const std::vector<int16_t> out = qzw::DecodeQzwFrames(s.frames, s.pulses, trial % 5 == 0, s.wide);
    EXPECT_EQ(out.size(), s.frames.size() * (s.wide ? 512u : 256u));
    frames += s.frames.size();
  }
  EXPECT_GT(frames, 1000u);
}

}  // namespace

// Lengths around the vector widths, the largest magnitude at every place,
// both signs, and -32768 (whose magnitude does not fit 16 signed bits).
TEST(QzwEncoder, SamplePeakIsTheLargestMagnitudeWhereverItLies) {
  EXPECT_EQ(qzw::SamplePeak(nullptr, 0), 0u);
  for (const int16_t big : {int16_t{-32768}, int16_t{32767}, int16_t{-32767}, int16_t{1}, int16_t{-1}})
    for (size_t n = 1; n <= 70; ++n)
      for (size_t at = 0; at < n; ++at) {
        std::vector<int16_t> x(n);
        const int step = std::abs(static_cast<int>(big)) > 1 ? 100 : 0;  // the others smaller
        for (size_t t = 0; t < n; ++t) x[t] = static_cast<int16_t>((t % 3 ? step : -step) * static_cast<int>(t % 7));
        x[at] = big;
        ASSERT_EQ(qzw::SamplePeak(x.data(), n), static_cast<uint32_t>(std::abs(static_cast<int>(big)))) << n << " " << at;
      }
}

// More pulses than the stream carries (a count the command line refuses): the
// coder keeps to the stream's ratio rows, and its reconstruction stays the
// decoder's reading of what it coded.
TEST(QzwEncoder, PulseCountsAboveTheStreamsCodeWithinItsRows) {
  th::TempDir dir;
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // A voiced sound: 125 Hz pulses through a decaying resonance, with some noise.
  std::vector<int16_t> x(8000);
  Rng g{7};
  double y1 = 0, y2 = 0;
  for (size_t t = 0; t < x.size(); ++t) {
    const double in = (t % 128 == 0 ? 9000.0 : 0.0) + static_cast<double>(g.Below(400)) - 200;
    const double y = in + 1.6 * y1 - 0.8 * y2;
    y2 = y1, y1 = y;
    x[t] = static_cast<int16_t>(std::clamp(y, -32768.0, 32767.0));
  }
  dir.Write("in.raw", std::string(reinterpret_cast<const char*>(x.data()), 2 * x.size()));
  for (const int pulses : {qzw::kStreamPulses, qzw::kStreamPulses + 1, 12, qzw::kMaxPulses}) {
    SCOPED_TRACE(pulses);
    qzw::EncodeSettings s;
    s.wav = false;
    s.pulses = pulses;
    std::vector<FrameRecord> frames;
    std::vector<int16_t> decoded;
    std::string err;
    ASSERT_EQ(qzw::AnalyzePulse("in.raw", s, &frames, &err, &decoded), qzw::EncodeStatus::kOk) << err;
    int pulse_subframes = 0;
    for (const FrameRecord& f : frames)
      for (const qzw::SubframeRecord& r : f.sub) {
        if (r.mode != 2) continue;
        ++pulse_subframes;
        EXPECT_LT(r.exc, qzt::kQzwRatioRows);
        for (int j = 0; j < pulses; ++j) EXPECT_LT(r.pos[j], 64);
      }
    EXPECT_GT(pulse_subframes, 10);
    EXPECT_EQ(decoded, qzw::DecodeQzwFrames(frames, pulses, false, true));
  }
  std::filesystem::current_path(was);
}
