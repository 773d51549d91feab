// lintrel as the sound-table builder and users run it.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "speech.h"
#include "wavfix.h"

namespace fs = std::filesystem;

namespace {

// One day after the epoch, so the stamp reads 00:00:00 on 01/02/70. Without a fixed clock, two
// sources made a second apart would differ in their second line.
const th::Env kFixedClock = {{"SOURCE_DATE_EPOCH", "86400"}};

// Splits at newlines and drops them. Empty lines are kept, but a final newline adds no empty last
// entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t a = 0, b;
  while ((b = text.find('\n', a)) != std::string::npos) out.push_back(text.substr(a, b - a)), a = b + 1;
  if (a < text.size()) out.push_back(text.substr(a));
  return out;
}

// Bytes of the ".db1" rows, read independently of the program.
std::vector<int> DbBytes(const std::string& mca) {
  std::vector<int> out;
  for (const std::string& line : Lines(mca)) {
    // The prefix must match exactly, with its four leading spaces; it is 9 characters long, which
    // is where substr(9) starts.
    if (line.rfind("    .db1 ", 0) != 0) continue;
    std::string rest = line.substr(9);
    for (char& c : rest)
      if (c == ',') c = ' ';
    char* p = rest.data();
    for (char* end; (void)(end = nullptr), *p;) {
      long v = std::strtol(p, &end, 10);
      // strtol leaves end at p when no number follows, as with trailing blanks; without this check
      // the loop would never finish.
      if (end == p) break;
      out.push_back(static_cast<int>(v));
      p = end;
    }
  }
  return out;
}

/// What a walk over a stream's frames found.
struct Walk {
  bool ended = false;  ///< reached a head of 192 or more
  int end_head = 0;
  int frames = 0, silent = 0, unvoiced = 0, voiced = 0;
  // One entry per frame in each vector, so they share an index; pitches holds -1 for silent and
  // unvoiced frames.
  std::vector<int> gains, voicings, pitches;
  size_t bits = 0;  ///< up to and including the end byte
  bool zero_pad = true;
};

// Decodes the frame layout a second time, apart from the program's reader, so that an error in the
// writer is not hidden by the same error in the reader. It starts at bit 32, behind version, scale
// and command byte, and keeps the gains, voicings and pitches while stepping over the table
// indices.
Walk WalkStream(const std::vector<int>& bytes) {
  Walk w;
  size_t pos = 32;
  auto get = [&](int n) {
    int v = 0;
    for (int i = 0; i < n; ++i, ++pos) {
      const size_t byte = pos / 8;
      // Bits are taken from the top of each byte down, and past the last byte they read as 1, in
      // line with the program's reader, which gives 255 there.
      const int bit = byte < bytes.size() ? (bytes[byte] >> (7 - pos % 8)) & 1 : 1;
      v = v << 1 | bit;
    }
    return v;
  };
  while (pos < bytes.size() * 8) {
    const int head = get(8);
    // The check comes before the head is split: the highest frame head is 5 * 32 + 31 = 191, so
    // 192 and up cannot be a frame with voicing 0 to 5.
    if (head >= 192) {
      w.ended = true;
      w.end_head = head;
      break;
    }
    ++w.frames;
    const int gain = head % 32, voicing = head / 32;
    w.gains.push_back(gain);
    w.voicings.push_back(voicing);
    // A silent frame ends with its head, so nothing more may be read for it.
    if (gain == 0) {
      ++w.silent;
      w.pitches.push_back(-1);
      continue;
    }
    // After the 8-bit head, a voiced frame has 7 bits of pitch, 14 for two indices and 12 for two
    // more, 41 in all; an unvoiced one has just the 14, making 22.
    w.pitches.push_back(voicing ? get(7) : -1);
    get(14);
    if (voicing) get(12), ++w.voiced;
    else ++w.unvoiced;
  }
  // Noted before the padding is examined, because get moves pos on.
  w.bits = pos;
  while (pos < bytes.size() * 8) w.zero_pad = w.zero_pad && get(1) == 0;
  return w;
}

/// A folder holding the program and the table, as the builder's bin folder does.
struct BinFolder {
  th::TempDir dir;
  // Copies the program so that the test decides what lies beside it; passing false leaves the
  // table out.
  BinFolder(bool with_table = true) {
    fs::copy_file(th::BinPath("lintrel"), dir / "lintrel");
    if (with_table) fs::copy_file(th::BinPath("generic.vqt"), dir / "generic.vqt");
  }
  // Runs with the same folder as working folder, so relative names in args can be read back
  // through dir.
  th::RunResult Run(const std::vector<std::string>& args, const th::Env& env = {}) const {
    return th::Run((dir / "lintrel").string(), args, dir.path(), "", env);
  }
};

