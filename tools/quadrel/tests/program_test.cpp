// quadrel as the sound-table builder and users run it.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "mca_parse.h"
#include "wavfix.h"

namespace {

// Output is compared whole, so the newline the program prints first belongs to the prefix.
const std::string kFatal = "\nFATAL ERROR: ";

/// A voiced-like test signal: a few harmonics under a slow envelope.
std::vector<int16_t> Voice(size_t n, double rate = 8000) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    double t = i / rate, env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
    double s = 0;
    for (int h = 1; h <= 8; ++h) s += std::sin(2 * M_PI * 140 * h * t) / h;
    // The eight harmonics sum to at most 1 + 1/2 + ... + 1/8, about 2.72, and the envelope stays
    // within 0 and 1. The result is therefore below 24500 and the cast cannot overflow.
    v[i] = static_cast<int16_t>(9000 * env * s);
  }
  return v;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t a = 0, b;
  while ((b = text.find('\n', a)) != std::string::npos) out.push_back(text.substr(a, b - a)), a = b + 1;
  // Keeps a last line that lacks a newline, while text ending in a newline yields no extra empty
  // entry. The line counts checked below depend on this.
  if (a < text.size()) out.push_back(text.substr(a));
  return out;
}

struct BuilderCase {
  const char* name;
  std::vector<std::string> method;  // lines between "-r temp.txt" and "-k"
  std::vector<int> head;            // first stream bytes after the gain word
  const char* guard;
};

