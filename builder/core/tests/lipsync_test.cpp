// The lip-sync commands against the stand-in lip-sync program.
#include "core/lipsync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/compressrun.h"
#include "core/runner.h"
#include "core/soundlabels.h"
#include "core/volume.h"
#include "soundlist_rig.h"
#include "speech.h"
#include "xserver.h"

namespace builder {
namespace {

namespace fs = std::filesystem;

// A project of speech sounds a, b, c, a MIDI sound m and a sentence s, the
// stand-in installed as the builder's glossaly.
struct LipSyncTest : ::testing::Test {
  testing::Rig r;
  fs::path bin = r.dir / "app/bin";
  fs::path fake = r.dir / "fake";
  // The tests pick sounds by row, and this order fixes the numbers: rows 1 to 3 are the speech
  // sounds a, b and c, row 4 is the MIDI sound and row 5 the sentence.
  void SetUp() override {
    fs::create_directories(bin);
    fs::create_directories(fake);
    fs::create_symlink(FAKEGLOSSALY, bin / "glossaly");
    SetAppFolder((r.dir / "app").string());
    setenv("FAKEGLOSSALY_DIR", fake.c_str(), 1);
    for (const char* name : {"a", "b", "c"}) {
      // Length and sample value both come from the letter, so no two files are alike: a has 497
      // samples of 97, b has 498 of 98. A comparison with b.wav can't pass on another sound's
      // data.
      r.Wave(std::string(name) + ".wav", std::vector<int16_t>(400 + name[0], name[0]));
      r.Add(name);
    }
    r.Add("m", kMidiSound);
    r.Sentence("s", "a b");
    // The log window's OK, as soon as it is offered.
    r.ui.onPump = [this] {
      // A test that sets its own onPump replaces this one and gets no OK press, so its window has
      // to close by another way, such as an abort.
      if (r.ui.compress.okEnabled) OnCompressOk(r.b);
    };
  }
  // The app folder and the environment belong to the whole process, so they must be reset or they
  // would carry over into the next test.
  void TearDown() override {
    SetAppFolder("");
    unsetenv("FAKEGLOSSALY_DIR");
  }
  // Line k applies to the k-th call of the whole test, not of the latest script. A script written
  // after one call needs a first line to fill that used place.
  void Script(const std::string& lines) { r.dir.Write("fake/script", lines); }
  // Reads one record of the k-th call, counted from 1: "args" has one argument a line, "cwd" is
  // the working folder, and the files handed over are kept under their own names.
  std::string Call(int k, const std::string& what) { return th::ReadFile(fake / ("call" + std::to_string(k)) / what); }
  // Counts call1, call2 and so on up to the first gap. The records are not cleared within a test,
  // so later checks see the sum of all commands so far.
  int Calls() {
    int k = 0;
    while (fs::exists(fake / ("call" + std::to_string(k + 1)))) ++k;
    return k;
  }
  // Gives sound i a track file of its own with this content.
  std::string OldTrack(int i, const std::string& content = "old track") {
    fs::create_directories(CmpFolder(r.st));
    // The name differs on purpose from what SyncFileName gives, so a test can tell a kept track
    // from one that was renamed or replaced.
    r.st.Sounds[i].SyncName = CmpFolder(r.st) + "/old" + std::to_string(i) + ".sync";
    // SyncName holds a full path while Write takes one below the rig's folder, hence the
    // conversion.
    r.dir.Write(fs::relative(r.st.Sounds[i].SyncName, r.dir.path()).string(), content);
    return r.st.Sounds[i].SyncName;
  }
  std::vector<std::string> LogLines() { return SplitNonEmpty(r.ui.compress.log, "\r\n"); }
};

TEST_F(LipSyncTest, SelectionCheck) {
  struct Case {
    std::vector<int> rows;
    MsgAnswer answer;
    bool result;
    std::string text;
  };
  // An empty text means that no wording is compared, not that no box appears: the Yes case still
  // asks its question. In the last case the answer is never used, as speech sounds alone raise no
  // box.
  const Case cases[] = {
      {{}, MsgAnswer::OK, false, "No sounds selected!"},
      {{4, 5}, MsgAnswer::OK, false,
       "Lip sync can only be done with speech files.\nYou have selected sentences, MIDI, or voice-over files only."},
      {{1, 4}, MsgAnswer::No, false,
       "Lip sync can only be done with speech files.\nYou have selected one or more sounds that are\nsentences, or "
       "MIDI files, or voice-over files.\nIf you proceed these non-speech files will not be processed.\n\nDo you "
       "want to proceed?"},
      {{1, 4}, MsgAnswer::Yes, true, ""},
      {{2, 3}, MsgAnswer::OK, true, ""},
  };
  for (const Case& c : cases) {
    r.Select(c.rows);
    r.ui.messages.clear();
    r.ui.messageAnswers = {c.answer};
    EXPECT_EQ(CheckLipSyncSelection(r.b), c.result) << c.text;
    if (c.text.empty()) {
      EXPECT_EQ(r.ui.messages.size(), c.answer == MsgAnswer::Yes ? 1u : 0u);
      continue;
    }
    ASSERT_EQ(r.ui.messages.size(), 1u);
    EXPECT_EQ(r.ui.messages[0].text, c.text);
    EXPECT_EQ(r.ui.messages[0].title, "Lip Sync");
    EXPECT_EQ(r.ui.messages[0].icon, MsgIcon::Information);
    // The answer column also tells which buttons to expect: a plain refusal offers OK, a mixed
    // selection offers Yes and No.
    EXPECT_EQ(r.ui.messages[0].buttons, c.answer == MsgAnswer::OK ? MsgButtons::OK : MsgButtons::YesNo);
  }
  // Nothing ran for the refusals.
  r.Select({4, 5});
  AutoSyncSounds(r.b);
  EXPECT_EQ(Calls(), 0);
  EXPECT_EQ(r.ui.compress.opened, 0);
}

TEST_F(LipSyncTest, BatchRunOfTheSpeechSoundsOnly) {
  // Row 4 is there to be skipped: it brings up the question about non-speech files, and the single
  // call below proves that only row 2 went to the program.
  r.Select({2, 4});
  r.ui.messageAnswers = {MsgAnswer::Yes};
  AutoSyncSounds(r.b);
  ASSERT_EQ(Calls(), 1);
  EXPECT_EQ(Call(1, "args"), "-batch\ntemp.lst\n");
  // The arguments and the list name the temporaries without a folder, so they are found only if
  // the program starts in the folder that holds them.
  EXPECT_EQ(Call(1, "cwd"), bin.string());
  EXPECT_EQ(Call(1, "list"), "temp.wav \"\"\r\n");
  EXPECT_EQ(Call(1, "temp.wav"), th::ReadFile(r.Path("b.wav")));
  const SoundEntry& s = r.st.Sounds[2];
  EXPECT_EQ(s.SyncName, SyncFileName(r.st, 2));
  // The stand-in's track: an opening to 80 % and back.
  const std::vector<int32_t> keys = ReadSyncKeys(s.SyncName);
  ASSERT_EQ(keys.size(), 5u);
  // The upper 16 bits of a key hold the opening, so the middle key is 80 × 65536 = 5242880 plus
  // its time.
  EXPECT_EQ(keys[2] >> 16, 80);
  // Sounds count from 1 but the fake's rows vector from 0, so sound 2 is rows[1].
  EXPECT_EQ(r.ui.fileList.rows[1].icon, 1) << "the face";
  EXPECT_EQ(r.ui.fileList.rows[0].icon, 0);
  for (const char* t : {"temp.prj", "temp.wav", "temp.lst"}) EXPECT_FALSE(fs::exists(bin / t)) << t;
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Generating sync data automatically...",
                                                  "Auto sync for file " + r.Path("b.wav") + "...",
                                                  "Cleaning up old files...", "1 file(s) processed."}));
  EXPECT_EQ(r.ui.compress.caption, "Lip Sync");
  EXPECT_EQ(r.ui.compress.colour, 0x008000u);
  EXPECT_FALSE(r.ui.compress.open);
  EXPECT_TRUE(r.st.Project.ProjectModified && r.st.Project.BuildNeeded);
  EXPECT_EQ(r.ui.messages.size(), 1u) << "only the selection's question";
}