// A vowel of known period: a pulse train through two formant resonators.
std::vector<int16_t> Vowel(size_t n, int period) {
  std::vector<int16_t> v(n);
  double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
  // The pole radius of both resonators. Closer to 1 they would ring longer and the pulses would
  // run into each other more.
  const double r = 0.97;
  // The resonators sit at 700 and 1200 Hz for 8000 samples a second, and share a2 because it
  // depends on the radius alone.
  const double a1 = 2 * r * std::cos(2 * M_PI * 700 / 8000), a2 = -r * r;
  const double b1 = 2 * r * std::cos(2 * M_PI * 1200 / 8000);
  for (size_t i = 0; i < n; ++i) {
    // A pulse falls on sample 0 and on each multiple of the period; a period of 80 samples is 100
    // Hz at a rate of 8000.
    const double e = i % period == 0 ? 3000.0 : 0.0;
    const double y = e + a1 * y1 + a2 * y2;
    y2 = y1, y1 = y;
    // The second resonator is fed by the output of the first, so the two act in series.
    const double z = y + b1 * z1 + a2 * z2;
    z2 = z1, z1 = z;
    // Clamped before the cast, since converting a double outside the int16_t range is undefined.
    v[i] = static_cast<int16_t>(std::clamp(z / 4, -30000.0, 30000.0));
  }
  return v;
}

// The rate goes into the header alone; the samples are not resampled. That lets a test claim 6000
// for a sound computed at 8000.
std::string WavOf(const std::vector<int16_t>& s, uint32_t rate = 8000) {
  th::WavShape shape;
  shape.rate = rate;
  return th::MakeWav(shape, th::Pcm16(s));
}

// The columns of a parameter line that the tests compare.
struct ParRow {
  int gain = 0, voicing = 0;
  double pitch = 0;
};

// Reads the first five columns of each line and skips lines that do not have them. "0 0 12 3
// 80.000 1 2 3 4" gives gain 12, voicing 3 and pitch 80.
std::vector<ParRow> ReadPar(const std::string& text) {
  std::vector<ParRow> rows;
  for (const std::string& line : Lines(text)) {
    ParRow r;
    int frame, first;
    if (std::sscanf(line.c_str(), "%d %d %d %d %lf", &frame, &first, &r.gain, &r.voicing, &r.pitch) == 5)
      rows.push_back(r);
  }
  return rows;
}

