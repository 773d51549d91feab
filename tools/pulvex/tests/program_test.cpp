// pulvex as the sound-table builder and users run it.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "speech.h"
#include "wavfix.h"

namespace {

// The fixtures at 16000, 8000 and 22050 Hz are all made from this sentence. The quality limits,
// the correlation limit and the demand for some difference-coded lags are checked on its coding,
// so another text can move those results and needs the limits measured again.
const char* const kSentence = "Every sound of the table is coded before the build, with voiced and unvoiced speech.";

/// Values of the `row` rows (".db1", ".word"), read without the program's own reader.
std::vector<int> RowValues(const std::string& mca, const std::string& row_name) {
  std::vector<int> out;
  size_t at = 0;
  // Each hit moves past the name, then takes the rest of that line. On a last line without a
  // newline, end is npos and substr takes all that is left. The name is matched anywhere in the
  // text, so a comment holding it would count as a row too.
  while ((at = mca.find(row_name, at)) != std::string::npos) {
    at += row_name.size();
    const size_t end = mca.find('\n', at);
    std::string row = mca.substr(at, end - at);
    for (char& c : row)
      if (c == ',') c = ' ';
    // Commas are blanks by now, and strtol skips blanks, so ".db1 7, 0, 1" gives 7, 0 and 1. When
    // no digits follow, q stays at p and the row ends; this covers an empty row as well as text
    // after the numbers.
    char* p = row.data();
    for (;;) {
      char* q;
      const long v = std::strtol(p, &q, 10);
      if (q == p) break;
      out.push_back(static_cast<int>(v));
      p = q;
    }
  }
  return out;
}

std::vector<int> Db1(const std::string& mca) { return RowValues(mca, ".db1"); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  // A piece counts as a line once its newline is found, so "a\nb" gives just "a". A test that
  // expects three lines therefore also checks that the third one is terminated.
  size_t a = 0, b;
  while ((b = text.find('\n', a)) != std::string::npos) out.push_back(text.substr(a, b - a)), a = b + 1;
  return out;
}

/// What a walk over a stream found.
struct Walk {
  // Set as the last step of the walk, after every check has passed. When it is false, fault names
  // the first broken rule and the counts below cover just the part walked until then.
  bool ok = false;
  std::string fault;
  // A frame whose head is 0 adds one to silent_heads and nothing to silent_subframes, which counts
  // the silent parts of frames that have other parts coded. A test for no silence at all has to
  // check both.
  int pulses = 0, frames = 0, silent_heads = 0, silent_subframes = 0, diff_lags = 0;
  bool wide = false;
  std::vector<int> lags;
};

/// Walks a QZW stream bit by bit by its grammar, independently of the program:
/// header, frames with their fields, the end byte, zero padding, nothing after
/// (but, in 16-bit words, a zero byte that completes the last word).
Walk WalkStream(const std::vector<int>& bytes, bool words = false) {
  Walk w;
  size_t bit = 0;
  // Takes n bits, highest first, and joins them into one number. Running out of bytes throws, so a
  // truncated stream ends as a fault instead of being read as made-up values; the catch below
  // turns the string into w.fault.
  auto get = [&](int n) {
    int v = 0;
    for (int i = 0; i < n; ++i, ++bit) {
      const size_t k = bit / 8;
      const int b = k < bytes.size() ? bytes[k] : -1;
      if (b < 0) throw std::string("ran past the data");
      v = v << 1 | ((b >> (7 - bit % 8)) & 1);
    }
    return v;
  };
  static const int widths[10] = {3, 4, 3, 4, 4, 4, 4, 4, 3, 3};
  try {
    get(24);
    const int count = get(8);
    // The byte is 192 plus the number of pulses, so 193 to 198 stand for one to six. The number
    // must be known before the first frame, since it sets the length of each pulse subframe.
    if (count < 193 || count > 198) throw std::string("pulse-count byte ") + std::to_string(count);
    w.pulses = count - 192;
    for (;;) {
      const int head = get(8);
      // The wideband mark is accepted before the first frame and not after it, because it doubles
      // the frequency fields and adds 15 bits to each coded subframe. Changing layout midway would
      // make earlier and later frames follow different grammars.
      if (head == 202) {
        if (w.frames) throw std::string("202 after the first frame");
        w.wide = true;
        continue;
      }
      if (head == 192) break;
      // Heads and commands share one byte. A head of 192 or more would need mode 3 in the fourth
      // subframe, which coded streams do not use, so the values from 192 up are free for commands
      // such as the end byte.
      if (head >= 192) throw std::string("command ") + std::to_string(head);
      ++w.frames;
      if (head == 0) {
        ++w.silent_heads;
        continue;
      }
      int mode[4], lag[4];
      for (int s = 0; s < 4; ++s) {
        // Two bits per subframe, the first in the lowest bits. Head 10 is binary 00001010, which
        // gives modes 2, 2, 0 and 0: pulses in the first two subframes and silence in the last
        // two.
        mode[s] = head >> (2 * s) & 3;
        if (mode[s] == 3) throw std::string("mode 3");
        if (mode[s] == 0) ++w.silent_subframes;
      }
      // The widths add up to 36 bits for one band and 72 for both. The walk needs the position
      // after these fields and not their values, so the two bands' indices are skipped together.
      for (int i = 0; i < 10; ++i) get(w.wide ? 2 * widths[i] : widths[i]);
      for (int s = 0; s < 4; ++s) {
        // A silent subframe leaves its lag at 0. That makes the following odd subframe read a full
        // seven-bit lag, as there is nothing to take a difference from.
        lag[s] = 0;
        if (!mode[s]) continue;
        get(5);
        if (mode[s] == 1) {
          get(10);
        } else {
          // The relative-amplitude row is there from two pulses up, since a single pulse has
          // nothing to be relative to. Each pulse then takes seven bits, a sign and a position
          // from 0 to 63.
          if (w.pulses > 1) get(6);
          for (int j = 0; j < w.pulses; ++j) get(7);
        }
        if ((s == 1 || s == 3) && mode[s - 1] && lag[s - 1]) {
          // The second and fourth subframes code their lag as a two-bit step from the one before,
          // from -2 to +1. After a lag of 50, the bits 0 give 48 and the bits 3 give 51.
          lag[s] = lag[s - 1] + get(2) - 2;
          ++w.diff_lags;
        } else {
          lag[s] = get(7);
        }
        // Applied to the rebuilt lag, so a difference that leaves 14 to 126 is caught as well as a
        // full value outside it. It also means a coded subframe passed so far has a non-zero lag
        // for its successor.
        if (lag[s] < 14 || lag[s] > 126) throw std::string("lag ") + std::to_string(lag[s]);
        w.lags.push_back(lag[s]);
        get(7);
        if (w.wide) get(15);
      }
    }
    while (bit % 8) {
      if (get(1)) throw std::string("padding bit set");
    }
    // In word rows a stream with an odd number of bytes gets one more byte. Seven stream bytes
    // fill four words with a zero last byte, and this step accepts that byte. It must be the very
    // last one, or the length check below fails.
    if (words && bit / 8 % 2 && bit / 8 + 1 == bytes.size() && bytes.back() == 0) bit += 8;
    if (bit / 8 != bytes.size()) throw std::string("bytes after the end byte");
    w.ok = true;
  } catch (const std::string& e) {
    w.fault = e;
  }
  return w;
}

/// Samples of a WAV the program wrote, checked by the independent reader.
std::vector<int16_t> WavSamples(const th::TempDir& dir, const std::string& name, uint32_t rate) {
  // The checks are EXPECT and not ASSERT because ASSERT macros need a function that returns void.
  // After a failed check the samples are still returned and the calling test goes on with them.
  const th::WavContents w = th::ReadWav16(dir.Read(name));
  EXPECT_TRUE(w.ok) << name;
  EXPECT_EQ(w.rate, rate) << name;
  EXPECT_EQ(w.channels, 1) << name;
  return w.samples;
}

// The speech files are made once and shared, while the runs take place in folders of their own.
// The program leaves files with fixed names such as _tmp1.raw in its working folder, so runs
// sharing a folder could read each other's results.
class PulvexProgram : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new th::TempDir;
    ASSERT_TRUE(th::MakeSpeech(*dir_, "s16.wav", kSentence, 16000));
    ASSERT_TRUE(th::MakeSpeech(*dir_, "s8.wav", kSentence, 8000));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  /// A fresh folder holding a copy of a fixture.
  static void Copy(const th::TempDir& to, const std::string& name, const std::string& as) {
    to.Write(as, dir_->Read(name));
  }
  static th::TempDir* dir_;
};

