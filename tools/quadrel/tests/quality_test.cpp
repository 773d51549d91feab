// Every coder mode on real speech: the decoded output must follow the input.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "mca_parse.h"
#include "speech_quality.h"
#include "wavfix.h"

namespace {

// Fixture for the suite: the spoken text is synthesised once, into a temporary directory that the
// static `dir_` shares. The coder runs there too, so each mode overwrites the `q.raw`, `r.txt` and
// `o.mca` of the one before, and a mode's files must be read before the next run.
class QuadrelQuality : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new th::TempDir;
    const std::string espeak = th::RequireTool("espeak-ng", "espeak-ng");
    const std::string sox = th::RequireTool("sox", "sox");
    // Without either tool no voice files are made.
    if (espeak.empty() || sox.empty()) return;
    th::RunResult r = th::Run(espeak, {"-w", "voice.wav", "-s", "150",
                                       "The quick brown fox jumps over the lazy dog. "
                                       "She sells sea shells by the sea shore. How much wood would a woodchuck chuck?"},
                              dir_->path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The rate becomes part of the file name, so the test body finds `voice8000.wav` and
    // `voice9321.wav` by those names.
    for (const char* rate : {"8000", "9321"}) {
      // No dither, so the fixture is the same on every run.
      r = th::Run(sox, {"-D", "voice.wav", "-r", rate, "-b", "16", "-c", "1", std::string("voice") + rate + ".wav"}, dir_->path());
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static th::TempDir* dir_;
};

th::TempDir* QuadrelQuality::dir_ = nullptr;

// Options of one coder mode with the worst scores it may have: the SNR may not fall below the
// first number, nor the spectral distance rise above the second.
struct ModeFloor {
  std::vector<std::string> options;
  double min_snr, max_lsd;  // set from the first honest run, with a margin
};

TEST_F(QuadrelQuality, DecodedSpeechFollowsTheInputInEveryMode) {
  const ModeFloor modes[] = {
      {{"-C1"}, 7.8, 8.1},
      {{"-C1", "-L0"}, 4.5, 9.0},
      {{"-C1", "-H2"}, 4.1, 9.1},
      {{"-C1", "-H4", "-F1"}, 4.5, 8.8},
      {{"-C1", "-H7"}, 9.0, 7.8},
      {{"-C1", "-H12", "-L0"}, 7.1, 8.1},
      {{"-C1", "-H0"}, 3.6, 9.6},
      {{"-C1", "-K1"}, 4.6, 8.5},
      {{"-C1", "-Z1"}, 8.6, 8.2},
      {{"-C0"}, 20.4, 6.3},
      {{"-C0", "-P1", "-D1"}, 20.0, 6.3},
      {{"-C2"}, 11.3, 10.7},
      {{"-C3"}, 14.1, 9.2},
      {{"-C4"}, 15.9, 8.1},
      {{"-C8"}, 28.7, 2.3},
  };
  const th::TempDir& d = *dir_;
  std::printf("%-22s %8s %8s %8s\n", "mode", "segSNR", "LSD", "bit/s");
  for (const ModeFloor& m : modes) {
    std::string name;
    for (const std::string& o : m.options) name += o + " ";
    SCOPED_TRACE(name);
    // `name` is the options joined by spaces. Only the `-Z1` mode takes the 9321 Hz recording.
    const bool nine = name.find("-Z1") != std::string::npos;
    const std::string in = nine ? "voice9321.wav" : "voice8000.wav";
    std::vector<std::string> args = m.options;
    for (const char* a : {"-Q", "q.raw", "-R", "r.txt"}) args.push_back(a);
    args.push_back(in);
    args.push_back("o.mca");
    th::RunResult r = th::RunTool("quadrel", args, d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const th::WavContents ref = th::ReadWav16(d.Read(in));
    ASSERT_TRUE(ref.ok);
    const std::string q = d.Read("q.raw");
    // `q.raw` holds two bytes per sample, low byte first. They pass through `unsigned char` so
    // that a low byte of 128 or more is not sign-extended over the high byte.
    std::vector<int16_t> dec(q.size() / 2);
    for (size_t i = 0; i < dec.size(); ++i)
      dec[i] = static_cast<int16_t>(static_cast<unsigned char>(q[2 * i]) | static_cast<unsigned char>(q[2 * i + 1]) << 8);
    // The output is whole frames of 256 and runs past the input even when that ends on a frame
    // boundary: 1000 samples give 1024, and 512 give 768.
    EXPECT_EQ(dec.size(), (ref.samples.size() / 256 + 1) * 256);
    const qzq::Quality got = qzq::Compare(ref.samples, dec);

    const std::vector<int> bytes = qzt_test::Db1Bytes(d.Read("o.mca"));
    const std::string res = d.Read("r.txt");
    // The report begins with the byte count, ended by a space, and it must agree with the bytes
    // parsed from the written source.
    EXPECT_EQ(res.substr(0, res.find(' ')), std::to_string(bytes.size()));
    // Byte-aligned frames end in a whole end byte; bit-packed ones may split it.
    if (name.find("-C0") == 0 || name.find("-C4") == 0 || name.find("-C8") == 0) {
      EXPECT_EQ(bytes.back(), 192);
    }
    // The bit rate is the number after "seconds" and its newline, eight characters in all. It is
    // printed for the table but not checked.
    const double bps = std::atof(res.substr(res.find("seconds\n") + 8).c_str());
    std::printf("%-22s %8.2f %8.2f %8.0f\n", name.c_str(), got.seg_snr, got.lsd, bps);
    // Non-fatal checks, so one mode below its floor still lets the remaining modes run and print
    // their rows.
    EXPECT_GE(got.seg_snr, m.min_snr);
    EXPECT_LE(got.lsd, m.max_lsd);
  }
}

}  // namespace
