// The Speex path end to end: levelgate prepares a recording, Debian's speexenc
// codes it, spexwrap wraps it and spexplay decodes it; speexdec of the same
// file is the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "harness.h"
#include "speech.h"
#include "wavfix.h"

namespace {

// Speex wideband frames at quality 8: low band in sub-mode 6 (364 bits), high
// band in sub-mode 3 (192 bits), 70 bytes a packet.
constexpr size_t kPacketBytes = 70;
constexpr size_t kLowBandBits = 364;
constexpr size_t kFrame = 320;

th::RunResult Play(const th::TempDir& dir, const std::string& in, const std::string& out) {
  return th::RunTool("spexplay", {in, out}, dir);
}

std::vector<int16_t> Samples(const th::TempDir& dir, const std::string& wav) {
  th::WavContents w = th::ReadWav16(dir.Read(wav));
  EXPECT_TRUE(w.ok) << wav;
  EXPECT_EQ(w.rate, 16000u) << wav;
  return w.samples;
}

// A .qzb of the header bytes and the packet bytes, with the end bytes added.
std::string Qzb(const std::string& header, std::string packets) {
  packets += packets.size() % 2 ? "\xff" : "\xff\xff";
  std::string s = header + packets, out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out += s[i + 1];
    out += s[i];
  }
  return out;
}

class SpeexPath : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<th::TempDir>();
    const th::TempDir& d = *dir_;
    std::string speexenc = th::RequireTool("speexenc", "speex");
    std::string speexdec = th::RequireTool("speexdec", "speex");
    if (speexenc.empty() || speexdec.empty()) return;
    if (!th::MakeSpeech(d, "speech16.wav", "Open the second door, then press play twice.", 16000)) return;
    auto ok = [](const th::RunResult& r) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      return r.status == 0;
    };
    ok_ = ok(th::RunTool("levelgate", {"speech16.wav", "temp.raw", "-k", "1", "-n"}, d)) &&
          ok(th::Run(speexenc, {"-w", "--rate", "16000", "--le", "temp.raw", "temp.spx"}, d.path())) &&
          ok(th::Run(speexdec, {"temp.spx", "ref.wav"}, d.path())) &&
          ok(th::RunTool("spexwrap", {"-i", "temp.spx", "-o", "temp.qzb"}, d)) &&
          ok(Play(d, "temp.qzb", "full.wav"));
    // A whole-file reference at the two other qualities the chip meets.
    ok_ = ok_ && ok(th::Run(speexenc, {"-w", "--quality", "0", "--rate", "16000", "--le", "temp.raw", "q0.spx"}, d.path())) &&
          ok(th::Run(speexenc, {"-w", "--quality", "10", "--rate", "16000", "--le", "temp.raw", "q10.spx"}, d.path()));
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override { ASSERT_TRUE(ok_); }

  static const th::TempDir& Dir() { return *dir_; }
  static std::string Get(const std::string& name) { return dir_->Read(name); }
  static std::vector<int16_t> Reference() { return Samples(*dir_, "ref.wav"); }
  // The stream bytes of temp.qzb: header, then packets (without the end bytes).
  static std::string Packets() {
    std::string q = Get("temp.qzb"), s;
    for (size_t i = 0; i + 1 < q.size(); i += 2) {
      s += q[i + 1];
      s += q[i];
    }
    s = s.substr(4);
    while (!s.empty() && static_cast<uint8_t>(s.back()) == 0xFF) s.pop_back();
    return s;
  }

  static std::unique_ptr<th::TempDir> dir_;
  static bool ok_;
};
std::unique_ptr<th::TempDir> SpeexPath::dir_;
bool SpeexPath::ok_ = false;

// speexdec leaves out the encoder's look-ahead at the start and trims the end
// to the stream's last granule position, both less than a frame; between them
// it decodes the same frames. Gives the offset at which `want(ref)` lines up
// with `ours` sample for sample, or fails.
template <typename Want>
size_t Offset(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, Want want) {
  EXPECT_GE(ours.size(), ref.size());
  EXPECT_LT(ours.size() - ref.size(), 2 * kFrame);
  for (size_t off = 0; off < kFrame && off + ref.size() <= ours.size(); ++off) {
    bool same = true;
    for (size_t i = 0; i < ref.size() && same; ++i) same = ours[off + i] == want(ref[i]);
    if (same) return off;
  }
  ADD_FAILURE() << "no offset lines the decoders up";
  return 0;
}

TEST_F(SpeexPath, MatchesSpeexdecSampleForSample) {
  std::vector<int16_t> ours = Samples(Dir(), "full.wav");
  std::vector<int16_t> ref = Reference();
  ASSERT_GT(ref.size(), 16000u);
  EXPECT_EQ(ours.size() % kFrame, 0u);
  EXPECT_EQ(ours.size() / kFrame, Packets().size() / kPacketBytes);
  size_t off = Offset(ours, ref, [](int16_t s) { return s; });
  EXPECT_LT(ours.size() - off - ref.size(), kFrame);
}

