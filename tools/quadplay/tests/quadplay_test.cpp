// quadplay as the builder runs it: quadrel @temp.cmd codes temp.raw into
// temp.mca, the volume step rewrites the first row, quadplay -i0 plays it.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "harness.h"
#include "mca_parse.h"
#include "speech.h"
#include "wavfix.h"

namespace {

/// The volume step's rewrite of the first data row: the gain times volume/100,
/// rounded half up, and optionally a lip-sync block of `keys` bytes after it.
std::string ScaleFirstRow(const std::string& mca, int volume, const std::vector<int>& keys = {}) {
  std::istringstream in(mca);
  std::string line, out;
  bool done = false;
  while (std::getline(in, line)) {
    if (done || line.find(".db1") == std::string::npos) {
      out += line + "\n";
      continue;
    }
    done = true;
    int a, b, c;
    char rest[4096] = "";
    EXPECT_GE(std::sscanf(line.c_str(), " .db1 %d, %d, %d,%4095[^\n]", &a, &b, &c, rest), 4) << line;
    const long gain = static_cast<long>(volume / 100.0 * (c * 256 + b) + 0.5);
    out += "; PL volume factor = " + std::to_string(volume) + "\n\n";
    out += "    .db1  " + std::to_string(a) + ", " + std::to_string(gain % 256) + ", " + std::to_string(gain / 256 % 256) + "\n";
    if (!keys.empty()) {
      const size_t count = keys.size() - 1;
      out += "    .db1 215, " + std::to_string(count % 256) + ", " + std::to_string(count / 256) + "\n    .db1 ";
      for (size_t i = 0; i < keys.size(); ++i) out += (i ? ", " : "") + std::to_string(keys[i]);
      out += "\n";
    }
    out += std::string("    .db1") + rest + "\n";
  }
  return out;
}

struct Played {
  th::RunResult r;
  th::WavContents wav;
};

Played Play(const th::TempDir& dir, const std::string& mca) {
  Played p{th::RunTool("quadplay", {"-i0", mca, "temp.wav"}, dir), {}};
  if (dir.Exists("temp.wav")) p.wav = th::ReadWav16(dir.Read("temp.wav"));
  return p;
}

class Quadplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    speech_ = new th::TempDir;
    ASSERT_TRUE(th::MakeSpeech(*speech_, "s.wav", "Sound tables, quickly played back.", 8000));
    th::WavContents w = th::ReadWav16(speech_->Read("s.wav"));
    ASSERT_TRUE(w.ok);
    raw_ = new std::string(th::Pcm16(w.samples));
  }
  static void TearDownTestSuite() {
    delete speech_;
    delete raw_;
  }
  static th::TempDir* speech_;
  static std::string* raw_;
};
th::TempDir* Quadplay::speech_ = nullptr;
std::string* Quadplay::raw_ = nullptr;