th::TempDir* PulvexProgram::dir_ = nullptr;

// The option file and decode lines the sound-table builder writes, in a fresh folder.
TEST_F(PulvexProgram, BuilderCommandLinesEncodeAndDecode) {
  const size_t samples = th::ReadWav16(dir_->Read("s16.wav")).samples.size();
  // A 16000 Hz input is split into two bands of half the samples each, and a frame holds 256
  // samples of a band, rounded up. 1100 input samples make 550 per band and so (550 + 255) / 256 =
  // 3 frames. One frame is 512 input samples, or 32 ms.
  const int frames = static_cast<int>((samples / 2 + 255) / 256);
  long prev_bytes = 0;
  for (int n : {2, 4, 6}) {
    SCOPED_TRACE(n);
    th::TempDir dir;
    std::filesystem::create_directory(dir / "my sounds");
    Copy(dir, "s16.wav", "my sounds/hello.wav");
    // The option file mixes the forms the program has to take: a switch with its argument on the
    // next line, a value attached as in -h4, a switch and file on one line, and a quoted path with
    // a blank in it. The #segment# and #label# marks must come through unchanged.
    const std::string cmd = "-r\ntemp.txt\n-i\n\"my sounds/hello.wav\"\n-h" + std::to_string(n) +
                            "\n-k1\n-t1\n-a\nconst\n-s\n#segment#\n-n\n#label#\n-o temp.mca\n";
    th::RunResult r = th::RunWithArgFile("pulvex", "temp.cmd", cmd, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    // With a start position of 0, rfind can match at the very beginning or not at all, so a result
    // of 0 means the output starts with this text.
    EXPECT_EQ(r.out.rfind("\nPULVEX v1.3\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("writing " + std::to_string(frames) + " frames to mca file\n"), std::string::npos) << r.out;
    const std::string mca = dir.Read("temp.mca");
    EXPECT_EQ(mca.rfind("; Kelvane QZW synthesis file\n; Generated from my sounds/hello.wav by PULVEX v1.3 at ", 0), 0u);
    EXPECT_NE(mca.find("\n\n    .PUBLIC  #label#\n\n\n .TYPE #label#(.NOCHECK)\n\n .RSEG #segment#, const\n\n\n\n#label#:\n"
                       "\n.IF .NOT (.DEFINED _USE_QZW_)\n    .EXTRNN _USE_QZW_\n    DUMMY .SET _USE_QZW_\n.ENDIF\n"
                       "    .db1   7, "),
              std::string::npos)
        << mca.substr(0, 400);
    EXPECT_EQ(mca.substr(mca.size() - 7), "\n .end\n");
    const std::vector<int> bytes = Db1(mca);
    ASSERT_GT(bytes.size(), 6u);
    const int scale = bytes[1] + 256 * bytes[2];
    EXPECT_GT(scale, 0);
    EXPECT_LE(scale, 16383);
    EXPECT_EQ(bytes[3], 192 + n);
    EXPECT_EQ(bytes[4], 202);
    const std::vector<std::string> res = Lines(dir.Read("temp.txt"));
    ASSERT_EQ(res.size(), 3u);
    EXPECT_EQ(res[0], std::to_string(bytes.size()) + " bytes written");
    char secs[32];
    std::snprintf(secs, sizeof secs, "%0.3f seconds", frames * 0.032);
    EXPECT_EQ(res[1], secs);
    // The rate is taken from whole frames and not from the input's exact length, and is rounded to
    // the nearest number. 1000 bytes over 50 frames, for example, are 8000 bits in 1.6 seconds, or
    // 5000 bits per second.
    EXPECT_EQ(res[2], std::to_string(static_cast<long>(std::floor(bytes.size() * 8 / (frames * 0.032) + 0.5))) +
                          " bits per second");
    EXPECT_GT(static_cast<long>(bytes.size()), prev_bytes);  // the bit rate rises with n
    prev_bytes = static_cast<long>(bytes.size());

    // The builder's decode, as it runs it beside the sources.
    r = th::RunTool("pulvex", {"-i", "temp.mca", "-o", "temp.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("scaleFactor = " + std::to_string(scale) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(WavSamples(dir, "temp.wav", 16000).size(), frames * 512u);
    // sox reads it as the same thing.
    const std::string soxi = th::RequireTool("soxi", "sox");
    const th::RunResult si = th::Run(soxi, {"-s", "temp.wav"}, dir.path());
    EXPECT_EQ(si.out, std::to_string(frames * 512) + "\n");
    EXPECT_EQ(th::Run(soxi, {"-r", "temp.wav"}, dir.path()).out, "16000\n");
  }
}

TEST_F(PulvexProgram, OneRunAgainstTwoRuns) {
  // The coder's reconstruction is made as it codes; the decoder's reading of
  // the source gives the same samples, at both rates.
  struct Case {
    const char* source;
    std::vector<std::string> rate;
    uint32_t hz;
  };
  for (const Case& c : {Case{"s16.wav", {}, 16000}, Case{"s8.wav", {"-l"}, 8000}}) {
    SCOPED_TRACE(c.source);
    th::TempDir dir;
    Copy(dir, c.source, "s.wav");
    std::vector<std::string> args = c.rate;
    // Two -o switches ask one run for both the source and the WAV. The WAV made while coding can
    // then be compared, byte for byte, with one that a second run decodes from the source.
    for (const char* a : {"-i", "s.wav", "-o", "a.mca", "-o", "a.wav"}) args.push_back(a);
    th::RunResult r = th::RunTool("pulvex", args, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    // The WAV is written before the source.
    EXPECT_LT(r.out.find("scaleFactor = "), r.out.find("writing "));
    // The chip assembler takes the source.
    const th::RunResult as = th::RunTool("asmolder", {"a.mca"}, dir);
    EXPECT_EQ(as.status, 0) << as.out << as.err;
    EXPECT_TRUE(dir.Exists("a.mco"));
    r = th::RunTool("pulvex", {"-i", "a.mca", "-o", "b.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(dir.Read("a.wav") == dir.Read("b.wav"));
    // Reading a source and writing it again must give the same stream bytes, so parsing and
    // packing lose nothing. Row values are compared and not whole files, because the header names
    // the input and the time.
    r = th::RunTool("pulvex", {"-i", "a.mca", "-o", "c.mca"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Db1(dir.Read("c.mca")), Db1(dir.Read("a.mca")));
    // The coder's own reconstruction is the decoder's, before the scale factor.
    const std::vector<int16_t> own = th::ReadPcm16(dir.Read("_tmp3.raw"));
    const std::vector<int16_t> dec = WavSamples(dir, "a.wav", c.hz);
    const std::vector<int> bytes = Db1(dir.Read("a.mca"));
    const int scale = bytes[1] + 256 * bytes[2];
    ASSERT_EQ(own.size(), dec.size());
    // The scale factor is in 256ths, with 128 added to round before the shift. A sample of 3 at
    // scale 300 is 900 + 128 = 1028, shifted down to 4, where the exact value is about 3.52.
    // Results outside 16 bits are held at the limits.
    for (size_t i = 0; i < own.size(); ++i)
      ASSERT_EQ(std::clamp((own[i] * scale + 128) >> 8, -32768, 32767), dec[i]) << i;
    for (const char* left : {"_tmp1.raw", "_tmp2.raw"}) EXPECT_TRUE(dir.Exists(left)) << left;
  }
}

TEST_F(PulvexProgram, EveryFrameFollowsTheStreamGrammar) {
  const size_t s16 = th::ReadWav16(dir_->Read("s16.wav")).samples.size();
  const size_t s8 = th::ReadWav16(dir_->Read("s8.wav")).samples.size();
  for (bool wide : {true, false})
    for (int n : {1, 2, 6}) {
      SCOPED_TRACE(testing::Message() << (wide ? "wide" : "narrow") << " n=" << n);
      th::TempDir dir;
      Copy(dir, wide ? "s16.wav" : "s8.wav", "s.wav");
      std::vector<std::string> args = {"-h", std::to_string(n), "-i", "s.wav", "-o", "s.mca", "-o", "s.wav2.wav"};
      // Here -l comes after the file names, while the test above gives it first; the order of the
      // switches must not matter.
      if (!wide) args.push_back("-l");
      th::RunResult r = th::RunTool("pulvex", args, dir);
      ASSERT_EQ(r.status, 0) << r.out;
      const Walk w = WalkStream(Db1(dir.Read("s.mca")));
      ASSERT_TRUE(w.ok) << w.fault;
      EXPECT_EQ(w.pulses, n);
      EXPECT_EQ(w.wide, wide);
      const size_t band = wide ? s16 / 2 : s8;
      EXPECT_EQ(w.frames, static_cast<int>((band + 255) / 256));
      // This and the next check make sure the walk was worth something: some lags were coded as
      // differences, and on average more than two of the four subframes in a frame carry sound.
      EXPECT_GT(w.diff_lags, 0);
      EXPECT_GT(w.lags.size(), w.frames * 2u);
      // A narrowband stream decodes at 8000 Hz, 256 samples a frame.
      EXPECT_EQ(WavSamples(dir, "s.wav2.wav", wide ? 16000 : 8000).size(), w.frames * (wide ? 512u : 256u));
    }
}

/// Segmental SNR and log-spectral distance of `out` against `in` after the
/// decoder's delay, over the louder frames.
struct Quality {
  int delay = 0;
  double seg_snr = 0, lsd = 0;
};

Quality Measure(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
  Quality q;
  // The 64 samples held back keep out[i + d] inside the output for each delay tried, up to 47.
  // Both signals must be longer than 64 samples, as the subtraction is unsigned and would wrap.
  const size_t n = std::min(in.size(), out.size()) - 64;
  // A normalised correlation lies between -1 and 1, so starting at -2 lets the first delay be
  // taken whatever its score. On a tie the shorter delay stays, since a later one has to be
  // strictly better.
  double best = -2;
  for (int d = 0; d < 48; ++d) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < n; ++i) xy += in[i] * double(out[i + d]), xx += in[i] * double(in[i]), yy += out[i + d] * double(out[i + d]);
    const double c = xy / std::sqrt(xx * yy + 1);
    if (c > best) best = c, q.delay = d;
  }
  std::vector<double> x(in.begin(), in.begin() + n), y(n);
  double xy = 0, yy = 0;
  for (size_t i = 0; i < n; ++i) y[i] = out[i + q.delay], xy += x[i] * y[i], yy += y[i] * y[i];
  // The output is scaled by the factor that brings it closest to the input in the least-squares
  // sense. A plain difference in loudness then does not count as coding noise. The compared part
  // of the output must not be all zeros, or yy is 0.
  for (double& v : y) v *= xy / yy;
  const size_t F = 512;
  double peak = 0;
  for (size_t i = 0; i + F <= n; i += F) {
    double e = 0;
    for (size_t j = i; j < i + F; ++j) e += x[j] * x[j];
    peak = std::max(peak, e);
  }
  int frames = 0;
  for (size_t i = 0; i + F <= n; i += F) {
    double es = 0, ee = 0;
    for (size_t j = i; j < i + F; ++j) es += x[j] * x[j], ee += (x[j] - y[j]) * (x[j] - y[j]);
    // Frames more than 20 dB below the loudest one are left out, since pauses would otherwise
    // weigh as much as speech. The loudest frame passes its own test, so the averages have at
    // least one frame to divide by once n reaches 512.
    if (es < 0.01 * peak) continue;
    // The limits keep single frames from ruling the average: a nearly perfect one counts as 35 dB
    // at most and a failed one as -10 dB at least. The small term avoids dividing by zero when
    // both signals agree exactly.
    q.seg_snr += std::clamp(10 * std::log10(es / (ee + 1e-9)), -10.0, 35.0);
    double d = 0, top = 0;
    std::vector<double> px(129), py(129);
    for (int k = 0; k < 129; ++k) {
      std::complex<double> a = 0, b = 0;
      // Each second sample is taken, so 256 points span the whole 512-sample frame. At 16000 Hz
      // the bins are then 31.25 Hz apart and run up to 4000 Hz. Anything above that folds back
      // into them, for the input and the output alike.
      for (size_t t = 0; t < 256; ++t) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * t / 256);
        const std::complex<double> tw = std::polar(1.0, -2 * M_PI * k * t / 256);
        a += w * x[i + 2 * t] * tw, b += w * y[i + 2 * t] * tw;
      }
      px[k] = 10 * std::log10(std::norm(a) + 1), py[k] = 10 * std::log10(std::norm(b) + 1);
      top = std::max(top, px[k]);
    }
    for (int k = 2; k < 129; ++k) {
      // Both spectra are held at 50 dB below the input's peak, so differences in parts too weak to
      // matter add nothing. The loop skips the two lowest bins and covers 2 to 128, which is the
      // 127 in the mean below.
      const double a = std::max(px[k], top - 50), b = std::max(py[k], top - 50);
      d += (a - b) * (a - b);
    }
    q.lsd += std::sqrt(d / 127);
    ++frames;
  }
  q.seg_snr /= frames;
  q.lsd /= frames;
  return q;
}

/// Share of the power of `v` (16000 Hz) between lo and hi Hz, from 256-sample blocks.
double BandShare(const std::vector<int16_t>& v, double lo, double hi) {
  // Bins are 62.5 Hz apart, so 5000 Hz falls exactly on bin 80 and the range 4500 to 5500 Hz
  // covers bins 72 to 88. The constant part and the bin at 8000 Hz are not counted, nor is a last
  // block shorter than 256 samples.
  double in = 0, total = 0;
  for (size_t b = 0; b + 256 <= v.size(); b += 256)
    for (int k = 1; k < 128; ++k) {
      std::complex<double> acc = 0;
      for (int t = 0; t < 256; ++t) acc += double(v[b + t]) * std::polar(1.0, -2 * M_PI * k * t / 256);
      const double p = std::norm(acc), f = k * 16000.0 / 256;
      total += p;
      if (f >= lo && f <= hi) in += p;
    }
  return in / (total + 1e-9);
}

TEST_F(PulvexProgram, DecodedSpeechFollowsTheInput) {
  th::TempDir dir;
  Copy(dir, "s16.wav", "s.wav");
  th::RunResult r = th::RunTool("pulvex", {"-i", "s.wav", "-o", "o.wav"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  const Quality q = Measure(th::ReadWav16(dir.Read("s.wav")).samples, WavSamples(dir, "o.wav", 16000));
  // The measured figures are printed on success too, so a slow loss of quality can be seen before
  // it reaches the limits below.
  std::printf("speech: delay %d, segSNR %.2f dB, LSD %.2f dB\n", q.delay, q.seg_snr, q.lsd);
  // The delay is pinned exactly: 16 samples, or 1 ms at 16000 Hz. A change in the filters or the
  // framing that shifts the output shows here even when the sound itself is as good as before.
  EXPECT_EQ(q.delay, 16);
  EXPECT_GE(q.seg_snr, 4.5);
  EXPECT_LE(q.lsd, 7.6);

  // A 5 kHz tone lies in the high band only: it must come back there.
  th::WavShape w;
  w.rate = 16000;
  dir.Write("tone.wav", th::MakeWav(w, th::Pcm16(th::Sine(5000, 16000, 16000, 12000))));
  r = th::RunTool("pulvex", {"-i", "tone.wav", "-o", "t.wav"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<int16_t> t = WavSamples(dir, "t.wav", 16000);
  const double share = BandShare(t, 4500, 5500);
  std::printf("5 kHz tone: %.2f of the output's power within 500 Hz of it\n", share);
  EXPECT_GT(share, 0.55);
  EXPECT_LT(BandShare(t, 0, 4000), 0.05);
}

TEST_F(PulvexProgram, ModesSilenceAndShortInputs) {
  th::TempDir dir;
  Copy(dir, "s16.wav", "s.wav");
  // With thresholding off no subframe is silent.
  th::RunResult r = th::RunTool("pulvex", {"-t0", "-i", "s.wav", "-o", "t.mca"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  Walk w = WalkStream(Db1(dir.Read("t.mca")));
  ASSERT_TRUE(w.ok) << w.fault;
  EXPECT_EQ(w.silent_heads, 0);
  EXPECT_EQ(w.silent_subframes, 0);
  // -p is checked and changes nothing.
  ASSERT_EQ(th::RunTool("pulvex", {"-p", "1", "-i", "s.wav", "-o", "p1.mca"}, dir).status, 0);
  ASSERT_EQ(th::RunTool("pulvex", {"-p0", "-i", "s.wav", "-o", "p0.mca"}, dir).status, 0);
  EXPECT_EQ(Db1(dir.Read("p1.mca")), Db1(dir.Read("p0.mca")));
  // -h6 and -h 6 are one setting, and the default.
  ASSERT_EQ(th::RunTool("pulvex", {"-h6", "-i", "s.wav", "-o", "h6.mca"}, dir).status, 0);
  EXPECT_EQ(Db1(dir.Read("h6.mca")), Db1(dir.Read("p0.mca")));

  // Silence: every head 0, a silent WAV, scale 256.
  dir.Write("zero.raw", std::string(2 * 3000, '\0'));
  r = th::RunTool("pulvex", {"-i", "zero.raw", "-o", "z.mca", "-o", "z.wav"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Scanning .RAW file\nscaleFactor = 256\n"), std::string::npos) << r.out;
  const std::vector<int> z = Db1(dir.Read("z.mca"));
  // Version 7, then scale 256 as low byte 0 and high byte 1, then 198 for six pulses and 202 for
  // wideband. The 3000 samples give 1500 per band and so six frames, each a single 0. With 192 the
  // stream ends on a whole byte and needs no padding.
  EXPECT_EQ(z, (std::vector<int>{7, 0, 1, 198, 202, 0, 0, 0, 0, 0, 0, 192}));
  for (int16_t v : WavSamples(dir, "z.wav", 16000)) ASSERT_EQ(v, 0);

  // Inputs of a few samples are whole frames; the analysis reads only zeros past them.
  struct Len { size_t samples; int frames; };
  // 514 samples are 257 per band, one more than a frame holds, and so need a second frame. A
  // single sample still has to give one frame, although half of it rounds down to none.
  for (Len c : {Len{1, 1}, Len{100, 1}, Len{514, 2}, Len{1100, 3}}) {
    th::WavShape s;
    s.rate = 16000;
    dir.Write("short.wav", th::MakeWav(s, th::Pcm16(th::Sine(300, 16000, c.samples, 20000))));
    r = th::RunTool("pulvex", {"-i", "short.wav", "-o", "short.mca"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    w = WalkStream(Db1(dir.Read("short.mca")));
    ASSERT_TRUE(w.ok) << w.fault;
    EXPECT_EQ(w.frames, c.frames) << c.samples;
  }
  // The label is the input's name, whichever separator its path uses.
  std::filesystem::create_directories(dir / "C:" / "snd");
  Copy(dir, "s8.wav", "C:/snd/hello.wav");
  // The path is given with backslashes while the folder on disk, really named "C:", is reached
  // with slashes, so the program has to convert the path to open the file. Without -n, -s and -a,
  // the label, the segment and the area get the defaults checked below.
  r = th::RunTool("pulvex", {"-l", "-i", "C:\\snd\\hello.wav", "-o", "hello.mca"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(dir.Read("hello.mca").find("\n    .PUBLIC  hello\n"), std::string::npos);
  EXPECT_NE(dir.Read("hello.mca").find("\n .RSEG SEG_hello, CONST\n"), std::string::npos);
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string message;
};

TEST_F(PulvexProgram, BadArgumentsAndInputsEndWithTheirMessage) {
  // One character more than the 255 the message allows, so this is the shortest argument that must
  // be refused.
  const std::string longname(256, 'n');
  const ErrorCase cases[] = {
      {{"-v", "x", "-i", "s.wav"}, "\nError: unknown argument: -v\n"},
      {{"-i", "s.wav", "stray"}, "\nError: unknown argument: stray\n"},
      {{"-i", "s.wav", "-o", "x.par"}, "\nError: output file must have extension .wav or .mca: x.par\n"},
      {{"-i", "s.wav", "-o", "x"}, "\nError: output file name must have extension: x\n"},
      {{"-p2", "-i", "s.wav"}, "\nError: expected 0 or 1 after -p switch\n"},
      {{"-p", "2", "-i", "s.wav"}, "\nError: -p argument must be 0 or 1.\n"},
      {{"-e2", "-i", "s.wav"}, "\nError: expected 0 or 1 after -e switch\n"},
      {{"-t", "5", "-i", "s.wav"}, "\nError: -t argument must be 0 or 1.\n"},
      {{"-k3", "-i", "s.wav"}, "\nError: expected 0,1 or 2 after -k switch\n"},
      {{"-K", "3", "-i", "s.wav"}, "\nError: -k argument must be 0, 1 or 2.\n"},
      {{"-h", "17", "-i", "s.wav"}, "\nError: -h argument must be 1 to 32.\n"},
      {{"-h", "7", "-i", "s.wav"}, "\nError: -h argument must be 1 to 32.\n"},
      {{"-h7", "-i", "s.wav"}, "\nError: -h argument must be 1 to 32.\n"},
      {{"-h0", "-i", "s.wav"}, "\nError: -h argument must be 1 to 32.\n"},
      {{"-hx", "-i", "s.wav"}, "\nError: expected value after -h switch\n"},
      {{"-i", "-o", "a.wav"}, "\nError: expected argument after switch: -i\n"},
      {{"-i", "s.wav", "-o"}, "\nError: expected argument after switch: -o\n"},
      {{"-o", "a.wav"}, "\nError: no input file specified\n"},
      {{"-i", "noext"}, "\nError: input file must have extension: noext\n"},
      {{"-i", "s.txt"}, "\nError: input file must have extension .raw,.wav or .mca: s.txt\n"},
      {{"-n", longname, "-i", "s.wav"}, "\nError: argument of -n is longer than 255 characters: " + longname + "\n"},
      {{"-i", "none.wav", "-o", "o.wav"}, "\nError: unable to open input file none.wav\n"},
      {{"-i", "none.mca", "-o", "o.wav"}, "\nError: unable to open .mca file none.mca\n\nError: null or illegal .mca file\n"},
      {{"-i", "junk.mca", "-o", "o.wav"}, "\nError: null or illegal .mca file\n"},
      {{"-i", "stereo.wav", "-o", "o.wav"}, "\nError: input file not mono:\nstereo.wav\n"},
      {{"-i", "s8.wav", "-o", "o.wav"}, "\nError: input sample rate 8000 Hz is below the coding rate 16000 Hz\n"},
      {{"-i", "s.wav", "-o", "nodir/o.wav"}, "\nError: unable to open output file nodir/o.wav\n"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.message);
    th::TempDir dir;
    // Every case gets a fresh folder with all the inputs, so a row fails for the reason it is
    // about and not for a file it lacks. In junk.mca the row is .db2 and not .db1, which leaves
    // the reader without any frames.
    Copy(dir, "s16.wav", "s.wav");
    Copy(dir, "s8.wav", "s8.wav");
    dir.Write("junk.mca", "; nothing here\n    .db2 7, 0, 1\n");
    th::WavShape stereo;
    stereo.channels = 2;
    stereo.rate = 16000;
    dir.Write("stereo.wav", th::MakeWav(stereo, th::Pcm16(th::Sine(300, 16000, 800, 9000))));
    th::RunResult r = th::RunTool("pulvex", c.args, dir);
    EXPECT_EQ(r.status, 1);
    const size_t head = std::string("\nPULVEX v1.3\n").size();
    ASSERT_GE(r.out.size(), head);
    // Only the scale-factor line may come before a message about the outputs.
    std::string tail = r.out.substr(head);
    // Failures to open an output come after decoding, when the scale factor has been printed. Its
    // value depends on the speech, so the line is cut off before the exact comparison.
    if (tail.rfind("scaleFactor = ", 0) == 0) tail = tail.substr(tail.find('\n') + 1);
    EXPECT_EQ(tail, c.message);
    // A refused run must leave no WAV behind that a build could take for a finished one.
    EXPECT_FALSE(dir.Exists("o.wav"));
    EXPECT_FALSE(dir.Exists("a.wav"));
  }
  // Without arguments: the usage text, status 1.
  th::TempDir dir;
  const th::RunResult r = th::RunTool("pulvex", {}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("\nPULVEX v1.3\n\npulvex [-r file] [-v file] -i file [-o file1] [-o file2] ...\n"
                        "\n-r file   create results text file\n-h <n>      specify number of pulses (1-32)\n",
                        0),
            0u);
  const std::string last = "-a name     specify address area (default is CONST)\n-l          8khz sample rate (16 khz is default)\n";
  // The start and the end of the usage text are pinned word for word; the lines between them can
  // change without touching this test.
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
}

TEST_F(PulvexProgram, CraftedStreamsDecodeWithoutAFault) {
  th::TempDir dir;
  // Lag 0 in the first subframe, then a difference that would take it below 1.
  // Head: subframes 0 and 1 pulses (2 + 4*2 = 10); narrowband, one pulse.
  std::string mca = "    .db1 7, 0, 1, 193, 10";
  // By the field widths in WalkStream the frame takes 36 bits and then 26 for each of two
  // subframes, as a lag of 0 makes the next one a full seven bits. These 88 bits are eleven bytes.
  // The twelfth zero is the head of a silent frame, and 192 then ends the stream.
  for (int i = 0; i < 12; ++i) mca += ", 0";
  mca += ", 192\n";
  dir.Write("lag0.mca", mca);
  th::RunResult r = th::RunTool("pulvex", {"-i", "lag0.mca", "-o", "lag0.wav", "-o", "again.mca"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(WavSamples(dir, "lag0.wav", 8000).size(), 512u);  // the frame and a silent one
  // Byte soups: decoded or refused, never a fault.
  uint32_t seed = 5;
  for (int trial = 0; trial < 40; ++trial) {
    std::string soup = "    .db1 7, 0, 1";
    for (int i = 0; i < 60; ++i) {
      seed = seed * 1664525u + 1013904223u;
      soup += ", " + std::to_string(seed >> 24);
    }
    dir.Write("soup.mca", soup + "\n");
    r = th::RunTool("pulvex", {"-i", "soup.mca", "-o", "soup.wav"}, dir);
    EXPECT_TRUE(r.status == 0 || r.out.find("\nError: null or illegal .mca file\n") != std::string::npos) << r.out;
    EXPECT_LT(r.status, 2) << r.out << r.err;
  }
}

// The second family's pulvex in bin/tolvar, as the builder runs it.

std::vector<int> WordBytes(const std::vector<int>& words) {
  std::vector<int> b;
  // The stream goes into words high byte first, so 1836 becomes 7 and 44. This brings word rows
  // into the byte order that WalkStream reads.
  for (int w : words) b.push_back(w >> 8), b.push_back(w & 255);
  return b;
}

/// The builder's volume step on a second-family source: the gain of the first
/// row's two words times volume/100, rounded, at most 65535.
std::string ScaleWords(const std::string& src, int volume) {
  std::string out;
  bool done = false;
  for (const std::string& line : Lines(src)) {
    if (done || line.find(".word") == std::string::npos) {
      out += line + "\n";
      continue;
    }
    done = true;
    int w1, w2;
    char rest[4096] = "";
    EXPECT_EQ(std::sscanf(line.c_str(), " .word %d, %d,%4095[^\n]", &w1, &w2, rest), 3) << line;
    // The gain's low byte is the low half of the first word and its high byte the high half of the
    // second. With words 1836 and 454 the gain is 256 + 44 = 300. At volume 50 it becomes 150, and
    // the words become 1942 and 198, with the version and the pulse count untouched.
    const long gain = std::min(65535L, static_cast<long>((w2 / 256 * 256 + w1 % 256) * volume / 100.0 + 0.5));
    out += "// PL volume factor = " + std::to_string(volume) + "\n\n";
    out += "    .word " + std::to_string(w1 / 256 * 256 + gain % 256) + ", " + std::to_string(gain / 256 * 256 + w2 % 256) +
           "\n    .word " + rest + "\n";
  }
  return out;
}

/// Log energies of 32 ms frames.
std::vector<double> Envelope(const std::vector<int16_t>& v, int rate) {
  // Frames are cut by time and not by number of samples: 256 at 8000 Hz, 512 at 16000 Hz and 705
  // at 22050 Hz. Envelopes of signals at different rates can therefore be compared frame by frame.
  // The 1 added below puts silence at 0 dB instead of minus infinity.
  const size_t n = static_cast<size_t>(rate) * 32 / 1000;
  std::vector<double> e;
  for (size_t f = 0; f + n <= v.size(); f += n) {
    double s = 0;
    for (size_t i = f; i < f + n; ++i) s += static_cast<double>(v[i]) * v[i];
    e.push_back(10 * std::log10(s / static_cast<double>(n) + 1));
  }
  return e;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t n = std::min(a.size(), b.size());
  // Means are removed and the result is divided by both spreads, so a constant difference in level
  // between the two envelopes has no effect. Both envelopes must vary, or the divisor is 0.
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= static_cast<double>(n), mb /= static_cast<double>(n);
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) sab += (a[i] - ma) * (b[i] - mb), saa += (a[i] - ma) * (a[i] - ma), sbb += (b[i] - mb) * (b[i] - mb);
  return sab / std::sqrt(saa * sbb);
}

TEST_F(PulvexProgram, TolvarCodesTheBuildersOptionFilesIntoWordRows) {
  const std::string as = th::RequireTool("as", "binutils"), objcopy = th::RequireTool("objcopy", "binutils");
  ASSERT_TRUE(th::MakeSpeech(*dir_, "s22.wav", kSentence, 22050));
  // 86400 seconds is midnight on 2 January 1970, the time expected in the header below. With the
  // clock fixed, two runs can be compared as whole files.
  const th::Env epoch = {{"SOURCE_DATE_EPOCH", "86400"}};
  struct Case {
    const char* source;
    std::vector<std::string> method;  ///< option lines
    int pulses;
    bool wide;
  } cases[] = {{"s16.wav", {"-l", "-h5"}, 5, false}, {"s8.wav", {"-l", "-h0"}, 1, false}, {"s16.wav", {"-h0"}, 1, false},
               {"s22.wav", {"-h6"}, 6, true}};
  // The rows cover the ways to a narrowband stream in this family: -l, or -h0 alone even from a
  // 16000 Hz input. Here -h0 means one pulse, while the first family refuses it. The 22050 Hz row
  // has to be resampled and gives the one wideband stream.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.method.back());
    th::TempDir dir;
    std::filesystem::create_directory(dir / "my sounds");
    Copy(dir, c.source, "my sounds/hello.wav");
    auto option_file = [&](const char* post, const char* section, const char* flags, const char* label) {
      std::string cmd = "-r\ntemp.txt\n";
      // A method of two lines starts with -l, which goes before the input; its last line is the -h
      // setting. With a single line, front and back are the same -h line and no -l is written.
      if (c.method.front() == "-l") cmd += "-l\n";
      cmd += "-i\n\"my sounds/hello.wav\"\n" + c.method.back() + "\n-k1\n-t1\n-a\n" + flags + "\n-s\n" + section +
             "\n-n\n" + label + "\n-z\n" + post + "\n-o temp.s\n";
      dir.Write("temp.cmd", cmd);
      return th::RunTool("tolvar/pulvex", {"@temp.cmd"}, dir, "", epoch);
    };
    th::RunResult r = option_file("-p0", "#section#", "#flags#", "#label#");
    ASSERT_EQ(r.status, 0) << r.out;
    // Kept before the next call, since each run of option_file overwrites temp.s.
    const std::string placeholders = dir.Read("temp.s");
    EXPECT_EQ(placeholders.rfind("/*\nOstrel QZW synthesis file\nGenerated from my sounds/hello.wav by PULVEX v1.3 at "
                                 "00:00:00 on 01/02/70\n\nCopyright (c) Quenlar\n*/\n\n"
                                 "    .section #section#, \"#flags#\"\n    .global #label#\n#label#:\n    .word ",
                                 0),
              0u)
        << placeholders.substr(0, 300);
    // The post-filter line changes nothing.
    ASSERT_EQ(option_file("-p1", "#section#", "#flags#", "#label#").status, 0);
    EXPECT_EQ(dir.Read("temp.s"), placeholders);

    // The third run uses a real section and label, because the assembler has to accept the file.
    // The checks that follow, down to the conversion to .qzb, work on this source.
    ASSERT_EQ(option_file("-p0", ".rodata.snd", "a", "snd_hello").status, 0);
    const std::string src = dir.Read("temp.s");
    const std::vector<int> words = RowValues(src, ".word");
    ASSERT_GT(words.size(), 3u);
    const int scale = (words[0] & 255) + (words[1] >> 8) * 256;
    EXPECT_EQ(words[0] >> 8, 7);
    EXPECT_GT(scale, 0);
    EXPECT_LE(scale, 16383);
    EXPECT_EQ(words[1] & 255, 192 + c.pulses);
    const Walk w = WalkStream(WordBytes(words), true);
    ASSERT_TRUE(w.ok) << w.fault;
    EXPECT_EQ(w.pulses, c.pulses);
    EXPECT_EQ(w.wide, c.wide);
    const std::vector<std::string> res = Lines(dir.Read("temp.txt"));
    ASSERT_EQ(res.size(), 3u);
    EXPECT_EQ(res[0], std::to_string(2 * words.size()) + " bytes written");

    // GNU as puts the rows' words into the section, each little-endian.
    ASSERT_EQ(th::Run(as, {"-o", "temp.o", "temp.s"}, dir.path()).status, 0);
    ASSERT_EQ(th::Run(objcopy, {"-O", "binary", "-j", ".rodata.snd", "temp.o", "temp.bin"}, dir.path()).status, 0);
    std::string le;
    // The same words lie low byte first in the assembled section but high byte first in a .qzb
    // file. The two expected strings are built separately for that reason.
    for (int v : words) le += static_cast<char>(v & 255), le += static_cast<char>(v >> 8);
    EXPECT_EQ(dir.Read("temp.bin"), le);

    // The decoder plays the stream at its rate and gain, following the speech.
    const int rate = c.wide ? 16000 : 8000;
    r = th::RunTool("tolvar/pulvex", {"-i", "temp.s", "-o", "temp.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("scaleFactor = " + std::to_string(scale) + "\n"), std::string::npos) << r.out;
    const std::vector<int16_t> played = WavSamples(dir, "temp.wav", static_cast<uint32_t>(rate));
    const th::WavContents in = th::ReadWav16(dir.Read("my sounds/hello.wav"));
    EXPECT_GT(Correlation(Envelope(in.samples, static_cast<int>(in.rate)), Envelope(played, rate)), 0.85);
    dir.Write("temp2.s", ScaleWords(src, 50));
    r = th::RunTool("tolvar/pulvex", {"-i", "temp2.s", "-o", "half.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<int16_t> half = WavSamples(dir, "half.wav", static_cast<uint32_t>(rate));
    ASSERT_EQ(half.size(), played.size());
    double ef = 0, eh = 0;
    for (size_t i = 0; i < played.size(); ++i) ef += played[i] * double(played[i]), eh += half[i] * double(half[i]);
    // Halving the gain is 20 log10(0.5) = -6.02 dB in power. The tolerance leaves room for the
    // rounding of the gain and of the samples.
    EXPECT_NEAR(10 * std::log10(eh / ef), -6.02, 0.1);

    // A .qzb holds the same words, high byte first, and plays the same.
    r = th::RunTool("tolvar/pulvex", {"-i", "temp.s", "-o", "temp.qzb", "-o", "again.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string be;
    for (int v : words) be += static_cast<char>(v >> 8), be += static_cast<char>(v & 255);
    EXPECT_EQ(dir.Read("temp.qzb"), be);
    EXPECT_EQ(dir.Read("again.wav"), dir.Read("temp.wav"));
    ASSERT_EQ(th::RunTool("tolvar/pulvex", {"-i", "temp.qzb", "-o", "qzb.wav"}, dir).status, 0);
    EXPECT_EQ(dir.Read("qzb.wav"), dir.Read("temp.wav"));
  }
}

TEST_F(PulvexProgram, DamagedStreamsOfBothFamiliesAreRefused) {
  th::TempDir dir;
  Copy(dir, "s8.wav", "s.wav");
  ASSERT_EQ(th::RunTool("tolvar/pulvex", {"-l", "-i", "s.wav", "-z", "-o", "s.s", "-o", "s.qzb"}, dir).status, 0);
  ASSERT_EQ(th::RunTool("pulvex", {"-l", "-i", "s.wav", "-o", "m.mca"}, dir).status, 0);
  const std::string s = dir.Read("s.s"), qzb = dir.Read("s.qzb"), mca = dir.Read("m.mca");
  // The cuts fall at the start of a row near the middle of the file. What remains is well-formed
  // text whose stream stops without the end byte, so it is the missing end that must be noticed
  // and not a broken row.
  const size_t s_cut = s.rfind("    .word", s.size() / 2), mca_cut = mca.rfind("    .db1", mca.size() / 2);
  struct Case {
    const char* program;
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"tolvar/pulvex", "cut.s", s.substr(0, s_cut), "\nError: null or illegal .s file\n"},
      {"tolvar/pulvex", "none.s", "/* nothing */\n", "\nError: null or illegal .s file\n"},
      {"tolvar/pulvex", "cut.qzb", qzb.substr(0, qzb.size() / 2), "\nError: null or illegal .qzb file\n"},
      {"tolvar/pulvex", "head.qzb", qzb.substr(0, 3), "\nError: null or illegal .qzb file\n"},
      {"pulvex", "cut.mca", mca.substr(0, mca_cut), "\nError: null or illegal .mca file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(c.name, c.bytes);
    th::RunResult r = th::RunTool(c.program, {"-i", c.name, "-o", "out.wav"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(dir.Exists("out.wav"));
  }
  // Byte soups in .qzb files: decoded or refused, never a fault.
  uint32_t seed = 9;
  for (int trial = 0; trial < 30; ++trial) {
    // The first four bytes are a real header: version, scale and pulse count. The random bytes
    // therefore begin where frames are expected, unlike in the .mca soups above, where the pulse
    // count is random too.
    std::string soup = qzb.substr(0, 4);
    for (int i = 0; i < 80; ++i) {
      seed = seed * 1664525u + 1013904223u;
      soup += static_cast<char>(seed >> 24);
    }
    dir.Write("soup.qzb", soup);
    th::RunResult r = th::RunTool("tolvar/pulvex", {"-i", "soup.qzb", "-o", "soup.wav"}, dir);
    EXPECT_TRUE(r.status == 0 || r.out.find("\nError: null or illegal .qzb file\n") != std::string::npos) << r.out;
    EXPECT_LT(r.status, 2) << r.out << r.err;
  }
  // Each family keeps its own kinds.
  th::RunResult r = th::RunTool("tolvar/pulvex", {"-i", "s.wav", "-o", "x.mca"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nError: output file must have extension .wav, .s or .qzb: x.mca\n"), std::string::npos);
  r = th::RunTool("pulvex", {"-i", "s.wav", "-z", "-o", "x.mca"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nError: unknown argument: -z\n"), std::string::npos) << r.out;
  r = th::RunTool("pulvex", {"-i", "s.wav", "-h0", "-o", "x.mca"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nError: -h argument must be 1 to 32.\n"), std::string::npos) << r.out;
}

TEST(TolvarInstall, ProgramsAndLinksLandInsideTheInstallation) {
  th::TempDir dir;
  const std::string prefix = (dir / "inst").string();
  th::RunResult r = th::Run(CMAKE_COMMAND_PATH, {"--install", BUILD_DIR, "--prefix", prefix}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  namespace fs = std::filesystem;
  const fs::path bin = fs::path(prefix) / "bin";
  for (const char* tool : {"rawpak", "levelgate", "spexwrap", "spexplay"}) {
    SCOPED_TRACE(tool);
    const fs::path link = bin / "tolvar" / tool;
    ASSERT_TRUE(fs::is_symlink(link));
    // The link must hold the relative target, as in "../rawpak", so that the installation can be
    // moved as a whole. The canonical paths then show that it leads to the program under this
    // prefix and not to one in the build folder.
    EXPECT_EQ(fs::read_symlink(link), fs::path("..") / tool);
    EXPECT_EQ(fs::canonical(link), fs::canonical(bin / tool));
  }
  // Each program starts from the installation and answers with its usage (or runs).
  for (const char* program : {"tolvar/pulvex", "tolvar/rawpak", "tolvar/levelgate", "tolvar/spexwrap", "tolvar/spexplay",
                              "pulvex", "quadrel", "quadplay", "resample"}) {
    SCOPED_TRACE(program);
    r = th::Run((bin / program).string(), {}, dir.path());
    // Started without arguments, a program should complain and stop. 255 is how an exit value of
    // -1 arrives, so both ways of reporting the error are accepted.
    EXPECT_TRUE(r.status == 1 || r.status == 255) << r.status << r.out << r.err;
    EXPECT_FALSE(r.out.empty());
  }
  // Every program of the build is there, and no test program (other files in
  // the build's bin may come and go with the tests that run meanwhile).
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(fs::path(BUILD_DIR) / "bin")) {
    const std::string name = e.path().filename().string();
    const fs::path there = bin / fs::relative(e.path(), fs::path(BUILD_DIR) / "bin");
    const bool test = name.ends_with("_tests") || name.ends_with("_test");
    std::error_code ec;
    const bool program = (fs::status(e.path(), ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
    if (!ec && program && !fs::is_directory(e.path(), ec)) {
      // Checked in both directions: a program must be installed and a test program must not be.
      // symlink_status looks at the entry itself, so a link counts as present without being
      // followed. Folders are left out above because they carry the execute permission too.
      EXPECT_EQ(fs::exists(fs::symlink_status(there)), !test) << there;
    }
  }
}

}  // namespace
