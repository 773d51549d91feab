/*
 * Checks the audio stages that turn one raw 16-bit file into another (normalising, resampling,
 * dynamic range control, the pole-zero filter) and their forms that work on samples in memory.
 * File-stage tests mostly write the input through Stage, run the call on its two paths, then
 * compare the samples read back with worked numbers or a computed sine. The peak argument often
 * runs both ways: the source's peak goes in to set the gain, and the peak of the output comes
 * back. The in-memory and one-pass forms must equal the file stages sample for sample, so a change
 * in rounding has to reach them all.
 */
#include "toolscommon/preprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "harness.h"
#include "wavfix.h"

namespace {

/// Two raw files in a fresh folder: the stage's source and destination.
struct Stage {
  // Declared first because the initialisers of src and dst use it; members are set up in
  // declaration order.
  th::TempDir dir;
  std::string src = (dir / "src.raw").string();
  std::string dst = (dir / "dst.raw").string();
  std::string err;
  // Writes only the source. The destination is left for the stage under test, or for a test that
  // wants stale content there.
  explicit Stage(const std::vector<int16_t>& input) { dir.Write("src.raw", th::Pcm16(input)); }
  std::vector<int16_t> Output() const { return th::ReadPcm16(dir.Read("dst.raw")); }
};

// Root mean square over the half-open range from..to, which must not be empty or the division is 0
// / 0. The sum is a double because two full-scale squares already reach 2^31.
double Rms(const std::vector<int16_t>& v, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(v[i]) * v[i];
  return std::sqrt(e / static_cast<double>(to - from));
}

TEST(NormalizeRaw, GainFromPeakAndTarget) {
  Stage st({32767, -32767, 0, 100, -1});
  uint32_t peak = 32767;
  ASSERT_TRUE(tc::NormalizeRaw(st.src, st.dst, 5, &peak, tc::kNormalizeTarget, &st.err)) << st.err;
  // g = 205: arithmetic shift rounds toward minus infinity.
  EXPECT_EQ(st.Output(), (std::vector<int16_t>{26239, -26240, 0, 80, -1}));
  // The peak is the largest magnitude, and rounding down makes the negative side the larger one:
  // 32767 * 205 / 256 is 26239.2, stored as 26239 and -26240.
  EXPECT_EQ(peak, 26240u);
  // The 7 contradicts the stated peak of 0 and still passes unchanged: the gain follows the
  // caller's peak, not a scan of the data.
  Stage zero({0, 0, 7});
  peak = 0;  // unity gain
  ASSERT_TRUE(tc::NormalizeRaw(zero.src, zero.dst, 3, &peak, tc::kNormalizeTarget, &zero.err));
  EXPECT_EQ(zero.Output(), (std::vector<int16_t>{0, 0, 7}));
}

TEST(ResamplerTable, ShapeOfThePrototype) {
  const int16_t* h = tc::ResamplerTable();
  // A symmetric filter of even length has two equal middle taps and matching ends instead of a
  // single centre tap.
  EXPECT_EQ(h[4095], 32640);
  EXPECT_EQ(h[4096], 32640);
  EXPECT_NEAR(h[0], -10, 2);
  EXPECT_NEAR(h[8191], -10, 2);
  // Each branch takes every 256th tap, and one branch at a time weights the input. Every branch
  // has to sum to about 32768, which is unity gain; 82 allows 0.25 %. Uneven sums would make a
  // steady level ripple as the branches take turns.
  for (int phase = 0; phase < 256; ++phase) {
    long sum = 0;
    for (int k = phase; k < tc::kResamplerTaps; k += 256) sum += h[k];
    EXPECT_NEAR(sum, 32768, 82) << "branch " << phase;
  }
}

TEST(ResampleRaw, Counts) {
  struct Case { uint32_t in, out; size_t n; uint32_t want; };
  for (const Case& c : {Case{16000, 8000, 16000, 8000}, Case{44100, 16000, 44100, 16000},
                        Case{44100, 8000, 4410, 800}, Case{8000, 8000, 1000, 1000}}) {
    // The wanted count is c.n * c.out / c.in, for example 4410 * 8000 / 44100 = 800. One sample of
    // slack is allowed there, but the reported count must match the file exactly.
    Stage st(th::Sine(440, c.in, c.n, 8000));
    uint32_t n = 0, peak = 0;
    ASSERT_TRUE(tc::ResampleRaw(st.src, st.dst, c.in, c.out, &n, &peak, &st.err)) << st.err;
    EXPECT_NEAR(n, c.want, 1) << c.in << " -> " << c.out;
    EXPECT_EQ(st.Output().size(), n);
  }
}

TEST(ResampleRaw, UpConversionLeavesAnEmptyResult) {
  Stage st(th::Sine(440, 8000, 800, 8000));
  // Stale bytes and results starting at 1 show that the call itself empties the file and sets both
  // values to 0, while still returning success.
  st.dir.Write("dst.raw", "stale samples of an earlier run");
  uint32_t n = 1, peak = 1;
  ASSERT_TRUE(tc::ResampleRaw(st.src, st.dst, 8000, 16000, &n, &peak, &st.err));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(peak, 0u);
  EXPECT_EQ(st.dir.Read("dst.raw"), "");
}

// A tone in the pass band comes out as the same tone at the new rate, sample for
// sample, across the window slides of a long input.
TEST(ResampleRaw, PassBandToneKeepsItsLevelAndShape) {
  for (uint32_t in_rate : {16000u, 44100u}) {
    const size_t n = in_rate * 5;  // several window slides
    const double amp = 10000;
    Stage st(th::Sine(1000, in_rate, n, amp));
    uint32_t out_n = 0, peak = 0;
    ASSERT_TRUE(tc::ResampleRaw(st.src, st.dst, in_rate, 8000, &out_n, &peak, &st.err)) << st.err;
    auto out = st.Output();
    // Five seconds at 8000 Hz is about 40000 samples.
    ASSERT_GT(out.size(), 39000u);
    double worst = 0;
    // A hundred samples at each end are left out, where the filter's window reaches past the
    // input.
    for (size_t t = 100; t + 100 < out.size(); ++t) {
      // The comparison also rules out a delay: this tone turns 45 degrees per output sample, so a
      // shift of one sample would give errors of about 0.7 * amp against a limit of 0.01 * amp.
      double want = amp * std::sin(2 * M_PI * 1000 * t / 8000.0);
      worst = std::max(worst, std::fabs(out[t] - want));
    }
    EXPECT_LT(worst, 0.01 * amp) << in_rate;
    EXPECT_NEAR(20 * std::log10(Rms(out, 100, out.size() - 100) / (amp / std::sqrt(2))), 0, 0.1) << in_rate;
    EXPECT_NEAR(peak, amp, 0.01 * amp);
  }
}

TEST(ResampleRaw, ToneAboveTheNewNyquistIsStronglyAttenuated) {
  for (uint32_t in_rate : {16000u, 44100u}) {
    // Both tones lie above 4000 Hz, half the new rate. Without the filter they would fold back to
    // 8000 - 4600 = 3400 Hz and 8000 - 6000 = 2000 Hz at full level.
    for (double freq : {4600.0, 6000.0}) {
      const double amp = 20000;
      Stage st(th::Sine(freq, in_rate, in_rate, amp));
      uint32_t out_n = 0, peak = 0;
      ASSERT_TRUE(tc::ResampleRaw(st.src, st.dst, in_rate, 8000, &out_n, &peak, &st.err));
      auto out = st.Output();
      // The floor of 1e-3 keeps the logarithm finite if the output is all zeros. The limit of -40
      // dB means an RMS below 141, against 14142 for the source tone.
      double db = 20 * std::log10(std::max(Rms(out, 200, out.size() - 200), 1e-3) / (amp / std::sqrt(2)));
      EXPECT_LT(db, -40) << in_rate << " Hz input, " << freq << " Hz tone";
    }
  }
}

TEST(DynamicRangeControl, HalvesWithoutCompression) {
  Stage st({20000, -10000, 0, 5});
  uint32_t peak = 20000;
  ASSERT_TRUE(tc::DynamicRangeControl(st.src, st.dst, 0, 0, 4, &peak, false, &st.err)) << st.err;
  // The stated peak is first brought to full scale and then halved, so the gain here is 16384 /
  // 20000 = 0.8192. The 5 becomes 4.096, stored as 4.
  EXPECT_EQ(st.Output(), (std::vector<int16_t>{16384, -8192, 0, 4}));
  EXPECT_EQ(peak, 16384u);
}

TEST(DynamicRangeControl, PreEmphasisLevels) {
  const std::vector<int16_t> dc(10, 16000);
  for (int level : {1, 2}) {
    Stage st(dc);
    uint32_t peak = 16000;
    ASSERT_TRUE(tc::DynamicRangeControl(st.src, st.dst, 0, level, 10, &peak, false, &st.err));
    auto out = st.Output();
    EXPECT_EQ(out[0], 16384);  // nothing before it to subtract
    // Once the input is constant, level 1 leaves three quarters of 16384 and level 2 leaves half.
    EXPECT_EQ(out[9], level == 1 ? 12288 : 8192);
  }
}

TEST(DynamicRangeControl, CompressionSettlesAtMinusOneDecibelAligned) {
  for (int level : {1, 2}) {
    for (bool k16 : {false, true}) {
      // Silence, then a long constant at the source peak.
      const uint32_t n = 20000, onset = 1000;
      // The step from 0 to 12000 at a known index makes any delay added by the compressor visible:
      // the last silent sample must still be 0 and the next one already loud.
      std::vector<int16_t> in(n, 12000);
      std::fill(in.begin(), in.begin() + onset, 0);
      Stage st(in);
      uint32_t peak = 12000;
      ASSERT_TRUE(tc::DynamicRangeControl(st.src, st.dst, level, 0, n, &peak, k16, &st.err)) << st.err;
      auto out = st.Output();
      ASSERT_EQ(out.size(), n) << "exactly n samples";
      EXPECT_EQ(out[onset - 1], 0) << "aligned with the source";
      EXPECT_GT(out[onset], 10000);
      // 16384 * 10^(-1/20) is 14602. The middle of the file is far enough past the onset for the
      // gain to have settled.
      EXPECT_NEAR(out[n / 2], 14602, 1) << "-1 dB after the halving";
      // The input has no negative samples, so the largest sample can stand for the largest
      // magnitude.
      EXPECT_EQ(peak, static_cast<uint32_t>(*std::max_element(out.begin(), out.end())));
    }
  }
}

TEST(DynamicRangeControl, MissingSourceIsAnError) {
  th::TempDir dir;
  std::string err;
  uint32_t peak = 1;
  EXPECT_FALSE(tc::DynamicRangeControl((dir / "none.raw").string(), (dir / "d.raw").string(), 1, 0, 10, &peak,
                                       false, &err));
  EXPECT_EQ(err, "\nError in preprocessor: unable to open file " + (dir / "none.raw").string() + "\n");
}

// The coefficients put the filter's zeros just above DC: a constant input settles
// 30 dB down (gain 0.0316) rather than at exactly 0.
TEST(PoleZeroFilter, AttenuatesDcAndPassesSpeechBandHalved) {
  for (bool k16 : {false, true}) {
    const double rate = k16 ? 16000 : 8000;
    // Four seconds of a constant let the slow decay finish before the last sample is compared with
    // 20000 * 0.5 * 0.0316 = 316.
    Stage dc(std::vector<int16_t>(static_cast<size_t>(4 * rate), 20000));
    uint32_t peak = 0;
    ASSERT_TRUE(tc::PoleZeroFilter(dc.src, dc.dst, static_cast<uint32_t>(4 * rate), &peak, k16, &dc.err));
    auto out = dc.Output();
    EXPECT_NEAR(out.back(), 20000 * 0.5 * 0.0316, 3);
    EXPECT_GT(peak, 9000u);  // the step's first samples pass

    Stage tone(th::Sine(1000, rate, static_cast<size_t>(rate), 20000));
    ASSERT_TRUE(tc::PoleZeroFilter(tone.src, tone.dst, static_cast<uint32_t>(rate), &peak, k16, &tone.err));
    auto t = tone.Output();
    // Only the second half is measured, to keep the filter's start-up out of the level. Half of
    // 20000 is an amplitude of 10000, an RMS of 7071.
    EXPECT_NEAR(Rms(t, t.size() / 2, t.size()), 10000 / std::sqrt(2), 150);
  }
}

/// A loud signal whose filtered form clips and whose normalised form is cut.
std::vector<int16_t> LoudSignal() {
  std::vector<int16_t> in = th::Sine(90, 16000, 20000, 32767);
  uint32_t seed = 7;
  // Every third sample becomes pseudo-random noise from the upper half of the seed. The start
  // value is fixed, so the signal is the same in each run.
  for (size_t i = 0; i < in.size(); i += 3) {
    seed = seed * 1103515245u + 12345u;
    in[i] = static_cast<int16_t>(seed >> 16);
  }
  // The one 16-bit value whose magnitude, 32768, does not fit in 16 bits.
  in[100] = -32768;
  return in;
}

// The in-memory forms are the file stages' arithmetic: same samples, same peak.
TEST(Stages, InMemoryFormsGiveWhatTheFileStagesWrite) {
  const std::vector<int16_t> in = LoudSignal();
  const uint32_t n = static_cast<uint32_t>(in.size());
  // An odd length reaches the tail after the blocks; a quiet source peak the gains of 65536 and up.
  const std::vector<int16_t> odd(in.begin(), in.begin() + 19993);
  for (const std::vector<int16_t>* src : {&in, &odd})
    for (uint32_t source_peak : {32768u, 20000u, 100u, 0u}) {
      Stage st(*src);
      // The file form overwrites the peak through the pointer, while the in-memory form takes it
      // by value and returns the new one. The loop's own value therefore has to stay untouched for
      // the second call.
      uint32_t peak = source_peak;
      ASSERT_TRUE(tc::NormalizeRaw(st.src, st.dst, static_cast<uint32_t>(src->size()), &peak,
                                   tc::kNormalizeTarget, &st.err))
          << st.err;
      std::vector<int16_t> mem = *src;
      EXPECT_EQ(tc::NormalizeSamples(mem.data(), mem.size(), source_peak, tc::kNormalizeTarget), peak);
      EXPECT_EQ(mem, st.Output()) << source_peak << " " << src->size();
    }
  for (bool k16 : {false, true})
    for (tc::FilterGain gain : {tc::FilterGain::kHalved, tc::FilterGain::kUnity}) {
      Stage st(in);
      uint32_t peak = 0;
      ASSERT_TRUE(tc::PoleZeroFilter(st.src, st.dst, n, &peak, k16, &st.err, gain)) << st.err;
      std::vector<int16_t> mem = in;
      EXPECT_EQ(tc::PoleZeroSamples(mem.data(), mem.size(), k16, gain), peak);
      EXPECT_EQ(mem, st.Output()) << k16;
      ASSERT_TRUE(tc::WriteRawFile(st.dst, mem.data(), mem.size(), &st.err));
      EXPECT_EQ(st.dir.Read("dst.raw"), th::Pcm16(mem));
    }
}

// The one-pass form gives what the two stages give in turn: the filtered
// samples, the normalised file and the filter's peak, for gains that cut and
// that fit, lengths around its pieces, and nothing at all.
TEST(Stages, NormalisingAndFilteringInOnePassGiveTheTwoStages) {
  const std::vector<int16_t> loud = LoudSignal();
  const std::vector<int16_t> quiet = th::Sine(440, 16000, 4097, 30);
  struct Case {
    const std::vector<int16_t>* in;
    size_t n;
    uint32_t peak;
  };
  // A stated peak of 3 for a tone of amplitude 30 gives ten times the fitting gain, so the samples
  // are cut; with 30 they fit. A peak of 0 means unity gain.
  const Case cases[] = {{&loud, loud.size(), 32768}, {&loud, 4096, 20000}, {&loud, 4095, 0},
                        {&quiet, quiet.size(), 30},  {&quiet, quiet.size(), 3}, {&quiet, 0, 30}};
  for (const Case& c : cases) {
    th::TempDir dir;
    std::vector<int16_t> two(c.in->begin(), c.in->begin() + static_cast<std::ptrdiff_t>(c.n)), one = two;
    std::string err;
    // Both steps change the samples in place, so the normalised file has to be written between
    // them. After the filter those samples are gone.
    tc::NormalizeSamples(two.data(), two.size(), c.peak, tc::kNormalizeTarget);
    ASSERT_TRUE(tc::WriteRawFile((dir / "two.raw").string(), two.data(), two.size(), &err)) << err;
    const uint32_t want = tc::PoleZeroSamples(two.data(), two.size(), true);
    uint32_t got = 1;
    ASSERT_TRUE(tc::NormalizePoleZeroSamples(one.data(), one.size(), c.peak, tc::kNormalizeTarget, true,
                                             (dir / "one.raw").string(), &got, &err))
        << err;
    EXPECT_EQ(got, want) << c.n << " " << c.peak;
    EXPECT_EQ(one, two) << c.n << " " << c.peak;
    EXPECT_EQ(dir.Read("one.raw"), dir.Read("two.raw")) << c.n << " " << c.peak;
  }
}

TEST(Stages, UnopenableFilesAreErrors) {
  th::TempDir dir;
  // The folders of the second path are not created, so opening it for writing fails.
  std::string none = (dir / "none.raw").string(), bad = (dir / "no/dir/out.raw").string();
  dir.Write("src.raw", th::Pcm16({1, 2, 3}));
  std::string src = (dir / "src.raw").string();
  uint32_t peak = 3, n = 0;
  std::string err;
  // Neither path can be opened here, and the message names the source: it is tried first.
  EXPECT_FALSE(tc::NormalizeRaw(none, bad, 3, &peak, 100, &err));
  EXPECT_EQ(err, "\nError in preprocessor: unable to open file " + none + "\n");
  EXPECT_FALSE(tc::ResampleRaw(src, bad, 16000, 8000, &n, &peak, &err));
  EXPECT_EQ(err, "\nError in preprocessor: unable to open file " + bad + "\n");
  EXPECT_FALSE(tc::PoleZeroFilter(src, bad, 3, &peak, false, &err));
  EXPECT_FALSE(tc::DynamicRangeControl(src, bad, 0, 0, 3, &peak, false, &err));
  const int16_t three[3] = {1, 2, 3};
  EXPECT_FALSE(tc::WriteRawFile(bad, three, 3, &err));
  EXPECT_EQ(err, "\nError in preprocessor: unable to open file " + bad + "\n");
  // The path is an existing folder, which cannot be opened as a file for writing.
  EXPECT_FALSE(tc::WriteRawFile(dir.path().string(), three, 3, &err));
  int16_t four[4] = {1, 2, 3, 4};
  uint32_t filtered = 0;
  EXPECT_FALSE(tc::NormalizePoleZeroSamples(four, 4, 4, 100, true, bad, &filtered, &err));
  EXPECT_EQ(err, "\nError in preprocessor: unable to open file " + bad + "\n");
}

// A raw file written again is the new samples alone, whether it was longer,
// shorter or not there; a device named as the file is written to as before.
TEST(Stages, RawFilesWrittenAgainHoldOnlyTheNewSamples) {
  th::TempDir dir;
  const std::string path = (dir / "t.raw").string();
  std::string err;
  // Lengths 4, 1, 0 and 2 in turn: the file is created, shortened, emptied and grown again.
  for (const std::vector<int16_t>& v : {std::vector<int16_t>{5, -6, 7, 8}, {1}, {}, {9, 10}}) {
    ASSERT_TRUE(tc::WriteRawFile(path, v.data(), v.size(), &err)) << err;
    EXPECT_EQ(dir.Read("t.raw"), th::Pcm16(v));
  }
  const int16_t one[1] = {3};
  // A device has no length to cut back, so the write must succeed without that.
  EXPECT_TRUE(tc::WriteRawFile("/dev/null", one, 1, &err));
}

}  // namespace
