// The integer front end against its Python model (tests/imfccdd_model.py):
// every table and every row, bit for bit, on speech, in chunks, after resets,
// on a full-scale square wave and on silence.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "mfccdd.h"
#include "speech.h"
#include "wavfix.h"

namespace {

// Runs the integer front end and a Python script over the same samples and compares the two as
// text, line by line. Ours prints the constant's tables, its sizes and then every row; Model
// returns the script's file, which has to list the same things in the same order; FirstDifference
// finds where they part. One Variable carries its state through the chunks of a pass and, when
// asked, into a second pass. The remaining tests skip the script and check row counts, flushing
// and the refusal of altered constants directly.
struct Config {
  int rate, nfilts;
  float framesize, windowsize;
  int noutput, histdim;
};

std::string Join(const std::string &name, const std::vector<int64_t> &v) {
  std::string s = name;
  for (int64_t x : v) s += " " + std::to_string(x);
  return s + "\n";
}

// Widens to 64 bits, so signed 16-bit and unsigned 32-bit tables both print with their own values
// through one Join.
template <typename T>
std::vector<int64_t> Values(const T *p, int n) {
  return std::vector<int64_t>(p, p + n);
}

// Our tables and rows in the model's text form.
std::string Ours(const Config &c, const std::vector<int16_t> &x, const std::vector<int> &sizes, const std::string &again) {
  Mfccdd_Descriptor d = Mfccdd_Default();
  d.samplerate = c.rate;
  d.nfilts = c.nfilts;
  d.framesize = c.framesize;
  d.windowsize = c.windowsize;
  d.noutput = (uint16_t)c.noutput;
  d.histdim = (uint16_t)c.histdim;
  GS_Result *r = GS_NewResult();
  Imfccdd_Constant *k = Imfccdd_NewConstant(r, &d);
  // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns a
  // value; the null test below does the early return. The message is read before r is freed.
  EXPECT_NE(k, nullptr) << GS_GetResult(r);
  GS_FreeResult(r);
  if (!k) return "";
  std::string s;
  s += Join("window", Values(k->window, k->windowLength));
  s += Join("cos", Values(k->cos, k->dctSize));
  s += Join("log", Values(k->log, k->logSize));
  s += Join("logpt", Values(k->logpt, k->logSize));
  s += Join("lifter", Values(k->lifter, k->noutput));
  s += Join("rwr", Values(k->rwr, k->rwrSize));
  s += Join("frange", Values(k->frange, k->frangeSize));
  s += Join("cbrange", Values(k->cbrange, k->cbrangeSize));
  s += Join("cbweights", Values(k->cbweights, k->cbweightsSize));
  s += Join("dlogs", Values(k->dlogs, k->dlogsSize));
  s += Join("sizes", {k->firstFilter, k->lastFilter, k->frameShift, k->windowLength, k->fftSize, k->dctSize,
                      k->cbweightsSize, k->rwrSize, k->meanFrames});
  s += "info " + std::to_string(Imfccdd_Ram(k)) + " " + std::to_string(Imfccdd_Rom(k)) + "\n";
  Imfccdd_Variable *v = Imfccdd_NewVariable(k);
  const int width = 3 * k->noutput;
  // Feeds all of x through v from whatever state v is in, flushes, and appends one "rows" block to
  // s. A second call therefore adds a second block.
  auto pass = [&]() {
    std::vector<int16_t> rows, energy;
    auto update = [&](const int16_t *p, int64_t n, int flush) {
      // Asked before the run, since the answer depends on the samples still pending in v. It sizes
      // the buffers and is also the limit, so a run that writes fewer rows shows up as got
      // differing from want.
      int64_t want = Imfccdd_FramesAvailable(v, n, flush);
      size_t at = energy.size();
      rows.resize((at + (size_t)want) * width);
      energy.resize(at + (size_t)want);
      int64_t got = Imfccdd_RunShort(v, p, n, rows.data() + at * width, want, energy.data() + at, flush);
      EXPECT_EQ(got, want) << "rows written against rows expected";
    };
    size_t pos = 0, i = 0;
    while (pos < x.size()) {
      // Chunk i takes sizes[i], and the last entry repeats until the input ends. With {1, 79, 127,
      // 128, 129, 1000} the sixth and later chunks are 1000 samples, the final one cut to what is
      // left; 1 << 30 takes everything at once.
      size_t size = std::min((size_t)sizes[std::min(i, sizes.size() - 1)], x.size() - pos);
      update(x.data() + pos, (int64_t)size, 0);
      pos += size;
      ++i;
    }
    // No samples, only the flush: it brings out the histdim / 2 rows that lag behind the input.
    update(nullptr, 0, 1);
    s += "rows " + std::to_string(energy.size()) + "\n";
    for (size_t row = 0; row < energy.size(); ++row) {
      s += std::to_string(energy[row]);
      for (int j = 0; j < width; ++j) s += " " + std::to_string(rows[row * width + j]);
      s += "\n";
    }
  };
  pass();
  if (!again.empty()) {
    // "reset" also clears the running mean, while any other non-empty word, such as "keepmean",
    // carries the mean into the second pass.
    Imfccdd_Reset(v, again == "reset");
    pass();
  }
  // The variable goes first because it points into the constant.
  Imfccdd_FreeVariable(v);
  Imfccdd_FreeConstant(k);
  return s;
}

std::string Model(const th::TempDir &dir, const Config &c, const std::vector<int16_t> &x, const std::vector<int> &sizes,
                  const std::string &again) {
  dir.Write("x.raw", th::Pcm16(x));
  // The chunk sizes joined by commas, then the word for the second pass if there is one: {1000}
  // with "keepmean" becomes "1000,keepmean".
  std::string spec;
  for (int s : sizes) spec += (spec.empty() ? "" : ",") + std::to_string(s);
  if (!again.empty()) spec += "," + again;
  // A stream prints 10 as "10", where std::to_string would give "10.000000".
  std::ostringstream fs, ws;
  fs << c.framesize;
  ws << c.windowsize;
  auto res = th::Run("/usr/bin/python3",
                     {IMFCCDD_MODEL, std::to_string(c.rate), std::to_string(c.nfilts), fs.str(), ws.str(),
                      std::to_string(c.noutput), std::to_string(c.histdim), "x.raw", spec, "out.txt"},
                     dir.path());
  EXPECT_EQ(res.status, 0) << res.err;
  return dir.Read("out.txt");
}

// The first line where two texts differ, for a readable failure.
std::string FirstDifference(const std::string &a, const std::string &b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int n = 1;; ++n) {
    // Both streams advance on every turn so the line numbers stay in step. Comparing ga with gb as
    // well catches a text that merely has an extra blank line at its end, where la and lb are
    // equal.
    bool ga = (bool)std::getline(sa, la), gb = (bool)std::getline(sb, lb);
    if (!ga && !gb) return "";
    if (la != lb || ga != gb) return "line " + std::to_string(n) + ":\n ours  " + la.substr(0, 300) + "\n model " +
                                      lb.substr(0, 300);
  }
}

