// The coders and the stream of rawpak, driven directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "adpcm.h"
#include "harness.h"
#include "pcmframes.h"
#include "pcmstream.h"
#include "wavfix.h"

namespace rawpak {
namespace {

using tc::synth::Carrier;

std::vector<FrameRecord> Frames(const std::vector<std::vector<uint8_t>>& codes) {
  std::vector<FrameRecord> frames(codes.size());
  for (size_t f = 0; f < codes.size(); ++f)
    for (int q = 0; q < 4; ++q) frames[f].codes[q] = codes[f][q];
  return frames;
}

TEST(Ulaw, EdgeCodes) {
  EXPECT_EQ(UlawEncode(0), 0xFF);
  EXPECT_EQ(UlawEncode(-1), 0x7F);
  EXPECT_EQ(UlawDecode(0xFF), 0);
  EXPECT_EQ(UlawDecode(0x7F), -1);
  EXPECT_EQ(UlawEncode(8158), 0x80);
  EXPECT_EQ(UlawEncode(32767), 0x80);  // clipped
  for (int b = 0; b < 256; ++b) {
    int16_t v = UlawDecode(static_cast<uint8_t>(b));
    EXPECT_GE(v, -8159);
    EXPECT_LE(v, 8158);
    EXPECT_EQ(UlawEncode(v), b == 0x7F ? 0x7F : b == 0xFF ? 0xFF : b) << b;  // decoding is exact on the grid
  }
}

// u-law against sox. sox codes negative values by sign and magnitude, our coder
// (like the ITU reference) by one's complement: a negative v is coded as the
// magnitude ~v = -v - 1, so it matches sox's code of v + 1, and -1 is the
// negative zero 0x7F. Both scale 14-bit values by 4 to 16 bits.
TEST(Ulaw, AgainstSox) {
  std::string sox = th::RequireTool("sox", "sox");
  ASSERT_FALSE(sox.empty());
  th::TempDir dir;
  std::vector<int16_t> lin;
  for (int v = -8192; v < 8192; ++v) lin.push_back(static_cast<int16_t>(4 * v));
  dir.Write("lin.raw", th::Pcm16(lin));
  th::RunResult r = th::Run(sox, {"-D", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", "lin.raw",
                                  "-t", "raw", "-e", "u-law", "-b", "8", "out.ul"},
                            dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string codes = dir.Read("out.ul");
  ASSERT_EQ(codes.size(), lin.size());
  auto sox_code = [&](int v) { return static_cast<uint8_t>(codes[static_cast<size_t>(v + 8192)]); };
  for (int v = -8192; v < 8192; ++v) {
    uint8_t expected = v >= 0 ? sox_code(v) : v == -1 ? 0x7F : sox_code(v + 1);
    ASSERT_EQ(UlawEncode(static_cast<int16_t>(v)), expected) << "v = " << v;
  }
  // Decoding: sox gives 4 x the magnitude; ours one less for negatives.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  dir.Write("all.ul", all);
  r = th::Run(sox, {"-t", "raw", "-r", "8000", "-e", "u-law", "-b", "8", "-c", "1", "all.ul", "-t", "raw", "-e",
                    "signed", "-b", "16", "all.raw"},
              dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<int16_t> dec = th::ReadPcm16(dir.Read("all.raw"));
  ASSERT_EQ(dec.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    int sox_v = dec[static_cast<size_t>(b)] / 4;
    EXPECT_EQ(UlawDecode(static_cast<uint8_t>(b)), (b & 0x80) ? sox_v : sox_v - 1) << b;
  }
}

TEST(Silence, IsolatedDecisionsFollowTheirPredecessor) {
  struct Case {
    std::vector<double> rms;
    std::vector<uint8_t> codes;
  } cases[] = {
      {{20, 0, 20, 20, 20, 20, 20, 20}, {1, 1, 1, 1, 1, 1, 1, 1}},  // 1 0 1 becomes 1 1 1
      {{20, 0, 0, 20, 20, 20, 20, 20}, {1, 0, 0, 1, 1, 1, 1, 1}},   // 1 0 0 1 stays
      {{0, 20, 20, 20, 20, 20, 20, 0}, {0, 1, 1, 1, 1, 1, 1, 0}},   // the ends never change
      {{0, 20, 0, 20, 0, 20, 0, 20}, {0, 0, 1, 0, 1, 0, 1, 1}},     // judged on the first decisions
  };
  for (const Case& c : cases) {
    std::vector<FrameRecord> frames(2);
    for (size_t t = 0; t < 8; ++t) frames[t / 4].rms[t % 4] = c.rms[t];
    DecideSilence(frames, true, 5.0);
    std::vector<uint8_t> got;
    for (const FrameRecord& f : frames) got.insert(got.end(), f.codes, f.codes + 4);
    EXPECT_EQ(got, c.codes);
  }
  std::vector<FrameRecord> frames(1);
  DecideSilence(frames, false, 5.0);
  EXPECT_EQ(std::vector<uint8_t>(frames[0].codes, frames[0].codes + 4), (std::vector<uint8_t>{1, 1, 1, 1}));
}

TEST(Silence, LevelsAndNoiseFloor) {
  th::TempDir dir;
  // Three frames of 16: loud, then a quiet first frame tail, the quietest part in the last frame.
  std::vector<int16_t> s(48, 1000);
  for (int i = 8; i < 16; ++i) s[i] = 10;
  for (int i = 40; i < 48; ++i) s[i] = 0;
  dir.Write("c.raw", th::Pcm16(s));
  FILE* f = std::fopen((dir / "c.raw").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<FrameRecord> frames(3);
  double floor = AnalyseFrameLevels(f, frames, 4);
  std::fclose(f);
  // Sub-block t holds the mean RMS of t - 1, t and t + 1; the first is its own predecessor.
  EXPECT_DOUBLE_EQ(frames[0].rms[0], 1000);
  EXPECT_DOUBLE_EQ(frames[0].rms[1], (1000 + 1000 + 10) / 3.0);
  EXPECT_DOUBLE_EQ(frames[0].rms[2], (1000 + 10 + 10) / 3.0);
  EXPECT_DOUBLE_EQ(frames[2].rms[3], 0);  // past the end repeats the last full sub-block
  // The four quietest outside the last frame: 340, 340, 670, 670 (the zeros of the last frame do not count).
  EXPECT_DOUBLE_EQ(floor, ((1000 + 10 + 10) / 3.0 * 2 + (1000 + 1000 + 10) / 3.0 * 2) / 4);
  std::vector<FrameRecord> one(1);
  f = std::fopen((dir / "c.raw").c_str(), "rb");
  EXPECT_EQ(AnalyseFrameLevels(f, one, 4), 0);
  std::fclose(f);
}

TEST(EightBit, RangeChoice) {
  // u-law: at most 8158 after scaling keeps code 1; 8159 makes it 2.
  for (int top : {8158, 8159}) {
    std::vector<int16_t> s(16, 0);
    s[3] = static_cast<int16_t>(top);
    s[12] = 32632;
    FrameRecord rec;
    std::fill(rec.codes, rec.codes + 4, 1);
    rec.codes[2] = 0;
    CodeFrameUlaw(s.data(), 4, 32632, rec);
    EXPECT_EQ(rec.codes[0], top == 8158 ? 1 : 2);
    EXPECT_EQ(rec.codes[2], 0);
    EXPECT_EQ(rec.codes[3], 2);
    EXPECT_EQ(rec.byte_count, 12);
  }
  // Linear: a scaled 128 needs the high range and becomes 32, stored as 160.
  std::vector<int16_t> s = {128, -128, 4, 0, 127, -128, 1, 0, 0, 0, 0, 0, 0, 0, 0, 512};
  FrameRecord rec;
  std::fill(rec.codes, rec.codes + 4, 1);
  CodeFrameLinear(s.data(), 4, 512, rec);
  EXPECT_EQ(rec.codes[0], 2);
  EXPECT_EQ(rec.codes[1], 1);
  EXPECT_EQ(rec.data[0], 160);
  EXPECT_EQ(rec.data[1], 128 - 32);
  EXPECT_EQ(rec.data[2], 129);  // (4 + 2) >> 2
  EXPECT_EQ(rec.data[4], 255);
  EXPECT_EQ(rec.data[5], 0);
  // Decoded at a quarter of the coding scale.
  std::vector<int16_t> out = DecodeLinearFrames({rec}, 16, 0);
  EXPECT_EQ(out[0], 32 * 64);
  EXPECT_EQ(out[4], 127 * 16);
}

TEST(EightBit, Deemphasis) {
  std::vector<int16_t> s = {100, 0, 0, 0};
  Deemphasise(s, 1);
  EXPECT_EQ(s, (std::vector<int16_t>{100, 25, 6, 1}));
  s = {100, 0, 0, -1};
  Deemphasise(s, 2);
  EXPECT_EQ(s, (std::vector<int16_t>{100, 50, 25, 11}));
}

// A frame of N = 256 coded with given sub-block codes, after `state`.
FrameRecord Code4(const std::vector<int16_t>& x, std::vector<uint8_t> codes, AdpcmState& state) {
  FrameRecord rec;
  std::copy(codes.begin(), codes.end(), rec.codes);
  CodeFrame4Bit(x.data(), 64, rec, 32768, state);
  return rec;
}

TEST(Adpcm, FrameLayouts) {
  std::vector<int16_t> x = th::Sine(440, 8000, 256, 12000);
  AdpcmState state;
  FrameRecord first = Code4(x, {1, 1, 1, 1}, state);
  EXPECT_EQ(first.byte_count, 134);  // 1 + 6 + 31 + 96
  uint16_t fresh_step = static_cast<uint16_t>(first.data[1] | first.data[2] << 8);
  EXPECT_GE(fresh_step, kMinStep);
  EXPECT_EQ(static_cast<int16_t>(first.data[3] | first.data[4] << 8), x[0]);
  EXPECT_EQ(static_cast<int16_t>(first.data[5] | first.data[6] << 8), x[1]);

  // After a coded frame the header carries the step the coder ended with.
  uint16_t carried = state.step;
  FrameRecord second = Code4(x, {1, 1, 1, 1}, state);
  EXPECT_EQ(second.byte_count, 134);
  EXPECT_EQ(second.data[1] | second.data[2] << 8, carried);

  FrameRecord late = Code4(x, {0, 1, 1, 1}, state);
  EXPECT_EQ(late.byte_count, 1 + 6 + 31 + 64);
  FrameRecord gaps = Code4(x, {1, 0, 1, 0}, state);
  EXPECT_EQ(gaps.byte_count, 1 + 2 * (6 + 31));
  // The second header follows a silent sub-block: a fresh step from x[130..132].
  int d = std::abs(x[130] - x[129]) + std::abs(x[131] - x[130]) + std::abs(x[132] - x[131]);
  int expect = std::max(((d + 1) / 3 + 2) / 4, 16);
  EXPECT_EQ(gaps.data[38] | gaps.data[39] << 8, expect);
  EXPECT_TRUE(state.restart);  // the last sub-block was silent
  FrameRecord silent = Code4(x, {0, 0, 0, 0}, state);
  EXPECT_EQ(silent.byte_count, 0);
}

TEST(Adpcm, PredictorChoice) {
  // A constant is predicted exactly by predictors 0, 1 and 3: the lowest wins.
  std::vector<int16_t> flat(256, 5000);
  AdpcmState state;
  EXPECT_EQ(Code4(flat, {1, 1, 1, 1}, state).data[0], 0);
  // A low tone is best followed by a predictor that uses both taps.
  std::vector<int16_t> tone = th::Sine(150, 8000, 256, 20000);
  state = AdpcmState{};
  EXPECT_NE(Code4(tone, {1, 1, 1, 1}, state).data[0], 0);
}

TEST(Adpcm, DecoderFollowsTheCoder) {
  std::vector<int16_t> x = th::Sine(440, 8000, 1024, 16000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(x[i] + (i % 7) * 300);
  AdpcmState state;
  std::vector<FrameRecord> frames;
  std::vector<std::vector<uint8_t>> codes = {{1, 1, 1, 1}, {1, 0, 1, 1}, {0, 0, 0, 0}, {0, 1, 1, 0}};
  for (size_t f = 0; f < 4; ++f) {
    std::vector<int16_t> part(x.begin() + static_cast<long>(f * 256), x.begin() + static_cast<long>(f * 256 + 256));
    frames.push_back(Code4(part, codes[f], state));
  }
  std::vector<int16_t> out = Decode4BitFrames(frames, 256, 0);
  ASSERT_EQ(out.size(), 1024u);
  double err = 0, energy = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    bool silent = codes[i / 256][(i % 256) / 64] == 0;
    if (silent) {
      EXPECT_EQ(out[i], 0);
      continue;
    }
    double ref = x[i] / 4.0;
    err += (out[i] - ref) * (out[i] - ref);
    energy += ref * ref;
  }
  EXPECT_GT(10 * std::log10(energy / err), 20.0);
  // Header samples come back exactly.
  EXPECT_EQ(out[0], x[0] >> 2);
  EXPECT_EQ(out[384], x[384] >> 2);  // after a silent sub-block
  EXPECT_EQ(out[385], x[385] >> 2);
}

TEST(Stream, OpeningAndPadding) {
  StreamSettings s;
  s.bits = 4;
  s.gain = 0x1234;
  std::vector<FrameRecord> silent = Frames({{0, 0, 0, 0}});
  EXPECT_EQ(BuildPcmStream(silent, s), (std::vector<uint8_t>{8, 0x34, 0x12, 212, 207, 0, 192, 0}));
  s.bits = 8;
  s.ulaw = true;
  EXPECT_EQ(BuildPcmStream(silent, s), (std::vector<uint8_t>{8, 0x34, 0x12, 212, 211, 215, 0, 192}));
  s.short_frames = s.rate16k = true;
  s.deemphasis = 2;
  std::vector<uint8_t> full = BuildPcmStream(Frames({{1, 0, 2, 1}}), s);
  EXPECT_EQ(std::vector<uint8_t>(full.begin() + 3, full.begin() + 9), (std::vector<uint8_t>{214, 211, 215, 217, 202, 97}));
}

class Carriers : public ::testing::TestWithParam<std::pair<Carrier, const char*>> {};

TEST_P(Carriers, WriteAndReadBack) {
  auto [kind, name] = GetParam();
  th::TempDir dir;
  StreamSettings s;
  s.bits = 4;
  s.rate16k = true;
  s.short_frames = true;
  s.deemphasis = 1;
  s.gain = 700;
  AdpcmState state;
  std::vector<int16_t> x = th::Sine(300, 16000, 480, 9000);
  std::vector<FrameRecord> frames;
  for (auto codes : std::vector<std::vector<uint8_t>>{{1, 1, 1, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}}) {
    FrameRecord rec;
    std::copy(codes.begin(), codes.end(), rec.codes);
    CodeFrame4Bit(x.data(), 120, rec, 9000, state);
    frames.push_back(rec);
  }
  std::vector<uint8_t> stream = BuildPcmStream(frames, s);
  std::string path = (dir / name).string();
  SourceHeader head{"in.wav", "RAWPAK v2.6", "lbl", "SEG_lbl", "CONST", true};
  size_t bytes = kind == Carrier::kQzb ? WriteStreamFile(stream, path) : WritePcmSource(stream, head, kind, path);
  EXPECT_EQ(bytes, stream.size());

  std::vector<FrameRecord> back;
  StreamSettings got;
  std::string err;
  ASSERT_EQ(LoadPcmInput(path, kind, &back, &got, &err), 3u) << err;
  EXPECT_EQ(got.bits, 4);
  EXPECT_TRUE(got.rate16k && got.short_frames && !got.ulaw);
  EXPECT_EQ(got.deemphasis, 1);
  EXPECT_EQ(got.gain, 700);
  EXPECT_EQ(BuildPcmStream(back, got), stream);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, Carriers,
                         ::testing::Values(std::make_pair(Carrier::kQzb, "a.qzb"), std::make_pair(Carrier::kMca, "a.mca"),
                                           std::make_pair(Carrier::kGnuAs, "a.s"),
                                           std::make_pair(Carrier::kCArray, "a.c")));

TEST(Stream, BrokenInputs) {
  th::TempDir dir;
  auto load = [&](const std::vector<uint8_t>& bytes) {
    dir.Write("x.qzb", std::string(bytes.begin(), bytes.end()));
    std::vector<FrameRecord> frames;
    StreamSettings s;
    std::string err;
    return LoadPcmInput((dir / "x.qzb").string(), Carrier::kQzb, &frames, &s, &err);
  };
  EXPECT_EQ(load({8, 0, 1, 212, 211, 0, 192, 0}), 1u);
  EXPECT_EQ(load({8, 0, 1, 212, 211, 0, 0}), 0u);                 // no end byte: 255 past the end
  EXPECT_EQ(load({8, 0, 1, 212, 211, 192, 0}), 0u);               // no frame
  EXPECT_EQ(load({8, 0, 1, 212, 211, 230, 0, 192}), 1u);          // unknown commands are skipped
  EXPECT_EQ(load({8, 0, 1, 212, 211, 1}), 0u);                    // cut inside a frame
  // A coding change after the first frame would mis-size the frames that follow.
  EXPECT_EQ(load({8, 0, 1, 212, 211, 0, 202, 0, 192, 0}), 0u);
  EXPECT_EQ(load({8, 0, 1, 212, 211, 0, 207, 0, 192, 0}), 0u);
  EXPECT_EQ(load({8, 0, 1, 212, 211, 0, 211, 213, 0, 192}), 2u);  // repeating a setting changes nothing
  std::vector<FrameRecord> frames;
  StreamSettings s;
  std::string err;
  EXPECT_EQ(LoadPcmInput((dir / "missing.qzb").string(), Carrier::kQzb, &frames, &s, &err), 0u);
  EXPECT_EQ(err, "\nError: unable to open input file " + (dir / "missing.qzb").string() + "\n");
}

}  // namespace
}  // namespace rawpak

namespace rawpak {
namespace {

// Damaged streams behind a valid opening: every one is refused or decodes to
// whole frames, never read beyond what it holds (the sanitizer build watches).
TEST(Stream, DamagedStreamsDecodeWholeFramesOrNothing) {
  th::TempDir dir;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  size_t loaded = 0;
  for (int round = 0; round < 150; ++round) {
    // A good stream of a few frames, then a few bytes damaged.
    StreamSettings good;
    good.bits = round % 2 ? 4 : 8;
    good.ulaw = round % 3 == 0;
    AdpcmState state;
    std::vector<FrameRecord> frames(1 + next() % 4);
    std::vector<int16_t> x(256);
    for (FrameRecord& rec : frames) {
      for (int16_t& v : x) v = static_cast<int16_t>(next() << 8 | next());
      for (uint8_t& c : rec.codes) c = next() % 2;
      if (good.bits == 4) CodeFrame4Bit(x.data(), 64, rec, 32768, state);
      else if (good.ulaw) CodeFrameUlaw(x.data(), 64, 32768, rec);
      else CodeFrameLinear(x.data(), 64, 32768, rec);
    }
    std::vector<uint8_t> bytes = BuildPcmStream(frames, good);
    for (int hits = 1 + next() % 3; hits > 0; --hits) bytes[3 + next() % (bytes.size() - 3)] = next();
    dir.Write("f.qzb", std::string(bytes.begin(), bytes.end()));
    std::vector<FrameRecord> back;
    StreamSettings s;
    std::string err;
    size_t count = LoadPcmInput((dir / "f.qzb").string(), tc::synth::Carrier::kQzb, &back, &s, &err);
    if (count == 0) continue;
    ++loaded;
    int size = s.FrameSize();
    std::vector<int16_t> out = s.bits == 4 ? Decode4BitFrames(back, size, 2)
                               : s.ulaw    ? DecodeUlawFrames(back, size, 1)
                                           : DecodeLinearFrames(back, size, 0);
    EXPECT_EQ(out.size(), count * static_cast<size_t>(size));
  }
  EXPECT_GT(loaded, 20u);
}

}  // namespace
}  // namespace rawpak
