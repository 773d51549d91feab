/*
 * Pins down the project file format and what reading and writing do to the open project. A file is
 * a series of bracketed sections in which a key and its value stand on lines of their own, and the
 * tests cover it in layers: the text alone through the formatter and parser, then whole files
 * through WriteProject and ReadProject with their messages and state changes. FillProject supplies
 * one project with awkward values for the tests that need a full one. Two promises run through the
 * tests: a written project reads back the same, and a failed read or write leaves the earlier
 * project or file intact.
 */
#include "core/qxp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fakes/fakes.h"
#include "harness.h"

namespace builder {
namespace {

using fakes::FakeBuilder;

// Version checks compare this title with the one in the file, so the version in test files is
// chosen relative to 5.1.
constexpr const char* kTitle = "Quenlar Sonaplex 5.1.07 - (c) Quenlar Devices";

// A project that uses every kind of sound, sentence, instrument and setting.
void FillProject(BuilderState& st, const std::string& folder) {
  st.VersionTitle = kTitle;
  ProjectState& p = st.Project;
  p.ProjectFile = folder + "/Demo.qxp";
  // Must come before the assignments below, since it sets every project setting back to the
  // target's defaults. Most values that follow differ from those defaults, so a key that is lost
  // in the file shows up as a difference.
  ResetProjectSettings(p, kKelvane);
  p.BinaryOutput = true;
  p.UseQZL = true;
  p.UseQZW = true;
  p.LinkAddressBottom = "8000h";
  p.LinkAddressTop = "0a000h";
  p.DeleteQZBFiles = false;
  p.SizePrefix = true;
  p.PointerTable = true;
  p.DataRSEG = true;
  p.TopDown = true;
  p.IncludeReserve = true;
  p.IncludeTemplates = true;
  p.IncludeMessaging = true;
  p.NumReserve = 4;
  p.NumTemplates = 12;
  p.AlignSize = 256;
  p.IncludeSync = false;
  p.AddressSpace = "CODE";

  SoundEntry speech;
  speech.Handle = 40000;  // past 16 bits
  speech.Version = 3;
  speech.Type = kSpeechSound;
  speech.SrcName = folder + "/Waves/Hello World.wav";
  speech.SrcDateTime = DateTime{2010, 6, 1, 14, 5, 9};
  speech.SrcSampleRate = 16000;
  speech.SrcSize = 12345;
  speech.Checked = true;
  speech.LabelName = "Hello_World";
  speech.SubLabel = 2;
  speech.CmpCurrent = true;
  speech.CmpName = folder + "/Demo_cmp/Hello_World_40000_3.mca";
  speech.SimName = folder + "/Demo_sim/Hello_World_40000_3.wav";
  speech.SyncName = folder + "/Demo_cmp/Hello_World_40000_3.sync";
  // This value and the bit rate below have no exact binary form. They must be written with enough
  // digits for the reader to arrive at the same float again.
  speech.CmpSeconds = 1.5432f;
  speech.CmpSize = 2048;
  speech.CmpBPS = 10617.3f;
  speech.CmpType = "QZW-4";
  speech.CmpRate = 16000;
  speech.Volume = 85;
  speech.DynRangeCmp = 2;
  speech.SilThresholding = true;
  speech.Normalize = false;
  speech.PostFilterEnable = true;
  speech.Preemphasis = 1;
  speech.Deemphasis = 2;
  // The hard cases for a quoted value: quotes inside a line, a quote right before a line break,
  // and an empty line. A reader that took the quote at the end of the second line for the closing
  // one would lose the rest.
  speech.Comment = "Says \"hello\"\nsecond line ends with a quote\"\n\nafter an empty line";
  st.Sounds.Append(speech);

  SoundEntry lowRate = speech;
  lowRate.Handle = 7;
  lowRate.SrcName = "/elsewhere/Caf\xC3\xA9 \xE2\x82\xAC.wav";  // outside the project, not ASCII
  lowRate.SrcDateTime = DateTime{2011, 12, 31, 0, 0, 0};  // midnight
  lowRate.CmpType = "QZH-6";
  // Neither 16000 nor 8000, and it must still read back as QZH, since the method's family is
  // worked out from the rate.
  lowRate.CmpRate = 9300;
  lowRate.Comment = "";
  lowRate.SubLabel = 0;
  lowRate.CmpSeconds = 0;
  // Small enough to need an exponent when written, which the reader must accept.
  lowRate.CmpBPS = 1e-20f;
  st.Sounds.Append(lowRate);

  SoundEntry pcm;
  pcm.Handle = 8;
  pcm.SrcName = folder + "/pcm.wav";
  pcm.CmpType = "8-BIT";
  pcm.CmpRate = 8000;
  // A negative number must survive as well.
  pcm.Volume = -1;
  st.Sounds.Append(pcm);

  SoundEntry sentence;
  sentence.Handle = 9;
  sentence.Type = kSentenceSound;
  sentence.LabelName = "msg_sil20";
  sentence.Comment = "$20 Hello_World # a pause\nPcm";
  st.Sounds.Append(sentence);

  SoundEntry midi;
  midi.Handle = 10;
  midi.Type = kMidiSound;
  midi.SrcName = folder + "/songs/tune.mid";
  midi.LogName = folder + "/Demo_cmp/tune_10_1.log";
  midi.CmpType = "4-BIT";
  st.Sounds.Append(midi);

  SoundEntry voiceOver;
  voiceOver.Handle = 11;
  voiceOver.Type = kVoiceOverSound;
  voiceOver.SrcName = folder + "/vo.wav";
  voiceOver.CmpType = "8-BIT LA";
  // A missing date is a state of its own and must come back missing, not as some default date.
  voiceOver.SrcDateTime.reset();
  st.Sounds.Append(voiceOver);

  SoundEntry qzm = pcm;
  qzm.Handle = 12;
  qzm.CmpType = "QZM";
  st.Sounds.Append(qzm);

  st.Instruments.Append({"/opt/kelvane/data/music/instruments/piano/piano.zon", true, true});
  st.Instruments.Append({folder + "/zones/bell.zon", false, false});
  // Marked standard yet inside the project folder, so its path is stored relative like the one
  // before it.
  st.Instruments.Append({folder + "/zones/std-in-project.zon", true, true});
  st.Description = "--------------------------\n Project: Demo.qxp\n\n \"quoted\" end";
}

TEST(ProjectFile, RoundTripsByteForByte) {
  th::TempDir dir;
  FakeBuilder fb;
  FillProject(fb.b.st, dir.path().string());
  // Taken before the write, so the comparison also shows that writing leaves the state it formats
  // as it was.
  std::string first = FormatProjectFile(fb.b.st);
  ASSERT_TRUE(WriteProject(fb.b));
  ASSERT_EQ(th::ReadFile(dir / "Demo.qxp"), first);

  FakeBuilder other;
  other.b.st.VersionTitle = kTitle;
  ASSERT_TRUE(ReadProject(other.b, (dir / "Demo.qxp").string())) << testing::PrintToString(other.ui.MessageTexts());
  EXPECT_TRUE(other.ui.messages.empty());
  // Comparing the text again covers every stored field at once. It cannot show an error that
  // reading and writing share, which is why single fields are checked below.
  EXPECT_EQ(FormatProjectFile(other.b.st), first);

  // The fields came back, not just the bytes.
  const BuilderState& st = other.b.st;
  ASSERT_EQ(st.Sounds.Count(), 7);
  EXPECT_EQ(st.Sounds[1].SrcName, dir.path().string() + "/Waves/Hello World.wav");
  EXPECT_EQ(st.Sounds[1].CmpType, "QZW-4");
  EXPECT_EQ(st.Sounds[1].Comment, fb.b.st.Sounds[1].Comment);
  EXPECT_EQ(st.Sounds[1].CmpBPS, 10617.3f);
  EXPECT_EQ(st.Sounds[2].CmpType, "QZH-6");
  EXPECT_EQ(st.Sounds[2].SrcName, "/elsewhere/Caf\xC3\xA9 \xE2\x82\xAC.wav");
  EXPECT_EQ(st.Sounds[2].SrcDateTime, (DateTime{2011, 12, 31, 0, 0, 0}));
  EXPECT_FALSE(st.Sounds[6].SrcDateTime.has_value());
  EXPECT_EQ(st.Sounds[7].CmpType, "QZM");
  // One above the highest handle in the file, 40000, though that sound comes first and the later
  // ones have small handles.
  EXPECT_EQ(st.NextHandle, 40001);
  EXPECT_EQ(st.Project.ProjectFile, (dir / "Demo.qxp").string());
  EXPECT_EQ(st.Project.AlignSize, 256);
  EXPECT_EQ(st.Instruments[3].Path, dir.path().string() + "/zones/std-in-project.zon");
  EXPECT_EQ(st.Description, fb.b.st.Description);
  EXPECT_EQ(other.ui.main.projectText, fb.b.st.Description);
  EXPECT_TRUE(other.ui.main.projectEnabled);
  EXPECT_FALSE(st.Project.ProjectModified);
  EXPECT_TRUE(st.Project.BuildNeeded);
  EXPECT_EQ(st.RecentFiles[0], (dir / "Demo.qxp").string());
  EXPECT_EQ(st.LastProjectFolder, dir.path().string());
}

TEST(ProjectFile, WritesTheFormatLineByLine) {
  BuilderState st;
  st.VersionTitle = kTitle;
  st.Project.ProjectFile = "/p/My Proj/x.qxp";
  ResetProjectSettings(st.Project, kOstrel);
  SoundEntry s;
  s.Handle = 1;
  s.SrcName = "/p/My Proj/Waves/a.wav";
  s.SrcDateTime = DateTime{2010, 6, 1, 14, 5, 9};
  s.CmpType = "QZW-3";
  s.CmpRate = 16000;
  s.CmpSeconds = 2.5f;
  s.Comment = "a \"b\"";
  st.Sounds.Append(s);
  st.Instruments.Append({"/p/My Proj/z.zon", true, false});
  // The whole text is spelled out so that a change of key order, line ends or number form is
  // noticed. Truth values are #TRUE# or #FALSE#, quotes inside text are doubled, and paths under
  // the project folder start with ".\". The method QZW-3 is stored as "QZ-3", with the rate of
  // 16000 left to tell the reader which family it was.
  const std::string want =
      "[Copyright]\r\n\"Quenlar Sonaplex 5.1.07 - (c) Quenlar Devices\"\r\n"
      "[Misc]\r\nTarget\r\n1\r\nAddressSpace\r\n\".sdata\"\r\nBinaryOutput\r\n#FALSE#\r\n"
      "UseQZL\r\n#FALSE#\r\nUseQZW\r\n#FALSE#\r\nLinkAddressBottom\r\n\"0\"\r\n"
      "LinkAddressTop\r\n\"1ffffh\"\r\nDeleteQZBFiles\r\n#TRUE#\r\nSizePrefix\r\n#FALSE#\r\n"
      "PointerTable\r\n#FALSE#\r\nDataRSEG\r\n#FALSE#\r\nTopDown\r\n#FALSE#\r\n"
      "IncludeReserve\r\n#FALSE#\r\nIncludeTemplates\r\n#FALSE#\r\nIncludeMessaging\r\n#FALSE#\r\n"
      "NumReserve\r\n1\r\nNumTemplates\r\n31\r\nAlignSize\r\n1\r\nIncludeSync\r\n#TRUE#\r\n[EndMisc]\r\n"
      "[Sound]\r\nHandle\r\n1\r\nVersion\r\n0\r\nSrcName\r\n\".\\Waves\\a.wav\"\r\n"
      "SrcSampleRate\r\n0\r\nSrcSize\r\n0\r\nSrcDateTime\r\n#2010-06-01 14:05:09#\r\nType\r\n0\r\n"
      "Checked\r\n#FALSE#\r\nLabelName\r\n\"\"\r\nSubLabel\r\n0\r\nCmpCurrent\r\n#FALSE#\r\n"
      "CmpName\r\n\"\"\r\nCmpSeconds\r\n2.5\r\nCmpSize\r\n0\r\nCmpBPS\r\n0\r\nCmpType\r\n\"QZ-3\"\r\n"
      "CmpRate\r\n16000\r\nVolume\r\n0\r\nSimName\r\n\"\"\r\nSyncName\r\n\"\"\r\nLogName\r\n\"\"\r\n"
      "DynRangeCmp\r\n0\r\nSilThresholding\r\n#FALSE#\r\nNormalize\r\n#TRUE#\r\n"
      "PostFilterEnable\r\n#FALSE#\r\nPreemphasis\r\n0\r\nDeemphasis\r\n0\r\n"
      "Comment\r\n\"a \"\"b\"\"\"\r\n[EndSound]\r\n"
      "[Instrument]\r\nChecked\r\n#TRUE#\r\nStandard\r\n#FALSE#\r\nPath\r\n\".\\z.zon\"\r\n[EndInstrument]\r\n"
      "[Description]\r\n\"\"\r\n";
  EXPECT_EQ(FormatProjectFile(st), want);
}

TEST(ProjectPaths, RelativeInsideTheFolderOnly) {
  // A path counts as inside only if a separator follows the folder: "/p/Project2/a.wav" merely
  // starts with the same letters as "/p/Proj", and the folder itself is not inside either. Paths
  // outside are kept whole with their slashes turned.
  struct Case { const char* path; const char* stored; } cases[] = {
      {"/p/Proj/Waves/a.wav", ".\\Waves\\a.wav"},
      {"/p/Proj/Waves/A.wav", ".\\Waves\\A.wav"},  // the rest keeps its capitals
      {"/P/PROJ/Waves/A.wav", "\\P\\PROJ\\Waves\\A.wav"},  // another folder on this system
      {"/p/Proj/a.wav", ".\\a.wav"},
      {"/p/Project2/a.wav", "\\p\\Project2\\a.wav"},
      {"/p/Proj", "\\p\\Proj"},
      {"", ""},
      {"C:/Sounds/x.wav", "C:\\Sounds\\x.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeProjectRelative("/p/Proj", c.path), c.stored) << c.path;
    // Resolving must undo the storing exactly, for each row, or paths would drift with every save.
    EXPECT_EQ(ResolveProjectPath("/p/Proj", c.stored), c.path);
  }
  EXPECT_EQ(ResolveProjectPath("/p/Proj", "./a/b.wav"), "/p/Proj/a/b.wav");
  EXPECT_EQ(ResolveProjectPath("/p/Proj", "C:\\Sounds\\x.wav"), "C:/Sounds/x.wav");
  // A leading dot alone does not make a path relative to the project; a separator has to follow
  // it.
  EXPECT_EQ(ResolveProjectPath("/p/Proj", ".x\\b.wav"), ".x/b.wav");
  BuilderState st;
  st.Project.ProjectFile = "/p/Proj/x.qxp";
  EXPECT_EQ(MakeProjectRelative(st, "/p/Proj/w/a.wav"), ".\\w\\a.wav");
  EXPECT_EQ(ResolveProjectPath(st, ".\\w\\a.wav"), "/p/Proj/w/a.wav");
}

// A project written on Windows: CRLF, ".\" paths, Windows-1252 names, no
// doubled quotes in paths, and an old key the writer no longer produces.
TEST(ProjectFile, ReadsWindowsWrittenFiles) {
  th::TempDir dir;
  // The bytes E9, 80, AB and BB are not valid UTF-8 where they stand and must be read as
  // Windows-1252, where 80 is the euro sign. The file also leaves out many keys, so the checks
  // below show which defaults fill the gaps.
  std::string file =
      "[Copyright]\r\n\"Quenlar Sonaplex 5.1.02 - (c) Quenlar Devices\"\r\n"
      "[Misc]\r\nTarget\r\n0\r\nAddressSpace\r\n\"\"\r\n[EndMisc]\r\n"
      "[Sound]\r\nHandle\r\n5\r\nSrcName\r\n\".\\Waves\\Caf\xE9 \x80.wav\"\r\nLabelName\r\n\"Caf_\"\r\n"
      "CmpType\r\n\"QZ-4\"\r\nCmpRate\r\n16000\r\nLTPEnable\r\n#TRUE#\r\nCmpSeconds\r\n.25\r\n"
      "Comment\r\n\"line one\r\nline \xAB two\xBB\"\r\n[EndSound]\r\n"
      "[Instrument]\r\nPath\r\n\"C:\\Program Files\\Kelvane\\x.zon\"\r\nStandard\r\n#TRUE#\r\n[EndInstrument]\r\n"
      "[Description]\r\n\"desc\r\n\"\r\n";
  th::WriteFile(dir / "old.qxp", file);
  FakeBuilder fb;
  fb.b.st.VersionTitle = kTitle;
  ASSERT_TRUE(ReadProject(fb.b, (dir / "old.qxp").string())) << testing::PrintToString(fb.ui.MessageTexts());
  EXPECT_TRUE(fb.ui.messages.empty()) << "5.1.0 matches 5.1.0";
  const BuilderState& st = fb.b.st;
  // Target 0 with an empty address space falls back to that target's default.
  EXPECT_EQ(st.Project.AddressSpace, "CONST");
  ASSERT_EQ(st.Sounds.Count(), 1);
  const SoundEntry& s = st.Sounds[1];
  EXPECT_EQ(s.SrcName, dir.path().string() + "/Waves/Caf\xC3\xA9 \xE2\x82\xAC.wav");
  // Stored as "QZ-4" with a rate of 16000, which makes it the QZW form.
  EXPECT_EQ(s.CmpType, "QZW-4");
  EXPECT_TRUE(s.LTPEnable);
  EXPECT_TRUE(s.Normalize);
  EXPECT_EQ(s.Volume, 0);
  // A number may start with the decimal point.
  EXPECT_EQ(s.CmpSeconds, 0.25f);
  EXPECT_EQ(s.Comment, "line one\nline \xC2\xAB two\xC2\xBB");
  EXPECT_EQ(st.Instruments[1].Path, "C:/Program Files/Kelvane/x.zon");
  EXPECT_TRUE(st.Instruments[1].Standard);
  // Line ends inside a quoted value lose their CR on reading.
  EXPECT_EQ(st.Description, "desc\n");
  EXPECT_EQ(st.NextHandle, 6);
  // Written again, it keeps its own form for paths outside the project.
  std::string again = FormatProjectFile(st);
  EXPECT_NE(again.find("\".\\Waves\\Caf\xC3\xA9 \xE2\x82\xAC.wav\""), std::string::npos);
  // An absolute Windows path is held with forward slashes in memory and gets its backslashes back
  // when written.
  EXPECT_NE(again.find("\"C:\\Program Files\\Kelvane\\x.zon\""), std::string::npos);
  EXPECT_NE(again.find("\"QZ-4\""), std::string::npos);
  // The old key is read, as the check of LTPEnable above shows, but not written again.
  EXPECT_EQ(again.find("LTPEnable"), std::string::npos);
}

struct Parsed {
  bool ok;
  std::string err;
  ProjectFileContents c;
  std::vector<std::string> messages;
};

// Feeds text straight to the parser without a builder, and gathers the result, the error text and
// the messages shown. The path is not opened; it only gives the parser a project folder, "/p".
Parsed Parse(const std::string& text, const std::string& title = kTitle) {
  fakes::FakeUi ui;
  Parsed p;
  p.ok = ParseProjectFile(text, "/p/x.qxp", title, &ui, &p.c, &p.err);
  p.messages = ui.MessageTexts();
  return p;
}

TEST(ProjectFile, MethodMappingFollowsTheRate) {
  // For methods named QZ, QZH or QZW the rate decides: 16000 gives QZW, while 8000, 9300 or no
  // rate gives QZH. So QZW-4 at 8000 becomes QZH-4, and QZH-4 at 16000 becomes QZW-4. QZ-1 at 8000
  // is the separate method QZM. Other methods, such as QZP-7 and 4-BIT, pass through at any rate
  // shown here.
  struct Case { const char* type; const char* rate; const char* want; } cases[] = {
      {"QZ-1", "8000", "QZM"},       {"QZ-3", "16000", "QZW-3"}, {"QZ-3", "8000", "QZH-3"},
      {"QZ-5", "9300", "QZH-5"},     {"QZ-2", "", "QZH-2"},      {"QZW-4", "8000", "QZH-4"},
      {"QZH-4", "16000", "QZW-4"},   {"QZH-4", "22050", "QZH-4"}, {"4-BIT", "16000", "4-BIT"},
      {"QZP-7", "16000", "QZP-7"},   {"QZW-2", "16000", "QZW-2"},
  };
  for (const auto& c : cases) {
    std::string text = std::string("[Sound]\nCmpType\n\"") + c.type + "\"\n";
    // The rate comes after the method here, so the parser cannot settle the method when it first
    // meets it.
    if (*c.rate) text += std::string("CmpRate\n") + c.rate + "\n";
    Parsed p = Parse(text + "[EndSound]\n");
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.c.sounds[1].CmpType, c.want) << c.type << " " << c.rate;
  }
  // With the rate before the method, the method is mapped from that rate.
  Parsed p = Parse("[Sound]\nCmpRate\n16000\nCmpType\n\"QZ-6\"\n");
  // This text has no [EndSound], and the sound is kept all the same.
  EXPECT_EQ(p.c.sounds[1].CmpType, "QZW-6");
}

TEST(ProjectFile, VersionCheckComparesUpToTheMinorVersion) {
  const std::string warning =
      "Warning: this project version does not match current release of Sonaplex, all files must be "
      "recompressed.";
  const std::string sound = "[Sound]\nCmpCurrent\n#TRUE#\n[EndSound]\n";
  // What follows the second dot is ignored, so 5.1.99 matches 5.1.07 while 5.2.07 does not. An
  // empty title is let through, but a title without a dot counts as another version.
  struct Case { const char* title; bool warns; } cases[] = {
      {"Quenlar Sonaplex 5.1.07 - other notice", false},
      {"Quenlar Sonaplex 5.1.99", false},
      {"Quenlar Sonaplex 5.2.07 - (c) Quenlar Devices", true},
      {"Quenlar Sonaplex 4.1.07 - (c) Quenlar Devices", true},
      {"", false},
      {"Sonaplex without a dot", true},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(std::string("[Copyright]\n\"") + c.title + "\"\n" + sound);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.messages, c.warns ? std::vector<std::string>{warning} : std::vector<std::string>{}) << c.title;
    // The file says the sound is current, so a false value can come only from the version check.
    EXPECT_EQ(p.c.sounds[1].CmpCurrent, !c.warns) << c.title;
  }
  Parsed none = Parse(sound);
  EXPECT_TRUE(none.messages.empty());
  EXPECT_TRUE(none.c.sounds[1].CmpCurrent);
  // Only the sounds after a late title lose their current state.
  Parsed late = Parse(sound + "[Copyright]\n\"Quenlar Sonaplex 6.0.00\"\n" + sound);
  EXPECT_EQ(late.messages.size(), 1u);
  EXPECT_TRUE(late.c.sounds[1].CmpCurrent);
  EXPECT_FALSE(late.c.sounds[2].CmpCurrent);
}

TEST(ProjectFile, PassesOverUnknownKeysAndLines) {
  // The unknown key Future takes the next line, "Volume", as its value, so the second "Volume" is
  // the key and 50 its value. "[misc]" and "[Sound] " are not headers, and neither they nor the
  // lines below them change anything.
  Parsed p = Parse(
      "junk line\n"
      "[Misc]\nColour\n\"blue\"\nNumReserve\n7\n[EndMisc]\n"
      "[Sound]\nFuture\nVolume\nVolume\n50\n[EndSound]\n"
      "[Instrument]\nWeight\n#TRUE#\nChecked\n#TRUE#\n[EndInstrument]\n"
      "[misc]\nTarget\n1\n"
      "[Sound] \nVolume\n60\n");
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.c.settings.NumReserve, 7);
  EXPECT_EQ(p.c.settings.Target, 0) << "headers are compared with regard to case and blanks";
  ASSERT_EQ(p.c.sounds.Count(), 1);
  EXPECT_EQ(p.c.sounds[1].Volume, 50) << "the unknown key's value line is skipped";
  ASSERT_EQ(p.c.instruments.Count(), 1);
  EXPECT_TRUE(p.c.instruments[1].Checked);
}