std::vector<int16_t> Speech(const th::TempDir &dir, int rate) {
  std::string name = "s" + std::to_string(rate) + ".wav";
  if (!th::MakeSpeech(dir, name, "The quick brown fox jumps over the lazy dog.", rate)) return {};
  return th::ReadWav16(dir.Read(name)).samples;
}

TEST(Imfccdd, SpeechMatchesModelWholeAndInChunks) {
  th::TempDir dir;
  // A fixed seed gives the same 200 chunk sizes, from 1 to 700, on each run, so a failure can be
  // repeated.
  std::mt19937 gen(20261219);
  std::vector<int> random;
  for (int i = 0; i < 200; ++i) random.push_back(1 + (int)(gen() % 700));
  struct Case {
    Config config;
    std::vector<int> sizes;
    std::string again;
  } cases[] = {
      {{8000, 22, 10, 16, 13, 9}, {1 << 30}, ""},
      {{8000, 22, 10, 16, 13, 9}, {1, 79, 127, 128, 129, 1000}, "keepmean"},
      {{8000, 22, 10, 16, 13, 9}, random, "reset"},
      {{16000, 28, 10, 16, 13, 9}, {1 << 30}, ""},
      {{16000, 28, 10, 16, 13, 9}, {129}, ""},
      {{8000, 22, 10, 16, 13, 3}, {1000}, "keepmean"},
      {{11025, 24, 15, 25, 10, 9}, {333}, ""},
  };
  std::vector<int16_t> s8 = Speech(dir, 8000), s16 = Speech(dir, 16000), s11 = Speech(dir, 11025);
  ASSERT_GT(s8.size(), 8000u);
  std::string whole8;
  for (const Case &c : cases) {
    const std::vector<int16_t> &x = c.config.rate == 8000 ? s8 : c.config.rate == 16000 ? s16 : s11;
    std::string ours = Ours(c.config, x, c.sizes, c.again);
    std::string model = Model(dir, c.config, x, c.sizes, c.again);
    EXPECT_EQ(FirstDifference(ours, model), "") << c.config.rate << " Hz, chunks of " << c.sizes[0];
    // The case with histdim 3 is left out because its deltas come from a shorter history, so its
    // rows are not comparable with whole8.
    if (c.config.rate == 8000 && c.config.histdim == 9) {
      // Rows do not depend on how the input is cut.
      size_t from = ours.find("\nrows ") + 1, to = ours.find("\nrows ", from);
      // Cuts out the first pass only. The + 1 keeps the newline before a second block, so the
      // piece equals the text of a single pass exactly.
      std::string rows = ours.substr(from, to == std::string::npos ? std::string::npos : to + 1 - from);
      if (whole8.empty())
        whole8 = rows;
      else
        EXPECT_TRUE(rows == whole8) << "chunks of " << c.sizes[0] << ": " << FirstDifference(rows, whole8);
    }
  }
}