// Follows one sound through the builder's steps: coding from an argument file, checking text, bits
// and results file, decoding twice, then decoding again with a changed scale. Later steps use
// files and values left by earlier ones, so their order matters.
TEST(LintrelProgram, BuilderCommandLinesInItsBinFolder) {
  BinFolder bin;
  th::TempDir src;
  ASSERT_TRUE(th::MakeSpeech(src, "s.wav", "Seven silver swans swam silently seaward.", 8000));
  // Mixes the accepted forms on purpose: a value on the line after its switch, on the same line,
  // in quotes, and joined to the switch as in -k1. The #segment# and #label# texts must come out
  // in the source unchanged.
  const std::string cmd = "-r\ntemp.txt\n-i \"" + (src / "s.wav").string() +
                          "\"\n-k1\n-t1\n-a\nconst\n-s\n#segment#\n-n\n#label#\n-o temp.mca\n";
  bin.dir.Write("temp.cmd", cmd);
  th::RunResult r = bin.Run({"@temp.cmd"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("\nLINTREL v1.4\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("scaleFactor = "), std::string::npos);
  const std::string mca = bin.dir.Read("temp.mca");
  const std::vector<std::string> lines = Lines(mca);
  ASSERT_GT(lines.size(), 20u);
  EXPECT_EQ(lines[0], "; Kelvane QZL synthesis file");
  EXPECT_EQ(lines[1].rfind("; Generated from " + (src / "s.wav").string() + " by LINTREL v1.4 at ", 0), 0u);
  EXPECT_EQ(lines[2], ";");
  const std::string head = "\n\n    .PUBLIC  #label#\n\n\n .TYPE #label#(.NOCHECK)\n\n .RSEG #segment#, const\n\n\n\n#label#:\n"
                           "\n.IF .NOT (.DEFINED _USE_QZL_)\n    .EXTRNN _USE_QZL_\n    DUMMY .SET _USE_QZL_\n.ENDIF\n    .db1 ";
  EXPECT_NE(mca.find(head), std::string::npos) << mca.substr(0, 400);
  EXPECT_EQ(mca.substr(mca.size() - 7), "\n .end\n");

  const std::vector<int> bytes = DbBytes(mca);
  ASSERT_GT(bytes.size(), 10u);
  EXPECT_EQ(bytes[0], 7);
  // The scale is stored low byte first.
  const int scale = bytes[1] + 256 * bytes[2];
  EXPECT_GT(scale, 256);
  EXPECT_EQ(scale % 2, 0);
  EXPECT_EQ(bytes[3], 201);
  const Walk w = WalkStream(bytes);
  EXPECT_TRUE(w.ended);
  EXPECT_EQ(w.end_head, 192);
  EXPECT_TRUE(w.zero_pad);
  // The frames and end byte must account for the whole stream, with less than one byte of padding.
  EXPECT_EQ((w.bits + 7) / 8, bytes.size());
  EXPECT_GT(w.voiced, 10);
  EXPECT_GT(w.unvoiced + w.silent, 0);
  std::vector<size_t> row_items;
  for (const std::string& line : Lines(mca))
    if (line.rfind("    .db1 ", 0) == 0) row_items.push_back(DbBytes(line).size());
  // Leaves out the last row, the one row that may hold fewer than 8 bytes.
  for (size_t i = 0; i + 1 < row_items.size(); ++i) EXPECT_EQ(row_items[i], 8u) << i;
  const std::vector<std::string> res = Lines(bin.dir.Read("temp.txt"));
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0], std::to_string(bytes.size()) + " bytes written");
  char secs[32];
  // A frame is 128 samples, which at 8000 a second lasts 0.016 seconds.
  std::snprintf(secs, sizeof secs, "%0.3f seconds", w.frames * 0.016);
  EXPECT_EQ(res[1], secs);
  // The rate counts the whole stream, header and padding included, and is rounded to the nearest
  // integer: 100 bytes for 50 frames are 800 bits in 0.8 seconds, so 1000.
  EXPECT_EQ(res[2], std::to_string(static_cast<long>(std::floor(bytes.size() * 8 / (w.frames * 0.016) + 0.5))) +
                        " bits per second");
  EXPECT_TRUE(bin.dir.Exists("_tmp.par"));
  EXPECT_FALSE(bin.dir.Exists("temp.wav"));

  // The builder decodes the volume-scaled copy and, later, the source itself.
  for (const char* in : {"temp2.mca", "temp.mca"}) {
    SCOPED_TRACE(in);
    fs::copy_file(bin.dir / "temp.mca", bin.dir / "temp2.mca", fs::copy_options::overwrite_existing);
    // Removed before each decode, so that a WAV from the round before cannot satisfy the checks.
    fs::remove(bin.dir / "temp.wav");
    r = bin.Run({"-i", in, "-o", "temp.wav"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("version id = 7\nscale factor = " + std::to_string(scale) +
                         "\nnum frames = " + std::to_string(w.frames) + "\n"),
              std::string::npos)
        << r.out;
    const std::string wav = bin.dir.Read("temp.wav");
    // A 46-byte header, then 128 samples of 2 bytes per frame: 10 frames make 2606 bytes.
    EXPECT_EQ(wav.size(), 46u + 2u * 128 * w.frames);
    const th::WavContents c = th::ReadWav16(wav);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.rate, 8000u);
    EXPECT_EQ(c.samples.size(), 128u * w.frames);
  }
  // The builder's volume step rewrites the scale bytes: half the scale, half the sound.
  const th::WavContents full = th::ReadWav16(bin.dir.Read("temp.wav"));
  // temp.wav still holds the decode of temp.mca from the last round of the loop, which is the
  // full-volume sound to compare with.
  std::string half = mca;
  const size_t row = half.find("    .db1 ");
  char scale_text[32];
  std::snprintf(scale_text, sizeof scale_text, "%3d, %3d", bytes[1], bytes[2]);
  // Halves the scale and clears the lowest bit to keep it even: 1302 becomes 651, then 650, stored
  // as 138 and 2.
  const int half_scale = scale / 2 & ~1;
  char half_text[32];
  std::snprintf(half_text, sizeof half_text, "%3d, %3d", half_scale & 255, half_scale >> 8);
  // Offset 14 is the 9-character row prefix plus "  7, ", so the two scale bytes start there and
  // fill 8 characters. Checking them first makes sure that the replacement hits the scale and
  // nothing else, and the equal width keeps the row's layout.
  ASSERT_EQ(half.compare(row + 14, 8, scale_text), 0) << half.substr(row, 40);
  half.replace(row + 14, 8, half_text);
  bin.dir.Write("temp2.mca", half);
  ASSERT_EQ(bin.Run({"-i", "temp2.mca", "-o", "half.wav"}).status, 0);
  const th::WavContents halved = th::ReadWav16(bin.dir.Read("half.wav"));
  ASSERT_EQ(halved.samples.size(), full.samples.size());
  // Compares with the true ratio, as clearing the low bit can make it a little less than a half.
  // The margin is 1 plus 1% of the full sample: 10000 may be off by 101.
  for (size_t i = 0; i < full.samples.size(); ++i)
    ASSERT_NEAR(halved.samples[i], full.samples[i] * double(half_scale) / scale, 1 + std::abs(full.samples[i]) * 0.01)
        << i;

  // Has an outside tool count the samples, so the header is not judged by the test helper alone.
  const std::string soxi = th::RequireTool("soxi", "sox");
  r = th::Run(soxi, {"-s", "temp.wav"}, bin.dir.path());
  EXPECT_EQ(r.out, std::to_string(128 * w.frames) + "\n");
}

// Codes a sound directly and by way of a parameter file, and expects the same source text from
// both. It also expects the WAV made while coding to equal, byte for byte, the one decoded later
// from the source, with the post-filter switch at 0 and at 1.
TEST(LintrelProgram, ParameterRouteGivesTheSameSourceAndEncodeSimulationEqualsDecode) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "s.wav", "Fresh bread and warm milk for breakfast.", 16000));
  // The parameter file lies in another folder but keeps the base name s, so both routes must
  // arrive at the same default names for the sources to match.
  fs::create_directory(dir / "p");
  for (const char* post : {"-p0", "-p1"}) {
    SCOPED_TRACE(post);
    th::RunResult r = th::RunTool("lintrel", {post, "-i", "s.wav", "-o", "a.mca", "-o", "a.wav"}, dir, "", kFixedClock);
    ASSERT_EQ(r.status, 0) << r.out;
    r = th::RunTool("lintrel", {"-i", "s.wav", "-o", "p/s.par"}, dir, "", kFixedClock);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(dir.Exists("_tmp.mca"));
    r = th::RunTool("lintrel", {post, "-i", "p/s.par", "-o", "b.mca"}, dir, "", kFixedClock);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string a = dir.Read("a.mca"), b = dir.Read("b.mca");
    const std::string gen_a = "; Generated from s.wav by LINTREL v1.4 at 00:00:00 on 01/02/70\n";
    ASSERT_NE(a.find(gen_a), std::string::npos) << a.substr(0, 200);
    // The input path is the one permitted difference, so it is evened out before comparing; "from
    // p/s.par" has 12 characters.
    b.replace(b.find("from p/s.par"), 12, "from s.wav");
    EXPECT_EQ(a, b);
    // The simulation of the encode and a later decode of its source are the same sound.
    r = th::RunTool("lintrel", {post, "-i", "a.mca", "-o", "c.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.Read("a.wav"), dir.Read("c.wav"));
  }
}

// Power spectra of 256-sample Hann-windowed frames, in dB.
std::vector<double> PowerDb(const int16_t* x) {
  // The caller must have 256 samples from x on. The result has bins 0 to 128, which lie 31.25 Hz
  // apart at 8000 samples a second.
  const int n = 256;
  std::vector<std::complex<double>> t(n);
  for (int i = 0; i < n; ++i) t[i] = std::polar(1.0, -2 * M_PI * i / n);
  std::vector<double> p(129);
  for (int k = 0; k < 129; ++k) {
    std::complex<double> acc = 0;
    // A direct transform over a table of n factors. They repeat every n steps, so (k * i) % n
    // finds the right one without computing a new angle.
    for (int i = 0; i < n; ++i) acc += (0.5 - 0.5 * std::cos(2 * M_PI * i / n)) * x[i] * t[(k * i) % n];
    // Adding 1 keeps the logarithm finite: a silent frame gives 0 dB.
    p[k] = 10 * std::log10(std::norm(acc) + 1.0);
  }
  return p;
}

// Codes and decodes a sentence, lines the result up with the input, and measures spectral
// distance, segmental signal-to-noise ratio and pitch agreement. The delay has to be found first,
// because both sound measures compare samples or frames at matching places.
TEST(LintrelQuality, DecodedSpeechFollowsTheInput) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "s.wav", "Thank you for calling; the next train to the airport leaves at noon.", 8000));
  ASSERT_EQ(th::RunTool("lintrel", {"-i", "s.wav", "-o", "s.par", "-o", "d.wav"}, dir).status, 0);
  // Analyses the decoded sound again, so that its pitch track can be held against that of the
  // input.
  ASSERT_EQ(th::RunTool("lintrel", {"-i", "d.wav", "-o", "d.par"}, dir).status, 0);
  const th::WavContents in = th::ReadWav16(dir.Read("s.wav")), out = th::ReadWav16(dir.Read("d.wav"));
  ASSERT_TRUE(in.ok && out.ok);
  // Output comes in whole frames of 128, so it may run past the input: 1000 samples become 1024.
  // The loops below index out by the input's length and rely on this.
  ASSERT_GE(out.samples.size(), in.samples.size());
  int16_t peak = 0;
  for (int16_t v : out.samples) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
  EXPECT_GT(peak, 30000);  // the scale factor brings the peak to full scale

  // The decoder's filters delay the sound a little: find that delay first.
  const size_t n = in.samples.size();
  int delay = 0;
  // Below any possible correlation, so the first delay tried is taken as the best so far.
  double best = -2;
  for (int d = 0; d < 120; ++d) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i + d < n; ++i) {
      const double x = in.samples[i], y = out.samples[i + d];
      xy += x * y, xx += x * x, yy += y * y;
    }
    // Correlation divided by both energies, so that a louder stretch does not win by its level;
    // the 1 avoids dividing by zero.
    const double c = xy / std::sqrt(xx * yy + 1);
    if (c > best) best = c, delay = d;
  }
  // Log-spectral distance over speech frames, after matching each frame's level,
  // and segmental SNR (a vocoder does not keep the waveform: expect little).
  double lsd = 0, seg = 0;
  int frames = 0;
  double loudest = 0;
  // Frames of 256 samples overlap by half. The bound includes delay, so the shifted frame in out
  // stays within the input's length. This pass just finds the loudest frame, which the next one
  // needs for its threshold.
  for (size_t i = 0; i + 256 + delay <= n; i += 128) {
    double e = 0;
    for (size_t j = i; j < i + 256; ++j) e += double(in.samples[j]) * in.samples[j];
    loudest = std::max(loudest, e);
  }
  for (size_t i = 0; i + 256 + delay <= n; i += 128) {
    double e = 0, err = 0;
    for (size_t j = i; j < i + 256; ++j) e += double(in.samples[j]) * in.samples[j];
    // Skips frames more than 20 dB below the loudest, where pauses would otherwise sway the
    // averages.
    if (e < 0.01 * loudest) continue;
    const std::vector<double> px = PowerDb(&in.samples[i]), py = PowerDb(&out.samples[i + delay]);
    double mx = 0, my = 0;
    for (int k = 4; k <= 120; ++k) mx += px[k], my += py[k];
    // Bins 4 to 120 are 117 bins, from 125 to 3750 Hz. The shift gives both spectra the same mean
    // level, and the floor, 50 dB under the input's highest bin, keeps deep valleys from
    // dominating the distance.
    const double shift = (mx - my) / 117, floor_db = *std::max_element(px.begin(), px.end()) - 50;
    double d = 0;
    for (int k = 4; k <= 120; ++k) {
      const double a = std::max(px[k], floor_db), b = std::max(py[k] + shift, floor_db);
      d += (a - b) * (a - b);
    }
    lsd += std::sqrt(d / 117);
    double g = 0, yy = 0;
    for (size_t j = i; j < i + 256; ++j) g += double(in.samples[j]) * out.samples[j + delay], yy += double(out.samples[j + delay]) * out.samples[j + delay];
    // The least-squares gain: the factor that brings the decoded frame closest to the input. A
    // silent decoded frame gets 0, which avoids a division by zero.
    g = yy > 0 ? g / yy : 0;
    for (size_t j = i; j < i + 256; ++j) err += std::pow(in.samples[j] - g * out.samples[j + delay], 2);
    // Each frame is limited to between -10 and 35 dB, so that a few extreme ones cannot decide the
    // average.
    seg += std::clamp(10 * std::log10((e + 1) / (err + 1)), -10.0, 35.0);
    ++frames;
  }
  // Must hold before the divisions below, and makes sure the averages rest on enough speech.
  ASSERT_GT(frames, 50);
  lsd /= frames;
  seg /= frames;
  RecordProperty("lsd_db", std::to_string(lsd));
  RecordProperty("seg_snr_db", std::to_string(seg));
  std::printf("delay %d, log-spectral distance %.2f dB, segmental SNR %.2f dB\n", delay, lsd, seg);
  // LSD_FLOOR serves as an upper limit and SEG_FLOOR as a lower one: a small distance is good, and
  // so is a high ratio.
  EXPECT_LT(lsd, LSD_FLOOR);
  EXPECT_GT(seg, SEG_FLOOR);

  // The decoded sound's pitch, as the analysis finds it again, matches the input's.
  const std::vector<ParRow> a = ReadPar(dir.Read("s.par")), b = ReadPar(dir.Read("d.par"));
  // The decoded sound is a whole number of frames, so analysing it again must give the same count,
  // and rows can be paired by index.
  ASSERT_EQ(a.size(), b.size());
  int both = 0, close = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Compares pitch just where both analyses found sound with a voicing of at least 2.
    if (a[i].voicing < 2 || b[i].voicing < 2 || a[i].gain == 0 || b[i].gain == 0) continue;
    ++both;
    // With an input pitch of 80, the decoded one may be off by 4.
    if (std::fabs(a[i].pitch - b[i].pitch) <= 0.05 * a[i].pitch) ++close;
  }
  std::printf("pitch: %d of %d voiced frames within 5%%\n", close, both);
  // Without enough pairs, the share tested next would mean little.
  ASSERT_GT(both, 40);
  EXPECT_GT(close, PITCH_FLOOR * both);
}

