// rawpak as the builder and its users run it: options, messages, outputs, and
// what outside tools make of its outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include "harness.h"
#include "speech.h"
#include "wavfix.h"

namespace {

const std::string kBanner = "\nRAWPAK v2.6\n";
// Generated sources carry this time: 00:00:00 on 01/01/70.
const bool kFixedClock = setenv("SOURCE_DATE_EPOCH", "0", 1) == 0;

// `args` leaves out the program name. File names in it are relative to `dir`, which is why tests
// can expect bare names in messages.
th::RunResult Rawpak(const th::TempDir& dir, const std::vector<std::string>& args) {
  return th::RunTool("rawpak", args, dir);
}

// The bytes become unsigned, so a value such as 212 compares as 212 and not as -44 where char is
// signed, and two of them can be joined by shift and or without sign extension.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

th::WavShape Shape(uint32_t rate, uint16_t channels) {
  th::WavShape shape;
  shape.rate = rate;
  shape.channels = channels;
  return shape;
}

// A mono 400 Hz tone of `n` samples: 1000 samples at 8000 Hz last 0.125 s. The default amplitude
// stays below the 16-bit limit of 32767.
std::string ToneWav(int rate, size_t n, double amplitude = 20000) {
  return th::MakeWav(Shape(static_cast<uint32_t>(rate), 1), th::Pcm16(th::Sine(400, rate, n, amplitude)));
}

// Speech recordings made once for the whole program.
class Speech : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The outcome is only recorded here; SetUp turns a
  // failed recording into a fatal failure of each test that uses the fixture.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<th::TempDir>();
    const char* text = "Seven sound designers quietly packed the voice prompts for the chip.";
    ok_ = th::MakeSpeech(*dir_, "speech8.wav", text, 8000) && th::MakeSpeech(*dir_, "speech16.wav", text, 16000);
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override { ASSERT_TRUE(ok_); }
  // Copies a recording into `dir`.
  static void Put(const th::TempDir& dir, const std::string& name) { dir.Write(name, dir_->Read(name)); }

  // Static because gtest builds a new fixture object for each test, while the recordings have to
  // outlive them all.
  static std::unique_ptr<th::TempDir> dir_;
  static bool ok_;
};
std::unique_ptr<th::TempDir> Speech::dir_;
bool Speech::ok_ = false;

TEST(Rawpak, UsageWithoutArguments) {
  th::TempDir dir;
  th::RunResult r = Rawpak(dir, {});
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 can match only at the start, so this is a "starts with" test. The same
  // idiom is used for the other headers below.
  EXPECT_EQ(r.out.rfind(kBanner + "\nrawpak [-r file] -i file [-o file1] [-o file2] ...\n\n-r file     create", 0), 0u);
  EXPECT_NE(r.out.find("-g <gain>   specify playback gain as percent of full scale (default = 100)\n"), std::string::npos);
}