TEST(ProjectFile, EmptyFileGivesTheDefaults) {
  Parsed p = Parse("");
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.messages.empty());
  EXPECT_EQ(p.c.sounds.Count(), 0);
  EXPECT_EQ(p.c.instruments.Count(), 0);
  EXPECT_EQ(p.c.description, "");
  EXPECT_EQ(p.c.settings.AddressSpace, "CONST");
  EXPECT_EQ(p.c.settings.LinkAddressTop, "1ffffh");
  EXPECT_EQ(p.c.nextHandle, 1);
  Parsed ostrel = Parse("[Misc]\nTarget\n1\n");
  EXPECT_EQ(ostrel.c.settings.AddressSpace, ".sdata");
  // An unknown target number is kept as it is and gets the same address space as target 1.
  Parsed other = Parse("[Misc]\nTarget\n3\n");
  EXPECT_EQ(other.c.settings.Target, 3);
  EXPECT_EQ(other.c.settings.AddressSpace, ".sdata");
}

TEST(ProjectFile, QuotedValuesSpanLinesAndStopAtTheClosingQuote) {
  // A doubled quote stands for one quote, even at the end of a line, where it must not close the
  // value. A value without an opening quote reads as empty, and one that is never closed runs to
  // the end of the file with its last line break.
  struct Case { const char* value; const char* want; } cases[] = {
      {"\"plain\"", "plain"},
      {"\"ends with a quote\"\"\"", "ends with a quote\""},
      {"\"two\nlines\"", "two\nlines"},
      {"\"first ends \"\"\nwith a quote\"", "first ends \"\nwith a quote"},
      {"\"stop\" rest ignored", "stop"},
      {"unquoted", ""},
      {"", ""},
      {"\"never closed", "never closed\n"},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(std::string("[Description]\n") + c.value + "\n");
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.c.description, c.want) << c.value;
  }
}