TEST(LintrelQuality, PitchOfAVowelIsFoundWithinOneSample) {
  th::TempDir dir;
  for (int period : {45, 80, 120}) {
    SCOPED_TRACE(period);
    dir.Write("v.wav", WavOf(Vowel(8000, period)));
    ASSERT_EQ(th::RunTool("lintrel", {"-t0", "-i", "v.wav", "-o", "v.par"}, dir).status, 0);
    const std::vector<ParRow> rows = ReadPar(dir.Read("v.par"));
    // 8000 samples are 62.5 frames, rounded up to 63.
    ASSERT_EQ(rows.size(), 63u);
    // Leaves out two frames at either end, where the sound starts or the last frame is half full.
    // Writing i + 2 < size avoids an unsigned subtraction that could wrap.
    for (size_t i = 2; i + 2 < rows.size(); ++i) {
      EXPECT_GE(rows[i].voicing, 4) << i;
      EXPECT_NEAR(rows[i].pitch, period, 1.0) << i;
    }
  }
}

TEST(LintrelProgram, UsageAndOptionErrors) {
  th::TempDir dir;
  dir.Write("a.wav", WavOf(Vowel(1000, 80)));
  th::RunResult r = th::RunTool("lintrel", {}, dir);
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 tests for a prefix, so the rest of the usage text may change freely.
  EXPECT_EQ(r.out.rfind("\nLINTREL v1.4\n\nlintrel [-r file] [-v file] -i file [-o file1] [-o file2] ...\n\n-r file", 0), 0u);
  EXPECT_NE(r.out.find("-a name     specify address area (default is CONST)\n"), std::string::npos);
  // One character over the limit of 255.
  const std::string big(256, 'x');
  struct Case {
    std::vector<std::string> args;
    // The full text expected after the banner. The joined and separate forms of a switch have
    // different messages, so both are listed.
    std::string message;
  } cases[] = {
      {{"-k3", "-i", "a.wav"}, "\nError: expected 0,1 or 2 after -k switch\n"},
      {{"-k", "3", "-i", "a.wav"}, "\nError: -k argument must be 0, 1 or 2.\n"},
      {{"-k", "259", "-i", "a.wav"}, "\nError: -k argument must be 0, 1 or 2.\n"},
      {{"-T2", "-i", "a.wav"}, "\nError: expected 0 or 1 after -t switch\n"},
      {{"-p", "2", "-i", "a.wav"}, "\nError: -p argument must be 0 or 1.\n"},
      {{"-i", "-o", "x.wav"}, "\nError: expected argument after switch: -i\n"},
      {{"-i", "a.wav", "-n"}, "\nError: expected argument after switch: -n\n"},
      {{"-x", "1"}, "\nError: unknown argument: -x\n"},
      {{"stray"}, "\nError: unknown argument: stray\n"},
      {{"-i", "a.wav", "-o", "x"}, "\nError: output file name must have extension: x\n"},
      {{"-i", "a.wav", "-o", "x.raw"}, "\nError: output file must have extension .par, .wav or .mca: x.raw\n"},
      {{"-o", "x.wav"}, "\nError: no input file specified\n"},
      {{"-i", "dir.v/a"}, "\nError: input file must have extension: dir.v/a\n"},
      {{"-i", "a.snd"}, "\nError: input file must have extension .raw,.wav,.par or .mca: a.snd\n"},
      {{"-i", "a.wav", "-n", big}, "\nError: argument of -n is longer than 255 characters: " + big + "\n"},
      {{"-i", "nothere.wav", "-o", "x.mca"}, "\nError: unable to open input file nothere.wav\n"},
      {{"-v", "none.vqt", "-i", "a.wav"}, "\nError: unable to open MSVQ text file none.vqt\n"},
  };
  for (const Case& c : cases) {
    r = th::RunTool("lintrel", c.args, dir);
    EXPECT_EQ(r.status, 1) << c.message;
    // Compares the entire output, so any extra line printed before or after the message fails the
    // case.
    EXPECT_EQ(r.out, "\nLINTREL v1.4\n" + c.message);
  }
  // -K1 and -k 1 are the same; option letters in capitals are taken.
  ASSERT_EQ(th::RunTool("lintrel", {"-K1", "-I", "a.wav", "-O", "k1.par"}, dir).status, 0);
  // Needs the capital-letter run above to have written k1.par from the same sound.
  ASSERT_EQ(th::RunTool("lintrel", {"-k", "1", "-i", "a.wav", "-o", "k2.par"}, dir).status, 0);
  EXPECT_EQ(dir.Read("k1.par"), dir.Read("k2.par"));
}