// A value attached to its switch and one given as the next argument go through different messages,
// so both forms are listed. "-D7" must be answered as "-d". A switch is not accepted as the value
// of another: "-i -o a.qzb" complains about -i. The 256 characters after -n are one more than the
// limit.
TEST(Rawpak, OptionErrors) {
  th::TempDir dir;
  // The input has to exist and be valid, so that the switch under test is the only thing that can
  // fail.
  dir.Write("a.wav", ToneWav(8000, 600));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-i", "a.wav", "-c5"}, "\nError: expected 4 or 8 after -c switch\n"},
      {{"-i", "a.wav", "-c", "5"}, "\nError: -c argument must be 4 or 8.\n"},
      {{"-i", "a.wav", "-k3"}, "\nError: expected 0,1 or 2 after -k switch\n"},
      {{"-i", "a.wav", "-k", "3"}, "\nError: -k argument must be 0, 1 or 2.\n"},
      {{"-i", "a.wav", "-t2"}, "\nError: expected 0 or 1 after -t switch\n"},
      {{"-i", "a.wav", "-t", "x"}, "\nError: -t argument must be 0 or 1.\n"},
      {{"-i", "a.wav", "-p3"}, "\nError: expected 0, 1 or 2 after -p switch\n"},
      {{"-i", "a.wav", "-p", "9"}, "\nError: -p argument must be 0, 1 or 2.\n"},
      {{"-i", "a.wav", "-D7"}, "\nError: expected 0, 1 or 2 after -d switch\n"},
      {{"-i", "a.wav", "-d", "3"}, "\nError: -d argument must be 0, 1 or 2.\n"},
      {{"-i", "a.wav", "-gx"}, "\nError: expected number after -g switch\n"},
      {{"-i", "a.wav", "-q"}, "\nError: unknown argument: -q\n"},
      {{"-i", "a.wav", "stray"}, "\nError: unknown argument: stray\n"},
      {{"-o", "a.qzb", "-i"}, "\nError: expected argument after switch: -i\n"},
      {{"-i", "-o", "a.qzb"}, "\nError: expected argument after switch: -i\n"},
      {{"-o", "a.qzb"}, "\nError: no input file specified\n"},
      {{"-i", "a"}, "\nError: input file must have extension: a\n"},
      {{"-i", "a.mp3"}, "\nError: input file must have extension .raw,.wav, .qzb, .c, .s or .mca: a.mp3\n"},
      {{"-i", "a.wav", "-o", "out"}, "\nError: output file name must have extension: out\n"},
      {{"-i", "a.wav", "-o", "out.bin"}, "\nError: output file must have extension .wav, .qzb or .mca: out.bin\n"},
      {{"-i", "missing.wav"}, "\nError: unable to open input file missing.wav\n"},
      // The reader names the file it cannot open, then rawpak says it has no stream.
      {{"-i", "missing.qzb", "-o", "x.wav"},
       "\nError: unable to open input file missing.qzb\n\nError: null or illegal input file\n"},
      {{"-i", "missing.s"}, "\nError: unable to open input file missing.s\n\nError: null or illegal input file\n"},
      {{"-i", "a.wav", "-n", std::string(256, 'x')},
       "\nError: argument of -n is longer than 255 characters: " + std::string(256, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    th::RunResult r = Rawpak(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    // Equality, not a search: nothing may be printed after the error, and no progress line before
    // it.
    EXPECT_EQ(r.out, kBanner + c.message);
  }
}

TEST(Rawpak, BadWavs) {
  th::TempDir dir;
  dir.Write("text.wav", "just some text, not a recording");
  // Four values in two channels make two stereo sample pairs, so the file is refused for its
  // channel count and not for being empty.
  dir.Write("stereo.wav", th::MakeWav(Shape(8000, 2), th::Pcm16({1, 2, 3, 4})));
  dir.Write("empty.wav", th::MakeWav(th::WavShape{}, ""));
  EXPECT_EQ(Rawpak(dir, {"-i", "text.wav"}).out, kBanner + "\nError: not a valid wave file:\ntext.wav\n");
  EXPECT_EQ(Rawpak(dir, {"-i", "stereo.wav"}).out, kBanner + "\nError: input file not mono:\nstereo.wav\n");
  th::RunResult r = Rawpak(dir, {"-i", "empty.wav", "-o", "e.qzb"});
  EXPECT_EQ(r.out, kBanner + "\nError: no data:\nempty.wav\n");
  EXPECT_EQ(r.status, 1);
  // A refused input must leave no output file behind, even though -o named one.
  EXPECT_FALSE(dir.Exists("e.qzb"));
}

// The frame count fixes the default frame length: 1000 samples need 4 frames of 256, whereas
// frames of 240 would make 5.
TEST(Rawpak, DefaultsGiveAdpcmSourceAt8k) {
  th::TempDir dir;
  dir.Write("a.wav", ToneWav(8000, 1000));
  th::RunResult r = Rawpak(dir, {"-i", "a.wav", "-o", "a.mca", "-o", "a.qzb"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string mca = dir.Read("a.mca");
  // The date is predictable only because kFixedClock set SOURCE_DATE_EPOCH before the tool was
  // started.
  EXPECT_EQ(mca.rfind("; Kelvane QZ PCM synthesis file\n; Generated from a.wav by RAWPAK v2.6 at 00:00:00 on 01/01/70\n;\n", 0),
            0u);
  EXPECT_NE(mca.find("\n    .PUBLIC  a\n\n\n .TYPE a(.NOCHECK)\n\n .RSEG SEG_a, CONST\n\n\n\na:\n\n.IF .NOT (.DEFINED _USE_PCM_)\n"
                     "    .EXTRNN _USE_PCM_\n    DUMMY .SET _USE_PCM_\n.ENDIF\n    .db1    8, "),
            std::string::npos);
  EXPECT_EQ(mca.substr(mca.size() - 7), "\n .end\n");
  std::vector<uint8_t> qzb = Bytes(dir.Read("a.qzb"));
  // Fatal, because the lines below index the stream directly.
  ASSERT_GE(qzb.size(), 8u);
  EXPECT_EQ(qzb[0], 8);
  EXPECT_EQ(qzb[3], 212);
  EXPECT_EQ(qzb[4], 207);
  EXPECT_EQ(qzb.size() % 2, 0u);
  // The scale factor lies in bytes 1 and 2, low byte first: 44 and 1 would give 44 + 256 = 300. It
  // must equal the figure printed on the console. The frame line appears twice because there are
  // two -o files.
  int gain = qzb[1] | qzb[2] << 8;
  EXPECT_EQ(r.out, kBanner + "scaleFactor = " + std::to_string(gain) + "\nwriting 4 frames to file\nwriting 4 frames to file\n");
}

TEST(Rawpak, SixteenKilohertzShortUlawFrames) {
  th::TempDir dir;
  dir.Write("a.wav", ToneWav(16000, 1000));
  th::RunResult r = Rawpak(dir, {"-i", "a.wav", "-c", "8", "-u", "-h", "-x", "-o", "a.qzb"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<uint8_t> q = Bytes(dir.Read("a.qzb"));
  // Five bytes from offset 3 complete an eight-byte header, the 8 in the size check below. That
  // check gives 8 + 1443 + 1 = 1452: the last byte brings an odd 1451 up to an even size, as the
  // default stream is also required to have.
  EXPECT_EQ(std::vector<uint8_t>(q.begin() + 3, q.begin() + 8), (std::vector<uint8_t>{212, 211, 215, 217, 202}));
  EXPECT_NE(r.out.find("writing 3 frames to file\n"), std::string::npos);  // 1000 samples in frames of 480
  // A tone codes every sub-block: 3 frames of a code byte and 480 sample bytes.
  EXPECT_EQ(q.size(), 8u + 3 * 481 + 1);
}

TEST(Rawpak, SixteenKilohertzOfAn8kRecordingIsRefused) {
  th::TempDir dir;
  dir.Write("a.wav", ToneWav(8000, 1000));
  th::RunResult r = Rawpak(dir, {"-i", "a.wav", "-h", "-o", "a.qzb", "-o", "a.wav2.wav"});
  EXPECT_EQ(r.status, 1);
  // The whole output is the error, so the rate is checked before any scale factor or frame count
  // is printed.
  EXPECT_EQ(r.out, kBanner + "\nError: input sample rate 8000 Hz is below the coding rate 16000 Hz\n");
  EXPECT_FALSE(dir.Exists("a.qzb"));
}

TEST(Rawpak, GainOption) {
  th::TempDir dir;
  dir.Write("a.wav", ToneWav(8000, 2000));
  // Runs without -o, which still has to succeed and print the scale factor. The 14 skips the
  // length of "scaleFactor = "; -1 means the line was not found, which no expected value matches.
  auto scale = [&](const std::string& g) {
    th::RunResult r = Rawpak(dir, {"-i", "a.wav", "-g", g});
    EXPECT_EQ(r.status, 0) << r.out;
    size_t at = r.out.find("scaleFactor = ");
    return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 14);
  };
  int full = scale("100");
  ASSERT_GT(full, 256);
  // The gain scales the 100 percent factor and rounds to nearest: a full factor of 601 at 50
  // percent gives 300.5, hence 301.
  EXPECT_EQ(scale("50"), static_cast<int>(std::floor(full * 0.5 + 0.5)));
  EXPECT_EQ(scale("12.5"), static_cast<int>(std::floor(full * 0.125 + 0.5)));
  // 16383 is the upper limit. At 3000 percent the factor is multiplied by 30, so the limit is
  // reached from a full factor of 547 upwards (30 * 547 = 16410).
  EXPECT_EQ(scale("3000"), 16383);
  // The attached form of the switch, this time checked in the bytes of the stream instead of the
  // printed line.
  th::RunResult r = Rawpak(dir, {"-i", "a.wav", "-g75", "-o", "a.qzb"});
  std::vector<uint8_t> q = Bytes(dir.Read("a.qzb"));
  EXPECT_EQ(q[1] | q[2] << 8, static_cast<int>(std::floor(full * 0.75 + 0.5)));
}

TEST(Rawpak, CodedInputKeepsItsSettings) {
  th::TempDir dir;
  dir.Write("a.wav", ToneWav(8000, 1500, 9000));
  // One run writes both the stream and its simulation, so a.wav2.wav is the reference for what
  // decoding a.qzb must give.
  ASSERT_EQ(Rawpak(dir, {"-i", "a.wav", "-c8", "-d2", "-o", "a.qzb", "-o", "a.wav2.wav"}).status, 0);
  ASSERT_EQ(Rawpak(dir, {"-i", "a.wav", "-c8", "-d2", "-o", "first.mca"}).status, 0);
  // The file is opened under the name given; texts show the extension lower-cased.
  dir.Write("A.QZB", dir.Read("a.qzb"));
  // The switches -h, -c 4 and -u contradict how A.QZB was coded. They must have no effect: the
  // rate stays 8000 and the samples and rows stay those of the -c8 -d2 run.
  th::RunResult r = Rawpak(dir, {"-i", "A.QZB", "-h", "-c", "4", "-u", "-o", "b.wav", "-o", "b.mca", "-n", "a"});
  ASSERT_EQ(r.status, 0) << r.out;
  th::WavContents coded = th::ReadWav16(dir.Read("a.wav2.wav"));
  th::WavContents again = th::ReadWav16(dir.Read("b.wav"));
  ASSERT_TRUE(coded.ok && again.ok);
  EXPECT_EQ(again.rate, 8000u);
  EXPECT_EQ(again.samples, coded.samples);
  // Same rows as the source coded from the recording.
  auto rows = [](const std::string& text) { return text.substr(text.find("    .db1")); };
  // Only the text from the first .db1 on is compared, since the headers name different input
  // files.
  EXPECT_EQ(rows(dir.Read("b.mca")), rows(dir.Read("first.mca")));
  EXPECT_NE(dir.Read("b.mca").find("Generated from A.qzb by"), std::string::npos);
  dir.Write("T.WAV", dir.Read("a.wav"));
  ASSERT_EQ(Rawpak(dir, {"-i", "T.WAV", "-c8", "-d2", "-o", "t.qzb"}).status, 0);
  // The input's name does not enter a .qzb, so the same recording under another name, here with an
  // upper-case extension, must give identical bytes.
  EXPECT_EQ(dir.Read("t.qzb"), dir.Read("a.qzb"));

  // The explicit length of 6 is needed because the second byte is zero and would end the string
  // early. The file can be opened but holds no usable stream, so the message comes without the
  // "unable to open" line that a missing .qzb gets.
  dir.Write("broken.qzb", std::string("\x08\x00\x01\xd4\xd3\x55", 6));
  r = Rawpak(dir, {"-i", "broken.qzb", "-o", "x.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "\nError: null or illegal input file\n");
}

TEST(Rawpak, ArgumentFileAndResults) {
  th::TempDir dir;
  dir.Write("my sound.wav", ToneWav(16000, 5000));
  // Arguments may stand one to a line or several on a line ("-c8 -u"), and quotes keep a name with
  // a space together. The -s, -a and -n values must show up as section, flags and label.
  std::string cmd = "-r\nres.txt\n-h\n-i\n\"my sound.wav\"\n-c8 -u\n-p\n1\n-d\n1\n-k\n2\n-t0\n-a\nax\n-s\n.text\n-n\nlbl\n-z\n-o\nout.s\n";
  th::RunResult r = th::RunWithArgFile("rawpak", "temp.cmd", cmd, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string s = dir.Read("out.s");
  EXPECT_NE(s.find("*/\n\n    .section .text, \"ax\"\n    .global lbl\nlbl:\n    .word  "), std::string::npos);
  EXPECT_EQ(s.find(".rdata"), std::string::npos);
  // 5000 samples at 16 kHz: 10 frames of 512.
  std::vector<uint8_t> stream;
  // Rebuilds the byte stream from the .word rows. The loop relies on these rows running to the end
  // of the file.
  std::istringstream rows(s.substr(s.find("    .word")));
  std::string line;
  while (std::getline(rows, line)) {
    std::istringstream cells(line.substr(line.find(".word") + 5));
    std::string cell;
    while (std::getline(cells, cell, ',')) {
      // Each word carries two stream bytes, the earlier one in the high half: 2049 gives 8, then
      // 1.
      int w = std::atoi(cell.c_str());
      stream.push_back(static_cast<uint8_t>(w >> 8));
      stream.push_back(static_cast<uint8_t>(w & 0xFF));
    }
  }
  EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 3, stream.begin() + 7), (std::vector<uint8_t>{213, 211, 215, 202}));
  // The duration counts whole frames, not input samples: 10 * 512 / 16000 = 0.320 s, where 5000
  // samples alone would be 0.3125 s. The bit rate uses the same duration, so a stream of 100 bytes
  // would give 800 / 0.32 = 2500.
  EXPECT_EQ(dir.Read("res.txt"), std::to_string(stream.size()) + " bytes written\n0.320 seconds\n" +
                                     std::to_string(static_cast<int>(std::floor(stream.size() * 8 / 0.32 + 0.5))) +
                                     " bits per second\n");
}

TEST(Rawpak, RawInput) {
  th::TempDir dir;
  dir.Write("a.raw", th::Pcm16(th::Sine(300, 8000, 600, 15000)));
  th::RunResult r = Rawpak(dir, {"-i", "a.raw", "-o", "a.wav"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind(kBanner + "Scanning .RAW file\nscaleFactor = ", 0), 0u);
  th::WavContents w = th::ReadWav16(dir.Read("a.wav"));
  ASSERT_TRUE(w.ok);
  // The simulation has the length of the coded frames: 600 samples fill 3 frames of 256, which
  // makes 768.
  EXPECT_EQ(w.samples.size(), 768u);
}

TEST(Rawpak, OutputThatCannotBeWrittenIsAnError) {
  th::TempDir dir;
  dir.Write("a.wav", ToneWav(8000, 1000));
  // The directory does not exist, and each carrier is tried because each has to report the
  // failure. A search is used here since coding messages may come before the error.
  for (const char* out : {"no/such/a.qzb", "no/such/a.wav", "no/such/a.s"}) {
    th::RunResult r = Rawpak(dir, {"-i", "a.wav", "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(std::string("\nError: unable to open output file ") + out + "\n"), std::string::npos);
  }
}

// The stream in four carriers: GNU as and objcopy read the .s, gcc compiles the
// C array, the .db1 rows hold the same bytes as the .qzb and asmolder assembles them.
TEST_F(Speech, FourCarriersHoldTheSameBytes) {
  std::string as = th::RequireTool("as", "binutils");
  std::string objcopy = th::RequireTool("objcopy", "binutils");
  std::string nm = th::RequireTool("nm", "binutils");
  std::string gcc = th::RequireTool("gcc", "gcc");
  ASSERT_FALSE(as.empty() || objcopy.empty() || nm.empty() || gcc.empty());
  th::TempDir dir;
  Put(dir, "speech8.wav");
  th::RunResult r = Rawpak(dir, {"-i", "speech8.wav", "-o", "s.qzb", "-o", "s.s", "-o", "s.c", "-o", "s.mca"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string qzb = dir.Read("s.qzb");
  // Guards the comparisons below, which would mean little if all the carriers agreed on an empty
  // or tiny stream.
  ASSERT_GT(qzb.size(), 1000u);

  ASSERT_EQ(th::Run(as, {"-o", "s.o", "s.s"}, dir.path()).status, 0);
  // Copies only the contents of .sdata, without object file headers, so the result can be compared
  // byte for byte.
  ASSERT_EQ(th::Run(objcopy, {"-O", "binary", "-j", ".sdata", "s.o", "s.bin"}, dir.path()).status, 0);
  std::string bin = dir.Read("s.bin");
  // The condition is written as i + 1 < size so that neither an empty file nor an odd last byte
  // leads past the end.
  for (size_t i = 0; i + 1 < bin.size(); i += 2) std::swap(bin[i], bin[i + 1]);  // .word is little-endian
  EXPECT_EQ(bin, qzb);
  th::RunResult syms = th::Run(nm, {"s.o"}, dir.path());
  // nm prints R for a global symbol in read-only data and a small t for a local one in text. The
  // label comes from the input name speech8, not from the output s.s. The space before and the
  // newline after pin the whole name, so one label cannot match as part of the other.
  EXPECT_NE(syms.out.find(" R _speech8\n"), std::string::npos) << syms.out;
  EXPECT_NE(syms.out.find(" t __speech8\n"), std::string::npos) << syms.out;

  // s.c is included rather than linked, because sizeof needs the complete array type. The program
  // writes the high byte of each element first, which restores stream order.
  dir.Write("dump.c",
            "#include <stdio.h>\n#include \"s.c\"\nint main(void) {\n"
            "  for (unsigned i = 0; i < sizeof speech8 / sizeof speech8[0]; ++i) {\n"
            "    putchar(speech8[i] >> 8); putchar(speech8[i] & 255);\n  }\n  return 0;\n}\n");
  // With -Wall -Werror, a warning in the generated array also fails the test.
  ASSERT_EQ(th::Run(gcc, {"-Wall", "-Werror", "-o", "dump", "dump.c"}, dir.path()).status, 0);
  EXPECT_EQ(th::Run((dir / "dump").string(), {}, dir.path()).out, qzb);

  std::string mca = dir.Read("s.mca");
  std::string rows;
  std::istringstream lines(mca);
  std::string line;
  while (std::getline(lines, line)) {
    // The prefix is ten characters long, which is the 10 cut off below. Labels, directives and
    // comments are skipped.
    if (line.rfind("    .db1  ", 0) != 0) continue;
    std::istringstream cells(line.substr(10));
    std::string cell;
    while (std::getline(cells, cell, ',')) rows += static_cast<char>(std::stoi(cell));
  }
  EXPECT_EQ(rows, qzb);
  // The chip assembler takes the source as the builder hands it over.
  th::RunResult asm_run = th::RunTool("asmolder", {"s.mca"}, dir);
  EXPECT_EQ(asm_run.status, 0) << asm_run.out;
  EXPECT_TRUE(dir.Exists("s.mco"));
}

// SNR of the simulation WAV on speech, per method. The reference is the signal
// the coders were given (the filtered recording left in "_tmp1.raw"), matched
// in level by least squares; against the recording itself the 80 Hz high-pass
// in front of the coders bounds the figure, which is reported beside it.
double Snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  // The simulation is padded to whole frames, so the lengths can differ and the shorter one
  // counts. Sample i is compared with sample i; no delay between the signals is searched for or
  // corrected.
  size_t n = std::min(ref.size(), got.size());
  double rg = 0, gg = 0;
  for (size_t i = 0; i < n; ++i) {
    rg += static_cast<double>(ref[i]) * got[i];
    gg += static_cast<double>(got[i]) * got[i];
  }
  // This factor makes the squared error smallest, so a mere change of level costs nothing. For ref
  // {3, 4} and got {1, 2}: rg = 11, gg = 5, a = 2.2, the errors are 0.8 and -0.4, e = 0.8, s = 25,
  // and the result is about 14.9 dB. A silent `got` gives a = 0, hence e = s and 0 dB, which is
  // below the floors.
  double a = gg == 0 ? 0 : rg / gg;
  double e = 0, s = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = ref[i] - a * got[i];
    e += d * d;
    s += static_cast<double>(ref[i]) * ref[i];
  }
  // A perfect match divides by zero and gives infinity, which passes a floor. With no samples the
  // result is NaN, which fails it.
  return 10 * std::log10(s / e);
}

TEST_F(Speech, CodingQualityOnSpeech) {
  // The floors are in dB: 19 asks for a signal power about 79 times that of the error, 34 for
  // about 2500 times. Methods with -h need the 16 kHz recording, since the tool refuses an 8 kHz
  // one for them; the others take the 8 kHz one so that the rates of input and simulation agree.
  struct Method {
    std::vector<std::string> options;
    const char* input;
    double floor_db;  // coded signal
    double input_floor_db;
  } methods[] = {
      {{"-c4"}, "speech8.wav", 19.0, 6.5},
      {{"-c4", "-x"}, "speech8.wav", 19.0, 6.5},
      {{"-c8"}, "speech8.wav", 34.0, 6.5},
      {{"-c8", "-u"}, "speech8.wav", 34.0, 6.5},
      {{"-c4", "-h"}, "speech16.wav", 25.0, 6.5},
      {{"-c8", "-h"}, "speech16.wav", 34.0, 6.5},
      {{"-c8", "-u", "-h"}, "speech16.wav", 34.0, 6.5},
  };
  for (const Method& m : methods) {
    // A new directory for each method, so the "_tmp1.raw" read below can only come from this run.
    th::TempDir dir;
    Put(dir, m.input);
    std::vector<std::string> args = {"-i", m.input, "-o", "sim.wav"};
    // The method's options follow -o and still have to apply to that output.
    args.insert(args.end(), m.options.begin(), m.options.end());
    th::RunResult r = Rawpak(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
    th::WavContents sim = th::ReadWav16(dir.Read("sim.wav"));
    th::WavContents in = th::ReadWav16(dir.Read(m.input));
    ASSERT_TRUE(sim.ok && in.ok);
    EXPECT_EQ(sim.rate, in.rate);
    double coded = Snr(th::ReadPcm16(dir.Read("_tmp1.raw")), sim.samples);
    double input = Snr(in.samples, sim.samples);
    std::string name = std::string(m.input) + " " + ::testing::PrintToString(m.options);
    std::cout << "SNR " << name << ": " << coded << " dB against the coded signal, " << input
              << " dB against the recording\n";
    EXPECT_GT(coded, m.floor_db) << name;
    EXPECT_GT(input, m.input_floor_db) << name;
  }
}

TEST_F(Speech, SilenceThresholdingSavesBytes) {
  th::TempDir dir;
  Put(dir, "speech8.wav");
  // Pad the speech with a second of low noise, so there are quiet sub-blocks.
  th::WavContents in = th::ReadWav16(dir.Read("speech8.wav"));
  std::vector<int16_t> padded(8000, 0);
  // Gives the repeating samples -1, 0, 1. The cast comes before the subtraction because i is
  // unsigned, and 0 - 1 would wrap.
  for (size_t i = 0; i < padded.size(); ++i) padded[i] = static_cast<int16_t>(i % 3) - 1;
  padded.insert(padded.end(), in.samples.begin(), in.samples.end());
  dir.Write("p.wav", th::MakeWav(th::WavShape{}, th::Pcm16(padded)));
  ASSERT_EQ(Rawpak(dir, {"-i", "p.wav", "-t1", "-o", "on.qzb", "-r", "on.txt"}).status, 0);
  ASSERT_EQ(Rawpak(dir, {"-i", "p.wav", "-t", "0", "-o", "off.qzb"}).status, 0);
  // The 4000 bytes are half a byte for each of the 8000 padding samples, so the quiet part has to
  // shrink substantially and not just by a few sub-blocks.
  EXPECT_LT(dir.Read("on.qzb").size() + 4000, dir.Read("off.qzb").size());
}

}  // namespace
