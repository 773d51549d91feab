// The sound list's rows, the wave format check and adding wave sounds.
#include "core/soundlist.h"

#include <gtest/gtest.h>

#include "core/details.h"
#include "core/methods.h"
#include "soundlist_rig.h"

namespace builder {
namespace {

using testing::Rig;
using Texts = std::vector<std::string>;

// Runs each file through CheckWaveFormat and compares the result, both output numbers and the
// message box. A file of the wrong format still reports its rate, one that can't be read or is
// refused by name reports 0, and samples are 0 on every refusal here. An odd byte count is halved
// with rounding to even: 10001 bytes give 5000 samples, 10003 give 5002.
TEST(SoundListWaves, FormatCheckAndItsMessages) {
  Rig r;
  // Runs while the table below is being built, so the files exist before the loop starts; each
  // needs its own name.
  auto wav = [&](const std::string& name, th::WavShape shape, size_t dataBytes) {
    r.dir.Write(name, th::MakeWav(shape, std::string(dataBytes, '\1')));
    return r.Path(name);
  };
  th::WavShape plain, stereo, low, eight, odd, shortFmt, streamed;
  stereo.channels = 2;
  low.rate = 7999;
  eight.bits = 8;
  // An odd-length LIST chunk ahead of a format chunk of 18 bytes: the reader must step over the
  // one and accept the other.
  odd.list_before_fmt = odd.odd_list = true;
  odd.fmt_size = 18;
  shortFmt.fmt_size = 14;
  // A size no real file reaches, as a streaming writer leaves it; the 300 bytes present give the
  // 150 samples expected.
  streamed.data_size = 0xFFFFFFFFu;
  r.dir.Write("text.wav", "just some text\n");
  r.dir.Write("-x.wav", th::MakeWav(plain, "ab"));
  struct {
    std::string path;
    bool ok;
    int32_t rate, samples;
    std::string title, lineOf;  ///< the box's title and a line its text holds
  } cases[] = {
      {wav("a.wav", plain, 10001), true, 8000, 5000, "", ""},
      {wav("b.wav", plain, 10003), true, 8000, 5002, "", ""},
      {wav("odd.wav", odd, 200), true, 8000, 100, "", ""},
      {wav("stream.wav", streamed, 300), true, 8000, 150, "", ""},
      {wav("stereo.wav", stereo, 40), false, 8000, 0, "Wrong Wav file format", "   Channels: 2\n"},
      {wav("low.wav", low, 40), false, 7999, 0, "Wrong Wav file format", "   Sample rate: 7999\n"},
      {wav("eight.wav", eight, 40), false, 8000, 0, "Wrong Wav file format", "   Bit per sample: 8\n"},
      {wav("short.wav", shortFmt, 40), false, 0, 0, "File error", ""},
      {r.Path("text.wav"), false, 0, 0, "File error", ""},
      {r.Path("-x.wav"), false, 0, 0, "Wrong file name", "starts with '-'"},
      {r.Path("missing.wav"), false, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    r.ui.messages.clear();
    bool exists;
    // Starting at -1 shows that the call sets both outputs itself, also when it refuses the file.
    int32_t rate = -1, samples = -1;
    EXPECT_EQ(r.soundList.CheckWaveFormat(c.path, &exists, &rate, &samples), c.ok) << c.path;
    EXPECT_EQ(rate, c.rate) << c.path;
    EXPECT_EQ(samples, c.samples) << c.path;
    // An empty title in the table means that no box may appear, as for good files and the missing
    // one.
    if (c.title.empty()) {
      EXPECT_TRUE(r.ui.messages.empty()) << c.path;
      continue;
    }
    ASSERT_EQ(r.ui.messages.size(), 1u) << c.path;
    EXPECT_EQ(r.ui.messages[0].title, c.title);
    EXPECT_EQ(r.ui.messages[0].icon, MsgIcon::Stop);
    // An empty lineOf is found in any text, so the "File error" rows are checked by title and icon
    // alone.
    EXPECT_NE(r.ui.messages[0].text.find(c.lineOf), std::string::npos) << r.ui.messages[0].text;
  }
  r.ui.messages.clear();
  bool exists;
  int32_t rate, samples;
  r.soundList.CheckWaveFormat(r.Path("low.wav"), &exists, &rate, &samples);
  EXPECT_EQ(r.ui.messages[0].text,
            "The file 'low.wav' does not have the right format:\n   Channels: 1\n   Sample rate: 7999\n"
            "   Bit per sample: 16\n\nWav files for QZ must have this format:\n   Sample rate: >= 8000\n"
            "   Channels: 1\n   Bit per sample: 16\n");
}

// Takes two files through AddWaveFiles with the fake dialogs answering from queues. One settings
// answer and one label answer serve both files, since each is given "for all".
TEST(SoundListAdd, TwoFilesWithOneDialogOfEachKind) {
  Rig r;
  r.processing.ListBoxSetup();
  SetDefaultCompression(r.b);
  // The space and the dash are not kept in a label: the proposal becomes my_voice_1.
  std::string a = r.Wave("my voice-1.wav", std::vector<int16_t>(800, 1));
  std::string b = r.Wave("hello.wav", std::vector<int16_t>(1600, 2), 16000);
  r.Add("hello");  // an older sound of that label
  r.soundList.FillSoundList();
  r.ui.fileAnswers.push_back({a, b});
  // Settings: QZ-4 at 9.3K with medium dynamic range, for all; labels: auto for all.
  r.Answer("TrueForAll", {{"method", "11"}, {"dynRange", "1"}, {"normalize", "0"}});
  r.Answer("OKForAll", {{"text", "my_voice_1"}});
  AddWaveFiles(r.b, false);

  ASSERT_EQ(r.st.Sounds.Count(), 3);
  // Two dialogs instead of four: the second file takes over the settings and gets its label from
  // its base name, "hello".
  ASSERT_EQ(r.ui.dialogs.size(), 2u);
  EXPECT_EQ(r.ui.dialogs[0].form, "frmCompressionInfo");
  EXPECT_EQ(r.ui.dialogs[0].caption, "Compression Info - my voice-1.wav");
  EXPECT_EQ(r.ui.dialogs[0].values.at("method"), "6");  // the defaults: "QZ-6  8K"
  EXPECT_EQ(r.ui.dialogs[0].values.at("okForAll"), "1");
  EXPECT_EQ(r.ui.dialogs[1].form, "frmAskLabel");
  EXPECT_EQ(r.ui.dialogs[1].prompt, "Enter label for audio file my voice-1.wav");
  EXPECT_EQ(r.ui.dialogs[1].values.at("text"), "my_voice_1");
  EXPECT_EQ(r.ui.fileDialogs[0].title, "Load .wav file (single or multiple files)");
  const SoundEntry& s2 = r.st.Sounds[2];
  const SoundEntry& s3 = r.st.Sounds[3];
  EXPECT_EQ(s2.LabelName, "my_voice_1");
  EXPECT_EQ(s2.CmpType, "QZ-4");
  EXPECT_EQ(s2.CmpRate, 9300);
  EXPECT_EQ(s2.DynRangeCmp, 1);
  EXPECT_FALSE(s2.Normalize);
  // Not part of the answer above, so the default has to come through the dialog unchanged.
  EXPECT_TRUE(s2.SilThresholding);
  EXPECT_EQ(s2.Volume, 100);
  // For a wave the source size is in samples: 800, though the data takes 1600 bytes.
  EXPECT_EQ(s2.SrcSize, 800);
  EXPECT_EQ(s2.Handle, 2);
  EXPECT_TRUE(s2.Checked);
  EXPECT_EQ(s3.CmpType, "QZ-4");
  EXPECT_EQ(s3.SrcSampleRate, 16000);
  // A label used twice gets sub-labels, the older sound being 1. The newer one comes in unchecked,
  // as two checked sounds may not share a label.
  EXPECT_EQ(r.Labels(), (Texts{"hello (1)", "my_voice_1", "hello (2)"}));
  EXPECT_FALSE(s3.Checked);
  EXPECT_EQ(r.st.LastWavPath, r.dir.path().string());
  EXPECT_TRUE(r.st.Project.ProjectModified);
  // Only the new rows are selected.
  EXPECT_FALSE(r.ui.fileList.Selected(1));
  EXPECT_TRUE(r.ui.fileList.Selected(2) && r.ui.fileList.Selected(3));
}

// Several runs on one project, each building on the state the last one left, so their order
// matters.
TEST(SoundListAdd, RefusalsCancelsAndVoiceOver) {
  Rig r;
  r.processing.ListBoxSetup();
  SetDefaultCompression(r.b);
  std::string good = r.Wave("good.wav", std::vector<int16_t>(80, 1));
  th::WavShape stereo;
  stereo.channels = 2;
  r.dir.Write("st.wav", th::MakeWav(stereo, std::string(40, '\0')));
  std::string after = r.Wave("after.wav", std::vector<int16_t>(80, 1));
  // good, then a refused file: the run stops there.
  r.ui.fileAnswers.push_back({good, r.Path("st.wav"), after});
  r.Answer("True");
  r.Answer("OK", {{"text", "good"}});
  AddWaveFiles(r.b, false);
  // after.wav is a good file, but it comes behind the refused one and is not reached. What was
  // added before the refusal stays.
  EXPECT_EQ(r.Labels(), Texts{"good"});
  EXPECT_EQ(r.ui.messages.back().title, "Wrong Wav file format");

  // Cancel in the settings dialog: nothing added, the handle stays used.
  int32_t next = r.st.NextHandle;
  r.ui.fileAnswers.push_back({after});
  r.Answer("False");
  AddWaveFiles(r.b, false);
  EXPECT_EQ(r.st.Sounds.Count(), 1);
  // The handle is taken before the dialog opens, so a cancel leaves a gap in the numbers. Handles
  // can't be assumed to be consecutive.
  EXPECT_EQ(r.st.NextHandle, next + 1);
  // With a single file there is nothing to carry over, so the "for all" choice is not offered.
  EXPECT_EQ(r.ui.dialogs.back().values.at("okForAll"), "0");

  // A voice-over sound: 4-bit, loop entire; "Set Label Later" leaves it blank.
  r.ui.fileAnswers.push_back({after});
  r.Answer("True", {{"bits", "4"}, {"loop", "LE"}});
  // Cancel in the label dialog doesn't drop the sound, unlike "False" in the settings dialog.
  r.Answer("Cancel");
  AddWaveFiles(r.b, true);
  ASSERT_EQ(r.st.Sounds.Count(), 2);
  const SoundEntry& vo = r.st.Sounds[2];
  EXPECT_EQ(vo.Type, kVoiceOverSound);
  EXPECT_EQ(vo.CmpType, "4-BIT LE");
  // Voice-over sounds carry no rate of their own; the bits and loop answers are joined into the
  // type text instead.
  EXPECT_EQ(vo.CmpRate, 0);
  EXPECT_EQ(vo.LabelName, "");
  EXPECT_FALSE(vo.PostFilterEnable);
  EXPECT_EQ(r.ui.dialogs[r.ui.dialogs.size() - 2].caption, "Voice-Over Encoding - after.wav");
  // The label dialog came last, so the settings dialog is one before it. It opens at 8 bits, which
  // shows that the 4 above came from the answer.
  EXPECT_EQ(r.ui.dialogs[r.ui.dialogs.size() - 2].values.at("bits"), "8");
  EXPECT_NE(r.ui.dialogs.back().values.at("explanation").find("\"VOM_\""), std::string::npos);

  // A cancelled file dialog changes nothing; no project: the message only.
  r.st.Project.ProjectModified = false;
  // No file answer is queued, which the fake treats as a cancelled dialog.
  AddWaveFiles(r.b, false);
  EXPECT_FALSE(r.st.Project.ProjectModified);
  r.st.Project.ProjectFile.clear();
  r.ui.messages.clear();
  AddWaveFiles(r.b, false);
  EXPECT_EQ(r.ui.MessageTexts(), Texts{"You Must Open or Create a New Project First"});
}

// The empty last row counts as well: 19 sounds make 20 rows, which still fit, and the twentieth
// sound makes 21, so the column gives up 220 for the scroll bar.
TEST(SoundListRows, FifthColumnNarrowsForTheScrollBar) {
  Rig r;
  for (int i = 0; i < 19; ++i) r.Add("s" + std::to_string(i));
  r.soundList.FillSoundList();
  EXPECT_EQ(r.ui.fileList.widths[5], 1520);
  EXPECT_EQ(r.ui.fileList.RowCount(), 20);
  r.Add("one_more");
  r.soundList.FillSoundList();
  EXPECT_EQ(r.ui.fileList.widths[5], 1300);
}

TEST(CompressionCatalogue, TablesAndConversions) {
  ASSERT_EQ(MethodCatalogue(0).size(), 20u);
  ASSERT_EQ(MethodCatalogue(1).size(), 18u);
  EXPECT_STREQ(MethodCatalogue(0)[0].text, "QZL  8K");
  EXPECT_STREQ(MethodCatalogue(1)[0].text, "QZM  8K");
  EXPECT_STREQ(MethodCatalogue(1)[17].text, "QZP-8  16K");
  // 19 characters cover two entries of 9 and the line break between them, so the space before the
  // break is checked too.
  EXPECT_EQ(BitRateText(0).substr(0, 19), "2400 bps \n4000 bps ");
  // The last entry ends without a space or a line break.
  EXPECT_EQ(BitRateText(1).substr(BitRateText(1).size() - 9), "28000 bps");
  for (int t : {0, 1}) {
    // Each condition reads as "if this kind, then this catalogue": QZL rows may stand in catalogue
    // 0 alone, QZP rows in catalogue 1 alone.
    for (const MethodRow& m : MethodCatalogue(t)) {
      EXPECT_TRUE(m.kind != kMethodQZL || t == 0);
      EXPECT_TRUE(m.kind != kMethodQZP || t == 1);
    }
  }
  struct {
    const char* text;
    const char* name;
    int rate;
  } cases[] = {{"4-BIT ADCPM 16K", "4-BIT", 16000}, {"8-BIT PCM  9.3K", "8-BIT", 9300},
               {"QZ-4  9.3K", "QZ-4", 9300},       {"QZL  8K", "QZL", 8000},
               {"QZP-6  16K", "QZP-6", 16000},     {"X", "X", 8000}};
  // The name is the text up to the first space, and the rate is the number before K times 1000, so
  // 9.3K gives 9300. Text without a rate, such as "X", gives 8000.
  for (const auto& c : cases) {
    EXPECT_EQ(CompressionMethodName(c.text), c.name);
    EXPECT_EQ(CompressionMethodRate(c.text), c.rate);
  }
  VoiceOverForm vo;
  EXPECT_EQ(VoiceOverCmpType(vo), "8-BIT NL");
  for (auto [stored, back] : std::vector<std::pair<const char*, const char*>>{
           {"4-BIT LA", "4-BIT LA"}, {"8-BIT LO", "8-BIT LO"}, {"4-BIT XX", "4-BIT NL"}, {"", "8-BIT NL"}}) {
    // The same form is used for each row, so a preset has to overwrite both parts. "4-BIT XX"
    // follows "8-BIT LO" and must end at NL, not keep LO; the empty text must bring back 8 bits
    // after a 4-bit row.
    PresetVoiceOverForm(vo, stored);
    EXPECT_EQ(VoiceOverCmpType(vo), back) << stored;
  }
}

}  // namespace
}  // namespace builder

namespace builder::testing {
namespace {

// A MIDI header (format, tracks, division) and one empty track.
std::string MidiBytes(int format, int tracks, int division) {
  // MIDI numbers go highest byte first. The header takes 14 bytes and the track 12, 26 in all,
  // which is the size checked below. One track chunk is written whatever the header claims, so a
  // count of 0 tests the header field. Strings with zero bytes are given their length, or they
  // would be cut at the first one.
  std::string h = "MThd";
  h += std::string("\0\0\0\x06", 4);
  for (int v : {format, tracks, division}) {
    h += static_cast<char>((v >> 8) & 0xFF);
    h += static_cast<char>(v & 0xFF);
  }
  return h + std::string("MTrk\0\0\0\x04\x00\xFF\x2F\x00", 12);
}

// Adds one file, then two with automatic labels, then runs a table of refusals. The project is
// shared throughout, so the indexes in each part count on the sounds added before it.
TEST(SoundListAddMidi, FilesLabelsAndRefusals) {
  Rig r;
  r.dir.Write("one.mid", MidiBytes(0, 1, 480));
  // Real MIDI files from csvmidi take the same path.
  const std::string csv = r.Path("two.csv");
  th::WriteFile(csv, "0, 0, Header, 1, 2, 96\n1, 0, Start_track\n1, 0, End_track\n2, 0, Start_track\n"
                     "2, 0, Note_on_c, 0, 60, 90\n2, 96, Note_off_c, 0, 60, 0\n2, 96, End_track\n0, 0, End_of_file\n");
  ASSERT_EQ(th::Run("csvmidi", {csv, r.Path("two.mid")}, r.dir.path()).status, 0);
  // One file into an empty project: added, nothing selected.
  r.ui.fileAnswers.push_back({r.Path("one.mid")});
  r.Answer("OK", {{"text", "song"}});
  AddMidiFiles(r.b);
  ASSERT_EQ(r.st.Sounds.Count(), 1);
  const SoundEntry& s = r.st.Sounds[1];
  EXPECT_EQ(s.Type, kMidiSound);
  EXPECT_EQ(s.LabelName, "song");
  // For MIDI the source size is the file's length in bytes.
  EXPECT_EQ(s.SrcSize, 26);
  EXPECT_EQ(s.Volume, 100);
  EXPECT_EQ(s.Version, 0);
  EXPECT_TRUE(s.Checked);
  EXPECT_EQ(r.st.LastWavPath, r.dir.path().string());
  EXPECT_FALSE(r.ui.fileList.Selected(1));
  const DialogRequest& d = r.ui.dialogs.back();
  EXPECT_EQ(d.prompt, "Enter label for midi file one.mid");
  EXPECT_EQ(d.values.at("okForAll"), "0");
  EXPECT_EQ(d.values.at("text"), "one");
  EXPECT_NE(d.values.at("explanation").find("Sonaplex 4"), std::string::npos);
  EXPECT_NE(d.values.at("explanation").find("\"MID_\" will be added"), std::string::npos);
  EXPECT_EQ(r.ui.fileDialogs.back().title, "Load Midi File (single or multiple files)");
  EXPECT_EQ(r.ui.fileDialogs.back().filter, "Midi files (*.mid)|*.mid");

  // Three files, "Auto Label All" on the first: the second gets its base
  // name's label without a dialog, the "song" label taken again unchecks it.
  r.dir.Write("song.mid", MidiBytes(1, 2, 96));
  r.ui.fileAnswers.push_back({r.Path("two.mid"), r.Path("song.mid")});
  r.Answer("OKForAll", {{"text", "two"}});
  const size_t dialogs = r.ui.dialogs.size();
  AddMidiFiles(r.b);
  // One more dialog for two files: "for all" on the first spares the second its own.
  EXPECT_EQ(r.ui.dialogs.size(), dialogs + 1);
  EXPECT_EQ(r.ui.dialogs.back().values.at("okForAll"), "1");
  ASSERT_EQ(r.st.Sounds.Count(), 3);
  EXPECT_EQ(r.st.Sounds[2].LabelName, "two");
  EXPECT_EQ(r.st.Sounds[3].LabelName, "song");
  EXPECT_FALSE(r.st.Sounds[3].Checked);
  // The second "song" keeps its label, and the differing sub-labels tell the two apart.
  EXPECT_NE(r.st.Sounds[1].SubLabel, r.st.Sounds[3].SubLabel);
  EXPECT_TRUE(r.ui.fileList.Selected(2) && r.ui.fileList.Selected(3) && !r.ui.fileList.Selected(1));

  // Refusals: each stops the command at its file; an empty file says nothing.
  struct Case {
    std::string name, bytes, title, text;
  };
  // Division 0xE728 has its top bit set, which marks SMPTE time in a MIDI header. A header cut off
  // after "MThd" is reported as having no tracks, just like a count of 0.
  const std::vector<Case> cases = {
      {"-x.mid", MidiBytes(0, 1, 96), "Bad file name", "The file name you selected starts with '-', this is not allowed.\nPlease rename the file removing the initial dash."},
      {"fmt2.mid", MidiBytes(2, 1, 96), "Unsupported MIDI file format", "Error: we only type 0 or 1 MIDI files. This file is type 2."},
      {"smpte.mid", MidiBytes(1, 1, 0xE728), "Unsupported MIDI file format", "Error: we don't support SMPTE format in MIDI files"},
      {"none.mid", MidiBytes(1, 0, 96), "File error", "Error: the MIDI file has no tracks."},
      {"short.mid", "MThd", "File error", "Error: the MIDI file has no tracks."},
      {"empty.mid", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.dir.Write(c.name, c.bytes);
    r.dir.Write("after.mid", MidiBytes(0, 1, 96));
    r.ui.messages.clear();
    r.st.Project.ProjectModified = false;
    // The bad file stands between two good ones: the first must be added, and the last would raise
    // the count if the run went on.
    r.ui.fileAnswers.push_back({r.Path("one.mid"), r.Path(c.name), r.Path("after.mid")});
    r.Answer("OK", {{"text", "first"}});
    const int before = r.st.Sounds.Count();
    AddMidiFiles(r.b);
    EXPECT_EQ(r.st.Sounds.Count(), before + 1);
    // New sounds go to the end, so the index follows the count taken before the call.
    EXPECT_EQ(r.st.Sounds[before + 1].LabelName, "first");
    // Cleared before the call, so this shows that a run stopped halfway still marks the project as
    // changed.
    EXPECT_TRUE(r.st.Project.ProjectModified);
    if (c.title.empty()) {
      EXPECT_TRUE(r.ui.messages.empty());
      continue;
    }
    ASSERT_EQ(r.ui.messages.size(), 1u);
    EXPECT_EQ(r.ui.messages[0].title, c.title);
    EXPECT_EQ(r.ui.messages[0].text, c.text);
    EXPECT_EQ(r.ui.messages[0].icon, MsgIcon::Stop);
  }
}

}  // namespace
}  // namespace builder::testing