TEST_F(LipSyncTest, FailedRunsKeepTheOldTrack) {
  // The program writes nothing: the box; the old track and the temporaries stay.
  OldTrack(1);
  Script("none\n");
  r.Select({1});
  // The overwrite is agreed to, so it is the failed run and not a refusal that leaves the old
  // track in place.
  r.ui.dialogAnswers = {{"Yes", {}}};
  AutoSyncSounds(r.b);
  ASSERT_EQ(r.ui.dialogs.size(), 1u);
  EXPECT_EQ(r.ui.dialogs[0].form, "frmLipSyncWarning");
  EXPECT_EQ(r.ui.dialogs[0].caption, "Lip Sync");
  EXPECT_EQ(r.ui.dialogs[0].prompt, "Warning: a lip sync file already exists for the following file: \n\n    " +
                                        r.Path("a.wav") + "\n\nDo you want to overwrite it?");
  ASSERT_EQ(r.ui.messages.size(), 1u);
  EXPECT_EQ(r.ui.messages[0].text, "Error: unable to execute lipsync utility!");
  EXPECT_EQ(r.ui.messages[0].title, "Lip Sync");
  EXPECT_EQ(r.ui.messages[0].icon, MsgIcon::Exclamation);
  // The closing rename gives the kept track its derived name.
  EXPECT_EQ(r.st.Sounds[1].SyncName, SyncFileName(r.st, 1));
  EXPECT_EQ(th::ReadFile(r.st.Sounds[1].SyncName), "old track");
  EXPECT_TRUE(fs::exists(bin / "temp.lst") && fs::exists(bin / "temp.wav"));
  EXPECT_EQ(LogLines().back(), "1 file(s) processed.");

  // A source that is gone: no program, no box, counted.
  fs::remove(r.Path("b.wav"));
  r.ui.messages.clear();
  r.Select({2});
  AutoSyncSounds(r.b);
  // Still the one call of the first part: the missing source stops this sound before the program
  // starts.
  EXPECT_EQ(Calls(), 1);
  EXPECT_TRUE(r.ui.messages.empty());
  EXPECT_TRUE(r.st.Sounds[2].SyncName.empty());
  EXPECT_EQ(LogLines().back(), "1 file(s) processed.");

  // No program at all: the same box.
  fs::remove(bin / "glossaly");
  // Sound 1 still has the track kept above, so the overwrite question comes again and needs its
  // answer.
  r.ui.dialogAnswers = {{"Yes", {}}};
  r.Select({1});
  AutoSyncSounds(r.b);
  // The list was cleared before the missing source was tried and that run added nothing, so this
  // single box belongs to the missing program.
  ASSERT_EQ(r.ui.messages.size(), 1u);
  EXPECT_EQ(r.ui.messages[0].text, "Error: unable to execute lipsync utility!");
  EXPECT_EQ(th::ReadFile(r.st.Sounds[1].SyncName), "old track");
}