TEST(LintrelProgram, TableIsFoundInTheWorkingFolderThenBesideTheProgram) {
  // The program without its table, and with no table in the working folder, which is the same
  // folder here.
  BinFolder bare(false);
  bare.dir.Write("a.wav", WavOf(Vowel(2000, 80)));
  th::RunResult r = bare.Run({"-i", "a.wav", "-o", "a.mca"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nLINTREL v1.4\n\nError: unable to open MSVQ text file generic.vqt\n");
  // Decoding needs the table too.
  bare.dir.Write("a.mca", "    .db1 7, 0, 1, 201, 0, 192\n");
  // The source just written is well formed: version 7, scale 256, command byte, one silent frame
  // and the end byte. The table is therefore the one thing that can stop the decode.
  r = bare.Run({"-i", "a.mca", "-o", "a.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("unable to open MSVQ text file generic.vqt"), std::string::npos);
  // A table in the working folder is used before the one beside the program.
  th::TempDir work;
  work.Write("a.wav", WavOf(Vowel(2000, 80)));
  // A table that opens but cannot be used. The error about its stages shows that this file was
  // read, and not the good one beside the program.
  work.Write("generic.vqt", "9\n");
  r = th::RunTool("lintrel", {"-i", "a.wav", "-o", "a.mca"}, work);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nLINTREL v1.4\n\nError: bad number of stages in MSVQ text file\n");
  // Once it is gone, the same command must succeed with the table beside the program.
  fs::remove(work / "generic.vqt");
  EXPECT_EQ(th::RunTool("lintrel", {"-i", "a.wav", "-o", "a.mca"}, work).status, 0);
}

TEST(LintrelMends, OutputsThatCannotBeMadeAndUnreadableSourcesFail) {
  th::TempDir dir;
  dir.Write("a.wav", WavOf(Vowel(3000, 80)));
  // Makes the inputs for the cases below, so that they fail over the requested output and not over
  // an absent file.
  ASSERT_EQ(th::RunTool("lintrel", {"-i", "a.wav", "-o", "a.par", "-o", "a.mca"}, dir).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-i", "a.mca", "-o", "b.par"}, "\nError: output file b.par cannot be made from input file a.mca\n"},
      {{"-i", "a.mca", "-o", "b.mca"}, "\nError: output file b.mca cannot be made from input file a.mca\n"},
      {{"-i", "a.par", "-o", "b.par"}, "\nError: output file b.par cannot be made from input file a.par\n"},
      {{"-i", "a.par"}, "\nError: no output file specified for input file a.par\n"},
      {{"-i", "a.mca"}, "\nError: no output file specified for input file a.mca\n"},
  };
  for (const Case& c : cases) {
    th::RunResult r = th::RunTool("lintrel", c.args, dir);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "\nLINTREL v1.4\n" + c.message);
  }
  EXPECT_FALSE(dir.Exists("b.par"));
  EXPECT_FALSE(dir.Exists("b.mca"));

  // A source that cannot be read leaves no WAV behind.
  th::RunResult r = th::RunTool("lintrel", {"-i", "gone.mca", "-o", "g.wav"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nLINTREL v1.4\n\nError: unable to open .mca file gone.mca\n");
  EXPECT_FALSE(dir.Exists("g.wav"));
  // The row lacks the dot of .db1, so the reader skips it and finds no bytes at all.
  dir.Write("empty.mca", "; no rows\n db1 7, 0, 1, 201, 0, 192\n");
  r = th::RunTool("lintrel", {"-i", "empty.mca", "-o", "g.wav"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("num frames = 0\n\nError: no QZL frames in .mca file empty.mca\n"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.Exists("g.wav"));

  // A parameter text whose gain would reach the end mark is refused, not cut short.
  dir.Write("bad.par", "0 0 12 3 80.000 1 2 3 4\n1 128 40 5 80.000 1 2 3 4\n");
  // Gain 40 with voicing 5 would make the head 40 + 160 = 200, above the end byte 192, and a
  // reader would stop there.
  r = th::RunTool("lintrel", {"-i", "bad.par", "-o", "bad.mca"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nLINTREL v1.4\n\nError: line 2 of parameter file bad.par: gain index must be 0 to 30\n");
  EXPECT_FALSE(dir.Exists("bad.mca"));

  // A table the stream cannot carry is refused before anything is coded.
  std::string table = th::ReadFile(th::BinPath("generic.vqt"));
  // Widens the last stage to 7 bits, while the stream gives that index 6.
  table.replace(table.find("7 7 6 6"), 7, "7 7 6 7");
  dir.Write("wide.vqt", table);
  r = th::RunTool("lintrel", {"-v", "wide.vqt", "-i", "a.par", "-o", "w.mca"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nLINTREL v1.4\n\nError: stages of MSVQ text file must have 7, 7, 6 and 6 bits\n");
}

// A raw recording that bears the name of the normalised stage's file was read
// back from that file after opening it for writing, and coded as silence.
TEST(LintrelMends, RawInputNamedAsTheStageFileIsCodedAsItself) {
  th::TempDir dir;
  const std::string raw = th::Pcm16(Vowel(4000, 70));
  dir.Write("v.raw", raw);
  // The same recording under both names; the first run then replaces this one with its normalised
  // stage.
  dir.Write("_tmp2.raw", raw);
  ASSERT_EQ(th::RunTool("lintrel", {"-i", "v.raw", "-o", "v.par"}, dir).status, 0);
  // Has to be read before the second run, which takes this file as its input and must leave its
  // content the same.
  const std::string normalised = dir.Read("_tmp2.raw");
  ASSERT_EQ(th::RunTool("lintrel", {"-i", "_tmp2.raw", "-o", "t.par"}, dir).status, 0);
  EXPECT_EQ(dir.Read("t.par"), dir.Read("v.par"));
  EXPECT_EQ(dir.Read("_tmp2.raw"), normalised);
}

TEST(LintrelMends, NamesCaseAndSeparatorsAndLowRates) {
  th::TempDir dir;
  fs::create_directory(dir / "snd");
  dir.Write("snd/HELLO.WAV", WavOf(Vowel(1500, 70)));
  th::RunResult r = th::RunTool("lintrel", {"-i", "snd\\HELLO.WAV", "-o", "a.mca"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  // The default label is the file name without folder and extension, its capitals kept, even when
  // the folder is set off by a backslash.
  EXPECT_NE(dir.Read("a.mca").find("\n    .PUBLIC  HELLO\n"), std::string::npos);
  EXPECT_NE(dir.Read("a.mca").find(" .RSEG SEG_HELLO, CONST\n"), std::string::npos);
  r = th::RunTool("lintrel", {"-i", "snd/HELLO.WAV", "-o", "b.mca", "-n", "hi", "-a", "code"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  // The default segment follows the label given with -n, while -a replaces the area.
  EXPECT_NE(dir.Read("b.mca").find(" .RSEG SEG_hi, code\n"), std::string::npos);
  // The chip assembler takes the source as it stands.
  r = th::RunTool("asmolder", {"a.mca"}, dir);
  // Guards the layout of the text as a whole: the assembler must accept it without changes.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(dir.Exists("a.mco"));

  dir.Write("low.wav", WavOf(Vowel(1500, 70), 6000));
  r = th::RunTool("lintrel", {"-i", "low.wav", "-o", "low.mca"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nLINTREL v1.4\n\nError: input sample rate 6000 is below 8000:\nlow.wav\n");
  EXPECT_FALSE(dir.Exists("low.mca"));
  th::WavShape stereo;
  stereo.channels = 2;
  // The same samples under a two-channel header, so the refusal must come from the channel count.
  dir.Write("st.wav", th::MakeWav(stereo, th::Pcm16(Vowel(1500, 70))));
  r = th::RunTool("lintrel", {"-i", "st.wav", "-o", "st.mca"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nLINTREL v1.4\n\nError: input file not mono:\nst.wav\n");
}

TEST(LintrelMends, SilenceAndShortSounds) {
  th::TempDir dir;
  dir.Write("z.wav", WavOf(std::vector<int16_t>(2000, 0)));
  for (const char* t : {"-t1", "-t0"}) {
    SCOPED_TRACE(t);
    // The WAV output has its own name because z.wav is the input and is needed again in the second
    // round.
    th::RunResult r = th::RunTool("lintrel", {t, "-i", "z.wav", "-o", "z.par", "-o", "z.mca", "-o", "z.wav2.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string par = dir.Read("z.par");
    EXPECT_EQ(par.find("nan"), std::string::npos) << par;
    const Walk w = WalkStream(DbBytes(dir.Read("z.mca")));
    // 2000 samples are 15.6 frames, rounded up to 16.
    EXPECT_EQ(w.frames, 16);
    EXPECT_TRUE(w.ended);
    // With -t1 digital silence is coded as gain 0, the short frame; with -t0 it gets gain 1 and a
    // full frame.
    for (int i = 0; i < w.frames; ++i) EXPECT_EQ(w.gains[i], std::string(t) == "-t1" ? 0 : 1) << i;
  }
  // One sample is one frame.
  dir.Write("one.wav", WavOf({1234}));
  ASSERT_EQ(th::RunTool("lintrel", {"-i", "one.wav", "-o", "one.mca"}, dir).status, 0);
  EXPECT_EQ(WalkStream(DbBytes(dir.Read("one.mca"))).frames, 1);
  // Three frames are not smoothed, yet keep the pitch they were found with.
  dir.Write("short.wav", WavOf(Vowel(384, 64)));
  ASSERT_EQ(th::RunTool("lintrel", {"-t0", "-i", "short.wav", "-o", "short.par", "-o", "short.mca"}, dir).status, 0);
  const std::vector<ParRow> rows = ReadPar(dir.Read("short.par"));
  // 384 samples are exactly three frames, so row 1 is the middle one.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_GT(rows[1].pitch, 10.0);
  const Walk w = WalkStream(DbBytes(dir.Read("short.mca")));
  // A voiced frame with pitch 0 would show that the pitch was lost between analysis and stream.
  for (int i = 0; i < w.frames; ++i)
    if (w.voicings[i]) {
      EXPECT_GT(w.pitches[i], 0) << i;
    }
}

TEST(LintrelProgram, RawInputAndResultsOfAnAnalysisOnly) {
  th::TempDir dir;
  dir.Write("v.raw", th::Pcm16(Vowel(1280, 80)));
  th::RunResult r = th::RunTool("lintrel", {"-r", "r.txt", "-i", "v.raw", "-o", "v.par"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Scanning .RAW file\n"), std::string::npos);
  EXPECT_FALSE(dir.Exists("_tmp.mca"));
  const std::vector<ParRow> rows = ReadPar(dir.Read("v.par"));
  ASSERT_EQ(rows.size(), 10u);
  // No source is written here, so the size in the results is computed from the rows: 5 bits for a
  // silent frame, 22 or 41 for the others, and 5 at the end. It leaves out the 32-bit header. Ten
  // voiced frames make 415 bits, so 52 bytes.
  size_t bits = 5;
  for (const ParRow& p : rows) bits += p.gain == 0 ? 5 : p.voicing ? 41 : 22;
  const std::vector<std::string> res = Lines(dir.Read("r.txt"));
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0], std::to_string((bits + 7) / 8) + " bytes written");
  // Ten frames of 0.016 seconds.
  EXPECT_EQ(res[1], "0.160 seconds");

  // A results file that cannot be written fails the run and takes its outputs with it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-r", "no/r.txt", "-i", "v.raw", "-o", "w.par"},
                                               std::vector<std::string>{"-r", "no/r.txt", "-i", "v.par", "-o", "w.mca"}}) {
    r = th::RunTool("lintrel", args, dir);
    EXPECT_EQ(r.status, 1) << args[3];
    EXPECT_NE(r.out.find("\nError: unable to open results file no/r.txt\n"), std::string::npos) << r.out;
    // Both names are checked after either run; the one that was not requested is absent anyway.
    EXPECT_FALSE(dir.Exists("w.par"));
    EXPECT_FALSE(dir.Exists("w.mca"));
  }
}

// The decoder against a second one written apart in Python integers, sample for sample.
TEST(LintrelDecoderExact, MatchesTheReferenceOnSilenceAVowelAndSpeech) {
  const std::string python = th::RequireTool("python3", "python3");
  th::TempDir dir;
  dir.Write("z.wav", WavOf(std::vector<int16_t>(1000, 0)));
  dir.Write("v.wav", WavOf(Vowel(3000, 75)));
  ASSERT_TRUE(th::MakeSpeech(dir, "s.wav", "Quiet voices, loud shouts.", 8000));
  for (const char* name : {"z", "v", "s"}) {
    const std::string n = name;
    ASSERT_EQ(th::RunTool("lintrel", {"-i", n + ".wav", "-o", n + ".mca"}, dir).status, 0);
    // Each source is decoded with the post-filter off and on, and the reference gets the same
    // setting as its last argument.
    for (const char* post : {"0", "1"}) {
      SCOPED_TRACE(n + " post-filter " + post);
      ASSERT_EQ(th::RunTool("lintrel", {std::string("-p") + post, "-i", n + ".mca", "-o", n + "d.wav"}, dir).status, 0);
      th::RunResult r = th::Run(python, {QZL_REFERENCE, th::BinPath("generic.vqt"), n + ".mca", n + ".raw", post},
                                dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<int16_t> want = th::ReadPcm16(dir.Read(n + ".raw"));
      const th::WavContents got = th::ReadWav16(dir.Read(n + "d.wav"));
      // Must hold before the loop below, which indexes got by the length of want.
      ASSERT_EQ(got.samples.size(), want.size());
      // The length of want stands for "no difference". The loop ends at the first mismatch, so a
      // failure reports one sample index instead of thousands of lines.
      size_t first_diff = want.size();
      for (size_t i = 0; i < want.size() && first_diff == want.size(); ++i)
        if (got.samples[i] != want[i]) first_diff = i;
      EXPECT_EQ(first_diff, want.size()) << "first differing sample";
    }
  }
}

}  // namespace