TEST(ProjectFile, EachMalformedLineHasItsMessage) {
  struct Case { const char* text; const char* err; } cases[] = {
      {"[Misc]\nTarget\nKelvane\n", "Line 3: the value of Target is not a number: \"Kelvane\"."},
      {"[Misc]\nTarget\n40000\n", "Line 3: the value of Target is out of range: 40000."},
      {"[Misc]\nNumReserve\n3000000000\n", "Line 3: the value of NumReserve is out of range: 3000000000."},
      {"[Misc]\nTopDown\nyes\n", "Line 3: the value of TopDown is not #TRUE# or #FALSE#: \"yes\"."},
      {"[Sound]\nSrcDateTime\n#2010-13-01#\n", "Line 3: the value of SrcDateTime is not a date: \"#2010-13-01#\"."},
      {"[Sound]\nSrcDateTime\n#2011-02-29 10:00:00#\n",
       "Line 3: the value of SrcDateTime is not a date: \"#2011-02-29 10:00:00#\"."},
      {"[Sound]\nCmpBPS\n1,5\n", "Line 3: the value of CmpBPS is not a number: \"1,5\"."},
      {"[Sound]\nCmpSeconds\n1e99\n", "Line 3: the value of CmpSeconds is not a number: \"1e99\"."},
      {"[Sound]\nHandle\n2147483647\n", "Line 3: sound handle 2147483647 is too large."},
      {"[Sound]\nHandle\n", "The file ends where the value of Handle is expected."},
      {"[Copyright]\n", "The file ends where the value of [Copyright] is expected."},
      {"[Instrument]\nStandard\n2x\n", "Line 3: the value of Standard is not #TRUE# or #FALSE#: \"2x\"."},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.err, c.err) << c.text;
  }
  // Handles of 32767 and more open.
  Parsed big = Parse("[Sound]\nHandle\n2147483646\n");
  ASSERT_TRUE(big.ok) << big.err;
  EXPECT_EQ(big.c.nextHandle, 2147483647);
}

