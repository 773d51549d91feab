/*
 * Checks the conversion of WAV files to raw samples, the messages for its result codes, the WAV
 * header writer and the results text file. Conversions go through Convert, which runs WaveToRaw
 * inside a temporary folder and gathers its return value with the rate and peak it reports. A
 * positive code is the number of samples copied, 0 means no data, and a negative one tells why the
 * file was refused. Inputs are built by the fixtures or made by sox, whose own reading of the file
 * is then compared with ours; a test whose tool is absent returns early.
 */
#include "toolscommon/wavfile.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "toolscommon/results.h"
#include "wavfix.h"

namespace {

// What one conversion reported. The rate may be set even when the code is negative, for instance
// if the data chunk is cut short, while the peak stays 0 until the whole copy has succeeded.
struct Converted {
  int64_t code;
  uint32_t rate, peak;
};

Converted Convert(const th::TempDir& dir, const std::string& wav = "in.wav", const std::string& raw = "out.raw") {
  Converted c{};
  c.code = tc::WaveToRaw((dir / wav).string(), (dir / raw).string(), &c.rate, &c.peak);
  return c;
}

TEST(WaveToRaw, HeaderShapes) {
  const auto samples = th::Sine(300, 8000, 500, 12000);
  const std::string data = th::Pcm16(samples);
  // Starts from the default shape and changes only what the row names. It is generic because each
  // lambda passed in has its own type.
  auto shape = [](auto edit) {
    th::WavShape s;
    edit(s);
    return s;
  };
  struct Case { const char* what; th::WavShape shape; std::string data; int64_t code; };
  // Rows with two faults fix the order of the checks: format tag first (-6), then channels (-4),
  // then sample width (-5). So 8-bit stereo gives -4 and stereo with tag 3 gives -6. A 14-byte fmt
  // chunk has no bit depth field, so there the block align decides. The cuts follow the layout:
  // the fmt body of 16 bytes spans offsets 20 to 35, so 30 falls inside it and 36 just before the
  // data chunk's header.
  const std::vector<Case> cases = {
      {"fmt 16", th::WavShape{}, data, 500},
      {"fmt 18", shape([](auto& s) { s.fmt_size = 18; }), data, 500},
      {"fmt 40, tag 1", shape([](auto& s) { s.fmt_size = 40; }), data, 500},
      {"fmt 14, block align 2", shape([](auto& s) { s.fmt_size = 14; }), data, 500},
      {"LIST before fmt and data",
       shape([](auto& s) { s.list_before_fmt = s.list_before_data = true; }), data, 500},
      {"odd LIST chunks with pad bytes",
       shape([](auto& s) { s.list_before_fmt = s.list_before_data = s.odd_list = true; }), data, 500},
      {"44.1 kHz", shape([](auto& s) { s.rate = 44100; }), data, 500},
      {"odd data size", shape([](auto& s) { s.data_size = 1001; }), data + "x", 500},
      {"empty data", th::WavShape{}, "", 0},
      {"stereo", shape([](auto& s) { s.channels = 2; }), data, -4},
      {"stereo 8-bit", shape([](auto& s) { s.channels = 2; s.bits = 8; }), data, -4},
      {"8-bit mono", shape([](auto& s) { s.bits = 8; }), data, -5},
      {"fmt 14, block align 1", shape([](auto& s) { s.fmt_size = 14; s.bits = 8; }), data, -5},
      {"float", shape([](auto& s) { s.format = 3; s.bits = 32; }), data, -6},
      {"float stereo", shape([](auto& s) { s.format = 3; s.channels = 2; }), data, -6},
      {"extensible", shape([](auto& s) { s.format = 0xFFFE; s.fmt_size = 40; }), data, -6},
      {"data claims more", shape([](auto& s) { s.data_size = 2000; }), data, -3},
      {"cut inside fmt", shape([](auto& s) { s.truncate_to = 30; }), data, -3},
      {"cut before data", shape([](auto& s) { s.truncate_to = 36; }), data, -3},
      {"not RIFF", th::WavShape{}, data, -2},
  };
  for (const auto& c : cases) {
    th::TempDir dir;
    std::string bytes = th::MakeWav(c.shape, c.data);
    // Only the first four bytes are changed, so the refusal can come from nothing but the file's
    // tag.
    if (std::string(c.what) == "not RIFF") bytes.replace(0, 4, "RIFX");
    dir.Write("in.wav", bytes);
    auto got = Convert(dir);
    EXPECT_EQ(got.code, c.code) << c.what;
    // A result of 0 is left out here, since an empty copy has no samples or peak to compare.
    if (c.code > 0) {
      EXPECT_EQ(got.rate, c.shape.rate) << c.what;
      EXPECT_EQ(th::ReadPcm16(dir.Read("out.raw")), samples) << c.what;
      EXPECT_EQ(got.peak, 12000u) << c.what;
    }
    if (c.code == -3) {
      EXPECT_FALSE(dir.Exists("out.raw")) << c.what << ": a cut-short copy is not left behind";
    }
  }
}

TEST(WaveToRaw, FilesThatCannotBeOpenedOrMade) {
  th::TempDir dir;
  EXPECT_EQ(Convert(dir, "none.wav").code, -1);
  dir.Write("short.wav", "RIFF\0\0\0\0WAV");
  // Shorter than the 12-byte RIFF header, which counts as no wave file (-2) and not as a damaged
  // one (-3).
  EXPECT_EQ(Convert(dir, "short.wav").code, -2);
  dir.Write("in.wav", th::MakeWav({}, th::Pcm16({1, 2, 3})));
  // The input is good here and the folder for the output does not exist, so the failure is the
  // output's own code.
  EXPECT_EQ(Convert(dir, "in.wav", "no/such/folder/out.raw").code, -8);
}

// Damaged headers: every outcome is a code of the table or a full copy, never a crash.
TEST(WaveToRaw, DamagedHeadersGiveCodes) {
  th::WavShape shape;
  shape.list_before_fmt = shape.list_before_data = true;
  const std::string good = th::MakeWav(shape, th::Pcm16(th::Sine(200, 8000, 300, 5000)));
  uint32_t seed = 12345;
  // The low bits of this kind of generator repeat after a short period, so the lowest eight are
  // dropped.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  th::TempDir dir;
  for (int round = 0; round < 200; ++round) {
    std::string bytes = good;
    // Changes one to four bytes among the first 120, where the chunk headers and sizes lie. About
    // a third of the rounds then also cut the file at a random length, which may be 0.
    for (int k = 1 + next() % 4; k > 0; --k) bytes[next() % 120] = static_cast<char>(next());
    if (next() % 3 == 0) bytes.resize(next() % bytes.size());
    dir.Write("in.wav", bytes);
    auto got = Convert(dir);
    EXPECT_GE(got.code, -8) << "round " << round;
    if (got.code > 0) {
      // A positive code promises a complete copy, two bytes for each sample counted.
      EXPECT_EQ(dir.Read("out.raw").size(), static_cast<size_t>(2 * got.code)) << "round " << round;
    }
    // The folder is shared by all rounds, so a leftover output could pass for the result of a
    // later one. Removing a file that is not there is no error.
    std::filesystem::remove(dir / "out.raw");
  }
}

TEST(WaveToRaw, SeventyThousandSamplesInThreeBlocks) {
  // Blocks of 32768, 32768 and 4464: put the loudest sample in the last one.
  std::vector<int16_t> samples(70000);
  // Spreads the values over -10000..10000 without a repeat inside 20001 samples, so blocks that
  // are swapped or copied twice would show. The subtraction wraps in size_t, and the cast brings
  // back the signed value: index 0 gives -10000.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 7919) % 20001 - 10000);
  // Its magnitude of 32768 is reported only if the last, partly filled block is scanned and the
  // negation is done in more than 16 bits.
  samples[69999] = -32768;
  th::TempDir dir;
  dir.Write("in.wav", th::MakeWav({}, th::Pcm16(samples)));
  auto got = Convert(dir);
  EXPECT_EQ(got.code, 70000);
  EXPECT_EQ(got.peak, 32768u);
  EXPECT_EQ(th::ReadPcm16(dir.Read("out.raw")), samples);
}

TEST(WaveToRaw, SoxMadeFilesGiveTheTableOfCodesAndMessages) {
  std::string sox = th::RequireTool("sox", "sox");
  if (sox.empty()) return;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int64_t code;
    // A printf format that takes the input path, or null where the conversion should succeed and
    // no message is compared.
    const char* rawpak_msg;
    bool lists = false;  // LIST chunks spliced in before fmt and data (sox writes none)
  };
  const std::vector<Case> cases = {
      {"8 kHz mono 16-bit", {"-r", "8000", "-c", "1", "-b", "16"}, 800, nullptr},
      {"44.1 kHz", {"-r", "44100", "-c", "1", "-b", "16"}, 4410, nullptr},
      {"44.1 kHz with LIST chunks", {"-r", "44100", "-c", "1", "-b", "16"}, 4410, nullptr, true},
      {"stereo", {"-r", "8000", "-c", "2", "-b", "16"}, -4, "\nError: input file not mono:\n%s\n"},
      {"stereo 8-bit with LIST chunks", {"-r", "8000", "-c", "2", "-b", "8"}, -4,
       "\nError: input file not mono:\n%s\n", true},
      {"8-bit", {"-r", "8000", "-c", "1", "-b", "8"}, -5, "\nError: input file not 16-bit samples:\n%s\n"},
      {"float", {"-r", "8000", "-c", "1", "-e", "floating-point", "-b", "32"}, -6,
       "\nError: input file not PCM format:\n%s\n"},
  };
  for (const auto& c : cases) {
    th::TempDir dir;
    // Tells sox that there is no input file, as the synth effect makes the sound. The format
    // options come before the output name and so apply to the output. A tenth of a second gives
    // the counts in the table: 800 samples at 8000 Hz, 4410 at 44100 Hz.
    std::vector<std::string> args = {"-n"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const char* a : {"in.wav", "synth", "0.1", "sine", "440", "vol", "0.5"}) args.push_back(a);
    auto made = th::Run(sox, args, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    if (c.lists) dir.Write("in.wav", th::InsertListChunks(dir.Read("in.wav"), true));
    std::string wav = (dir / "in.wav").string();
    auto got = Convert(dir);
    EXPECT_EQ(got.code, c.code) << c.what;
    if (c.code > 0) {
      // The same samples sox itself reads out of the file.
      ASSERT_EQ(th::Run(sox, {"in.wav", "-t", "raw", "sox.raw"}, dir.path()).status, 0) << c.what;
      EXPECT_EQ(dir.Read("out.raw"), dir.Read("sox.raw")) << c.what;
    }
    if (c.rawpak_msg) {
      char want[512];
      std::snprintf(want, sizeof want, c.rawpak_msg, wav.c_str());
      EXPECT_EQ(tc::WaveToRawMessage(got.code, wav, "out.raw", tc::WavCaller::kRawpak), want) << c.what;
    }
  }
}

// The text for -7 differs between the two callers. The code -9 is outside the table and gets the
// message for unknown codes.
TEST(WaveToRaw, MessagesOfTheTable) {
  using tc::WavCaller;
  EXPECT_EQ(tc::WaveToRawMessage(-1, "a.wav", "t.raw", WavCaller::kRawpak), "\nError: file not found:\na.wav\n");
  EXPECT_EQ(tc::WaveToRawMessage(-2, "a.wav", "t.raw", WavCaller::kRawpak), "\nError: not a valid wave file:\na.wav\n");
  EXPECT_EQ(tc::WaveToRawMessage(-3, "a.wav", "t.raw", WavCaller::kLevelgate), "\nError: not a valid wave file:\na.wav\n");
  EXPECT_EQ(tc::WaveToRawMessage(-7, "a.wav", "t.raw", WavCaller::kRawpak), "\nError: unable to allocate memory for encoding\n");
  EXPECT_EQ(tc::WaveToRawMessage(-7, "a.wav", "t.raw", WavCaller::kLevelgate), "\nError: out of memory\n");
  EXPECT_EQ(tc::WaveToRawMessage(-8, "a.wav", "t.raw", WavCaller::kRawpak), "\nError: unable to open file t.raw for output.\n");
  EXPECT_EQ(tc::WaveToRawMessage(0, "a.wav", "t.raw", WavCaller::kRawpak), "\nError: no data:\na.wav\n");
  EXPECT_EQ(tc::WaveToRawMessage(-9, "a.wav", "t.raw", WavCaller::kRawpak), "\nError: format error or null input file\n");
}

// Writes a WAV file in the order the header functions need: header, samples, then the sizes. The
// mode has to allow reading as well, because UpdateWaveHeader reads the header back. EXPECT with a
// plain return is used because ASSERT works only in functions that return void.
std::string WriteWav(const th::TempDir& dir, const std::string& name, uint32_t rate, const std::vector<int16_t>& s) {
  FILE* f = std::fopen((dir / name).c_str(), "w+b");
  EXPECT_TRUE(f);
  if (!f) return {};
  tc::WriteWaveHeader(f, rate);
  EXPECT_TRUE(tc::WriteSamples(f, s.data(), s.size()));
  tc::UpdateWaveHeader(f, static_cast<uint32_t>(s.size()));
  // The stream must be left at its end, after 46 header bytes and two bytes a sample, so that
  // further writing would append.
  EXPECT_EQ(std::ftell(f), static_cast<long>(46 + 2 * s.size()));
  std::fclose(f);
  return dir.Read(name);
}

TEST(WaveHeader, SoxReadsWhatWeWrite) {
  std::string soxi = th::RequireTool("soxi", "sox");
  if (soxi.empty()) return;
  for (uint32_t rate : {8000u, 16000u}) {
    th::TempDir dir;
    auto s = th::Sine(500, rate, 1234, 9000);
    std::string bytes = WriteWav(dir, "w.wav", rate, s);
    // soxi prints one of its fields per call; ask for each.
    auto field = [&](const char* flag) { return th::Run(soxi, {flag, "w.wav"}, dir.path()).out; };
    EXPECT_EQ(field("-r"), std::to_string(rate) + "\n");
    EXPECT_EQ(field("-c"), "1\n");
    EXPECT_EQ(field("-s"), "1234\n");
    EXPECT_EQ(field("-b"), "16\n");
    auto back = th::ReadWav16(bytes);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.samples, s);
  }
}