TEST(Imfccdd, RowCountsAndFlush) {
  Mfccdd_Descriptor d = Mfccdd_Default();
  GS_Result *r = GS_NewResult();
  Imfccdd_Constant *k = Imfccdd_NewConstant(r, &d);
  ASSERT_NE(k, nullptr);
  // 10 ms at 8000 Hz is 80 samples and 16 ms is 128, which is already a power of two and so is the
  // transform size too.
  EXPECT_EQ(k->frameShift, 80);
  EXPECT_EQ(k->windowLength, 128);
  EXPECT_EQ(k->fftSize, 128);
  EXPECT_EQ(k->firstFilter, 1);
  EXPECT_EQ(k->lastFilter, 21);
  EXPECT_EQ(k->meanFrames, 49);
  Imfccdd_Variable *v = Imfccdd_NewVariable(k);
  std::vector<int16_t> x = th::Sine(440, 8000, 8000, 9000), rows(200 * 39);
  // Fewer samples than a window: no row, samples kept.
  EXPECT_EQ(Imfccdd_FramesAvailable(v, 127, 0), 0);
  EXPECT_EQ(Imfccdd_RunShort(v, x.data(), 127, rows.data(), 0, nullptr, 0), 0);
  EXPECT_EQ(v->pending, 127);
  int64_t n = 8000;
  // 7872 / 80 is 98 whole shifts, plus the first window makes 99 frames, less the 4 held back for
  // histdim 9: 95 rows. The 127 samples already pending count towards the 8000.
  int64_t want = (n - 128) / 80 + 1 - 4;
  EXPECT_EQ(Imfccdd_FramesAvailable(v, n - 127, 0), want);
  EXPECT_EQ(Imfccdd_RunShort(v, x.data() + 127, n - 127, rows.data(), 200, nullptr, 0), want);
  EXPECT_EQ(Imfccdd_FramesAvailable(v, 0, 1), 4);
  EXPECT_EQ(Imfccdd_RunShort(v, nullptr, 0, rows.data(), 200, nullptr, 1), 4);
  // A silent window: every log energy 0.
  Imfccdd_Reset(v, 1);
  // Exactly one window, so one frame is computed. Its row is still held back, which is why a limit
  // of 0 is enough and the energies are read from v.
  std::vector<int16_t> zero(128, 0);
  Imfccdd_RunShort(v, zero.data(), 128, rows.data(), 0, nullptr, 0);
  for (int f = k->firstFilter; f < k->lastFilter; ++f) EXPECT_EQ(v->logEnergies[f], 0);
  Imfccdd_FreeVariable(v);
  Imfccdd_FreeConstant(k);
  GS_FreeResult(r);
}

TEST(Imfccdd, SquareWaveAndSilenceMatchModel) {
  th::TempDir dir;
  std::vector<int16_t> square(4000), zero(4000, 0);
  // Twenty samples at each end of the 16-bit range in turn, which drives the integer arithmetic to
  // its largest inputs.
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? -32768 : 32767;
  Config c{8000, 22, 10, 16, 13, 9};
  for (const auto &x : {square, zero}) {
    std::string ours = Ours(c, x, {1000}, "");
    EXPECT_EQ(FirstDifference(ours, Model(dir, c, x, {1000}, "")), "");
  }
}

// A constant read from an object file is checked before a runtime uses it.
TEST(Imfccdd, DamagedConstantsAreRefused) {
  Mfccdd_Descriptor d = Mfccdd_Default();
  GS_Result *r = GS_NewResult();
  struct Case {
    const char *what;
    // Each function alters one value or count and leaves the pointers alone, so the constant can
    // still be freed normally.
    void (*damage)(Imfccdd_Constant *);
    const char *want;
  } cases[] = {
      {"intact", [](Imfccdd_Constant *) {}, ""},
      {"histdim", [](Imfccdd_Constant *k) { k->histdim = 4; }, "malformed mfccdd/iconstant5: histdim is not 3 or 9"},
      {"fft", [](Imfccdd_Constant *k) { k->fftSize = 96; }, "malformed mfccdd/iconstant5: fftSize"},
      {"shift", [](Imfccdd_Constant *k) { k->frameShift = 0; }, "malformed mfccdd/iconstant5: frame sizes"},
      {"log", [](Imfccdd_Constant *k) { k->logpt[179] = 0; }, "malformed mfccdd/iconstant5: log table"},
      {"range", [](Imfccdd_Constant *k) { k->cbrange[3] = 5000; }, "malformed mfccdd/iconstant5: filter ranges"},
      {"bins", [](Imfccdd_Constant *k) { k->frange[20] = 60; }, "malformed mfccdd/iconstant5: filter ranges"},
      {"dct", [](Imfccdd_Constant *k) { k->dctSize = 7; }, "malformed mfccdd/iconstant5: filter counts"},
  };
  for (const Case &c : cases) {
    // A new constant for each case, so that one alteration cannot hide behind an earlier one.
    Imfccdd_Constant *k = Imfccdd_NewConstant(r, &d);
    ASSERT_NE(k, nullptr);
    c.damage(k);
    GS_ResetResult(r);
    EXPECT_EQ(Imfccdd_CheckConstant(r, k), c.want[0] ? 1 : 0) << c.what;
    EXPECT_STREQ(GS_GetResult(r), c.want) << c.what;
    Imfccdd_FreeConstant(k);
  }
  GS_FreeResult(r);
}

}  // namespace
