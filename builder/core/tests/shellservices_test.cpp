/*
 * Drives the shell's sound list, wave reader and processing code against fake windows.
 * ShellFixture ties the list and the processing object to one fake builder; a test changes its
 * state, calls a method and reads the outcome from the fake list, the messages or the state. Wave
 * files come either from sox or from the byte helpers, which nest: Le16 and Le32 make numbers,
 * Chunk wraps a body, Fmt builds the format chunk and Riff wraps the whole. That lets a test
 * damage one part of a file and leave the rest valid.
 */
#include "core/shellservices.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/compression.h"
#include "fakes/fakes.h"
#include "harness.h"

namespace builder {
namespace {

namespace fs = std::filesystem;

// The fake builder comes first because st refers into it. Both b pointers are set before a test
// body runs, as the list and the processing object reach the state and windows through them.
struct ShellFixture {
  fakes::FakeBuilder fb;
  ShellSoundList list;
  ShellProcessing processing;
  BuilderState& st = fb.b.st;
  ShellFixture() {
    list.b = &fb.b;
    processing.b = &fb.b;
    // Picks the size view for the fifth column, which RowsShowEachKindOfSound relies on when it
    // expects "1234 bytes".
    fb.ui.bar.SetToolChecked("miView", "ViewSize", true);
  }
};

// Lowest byte first, as RIFF files store numbers: 0x01020304 becomes 04 03 02 01. The braces list
// single characters, so zero bytes stay in the string.
std::string Le32(uint32_t v) {
  return {char(v & 255), char(v >> 8 & 255), char(v >> 16 & 255), char(v >> 24)};
}
std::string Le16(uint16_t v) { return {char(v & 255), char(v >> 8)}; }
// The size field counts the body without the pad byte: "abc" gives size 3 and 12 bytes in all, or
// 11 with pad off.
std::string Chunk(const std::string& name, const std::string& body, bool pad = true) {
  std::string c = name + Le32(static_cast<uint32_t>(body.size())) + body;
  if (pad && body.size() % 2) c += '\0';
  return c;
}
// The body is 16 bytes plus extra. Byte rate and block size stay those of 16-bit mono whatever
// channels and bits say, so a test varies just the fields it passes.
std::string Fmt(int channels, uint32_t rate, int bits, size_t extra = 0) {
  return Chunk("fmt ", Le16(1) + Le16(channels) + Le32(rate) + Le32(rate * 2) + Le16(2) + Le16(bits) +
                           std::string(extra, '\0'));
}
// The RIFF size covers "WAVE" and the chunks but not the 8 bytes in front: 52 bytes of chunks give
// 56.
std::string Riff(const std::string& chunks) { return "RIFF" + Le32(4 + chunks.size()) + "WAVE" + chunks; }

TEST(ShellSoundList, RowsShowEachKindOfSound) {
  ShellFixture f;
  SoundEntry speech;
  speech.LabelName = "hello";
  speech.SubLabel = 2;
  speech.SrcName = "/w/a.wav";
  speech.CmpType = "QZW-4";
  speech.CmpRate = 16000;
  speech.Volume = 100;
  speech.Checked = true;
  speech.CmpCurrent = true;
  // Size, rate and length get unlike values, so the fifth column shows which view filled it.
  speech.CmpSize = 1234;
  speech.CmpBPS = 9333.333f;
  speech.CmpSeconds = 1.5f;
  speech.SyncName = "/w/p_cmp/a.sync";
  SoundEntry midi;
  midi.Type = kMidiSound;
  midi.LabelName = "song";
  midi.SrcName = "/w/song.mid";
  SoundEntry vo;
  vo.Type = kVoiceOverSound;
  vo.LabelName = "vo";
  vo.SrcName = "/w/vo.wav";
  vo.CmpType = "8-BIT LO";
  // A rate of 0 is shown as 8K.
  vo.CmpRate = 0;
  SoundEntry sentence;
  sentence.Type = kSentenceSound;
  sentence.LabelName = "greet";
  // Marked as compressed, yet its last column stays blank: a sentence shows neither a size nor the
  // dashes of a sound not yet compressed.
  sentence.CmpCurrent = true;
  for (const SoundEntry& s : {speech, midi, vo, sentence}) f.st.Sounds.Append(s);
  f.list.FillSoundList();

  // A reference, so the refreshes below show through it. Rows count from 0 here, while the list's
  // own methods count from 1.
  auto& rows = f.fb.ui.fileList.rows;
  ASSERT_EQ(rows.size(), 5u) << "one empty row after the sounds";
  EXPECT_EQ(rows[0].texts, (std::vector<std::string>{"hello (2)", "a.wav", "QZW-4  16K", "100", "1234 bytes"}));
  EXPECT_EQ(rows[0].colour, 0u);
  EXPECT_EQ(rows[0].icon, 1);
  EXPECT_TRUE(rows[0].checked);
  EXPECT_EQ(rows[1].texts, (std::vector<std::string>{"song", "song.mid", "", "", "---------"}));
  EXPECT_EQ(rows[1].colour, 0x800080u);
  EXPECT_EQ(rows[2].texts, (std::vector<std::string>{"vo", "vo.wav", "8-BIT LO  8K", "", "---------"}));
  EXPECT_EQ(rows[2].colour, 0xC00000u);
  EXPECT_EQ(rows[3].texts, (std::vector<std::string>{"greet", "<sentence>", "", "", ""}));
  EXPECT_EQ(rows[3].colour, 0x0000C0u);
  EXPECT_EQ(rows[4].texts, std::vector<std::string>{});

  // A changed view shows up after a refresh. With neither size nor rate checked, the column falls
  // to seconds.
  f.fb.ui.bar.SetToolChecked("miView", "ViewSize", false);
  f.fb.ui.bar.SetToolChecked("miView", "ViewRate", true);
  f.list.RefreshAllRows();
  EXPECT_EQ(rows[0].texts[4], "9333.333 bps");
  f.fb.ui.bar.SetToolChecked("miView", "ViewRate", false);
  f.list.RefreshSoundRow(1);
  EXPECT_EQ(rows[0].texts[4], "1.5 sec");
  f.list.RefreshSoundRow(9);  // past the sounds: nothing

  rows[0].selected = true;
  EXPECT_EQ(f.list.CountSelectedItems(f.fb.ui.fileList), 1);
  f.list.SelectAllItems(f.fb.ui.fileList, true);
  EXPECT_EQ(f.list.CountSelectedItems(f.fb.ui.fileList), 4) << "the empty row never counts";
  f.list.SelectAllItems(f.fb.ui.fileList, false);
  // The empty row is left out of the count but can still be the selected index, here 5.
  rows[4].selected = true;
  EXPECT_EQ(f.list.GetSelectedIndex(f.fb.ui.fileList), 5);
}

// The plain 4-BIT and 8-BIT names gain ADPCM or PCM, while "4-BIT LE" is left alone. Rates are
// shown in thousands, with a decimal where needed: 9300 gives 9.3K.
TEST(CompressionTypeText, ShowsNamesAndRates) {
  EXPECT_EQ(CompressionTypeText("4-BIT", 16000), "4-BIT ADPCM  16K");
  EXPECT_EQ(CompressionTypeText("8-BIT", 9300), "8-BIT PCM  9.3K");
  EXPECT_EQ(CompressionTypeText("QZH-4", 9300), "QZ-4  9.3K");
  EXPECT_EQ(CompressionTypeText("QZM", 8000), "QZM  8K");
  EXPECT_EQ(CompressionTypeText("4-BIT LE", 0), "4-BIT LE  8K");
}

TEST(ReadWaveFormat, AgreesWithSox) {
  th::TempDir dir;
  std::string sox = th::RequireTool("sox", "sox");
  ASSERT_FALSE(sox.empty());
  for (const char* rate : {"8000", "11025", "16000"}) {
    std::string path = (dir / (std::string(rate) + ".wav")).string();
    ASSERT_EQ(th::Run(sox, {"-n", "-r", rate, "-c", "1", "-b", "16", path, "synth", "0.25", "sine", "440"}, dir.path())
                  .status,
              0);
    // soxi supplies the expected count because a quarter second is not a whole number of samples
    // at each rate: 11025 * 0.25 = 2756.25.
    std::string soxi = th::Run(th::RequireTool("soxi", "sox"), {"-s", path}, dir.path()).out;
    WaveFormat f;
    ASSERT_TRUE(ReadWaveFormat(path, &f)) << rate;
    EXPECT_EQ(f.rate, std::stoi(rate));
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.bits, 16);
    EXPECT_EQ(f.samples, std::stoi(soxi));
  }
}

TEST(ReadWaveFormat, ChunkPaddingAndShortFiles) {
  th::TempDir dir;
  // 20 bytes of 16-bit mono make the 10 samples expected below.
  std::string data = Chunk("data", std::string(20, '\1'));
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    int32_t samples;
  } cases[] = {
      {"plain", Riff(Fmt(1, 8000, 16) + data), true, 10},
      {"odd chunk padded", Riff(Chunk("LIST", "abc") + Fmt(1, 8000, 16) + data), true, 10},
      {"odd chunk unpadded", Riff(Chunk("LIST", "abc", false) + Fmt(1, 8000, 16) + data), true, 10},
      {"long fmt", Riff(Fmt(1, 8000, 16, 2) + data), true, 10},
      {"fmt too short", Riff(Chunk("fmt ", std::string(14, '\1')) + data), false, 0},
      {"no data", Riff(Fmt(1, 8000, 16)), false, 0},
      {"data cut short", Riff(Fmt(1, 8000, 16)) + "data" + Le32(0xFFFFFFFF) + std::string(7, '\0'), true, 3},
      {"not RIFF", "RIFX" + Riff(Fmt(1, 8000, 16) + data).substr(4), false, 0},
      {"empty", "", false, 0},
  };
  // An odd chunk is skipped with or without its pad byte. A data size larger than the file is cut
  // to what is there: 7 bytes give 3 whole samples. The count must be 0 on failure, even where a
  // data chunk is present.
  for (const Case& c : cases) {
    dir.Write("w.wav", c.bytes);
    WaveFormat f;
    EXPECT_EQ(ReadWaveFormat((dir / "w.wav").string(), &f), c.ok) << c.name;
    EXPECT_EQ(f.samples, c.samples) << c.name;
  }
}