// A project that is open before a failed read.
void OpenFirst(FakeBuilder& fb, const th::TempDir& dir) {
  FillProject(fb.b.st, dir.path().string());
  ASSERT_TRUE(WriteProject(fb.b));
  UpdateRecentFiles(fb.b.st, fb.b.st.Project.ProjectFile);
  // Both flags are set to the opposite of what a successful read leaves, so a failed read that
  // touched them would be noticed.
  fb.b.st.Project.ProjectModified = true;
  fb.b.st.Project.BuildNeeded = false;
}

TEST(ReadProject, FailureLeavesTheOpenProjectUntouched) {
  th::TempDir dir;
  FakeBuilder fb;
  OpenFirst(fb, dir);
  const std::string before = FormatProjectFile(fb.b.st);
  th::WriteFile(dir / "bad.qxp", "[Misc]\r\nTarget\r\n1\r\n[EndMisc]\r\n[Sound]\r\nHandle\r\n12\r\nVolume\r\nloud\r\n");
  for (const char* name : {"bad.qxp", "missing.qxp"}) {
    fb.ui.messages.clear();
    fb.soundList.calls.clear();
    EXPECT_FALSE(ReadProject(fb.b, (dir / name).string()));
    ASSERT_EQ(fb.ui.messages.size(), 1u);
    const auto& m = fb.ui.messages[0];
    std::string reason = std::string(name) == "bad.qxp"
                             ? "Line 9: the value of Volume is not a number: \"loud\"."
                             : (dir / name).string() + ": No such file or directory";
    EXPECT_EQ(m.text, "Error loading the project!\n" + reason);
    EXPECT_EQ(m.title, "Load project");
    EXPECT_EQ(m.icon, MsgIcon::Stop);
    // The list is filled again after a failure too, so the window shows the project that is still
    // open.
    EXPECT_EQ(fb.soundList.calls, std::vector<std::string>{"FillSoundList"});
    EXPECT_EQ(FormatProjectFile(fb.b.st), before);
    EXPECT_EQ(fb.b.st.Project.ProjectFile, (dir / "Demo.qxp").string());
    EXPECT_TRUE(fb.b.st.Project.ProjectModified);
    EXPECT_FALSE(fb.b.st.Project.BuildNeeded);
    // FillProject sets its handles directly and does not move the counter, so 1 is the value from
    // before the read.
    EXPECT_EQ(fb.b.st.NextHandle, 1);
    EXPECT_EQ(fb.b.st.RecentFiles[0], (dir / "Demo.qxp").string());
    EXPECT_EQ(fb.ui.main.pointers.back(), MousePointer::Default);
  }
}