TEST_F(SpeexPath, SourceAndBinaryGiveTheSameWav) {
  th::TempDir dir;
  dir.Write("temp.spx", Get("temp.spx"));
  ASSERT_EQ(th::RunTool("spexwrap", {"-i", "temp.spx", "-o", "temp2.s", "-r", "temp.txt", "-a", "ax", "-s", ".text",
                                     "-n", "snd", "-z", "-g", "100"},
                        dir)
                .status,
            0);
  th::RunResult r = Play(dir, "temp2.s", "temp.wav");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.Read("temp.wav"), Get("full.wav"));
}

TEST_F(SpeexPath, GainOfTheHeader) {
  std::vector<int16_t> ref = Reference();
  th::TempDir dir;
  dir.Write("temp.spx", Get("temp.spx"));
  struct Case {
    const char* gain;
    int q8;
  } cases[] = {{"50", 128}, {"125", 320}, {"200", 512}, {"400", 1024}};
  for (const Case& c : cases) {
    ASSERT_EQ(th::RunTool("spexwrap", {"-i", "temp.spx", "-o", "g.s", "-g", c.gain}, dir).status, 0);
    ASSERT_EQ(Play(dir, "g.s", "g.wav").status, 0);
    std::vector<int16_t> ours = Samples(dir, "g.wav");
    size_t clipped = 0;
    Offset(ours, ref, [&](int16_t s) {
      int scaled = s * c.q8 >> 8;
      clipped += scaled < -32768 || scaled > 32767;
      return static_cast<int16_t>(std::clamp(scaled, -32768, 32767));
    });
    if (c.q8 == 1024) {
      EXPECT_GT(clipped, 0u);  // loud enough to show the clipping
    }
  }
}

TEST_F(SpeexPath, StreamsCutShortKeepTheirWholeFrames) {
  std::string packets = Packets();
  std::vector<int16_t> full = Samples(Dir(), "full.wav");
  th::TempDir dir;
  std::string header = Get("temp.qzb").substr(0, 4);
  std::string head = std::string("\x08\x00\x01\xe0", 4);
  ASSERT_EQ(header, std::string("\x00\x08\xe0\x01", 4));
  for (size_t cut : {size_t{0}, kPacketBytes * 5, kPacketBytes * 5 + 30, kPacketBytes * 5 + 69}) {
    // The raw cut leaves no end byte: the reader stops at the end of the words.
    std::string s = head + packets.substr(0, cut);
    if (s.size() % 2) s.pop_back();
    std::string q;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      q += s[i + 1];
      q += s[i];
    }
    dir.Write("cut.qzb", q);
    th::RunResult r = Play(dir, "cut.qzb", "cut.wav");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int16_t> got = Samples(dir, "cut.wav");
    size_t frames = (s.size() - 4) / kPacketBytes;
    EXPECT_EQ(got.size(), frames * kFrame) << cut;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin())) << cut;
  }
  // Cut inside its first frame, a stream has nothing to play.
  dir.Write("cut.qzb", Qzb(head, packets.substr(0, 31)).substr(0, 4 + 32));
  th::RunResult r = Play(dir, "cut.qzb", "cut.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: nothing to play: frame 1 is cut short by the end of the stream\n");
  EXPECT_FALSE(dir.Exists("cut.wav"));
}