TEST(ShellSoundList, CheckWaveFormatSaysWhatIsWrong) {
  ShellFixture f;
  th::TempDir dir;
  auto check = [&](const std::string& name, const std::string& bytes, int32_t* rate) {
    // Empty bytes mean that no file is written, which makes the missing-file case.
    if (!bytes.empty()) dir.Write(name, bytes);
    bool exists = false;
    int32_t samples = -1;
    f.fb.ui.messages.clear();
    bool ok = f.list.CheckWaveFormat((dir / name).string(), &exists, rate, &samples);
    return ok;
  };
  int32_t rate = -1;
  std::string data = Chunk("data", std::string(8, '\0'));
  EXPECT_TRUE(check("good.wav", Riff(Fmt(1, 8000, 16) + data), &rate));
  EXPECT_EQ(rate, 8000);
  EXPECT_TRUE(f.fb.ui.messages.empty());

  EXPECT_FALSE(check("missing.wav", "", &rate));
  EXPECT_TRUE(f.fb.ui.messages.empty());
  // The 8000 left by the first call has to be overwritten on failure.
  EXPECT_EQ(rate, 0);

  // Two faults at once still make one message, which lists all three properties.
  EXPECT_FALSE(check("stereo.wav", Riff(Fmt(2, 7999, 16) + data), &rate));
  ASSERT_EQ(f.fb.ui.messages.size(), 1u);
  EXPECT_EQ(f.fb.ui.messages[0].title, "Wrong Wav file format");
  EXPECT_EQ(f.fb.ui.messages[0].text,
            "The file 'stereo.wav' does not have the right format:\n   Channels: 2\n   Sample rate: 7999\n"
            "   Bit per sample: 16\n\nWav files for QZ must have this format:\n   Sample rate: >= 8000\n"
            "   Channels: 1\n   Bit per sample: 16\n");

  EXPECT_FALSE(check("text.wav", "just some text", &rate));
  ASSERT_EQ(f.fb.ui.messages.size(), 1u);
  EXPECT_EQ(f.fb.ui.messages[0].title, "File error");

  EXPECT_FALSE(check("-x.wav", Riff(Fmt(1, 8000, 16) + data), &rate));
  ASSERT_EQ(f.fb.ui.messages.size(), 1u);
  EXPECT_EQ(f.fb.ui.messages[0].title, "Wrong file name");
  EXPECT_EQ(f.fb.ui.messages[0].text,
            "The file name you selected starts with '-', this is not allowed.\n"
            "Please rename the file removing the initial dash.");
}