TEST_F(LipSyncTest, OverwriteQuestions) {
  OldTrack(1);
  OldTrack(2);
  OldTrack(3);
  r.st.Sounds[1].SyncName = r.Path("gone.sync");  // no file: no question
  // b: No; then c: closed without an answer.
  r.ui.dialogAnswers = {{"No", {}}, {"", {}}};
  r.Select({1, 2, 3});
  AutoSyncSounds(r.b);
  EXPECT_EQ(r.ui.dialogs.size(), 2u);
  // Only sound 1 runs. Refusing b and closing the box on c leave those two out, yet do not cancel
  // the sound that needed no question.
  EXPECT_EQ(Calls(), 1);
  EXPECT_EQ(LogLines().back(), "1 file(s) processed.");
  EXPECT_EQ(th::ReadFile(r.st.Sounds[1].SyncName).substr(0, 8), "aligned ");
  for (int i : {2, 3}) EXPECT_EQ(th::ReadFile(r.st.Sounds[i].SyncName), "old track") << i;

  // "Yes For All" on b: c is not asked; the old tracks go for the new ones.
  r.ui.dialogs.clear();
  r.ui.dialogAnswers = {{"YesForAll", {}}};
  r.Select({2, 3});
  AutoSyncSounds(r.b);
  EXPECT_EQ(r.ui.dialogs.size(), 1u);
  // One call from the first part and two from this one.
  EXPECT_EQ(Calls(), 3);
  for (int i : {2, 3}) {
    EXPECT_EQ(r.st.Sounds[i].SyncName, SyncFileName(r.st, i));
    EXPECT_EQ(th::ReadFile(r.st.Sounds[i].SyncName).substr(0, 8), "aligned ");
  }
  // The old1.sync written at the start lost its owner when SyncName was pointed elsewhere. A count
  // of 3 shows that it went too, along with the replaced tracks of b and c.
  const auto tracks = std::distance(fs::directory_iterator(CmpFolder(r.st)), fs::directory_iterator());
  EXPECT_EQ(tracks, 3) << "one track a sound";
}