TEST_F(SpeexPath, SubModes) {
  std::string packets = Packets();
  std::string head = std::string("\x08\x00\x01\xe0", 4);
  std::vector<int16_t> full = Samples(Dir(), "full.wav");
  th::TempDir dir;
  auto frames_of = [&](const std::string& stream) {
    dir.Write("x.qzb", stream);
    th::RunResult r = Play(dir, "x.qzb", "x.wav");
    EXPECT_EQ(r.status, 0) << r.out;
    return Samples(dir, "x.wav");
  };
  // A narrow-band-only frame (wideband bit 0 after the low band) ends the stream there.
  std::string nb_only = packets;
  size_t bit = 7 * kPacketBytes * 8 + kLowBandBits;
  nb_only[bit / 8] = static_cast<char>(nb_only[bit / 8] & ~(0x80 >> bit % 8));
  std::vector<int16_t> got = frames_of(Qzb(head, nb_only));
  EXPECT_EQ(got.size(), 7 * kFrame);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin()));
  // A silent frame (both sub-modes 0) is decoded but gives no samples.
  std::string with_silence = packets.substr(0, 3 * kPacketBytes) + "\x04\x3f" + packets.substr(3 * kPacketBytes);
  got = frames_of(Qzb(head, with_silence));
  EXPECT_EQ(got.size(), full.size());
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 3 * kFrame, full.begin()));
  // Streams that stop at their first frame play nothing: an error, and no WAV
  // (not even one an earlier run left).
  std::string nb_first = packets;
  nb_first[kLowBandBits / 8] = static_cast<char>(nb_first[kLowBandBits / 8] & ~(0x80 >> kLowBandBits % 8));
  std::string high_mode_5 = packets;  // the high band's mode bits follow its wideband bit
  for (size_t b = kLowBandBits + 1; b < kLowBandBits + 4; ++b) {
    char bit = static_cast<char>(0x80 >> b % 8);
    high_mode_5[b / 8] = static_cast<char>(b == kLowBandBits + 2 ? high_mode_5[b / 8] & ~bit : high_mode_5[b / 8] | bit);
  }
  struct Refused {
    const char* spx;  // a whole file at another quality, else the stream below
    std::string stream;
    const char* message;
  } refused[] = {
      {"q0.spx", "", "\nError: nothing to play: frame 1 uses low-band sub-mode 1, which the chip does not play (it plays 2 to 6)\n"},
      {"q10.spx", "", "\nError: nothing to play: frame 1 uses low-band sub-mode 7, which the chip does not play (it plays 2 to 6)\n"},
      {nullptr, Qzb(head, nb_first), "\nError: nothing to play: frame 1 is narrow-band only (the chip plays wideband Speex)\n"},
      {nullptr, Qzb(head, high_mode_5),
       "\nError: nothing to play: frame 1 uses high-band sub-mode 5, which the chip does not play (it plays 2 and 3)\n"},
      {nullptr, Qzb(head, "\x04\x3f" + nb_first), "\nError: nothing to play: frame 2 is narrow-band only (the chip plays wideband Speex)\n"},
  };
  for (const Refused& c : refused) {
    if (c.spx) {
      dir.Write("q.spx", Get(c.spx));
      ASSERT_EQ(th::RunTool("spexwrap", {"-i", "q.spx", "-o", "q.qzb"}, dir).status, 0);
    } else {
      dir.Write("q.qzb", c.stream);
    }
    dir.Write("q.wav", Get("full.wav"));
    th::RunResult r = Play(dir, "q.qzb", "q.wav");
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, c.message);
    EXPECT_FALSE(dir.Exists("q.wav")) << c.message;
  }
  // Only the two header words, or the end byte at once: a WAV without samples.
  got = frames_of(Qzb(head, ""));
  EXPECT_TRUE(got.empty());
  got = frames_of(std::string("\x00\x08\xe0\x01", 4));
  EXPECT_TRUE(got.empty());
}

// Damaged packet bytes: decoding ends or goes on, always in whole frames and
// never past the stream (the sanitizer build watches the bit reader).
TEST_F(SpeexPath, DamagedPacketsDecodeWholeFrames) {
  std::string packets = Packets().substr(0, 40 * kPacketBytes);
  std::string head = std::string("\x08\x00\x01\xe0", 4);
  th::TempDir dir;
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 20; ++round) {
    std::string damaged = packets;
    for (int hits = 0; hits < 1 + round % 4; ++hits) damaged[next() % damaged.size()] = static_cast<char>(next());
    if (round % 5 == 0) damaged.resize(next() % damaged.size());
    dir.Write("d.qzb", Qzb(head, damaged));
    th::RunResult r = Play(dir, "d.qzb", "d.wav");
    if (r.status == 1) {  // damage in the first frame: nothing to play
      EXPECT_EQ(r.out.rfind("\nError: nothing to play: frame ", 0), 0u) << r.out;
      EXPECT_FALSE(dir.Exists("d.wav"));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int16_t> got = Samples(dir, "d.wav");
    EXPECT_EQ(got.size() % kFrame, 0u);
    EXPECT_LE(got.size() / kFrame, damaged.size() / 2 + 1);  // a frame takes two bytes at the least
  }
}

TEST(Spexplay, BadInputs) {
  th::TempDir dir;
  th::RunResult r = th::RunTool("spexplay", {"in.qzb"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nspexplay <in.qzb | in.s> <out.wav>\n");
  struct Case {
    const char* file;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"v.qzb", Qzb(std::string("\x07\x00\x01\xe0", 4), "\x10"), "\nError: file version number is 7, expected 8\n"},
      {"m.qzb", Qzb(std::string("\x08\x00\x01\xe1", 4), "\x10"), "\nError: file does not to be an QZP file\n"},
      {"m.s", "    .word  2048,   481, 1\n", "\nError: file does not to be an QZP file\n"},
      {"e.s", "", "\nError: empty or bad format input file: e.s\n"},
      {"t.S", "/* no rows */\n    .section .sdata\n", "\nError: empty or bad format input file: t.S\n"},
      {"e.qzb", "", "\nError: empty or bad format input file: e.qzb\n"},
  };
  for (const Case& c : cases) {
    dir.Write(c.file, c.bytes);
    r = th::RunTool("spexplay", {c.file, "out.wav"}, dir);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, c.message) << c.file;
    EXPECT_FALSE(dir.Exists("out.wav")) << c.file;
  }
  r = th::RunTool("spexplay", {"none.s", "out.wav"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: unable to open input file none.s\n");
}

}  // namespace