TEST(ReadProject, ReplacesEverythingOfTheEarlierProject) {
  th::TempDir dir;
  FakeBuilder fb;
  OpenFirst(fb, dir);
  SoundEntry clip;
  clip.LabelName = "clip";
  fb.b.st.ClipboardSounds.Append(clip);
  fb.b.st.Project.Downloaded = true;
  // Leaves out most settings on purpose. The earlier project had binary output on and an alignment
  // of 256, so the defaults checked below show that nothing was carried over.
  th::WriteFile(dir / "small.qxp", "[Misc]\r\nTarget\r\n1\r\n[EndMisc]\r\n[Description]\r\n\"\"\r\n");
  ASSERT_TRUE(ReadProject(fb.b, (dir / "small.qxp").string()));
  const BuilderState& st = fb.b.st;
  EXPECT_EQ(st.Sounds.Count(), 0);
  EXPECT_EQ(st.Instruments.Count(), 0);
  EXPECT_EQ(st.Description, "");
  EXPECT_EQ(st.NextHandle, 1);
  EXPECT_EQ(st.Project.Target, 1);
  EXPECT_EQ(st.Project.AddressSpace, ".sdata");
  EXPECT_FALSE(st.Project.BinaryOutput);
  EXPECT_EQ(st.Project.AlignSize, 1);
  EXPECT_TRUE(st.Project.BuildNeeded);
  EXPECT_FALSE(st.Project.ProjectModified);
  EXPECT_TRUE(st.Project.Downloaded) << "open leaves the download state";
  EXPECT_EQ(st.ClipboardSounds.Count(), 1) << "the clipboard survives";
  EXPECT_EQ(st.RecentFiles[0], (dir / "small.qxp").string());
  EXPECT_EQ(st.RecentFiles[1], (dir / "Demo.qxp").string());
}