TEST_F(Quadplay, PlaysWhatQuadrelSynthesizedAtTheGainOfTheStream) {
  struct Case {
    std::vector<std::string> options;
    double scale;  ///< decoded value per -Q sample
    bool exact;    ///< the -Q file holds the decoded values themselves
  } cases[] = {
      {{"-c1", "-h6"}, 0.5, false},        {{"-c1", "-h2"}, 0.5, false}, {{"-c1", "-h0"}, 2.0, false},
      {{"-c1", "-h4", "-l0"}, 0.5, false}, {{"-c1", "-h1"}, 0.5, false}, {{"-c0"}, 1.0, true},
      {{"-c0", "-d2"}, 1.0, true},         {{"-c2"}, 0.25, true},        {{"-c3", "-d1"}, 0.25, true},
      {{"-c4"}, 0.25, true},               {{"-c8"}, 0.25, true},
  };

  std::vector<std::pair<Case, bool>> runs;  // every mode at 8000 and at 9300 Hz
  for (const Case& c : cases) {
    runs.push_back({c, false});
    runs.push_back({c, true});
    runs.back().first.options.push_back("-z1");
  }
  for (const auto& [c, z1] : runs) {
    std::string name;
    for (const std::string& o : c.options) name += o + " ";
    SCOPED_TRACE(name);
    th::TempDir dir;
    dir.Write("temp.raw", *raw_);
    std::string cmd = "-r\ntemp.txt\n-q\nq.raw\n";
    for (const std::string& o : c.options) cmd += o + "\n";
    cmd += "-a\nconst\n-s\n#segment#\n-n\n#label#\ntemp.raw\ntemp.mca\n";
    th::RunResult enc = th::RunWithArgFile("quadrel", "temp.cmd", cmd, dir);
    ASSERT_EQ(enc.status, 0) << enc.out;
    const std::vector<int> bytes = qzt_test::Db1Bytes(dir.Read("temp.mca"));
    ASSERT_GT(bytes.size(), 8u);
    const double gain = bytes[1] + 256.0 * bytes[2];
    const std::vector<int16_t> q = th::ReadPcm16(dir.Read("q.raw"));

    Played p = Play(dir, "temp.mca");
    ASSERT_EQ(p.r.status, 0) << p.r.out;
    EXPECT_EQ(p.r.out, "");
    ASSERT_TRUE(p.wav.ok);
    EXPECT_EQ(p.wav.rate, z1 ? 9300u : 8000u);
    ASSERT_EQ(p.wav.samples.size(), q.size());
    // The -Q file truncates the synthesis to whole samples; the wave follows it
    // within that truncation, scaled by the gain.
    const double tolerance = c.exact ? 0.5 : c.scale * gain / 256 + 1;
    int worst = 0, loudest = 0;
    for (size_t i = 0; i < q.size(); ++i) {
      const double want = std::clamp(q[i] * c.scale * gain / 256, -32768.0, 32767.0);
      const int got = p.wav.samples[i];
      if (std::fabs(got - want) > tolerance) ++worst;
      loudest = std::max(loudest, std::abs(got));
    }
    EXPECT_EQ(worst, 0);
    // quadrel's gain word brings the loudest sample to full scale.
    EXPECT_GE(loudest, 32000);
  }
}

TEST_F(Quadplay, TheVolumeStepsRowsPlayAtTheirGain) {
  th::TempDir dir;
  dir.Write("temp.raw", *raw_);
  ASSERT_EQ(th::RunTool("quadrel", {"-c1", "-h5", "temp.raw", "temp.mca"}, dir).status, 0);
  const std::string mca = dir.Read("temp.mca");
  Played full = Play(dir, "temp.mca");
  ASSERT_EQ(full.r.status, 0) << full.r.out;
  dir.Write("temp2.mca", ScaleFirstRow(mca, 100));
  Played same = Play(dir, "temp2.mca");
  ASSERT_EQ(same.r.status, 0) << same.r.out;
  EXPECT_EQ(same.wav.samples, full.wav.samples);
  // Half the gain, with two lip-sync keys between the gain and the commands.
  dir.Write("temp2.mca", ScaleFirstRow(mca, 50, {0x21, 0x93, 0x47, 0x10, 0x05, 0xee}));
  Played half = Play(dir, "temp2.mca");
  ASSERT_EQ(half.r.status, 0) << half.r.out;
  ASSERT_EQ(half.wav.samples.size(), full.wav.samples.size());
  double ef = 0, eh = 0;
  for (size_t i = 0; i < full.wav.samples.size(); ++i) {
    ef += static_cast<double>(full.wav.samples[i]) * full.wav.samples[i];
    eh += static_cast<double>(half.wav.samples[i]) * half.wav.samples[i];
  }
  EXPECT_NEAR(10 * std::log10(eh / ef), -6.02, 0.05);
  dir.Write("temp2.mca", ScaleFirstRow(mca, 0));
  Played mute = Play(dir, "temp2.mca");
  ASSERT_EQ(mute.r.status, 0);
  EXPECT_EQ(mute.wav.samples, std::vector<int16_t>(full.wav.samples.size(), 0));
}