TEST_F(LipSyncTest, AbortLetsTheRunFinishASecondOneEndsIt) {
  Script("sleep 300\n");
  r.Select({1, 2, 3});
  int pressed = 0;
  r.ui.onPump = [&] {
    // The call's record appears once the program has started, so the abort falls within the run.
    // The comma keeps both actions under the if, and the counter limits it to one press.
    if (Calls() == 1 && pressed == 0) ++pressed, OnCompressAbort(r.b);
  };
  AutoSyncSounds(r.b);
  EXPECT_EQ(Calls(), 1);
  EXPECT_EQ(r.st.Sounds[1].SyncName, SyncFileName(r.st, 1)) << "the run in progress was stored";
  EXPECT_FALSE(r.ui.compress.open);
  EXPECT_NE(LogLines().back(), "Cleaning up old files...");
  // The opening line and the line for a are all there is: an aborted batch logs neither the
  // cleanup nor the count of processed files.
  EXPECT_EQ(LogLines().size(), 2u);

  // A run that hangs: the second abort ends it, the sound has no new track.
  const std::string old = OldTrack(2);
  // Call 1 is already used up, so "track" only fills its line and "hang" is what the next run,
  // call 2, gets.
  Script("track\nhang\n");
  pressed = 0;
  r.ui.onPump = [&] {
    // Two presses on successive pumps: the first one leaves the hanging program running, the
    // second one ends it.
    if (Calls() == 2 && pressed < 2) ++pressed, OnCompressAbort(r.b);
  };
  r.ui.dialogAnswers = {{"Yes", {}}};
  r.Select({2, 3});
  AutoSyncSounds(r.b);
  EXPECT_EQ(pressed, 2);
  EXPECT_EQ(Calls(), 2);
  ASSERT_EQ(r.ui.messages.size(), 1u);
  EXPECT_EQ(r.ui.messages[0].text, "Error: unable to execute lipsync utility!");
  // The name is still old2.sync and not the derived one, so the closing rename seen after an
  // ordinary failed run does not happen after an abort.
  EXPECT_EQ(r.st.Sounds[2].SyncName, old);
  EXPECT_FALSE(r.ui.compress.open);
}

TEST_F(LipSyncTest, EditOfTheFirstSelectedSpeechSound) {
  // Without a track, not saved: nothing changes.
  Script("none\ntrack\nnone\n");
  // The MIDI row comes first and is passed over, so b is edited and c is left alone. It also
  // raises the mixed-selection question on each of the three edits, hence three Yes answers.
  r.Select({4, 2, 3});
  r.ui.messageAnswers = {MsgAnswer::Yes, MsgAnswer::Yes, MsgAnswer::Yes};
  r.st.Project.ProjectModified = r.st.Project.BuildNeeded = false;
  EditSyncData(r.b);
  ASSERT_EQ(Calls(), 1);
  // The wave goes by its full path, but the project file is a bare name that depends on the
  // working folder checked next.
  EXPECT_EQ(Call(1, "args"), "-edit\n" + r.Path("b.wav") + "\ntemp.prj\n");
  EXPECT_EQ(Call(1, "cwd"), bin.string());
  EXPECT_TRUE(r.st.Sounds[2].SyncName.empty());
  EXPECT_FALSE(r.st.Project.ProjectModified || r.st.Project.BuildNeeded);
  // Saved: a new track and both flags.
  EditSyncData(r.b);
  EXPECT_EQ(r.st.Sounds[2].SyncName, SyncFileName(r.st, 2));
  EXPECT_EQ(th::ReadFile(r.st.Sounds[2].SyncName).substr(0, 7), "edited ");
  EXPECT_TRUE(r.st.Project.ProjectModified && r.st.Project.BuildNeeded);
  EXPECT_EQ(r.ui.fileList.rows[1].icon, 1);
  // With a track, left unchanged: copied back, a build needed.
  const std::string old = OldTrack(2, "hand-made track");
  // Both flags were set by the saved edit and must be cleared, or the two checks below could not
  // tell which one this edit sets.
  r.st.Project.ProjectModified = r.st.Project.BuildNeeded = false;
  EditSyncData(r.b);
  EXPECT_EQ(r.st.Sounds[2].SyncName, old);
  EXPECT_EQ(th::ReadFile(old), "hand-made track");
  EXPECT_TRUE(r.st.Project.BuildNeeded);
  EXPECT_FALSE(r.st.Project.ProjectModified);
  EXPECT_FALSE(fs::exists(bin / "temp.prj"));
}