TEST(WriteProject, ReplacesTheOldFileOnlyWhenComplete) {
  th::TempDir dir;
  FakeBuilder fb;
  FillProject(fb.b.st, dir.path().string());
  th::WriteFile(dir / "Demo.qxp", "old");
  // An unusual mode, so that the check below can tell a kept mode from the one a new file would
  // get.
  chmod((dir / "Demo.qxp").c_str(), 0640);
  ASSERT_TRUE(WriteProject(fb.b));
  EXPECT_EQ(th::ReadFile(dir / "Demo.qxp"), FormatProjectFile(fb.b.st));
  struct stat st;
  ASSERT_EQ(stat((dir / "Demo.qxp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"Demo.qxp"}) << "no temporary file is left";

  // A project file that cannot be replaced (a folder of that name) and one in
  // a folder that does not exist: a message, the modified flag, nothing left.
  std::filesystem::create_directory(dir / "Busy.qxp");
  // Gives the folder some content, which shows afterwards that the failed save did not clear it
  // away.
  th::WriteFile(dir / "Busy.qxp" / "inside", "keep");
  for (const std::string& path : {(dir / "Busy.qxp").string(), (dir / "gone" / "x.qxp").string()}) {
    fb.ui.messages.clear();
    fb.b.st.Project.ProjectFile = path;
    // Cleared before each try, so the flag seen afterwards was set by the failed save.
    fb.b.st.Project.ProjectModified = false;
    EXPECT_FALSE(WriteProject(fb.b));
    ASSERT_EQ(fb.ui.messages.size(), 1u);
    EXPECT_EQ(fb.ui.messages[0].title, "Save project");
    // A search that may only match at position 0, in other words a test of how the text begins.
    // The system's reason at the end differs between the two paths and is left open.
    EXPECT_EQ(fb.ui.messages[0].text.rfind("Error saving the project!\n" + path + ": ", 0), 0u)
        << fb.ui.messages[0].text;
    EXPECT_TRUE(fb.b.st.Project.ProjectModified);
  }
  EXPECT_EQ(th::ReadFile(dir / "Busy.qxp" / "inside"), "keep");
  // The folder listing also shows that no half-written file stayed behind after either failure.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"Busy.qxp", "Demo.qxp"}));
}

}  // namespace
}  // namespace builder