TEST(WaveHeader, BytesBeforeAndAfterCompletion) {
  th::TempDir dir;
  FILE* f = std::fopen((dir / "w.wav").c_str(), "w+b");
  ASSERT_TRUE(f);
  tc::WriteWaveHeader(f, 16000);
  // Brings the buffered header to disk, since the file is read back by name while still open.
  std::fflush(f);
  std::string open = dir.Read("w.wav");
  tc::UpdateWaveHeader(f, 0);
  std::fclose(f);
  std::string done = dir.Read("w.wav");
  // The length is given because the text contains zero bytes. The sizes at offsets 4, 16 and 42
  // are still zero; the rate 16000 is 0x3e80 and the byte rate 32000 is 0x7d00, low byte first.
  const std::string want_open("RIFF\0\0\0\0WAVEfmt \0\0\0\0\1\0\1\0\x80\x3e\0\0\0\x7d\0\0\2\0\x10\0\0\0data\0\0\0\0", 46);
  EXPECT_EQ(open, want_open);
  std::string want_done = want_open;
  // The RIFF size leaves out its own field and the tag before it: 46 - 8 = 38.
  want_done[4] = 38;
  want_done[16] = 18;
  EXPECT_EQ(done, want_done);  // n = 0: RIFF size 38, data size 0
}

TEST(Results, ExampleAndZeroLengthRun) {
  th::TempDir dir;
  // 100 * 256 / 8000 is 3.2 seconds, and 1600 * 8 / 3.2 is 4000 bits per second. The run of length
  // zero must print a rate of 0 instead of dividing by its duration.
  ASSERT_TRUE(tc::WriteResults(100, 256, 1600, 8000, (dir / "r.txt").string()));
  EXPECT_EQ(dir.Read("r.txt"), "1600 bytes written\n3.200 seconds\n4000 bits per second\n");
  ASSERT_TRUE(tc::WriteResults(0, 256, 0, 8000, (dir / "z.txt").string()));
  EXPECT_EQ(dir.Read("z.txt"), "0 bytes written\n0.000 seconds\n0 bits per second\n");
  EXPECT_FALSE(tc::WriteResults(1, 256, 10, 8000, (dir / "no/such/r.txt").string()));
}

}  // namespace