TEST(ShellProcessing, StandardInstrumentsOfTheFirstFamilysLibrary) {
  ShellFixture f;
  th::TempDir lib;
  fs::create_directories(lib / "data/music/instruments/a");
  fs::create_directories(lib / "data/music/instruments/b");
  lib.Write("data/music/instruments/a/piano.zon", "x");
  lib.Write("data/music/instruments/a/notes.txt", "x");
  lib.Write("data/music/instruments/b/flute.ZON", "x");
  f.st.TechLibraryPath = lib.path().string();
  // An entry from before the call must be gone afterwards: the list is rebuilt, not added to.
  f.st.Instruments.Append(InstrumentEntry{"/old.zon", true, false});
  f.processing.SetStandardInstruments();
  ASSERT_EQ(f.st.Instruments.Count(), 2);
  // Each one found goes in at the top, its path relative to the library's
  // instruments folder.
  EXPECT_EQ(f.st.Instruments[1].Path, "b\\flute.ZON");
  EXPECT_EQ(f.st.Instruments[2].Path, "a\\piano.zon");
  EXPECT_TRUE(f.st.Instruments[1].Checked && f.st.Instruments[1].Standard);

  // The second family ends with an empty list even though the library path is still set.
  f.st.Project.Target = kOstrel;
  f.processing.SetStandardInstruments();
  EXPECT_TRUE(f.st.Instruments.Empty());

  f.st.Project.Target = kKelvane;
  f.processing.ListBoxSetup();
  EXPECT_EQ(f.fb.b.compressionForm.methods.size(), 20u);
  f.st.Project.Target = kOstrel;
  // The second setup replaces the methods of the first: 18 remain, not 38.
  f.processing.ListBoxSetup();
  EXPECT_EQ(f.fb.b.compressionForm.methods.size(), 18u);
  EXPECT_EQ(f.fb.b.compressionForm.methods.back().text, "QZP-8  16K");
}

}  // namespace
}  // namespace builder