// Past six pulses the mode command takes values of other commands (201 to 208);
// the settings that follow it still tell the QZ mode. The pulses past the sixth
// carry no magnitude, so the wave only follows quadrel's own synthesis.
TEST_F(Quadplay, PlaysStreamsOfMoreThanSixPulses) {
  const std::vector<std::string> cases[] = {
      {"-h9"}, {"-h10", "-l0"}, {"-h11", "-z1"}, {"-h12"}, {"-h16"},
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(options[0] + (options.size() > 1 ? " " + options[1] : ""));
    th::TempDir dir;
    dir.Write("temp.raw", *raw_);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-q", "q.raw", "temp.raw", "temp.mca"});
    ASSERT_EQ(th::RunTool("quadrel", args, dir).status, 0);
    const std::vector<int> bytes = qzt_test::Db1Bytes(dir.Read("temp.mca"));
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_GT(bytes[3], 200);
    const double gain = bytes[1] + 256.0 * bytes[2];
    const std::vector<int16_t> q = th::ReadPcm16(dir.Read("q.raw"));
    Played p = Play(dir, "temp.mca");
    ASSERT_EQ(p.r.status, 0) << p.r.out;
    EXPECT_EQ(p.wav.rate, options.back() == "-z1" ? 9300u : 8000u);
    ASSERT_EQ(p.wav.samples.size(), q.size());
    double signal = 0, error = 0;
    for (size_t i = 0; i < q.size(); ++i) {
      const double want = std::clamp(q[i] * 0.5 * gain / 256, -32768.0, 32767.0);
      signal += want * want;
      error += (p.wav.samples[i] - want) * (p.wav.samples[i] - want);
    }
    EXPECT_GT(10 * std::log10(signal / error), 6.0);  // about 13 to 21 dB
  }
  // Seven pulses: the mode command 199 is followed by the outside codebook's
  // address in place of the predictor, de-emphasis and rate.
  th::TempDir dir;
  dir.Write("temp.raw", *raw_);
  ASSERT_EQ(th::RunTool("quadrel", {"-h7", "temp.raw", "temp.mca"}, dir).status, 0);
  Played p = Play(dir, "temp.mca");
  EXPECT_EQ(p.r.status, 1);
  EXPECT_EQ(p.r.out, "\nError: the stream refers to the outside codebook QZCB and carries no settings to play it by\n");
  EXPECT_FALSE(dir.Exists("temp.wav"));
}

TEST_F(Quadplay, DamagedStreamsAreRefusedAndLeaveNoWave) {
  th::TempDir dir;
  dir.Write("temp.raw", raw_->substr(0, 8000));
  ASSERT_EQ(th::RunTool("quadrel", {"-c1", "-h6", "temp.raw", "temp.mca"}, dir).status, 0);
  const std::vector<int> good = qzt_test::Db1Bytes(dir.Read("temp.mca"));
  auto rows = [](const std::vector<int>& v) {
    std::string s = "x:\n";
    for (size_t i = 0; i < v.size(); ++i) s += (i % 14 ? ", " : "\n    .db1 ") + std::to_string(v[i]);
    return s + "\n .end";
  };
  std::vector<int> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<int> mode = good, ltp = good, klass = good, no_end(good.begin(), good.end() - 1);
  mode[3] = 220;    // no coder writes this mode
  ltp[4] = 205;     // neither LTP command
  klass[7] = 0xF0;  // sub-block 2 of class 3
  const std::vector<std::string> damaged = {rows(cut), rows({}), rows({7, 0, 1}), rows(mode), rows(ltp),
                                            rows(klass), "; no data rows\n .end", rows(no_end)};
  for (const std::string& text : damaged) {
    dir.Write("bad.mca", text);
    Played p = Play(dir, "bad.mca");
    EXPECT_EQ(p.r.status, 1) << text.substr(0, 200);
    EXPECT_EQ(p.r.out, "\nError: null or illegal .mca file\n");
    EXPECT_FALSE(dir.Exists("temp.wav"));
  }
  // Bytes changed anywhere decode or are refused, never more.
  for (size_t at = 3; at < good.size(); at += std::max<size_t>(1, good.size() / 40)) {
    std::vector<int> v = good;
    v[at] ^= 0x5A;
    dir.Write("bad.mca", rows(v));
    Played p = Play(dir, "bad.mca");
    EXPECT_TRUE(p.r.status == 0 || (p.r.status == 1 && p.r.out == "\nError: null or illegal .mca file\n"))
        << at << ": " << p.r.status << p.r.out << p.r.err;
    std::remove((dir / "temp.wav").c_str());
  }
}

TEST(QuadplayArgs, UsageAndRefusals) {
  th::TempDir dir;
  th::RunResult r = th::RunTool("quadplay", {}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("\nquadplay -i0 <source.mca> <out.wav>\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("sample = v * G / 256"), std::string::npos);
  r = th::RunTool("quadplay", {"-i1", "temp.mca", "temp.wav"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: only -i0 (chip assembler source) is accepted: -i1\n");
  r = th::RunTool("quadplay", {"-i0", "missing.mca", "temp.wav"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: unable to open input file missing.mca\n");
  EXPECT_FALSE(dir.Exists("temp.wav"));
}

}  // namespace