TEST_F(LipSyncTest, DemoOfTheSoundsWithTracks) {
  // Two selected, only the second has a track: it is shown at once.
  const std::string track = OldTrack(2);
  r.Select({1, 2});
  DemoSyncData(r.b);
  ASSERT_EQ(Calls(), 1);
  EXPECT_EQ(Call(1, "args"), "-demo\n" + r.Path("b.wav") + "\n" + track + "\n");
  // Unlike the batch and edit runs, the demo gets full paths for both files and leaves the working
  // folder as it was.
  EXPECT_EQ(Call(1, "cwd"), fs::current_path().string());
  // There is no "Proceed to next file?" step here, because no other selected sound has a track to
  // go on to.
  EXPECT_EQ(r.ui.lipSync.steps,
            (std::vector<std::string>{"open Lip Sync Demo", "label ", "buttons off",
                                      "label Starting demo sync data for file:\n\n   " + r.Path("b.wav"), "close"}));
  // Three with tracks: Next after the first, Cancel after the second.
  OldTrack(1);
  OldTrack(3);
  r.ui.lipSync.steps.clear();
  int waits = 0;
  r.ui.onPump = [&] {
    // A press is made only while the buttons are on and the tag is empty. The first one answers
    // NEXT, a later one CANCEL.
    if (r.ui.lipSync.enabled && r.ui.lipSync.tag.empty()) OnLipSyncButton(r.b, ++waits == 1 ? "NEXT" : "CANCEL");
  };
  r.Select({1, 2, 3});
  DemoSyncData(r.b);
  // One call from the demo above plus two here: Cancel after the second sound keeps the third from
  // starting.
  EXPECT_EQ(Calls(), 3);
  EXPECT_EQ(waits, 2);
  const auto& steps = r.ui.lipSync.steps;
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "label Proceed to next file?"), 2);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "focus next"), 2);
  EXPECT_EQ(steps.back(), "close");
}

TEST_F(LipSyncTest, DeleteAsksAndOnlyForgets) {
  const std::string a = OldTrack(1), b = OldTrack(2), c = OldTrack(3);
  struct Case {
    std::vector<int> rows;
    MsgAnswer answer;
    std::string question;
    std::vector<bool> kept;
  };
  // The cases share the same three sounds and run in order, so a deletion would show in later
  // rows. That is why the only one that deletes comes last. Non-speech rows are not counted: {1,
  // 4} gets the wording for one sound.
  const Case cases[] = {
      {{4, 5}, MsgAnswer::Yes, "", {true, true, true}},
      {{1, 4}, MsgAnswer::No, "Are you sure you want to delete sync data for this sound?", {true, true, true}},
      {{1, 2, 3}, MsgAnswer::No, "Delete sync data for these 3 sounds?", {true, true, true}},
      {{1, 5}, MsgAnswer::Yes, "Are you sure you want to delete sync data for this sound?", {false, true, true}},
  };
  for (const Case& k : cases) {
    r.ui.messages.clear();
    r.ui.messageAnswers = {k.answer};
    r.Select(k.rows);
    DeleteSyncData(r.b);
    if (k.question.empty()) {
      EXPECT_TRUE(r.ui.messages.empty());
    } else {
      ASSERT_EQ(r.ui.messages.size(), 1u);
      EXPECT_EQ(r.ui.messages[0].text, k.question);
      EXPECT_EQ(r.ui.messages[0].buttons, MsgButtons::YesNo);
    }
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(!r.st.Sounds[i].SyncName.empty(), k.kept[i - 1]) << k.question << i;
  }
  EXPECT_EQ(r.ui.fileList.rows[0].icon, 0);
  EXPECT_TRUE(fs::exists(a)) << "the file goes with the next cleanup";
  EXPECT_TRUE(r.st.Project.ProjectModified);
}

}  // namespace
}  // namespace builder