// Option files as the sound-table builder writes them.
TEST(QuadrelProgram, BuilderOptionFilesCodeEveryMethod) {
  const BuilderCase cases[] = {
      {"QZ-4 9.3K", {"-c1", "-h4", "-z1"}, {196, 204, 212, 206}, "_USE_QZH_"},
      {"QZM", {"-c1", "-h0"}, {200, 204, 212, 205}, "_USE_QZM_"},
      {"QZH-2", {"-c1", "-h2"}, {194, 204, 212, 205}, "_USE_QZH_"},
      {"4-BIT", {"-c0", "-p1", "-d2"}, {207, 214, 205}, "_USE_PCM_"},
      {"8-BIT", {"-c8", "-p0", "-d1"}, {211, 213, 205}, "_USE_PCM_"},
      {"defaults", {}, {198, 204, 212, 205}, "_USE_QZH_"},
  };
  for (const BuilderCase& c : cases) {
    SCOPED_TRACE(c.name);
    th::TempDir dir;
    dir.Write("temp.raw", th::Pcm16(Voice(4000)));
    // Every switch and every separate value gets its own line, since the program takes only the
    // first token of a line.
    std::string cmd = "-r\ntemp.txt\n";
    for (const std::string& m : c.method) cmd += m + "\n";
    cmd += "-k1\n-t1\n-a\nconst\n-s\n#segment#\n-n\n#label#\ntemp.raw\ntemp.mca\n";
    th::RunResult r = th::RunWithArgFile("quadrel", "temp.cmd", cmd, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string mca = dir.Read("temp.mca");
    EXPECT_NE(mca.find("\n    .PUBLIC  #label#\n"), std::string::npos);
    EXPECT_NE(mca.find("\n .RSEG #segment#, const\n"), std::string::npos);
    EXPECT_NE(mca.find(std::string("\n.IF .NOT (.DEFINED ") + c.guard + ")\n    .EXTRNN " + c.guard), std::string::npos);
    EXPECT_EQ(mca.substr(mca.size() - 6), "\n .end");
    const std::vector<int> bytes = qzt_test::Db1Bytes(mca);
    // Must be an ASSERT: the loop below indexes up to the end of the expected head, after the
    // leading 7 and the two gain bytes.
    ASSERT_GT(bytes.size(), 3 + c.head.size());
    EXPECT_EQ(bytes[0], 7);
    for (size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(bytes[3 + i], c.head[i]) << i;
    EXPECT_EQ(bytes.back(), 192);

    const std::vector<std::string> res = Lines(dir.Read("temp.txt"));
    ASSERT_EQ(res.size(), 4u);
    EXPECT_EQ(res[0], std::to_string(bytes.size()) + " bytes written");
    // Only the first case passes -z1. Its 16 frames last 4096 / 9321 = 0.439 seconds, against 4096
    // / 8000 = 0.512 for the others.
    const double rate = c.method.size() == 3 && c.method[2] == "-z1" ? 9321.0 : 8000.0;
    char secs[32];
    std::snprintf(secs, sizeof secs, "%-7.3f seconds", 16 * 256 / rate);  // 4000 samples: 16 frames
    EXPECT_EQ(res[1], secs);
    char bps[32];
    // The rate covers the whole stream, header and end byte included, over the time of whole
    // frames rather than of the 4000 input samples.
    std::snprintf(bps, sizeof bps, "%-5.0f bits per second", bytes.size() * 8 / (16 * 256 / rate));
    EXPECT_EQ(res[2], bps);
    EXPECT_EQ(res[3], "0 overflow samples detected");
    EXPECT_NE(r.out.find("\n" + std::to_string(bytes.size()) + " bytes in encoded file\n16 frames ("), std::string::npos)
        << r.out;
  }
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string message;  // after "\nFATAL ERROR: "
};

TEST(QuadrelProgram, BadOptionsAndFilesEndWithTheFatalMessage) {
  const std::string longname(64, 'n');
  // 31 switches and the file name make 32 arguments, one more than the limit.
  std::vector<std::string> many(31, "-C1");
  many.push_back("in.raw");
  // Length cases sit one past their limits: 64 over 63, 80 over 79, 68 over 67 and 256 over 255.
  // The overlong argument is cut to 40 characters in its message.
  const ErrorCase cases[] = {
      {{"-C5", "in.raw", "o.mca"}, "unknown switch: -C5"},
      {{"-H17", "in.raw", "o.mca"}, "unknown switch: -H17"},
      {{"-H300", "in.raw", "o.mca"}, "unknown switch: -H300"},
      {{"-h", "in.raw", "o.mca"}, "unknown switch: -h"},
      {{"-X1", "in.raw", "o.mca"}, "unknown switch: -X1"},
      {{"-K3", "in.raw", "o.mca"}, "unknown switch: -K3"},
      {{"-G"}, "missing argument for -g switch"},
      {{"-N"}, "missing argument for -n switch"},
      {{"-s"}, "missing argument for -s switch"},
      {{"-A"}, "missing argument for -a switch"},
      {{"-Q"}, "missing argument for -q switch"},
      {{"-R"}, "missing argument for -r switch"},
      {{"-C0"}, "missing input file name"},
      {{"none.raw", "o.mca"}, "unable to open input file none.raw"},
      {{"in.raw"}, "missing output file name"},
      {{"in.raw", "nodir/o.mca"}, "unable to open output file nodir/o.mca"},
      {{"-Q", "nodir/q.raw", "in.raw", "o.mca"}, "unable to open synthesized output file"},
      {{"riff.wav", "o.mca"}, "input file does not appear to be a .wav file: riff.wav"},
      {{"stereo.WAV", "o.mca"}, ".wav file format does not appear to be MONO: stereo.WAV"},
      {{"float.wav", "o.mca"}, ".wav file format does not appear to be PCM: float.wav"},
      {{"eight.wav", "o.mca"}, ".wav file format does not appear to be 16-bit samples: eight.wav"},
      {{"short.wav", "o.mca"}, "bad or unsupported .wav file format: short.wav"},
      {{"-N", longname, "in.raw", "o.mca"}, "symbol name longer than 63 characters: " + longname},
      {{"-A", std::string(80, 'a'), "in.raw", "o.mca"}, "address area longer than 79 characters: " + std::string(80, 'a')},
      {{"-S", std::string(68, 's'), "in.raw", "o.mca"}, "segment name longer than 67 characters: " + std::string(68, 's')},
      {many, "too many arguments (at most 31)"},
      {{std::string(256, 'x')}, "argument longer than 255 characters: " + std::string(40, 'x') + "..."},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh folder for each case, so that an output file left by one run cannot upset the check
    // that o.mca is absent after the next.
    th::TempDir dir;
    dir.Write("in.raw", th::Pcm16(Voice(600)));
    dir.Write("riff.wav", "RIFX0000WAVEfmt ");
    th::WavShape stereo;
    stereo.channels = 2;
    dir.Write("stereo.WAV", th::MakeWav(stereo, th::Pcm16(Voice(600))));
    th::WavShape flt;
    // Format 3 is IEEE float. The sample size is wrong for the program too, so the expected
    // message also fixes the order: format is checked before bits.
    flt.format = 3;
    flt.bits = 32;
    dir.Write("float.wav", th::MakeWav(flt, std::string(400, '\0')));
    th::WavShape eight;
    eight.bits = 8;
    dir.Write("eight.wav", th::MakeWav(eight, std::string(400, '\x80')));
    th::WavShape cut;
    // The header promises 4000 bytes of samples but only 600 * 2 = 1200 follow.
    cut.data_size = 4000;
    dir.Write("short.wav", th::MakeWav(cut, th::Pcm16(Voice(600))));
    th::RunResult r = th::RunTool("quadrel", c.args, dir);
    // An exit status keeps only its low eight bits, so 999 arrives as 231.
    EXPECT_EQ(r.status, 999 % 256);
    EXPECT_EQ(r.out, kFatal + c.message + "\n");
    EXPECT_FALSE(dir.Exists("o.mca"));
  }
}

TEST(QuadrelProgram, UsageArgumentFileAndResultsFileErrors) {
  th::TempDir dir;
  th::RunResult r = th::RunTool("quadrel", {}, dir);
  EXPECT_EQ(r.status, 255);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(r.out.rfind("Version 7.1, Release 7\nusage: \nquadrel [options] infile outfile\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("-Z0/1: sample rate (0: default = 8.0 KHz, 1: 9.3 KHz)\n"), std::string::npos);

  r = th::RunTool("quadrel", {"@missing.cmd"}, dir);
  EXPECT_EQ(r.status, 999 % 256);
  // Compared without kFatal: failures to open the argument file or the results file use the plain
  // error wording, though the exit status is the same.
  EXPECT_EQ(r.out, "\nError: unable to open argument list file missing.cmd\n");

  dir.Write("in.raw", th::Pcm16(Voice(600)));
  r = th::RunTool("quadrel", {"-R", "nodir/r.txt", "in.raw", "o.mca"}, dir);
  EXPECT_EQ(r.status, 999 % 256);
  EXPECT_EQ(r.out, "\nError: unable to open result output file nodir/r.txt\n");

  // A fatal error after the results file is open goes into it as well; the
  // half-made outputs are removed.
  r = th::RunTool("quadrel", {"-R", "r.txt", "-Q", "q.raw", "none.raw", "o.mca"}, dir);
  EXPECT_EQ(r.status, 999 % 256);
  EXPECT_EQ(dir.Read("r.txt"), "\nFATAL ERROR: unable to open input file none.raw\n");
  EXPECT_FALSE(dir.Exists("q.raw"));
}

/// Stream bytes of a run's .mca.
std::vector<int> Stream(const th::TempDir& dir, const std::string& name = "o.mca") {
  // The codebook reference comes back as three entries of -1, so an index here is still a byte
  // position in the stream.
  return qzt_test::Db1Bytes(dir.Read(name));
}

TEST(QuadrelProgram, OptionEdgeCases) {
  th::TempDir dir;
  dir.Write("in.raw", th::Pcm16(Voice(2000)));

  // -h7 in lower case: 7 pulses, mode command 199 with the codebook reference in place of bytes 4..6.
  th::RunResult r = th::RunTool("quadrel", {"-h7", "in.raw", "o.mca"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string mca = dir.Read("o.mca");
  EXPECT_NE(mca.find("199\n.IF .NOT (.DEFINED QZCB)\n    .EXTRN (const) QZCB\n.ENDIF\n\n    .db1 "
                     ".LOW QZCB, .HIGH QZCB, .BYTE3 QZCB,"),
            std::string::npos)
      << mca;
  EXPECT_NE(r.out.find("unvoiced sub=  0.00"), std::string::npos) << r.out;

  // -H256 wraps to 0: CELP.
  ASSERT_EQ(th::RunTool("quadrel", {"-H256", "in.raw", "o.mca"}, dir).status, 0);
  // Index 3 follows the leading 7 and the gain word. The value is the one -h0 gives in the builder
  // cases.
  EXPECT_EQ(Stream(dir)[3], 200);

  // De-emphasis is refused in QZ mode and the run goes on with 212.
  r = th::RunTool("quadrel", {"-C1", "-D1", "in.raw", "o.mca"}, dir);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("\nError: cannot do deemphasis when -C switch equals 1\n", 0), 0u);
  // In QZ mode this command is at index 5; the PCM streams have one byte fewer before it, hence
  // index 4 in the next check. With -d1 and -d2 the builder cases expect 213 and 214 instead.
  EXPECT_EQ(Stream(dir)[5], 212);

  // Only the first token of an argument-file line counts.
  r = th::RunWithArgFile("quadrel", "a.cmd", "-C0 -L0\r\n\r\nin.raw\r\no.mca\r\n", dir);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<int> s = Stream(dir);
  // 207 shows that -C0 took effect. The run also proves that the blank line is skipped and the
  // carriage returns stay out of the file names.
  EXPECT_EQ(s[3], 207);
  EXPECT_EQ(s[4], 212);

  // The symbol keeps a folder part of the output name; the header names the output.
  std::filesystem::create_directory(dir / "sub.d");
  // Pins the time stamp in the header: 1700000000 is 22:13:20 UTC on 14 November 2023. The
  // variable is cleared before the next assertion, so an early exit from the test cannot leave it
  // set for later runs.
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  r = th::RunTool("quadrel", {"in.raw", "sub.d/x.y.mca"}, dir);
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_EQ(r.status, 0);
  mca = dir.Read("sub.d/x.y.mca");
  EXPECT_EQ(mca.rfind("; Kelvane QZ synthesis file\n; Generated from sub.d/x.y.mca by Version 7.1 at 22:13:20 on 11/14/23\n", 0),
            0u)
      << mca.substr(0, 200);
  // Only the last extension is cut from the output name, so x.y.mca becomes x.y.
  EXPECT_NE(mca.find("\n    .PUBLIC  sub.d/x.y\n\n\n .TYPE sub.d/x.y(.NOCHECK)\n\n .RSEG SEG_sub.d/x.y, CONST\n\n\nsub.d/x.y:"),
            std::string::npos);
}

TEST(QuadrelProgram, InputLengthsRatesAndSilence) {
  th::TempDir dir;
  struct Len { size_t samples; int frames; };
  // The frame count is samples / 256 rounded down, plus one, so an exact multiple still gains a
  // frame: 256 gives 2 and 512 gives 3.
  for (Len c : {Len{100, 1}, Len{256, 2}, Len{300, 2}, Len{512, 3}}) {
    dir.Write("in.raw", th::Pcm16(Voice(c.samples)));
    th::RunResult r = th::RunTool("quadrel", {"-Q", "q.raw", "in.raw", "o.mca"}, dir);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n" + std::to_string(c.frames) + " frames ("), std::string::npos) << r.out;
    // Whole frames of 256 16-bit samples are written, even when the input ends inside one.
    EXPECT_EQ(dir.Read("q.raw").size(), c.frames * 512u);
  }

  // A raw input is never resampled, whatever -Z says.
  dir.Write("in.raw", th::Pcm16(Voice(2560)));
  th::RunResult r = th::RunTool("quadrel", {"-Z1", "in.raw", "o.mca"}, dir);
  // All 2560 samples are kept, which gives 11 frames, but their time is counted at the higher
  // rate: 2816 / 9321 = 0.30 seconds, where 8000 would give 0.35.
  EXPECT_NE(r.out.find("\n11 frames (0.30 "), std::string::npos) << r.out;

  // A 16 kHz WAV is halved; a 6 kHz WAV is coded as it is.
  th::WavShape w16;
  w16.rate = 16000;
  dir.Write("w16.wav", th::MakeWav(w16, th::Pcm16(Voice(5120, 16000))));
  r = th::RunTool("quadrel", {"w16.wav", "o.mca"}, dir);
  // Halving leaves 2560 samples and so 11 frames; without it there would be 21.
  EXPECT_NE(r.out.find("\n11 frames ("), std::string::npos) << r.out;
  th::WavShape w6;
  w6.rate = 6000;
  // Also covers a format chunk of 18 bytes. Had the 2560 samples been brought up to 8 kHz, about
  // 3413 would make 14 frames instead of 11.
  w6.fmt_size = 18;
  dir.Write("w6.wav", th::MakeWav(w6, th::Pcm16(Voice(2560, 6000))));
  r = th::RunTool("quadrel", {"w6.wav", "o.mca"}, dir);
  EXPECT_NE(r.out.find("\n11 frames ("), std::string::npos) << r.out;

  // All-zero input: silent frames, gain word 65535, no division by zero.
  dir.Write("zero.raw", std::string(2 * 1000, '\0'));
  for (const char* mode : {"-C1", "-C0", "-C3", "-C8"}) {
    SCOPED_TRACE(mode);
    r = th::RunTool("quadrel", {mode, "-R", "r.txt", "zero.raw", "o.mca"}, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<int> s = Stream(dir);
    const size_t head = std::string(mode) == "-C1" ? 7 : 6;
    // 1000 samples make four frames, so the stream has 12 bytes in QZ mode and 11 in the others.
    // The size is asserted first because the loop below indexes by it.
    ASSERT_EQ(s.size(), head + 4 + 1);  // four silent frames of one byte, the end byte
    EXPECT_EQ(s[1], 255);
    EXPECT_EQ(s[2], 255);
    for (size_t i = head; i < head + 4; ++i) EXPECT_EQ(s[i], 0);
    EXPECT_EQ(s.back(), 192);
    EXPECT_EQ(Lines(dir.Read("r.txt"))[0], std::to_string(s.size()) + " bytes written");
  }
  r = th::RunTool("quadrel", {"-C1", "zero.raw", "o.mca"}, dir);
  // With no voiced or unvoiced sub-blocks to count, both shares must still print as plain zeros.
  EXPECT_NE(r.out.find("voiced sub=  0.00 unvoiced sub=  0.00 silence sub= 100.00"), std::string::npos) << r.out;
}

}  // namespace