namespace builder {
namespace {

// "Auto Generate Sync" with the lip-sync program itself: three spoken sounds, one run each.
TEST(LipSyncGlossaly, ThreeSoundsGetTracksThatFollowTheirSpeech) {
  testing::Rig r;
  const fs::path bin = r.dir / "app/bin";
  fs::create_directories(bin);
  fs::copy_file(GLOSSALY, bin / "glossaly");
  SetAppFolder((r.dir / "app").string());
  th::XServer x;
  ASSERT_TRUE(x.Start());
  setenv("DISPLAY", x.Display().c_str(), 1);
  // Both variables are inherited by the lip-sync program, which needs them to reach the private X
  // server started above.
  setenv("XAUTHORITY", x.AuthFile().c_str(), 1);
  setenv("MARVISH_AUDIO", "null", 1);
  const char* texts[] = {"Hello world.", "Please call Stella.", "Open the door and come in."};
  for (int i = 0; i < 3; ++i) {
    const std::string name = "s" + std::to_string(i);
    ASSERT_TRUE(th::MakeSpeech(r.dir, name + ".wav", texts[i], 8000));
    r.Add(name);
  }
  r.ui.onPump = [&r] {
    if (r.ui.compress.okEnabled) OnCompressOk(r.b);
  };
  r.Select({1, 2, 3});
  AutoSyncSounds(r.b);
  for (int i = 1; i <= 3; ++i) {
    const SoundEntry& s = r.st.Sounds[i];
    // This must be an ASSERT: without a stored track there are no keys to read below. The log is
    // printed to show why the run failed.
    ASSERT_EQ(s.SyncName, SyncFileName(r.st, i)) << s.LabelName << "\n" << r.ui.compress.log;
    // Keys as the build reads them: 0 first, then percent × 65536 + time, then the end word.
    const std::vector<int32_t> keys = ReadSyncKeys(s.SyncName);
    ASSERT_GE(keys.size(), 5u) << s.LabelName;
    EXPECT_EQ(keys.front(), 0);
    // The end word is 127 × 65536 + 65535 = 8388607, with an opening beyond the 100 percent that
    // real keys may reach.
    EXPECT_EQ(keys.back(), 127 * 65536 + 65535) << s.LabelName;
    // Takes off the 44-byte wave header, then divides by 2 bytes a sample and 8 samples a
    // millisecond: a file of 16044 bytes lasts 1000 ms.
    const int length = static_cast<int>((fs::file_size(s.SrcName) - 44) / 2 / 8);  // ms at 8 kHz
    int widest = 0;
    // Leaves out the first key and the end word, whose opening of 127 would break the limit below.
    for (size_t k = 1; k + 1 < keys.size(); ++k) {
      EXPECT_LE(keys[k] & 0xFFFF, length + 200) << s.LabelName;
      EXPECT_LE(keys[k] >> 16, 100) << s.LabelName;
      widest = std::max(widest, keys[k] >> 16);
    }
    // A track that stays shut would pass both limits above, so at least one key has to open
    // clearly.
    EXPECT_GT(widest, 30) << s.LabelName << ": the mouth opens";
    EXPECT_EQ(r.ui.fileList.rows[i - 1].icon, 1) << "the face";
  }
  EXPECT_EQ(SplitNonEmpty(r.ui.compress.log, "\r\n").back(), "3 file(s) processed.") << r.ui.compress.log;
  for (const char* t : {"temp.prj", "temp.wav", "temp.lst"}) EXPECT_FALSE(fs::exists(bin / t)) << t;
  SetAppFolder("");
  for (const char* v : {"DISPLAY", "XAUTHORITY", "MARVISH_AUDIO"}) unsetenv(v);
}

}  // namespace
}  // namespace builder
