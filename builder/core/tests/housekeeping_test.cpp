/*
 * Runs the routines that delete scratch files, sweep a project's derived files, check a project
 * after opening and watch for changed waves, using real files in temporary folders. ProjectDir
 * supplies the folders, and CheckFixture adds fake windows and a fake sound list whose table of
 * waves decides which sources are usable. The check tests script their dialog answers first, call
 * the routine, then read the outcome from the sound list, the project flags and what the fakes
 * recorded. Sounds are numbered from 1. A flag raised during preparation has to be cleared before
 * the call if the test is to credit the call with it.
 */
#include "core/housekeeping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "core/qxp.h"
#include "fakes/fakes.h"
#include "harness.h"

namespace builder {
namespace {

using fakes::FakeBuilder;
namespace fs = std::filesystem;

// Directory order is unspecified, so the names are sorted to compare with a fixed list. The sort
// is by byte value: "TEMP.MCA" comes before "_tmp.d", and that before "keep.mca". Subfolders are
// listed but not entered, and a folder that does not exist throws.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DeleteTempFiles, RemovesTheFixedNamesInAnyCase) {
  // The tools' scratch files alone, then every fixed name.
  th::TempDir dir;
  // The first seven names go in the scratch pass, the next six (TEMP.MCA to temp.bin) in the full
  // pass. The last seven are near misses that must outlive both, such as _tmp4.raw beside
  // _tmp1.raw.
  for (const char* f : {"_tmp.raw", "_TMP.CMD", "_tmp", "_tmp1.raw", "_tmp2.x", "_tmp3.log", "tmp_.cfl",
                        "TEMP.MCA", "temp.mco", "temp.s", "temp2.s", "temp.obj", "temp.bin",
                        "_tmp4.raw", "temp.cmd", "temp.wav", "temp3.s", "x_tmp.raw", "tmp.txt", "keep.mca"}) {
    dir.Write(f, "x");
  }
  // A folder whose name fits the pattern must stay.
  fs::create_directory(dir / "_tmp.d");
  // A link goes when it names a file, as the tools would open it.
  fs::create_symlink("keep.mca", dir / "_tmp2.lnk");
  // This link leads to a folder, so it survives both passes although _tmp3.log goes. Removing
  // _tmp2.lnk must take the link alone: its target keep.mca is still in both lists.
  fs::create_symlink("_tmp.d", dir / "_tmp3.lnk");
  DeleteScratchFiles(dir.path().string());
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"TEMP.MCA", "_tmp.d", "_tmp3.lnk", "_tmp4.raw", "keep.mca", "temp.bin", "temp.cmd",
                                      "temp.mco", "temp.obj", "temp.s", "temp.wav", "temp2.s", "temp3.s", "tmp.txt",
                                      "x_tmp.raw"}));
  // Works on what the scratch pass left, so the second list differs from the first by the six
  // names of the full pass.
  DeleteTempFiles(dir.path().string());
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"_tmp.d", "_tmp3.lnk", "_tmp4.raw", "keep.mca", "temp.cmd",
                                                          "temp.wav", "temp3.s", "tmp.txt", "x_tmp.raw"}));
  DeleteTempFiles((dir / "missing").string());  // no folder, no harm
}

// A project folder "P" with Demo.qxp, Demo_sim and Demo_cmp.
struct ProjectDir {
  // Declared first because root, sim and cmp are initialized from it in this order. The two folder
  // paths end in a slash, so a test can append a bare file name.
  th::TempDir dir;
  std::string root = dir.path().string();
  std::string sim = root + "/Demo_sim/";
  std::string cmp = root + "/Demo_cmp/";
  // Makes the two folders alone; tests put the path of Demo.qxp in the state without writing that
  // file.
  ProjectDir() {
    fs::create_directory(sim);
    fs::create_directory(cmp);
  }
  void Touch(const std::string& path) const { th::WriteFile(path, "x"); }
};

TEST(CleanUpUnusedFiles, KeepsWhatSoundsAndTheClipboardName) {
  ProjectDir pd;
  BuilderState st;
  st.Project.ProjectFile = pd.root + "/Demo.qxp";
  SoundEntry current;
  // A current sound protects its simulation wave, its compressed file and its sync track.
  current.CmpCurrent = true;
  current.SimName = pd.sim + "a_1_1.wav";
  current.CmpName = pd.cmp + "a_1_1.mca";
  current.SyncName = pd.cmp + "a_1_1.sync";
  st.Sounds.Append(current);
  SoundEntry stale = current;  // not current: its files go, its sync stays
  // The other half of the rule: with the flag off, b_2_1.wav and b_2_1.mca are swept although the
  // entry still names them.
  stale.CmpCurrent = false;
  stale.SimName = pd.sim + "b_2_1.wav";
  stale.CmpName = pd.cmp + "b_2_1.mca";
  stale.SyncName = pd.cmp + "b_2_1.sync";
  st.Sounds.Append(stale);
  SoundEntry midi;
  midi.Type = kMidiSound;
  midi.CmpCurrent = true;
  midi.SimName = pd.sim + "m_3_2.wav";
  midi.CmpName = pd.cmp + "m_3_2.mca";
  // A log is kept when a current sound names it; old.log, which nobody names, is deleted.
  midi.LogName = pd.cmp + "m_3_2.log";
  st.Sounds.Append(midi);
  SoundEntry ostrel = current;
  ostrel.SimName = pd.sim + "o_4_1.wav";
  ostrel.CmpName = pd.cmp + "o_4_1.s";
  // The copy still carries the sync name of the first sound, so it is cleared to leave a_1_1.sync
  // with one owner.
  ostrel.SyncName.clear();
  st.Sounds.Append(ostrel);
  SoundEntry ostrelSrc = ostrel;  // the second family's compressed sources
  ostrelSrc.SimName = pd.sim + "p_6_1.wav";
  ostrelSrc.CmpName = pd.cmp + "6_1.src";
  st.Sounds.Append(ostrelSrc);
  SoundEntry cut;  // cut to the clipboard: only its lip-sync track is kept
  cut.SimName = pd.sim + "c_5_1.wav";
  cut.CmpName = pd.cmp + "c_5_1.mca";
  cut.SyncName = pd.cmp + "c_5_1.sync";
  // Being current does not help a sound on the clipboard: c_5_1.wav and c_5_1.mca are deleted all
  // the same.
  cut.CmpCurrent = true;
  st.ClipboardSounds.Append(cut);
  // Besides the named files there are strays. OLD.WAV shows that extensions match in any case,
  // while A_1_1.MCA goes because names to keep are compared with case, so a_1_1.mca does not cover
  // it. 6_0.src goes since the sound names 6_1.src, and notes.txt stays because its extension is
  // not one that is swept.
  for (const std::string& f :
       {current.SimName, current.CmpName, current.SyncName, stale.SimName, stale.CmpName, stale.SyncName,
        midi.SimName, midi.CmpName, midi.LogName, ostrel.SimName, ostrel.CmpName, ostrelSrc.SimName, ostrelSrc.CmpName,
        pd.cmp + "6_0.src", cut.SimName, cut.CmpName,
        cut.SyncName, pd.sim + "OLD.WAV", pd.cmp + "old.log", pd.cmp + "old.s", pd.cmp + "A_1_1.MCA",
        pd.cmp + "notes.txt", pd.sim + "notes.txt"}) {
    pd.Touch(f);
  }
  CleanUpUnusedFiles(st);
  EXPECT_EQ(Names(pd.sim),
            (std::vector<std::string>{"a_1_1.wav", "m_3_2.wav", "notes.txt", "o_4_1.wav", "p_6_1.wav"}));
  EXPECT_EQ(Names(pd.cmp), (std::vector<std::string>{"6_1.src", "a_1_1.mca", "a_1_1.sync", "b_2_1.sync",
                                                      "c_5_1.sync", "m_3_2.log", "m_3_2.mca", "notes.txt", "o_4_1.s"}));
}

// Covers two edges: a project with neither sounds nor clipboard entries is left untouched, and a
// missing compressed folder does not keep the simulation folder from being swept.
TEST(CleanUpUnusedFiles, StopsAtAMissingCmpFolderAndDoesNothingWhenEmpty) {
  ProjectDir pd;
  BuilderState st;
  st.Project.ProjectFile = pd.root + "/Demo.qxp";
  pd.Touch(pd.sim + "x.wav");
  pd.Touch(pd.cmp + "x.mca");
  CleanUpUnusedFiles(st);  // no sounds, empty clipboard
  EXPECT_EQ(Names(pd.sim).size(), 1u);
  EXPECT_EQ(Names(pd.cmp).size(), 1u);

  // One entry is enough to make the clean-up run. As it protects no file, x.wav now counts as
  // unused.
  SoundEntry s;  // not current: names nothing
  st.Sounds.Append(s);
  fs::remove_all(pd.cmp);
  CleanUpUnusedFiles(st);
  EXPECT_TRUE(Names(pd.sim).empty());
}

// The check after opening, on a project whose waves the fake sound list knows.
struct CheckFixture {
  // The order matters: st is a reference into fb, so fb must be built before it.
  ProjectDir pd;
  FakeBuilder fb;
  BuilderState& st = fb.b.st;

  CheckFixture() { st.Project.ProjectFile = pd.root + "/Demo.qxp"; }

  // A sound whose source is `name` in the project folder; `usable` makes the
  // file and tells the fake it is a good wave.
  void AddSound(const std::string& label, const std::string& name, bool usable, int16_t type = kSpeechSound) {
    // The rate of 8000 and size of 100 equal the defaults of Wave, so a usable sound starts out in
    // agreement with its file and the check has nothing to update.
    SoundEntry s;
    s.LabelName = label;
    s.Type = type;
    s.SrcName = pd.root + "/" + name;
    s.SrcSampleRate = 8000;
    s.SrcSize = 100;
    // Has to come before the time is read, so that the entry records the stamp of the file just
    // written.
    if (usable) Wave(s.SrcName);
    s.SrcDateTime = FileDateTime(s.SrcName);
    st.Sounds.Append(s);
  }
  // Writes a one-byte file and registers the answer the fake list gives for it; the file itself
  // holds no audio. Calling it again for a path replaces the answer, which is how a test makes a
  // wave change after its sound was added.
  void Wave(const std::string& path, int32_t rate = 8000, int32_t samples = 100) {
    fs::create_directories(fs::path(path).parent_path());
    pd.Touch(path);
    fb.soundList.waves[path] = {true, true, rate, samples};
  }
  std::vector<std::string> Labels() const {
    std::vector<std::string> out;
    for (const SoundEntry& s : st.Sounds) out.push_back(s.LabelName);
    return out;
  }
};

TEST(CheckProjectFiles, TakesInChangedWavesAndLeavesGoodOnesAlone) {
  CheckFixture f;
  f.AddSound("same", "same.wav", true);
  f.AddSound("longer", "longer.wav", true);
  // The entry still says 8000 and 100, so the new answer of 16000 and 250 makes it out of date.
  f.Wave(f.pd.root + "/longer.wav", 16000, 250);
  // A sentence has no wave of its own; the empty dialog list below shows that none is asked for.
  f.AddSound("sentence", "", false, kSentenceSound);
  f.st.Sounds[1].CmpCurrent = true;
  f.st.Sounds[2].CmpCurrent = true;
  // Cleared so that a true value afterwards comes from the check.
  f.st.Project.ProjectModified = false;
  CheckProjectFiles(f.fb.b);
  EXPECT_TRUE(f.fb.ui.dialogs.empty());
  EXPECT_EQ(f.st.Sounds[2].SrcSampleRate, 16000);
  EXPECT_EQ(f.st.Sounds[2].SrcSize, 250);
  EXPECT_FALSE(f.st.Sounds[2].CmpCurrent);
  EXPECT_TRUE(f.st.Project.ProjectModified);
  EXPECT_EQ(f.Labels(), (std::vector<std::string>{"same", "longer", "sentence"}));
  EXPECT_TRUE(f.fb.ui.progress.steps.empty());

  // A wave whose file time moved is out of date too.
  f.st.Project.ProjectModified = false;
  // Rate and length still agree with the fake's answer, so the stamp is the only difference. The
  // check then copies the file's own time into the entry.
  f.st.Sounds[1].SrcDateTime = DateTime{2001, 1, 1, 0, 0, 0};
  CheckProjectFiles(f.fb.b);
  EXPECT_EQ(f.st.Sounds[1].SrcDateTime, FileDateTime(f.st.Sounds[1].SrcName));
  EXPECT_TRUE(f.st.Project.ProjectModified);
}

// The path runs over three missing waves. For "one" the first Browse picks nowhere.wav, which is
// not usable, so the question comes again and the second pick succeeds. "two" is then found in the
// same folder without a question. "three" is not there, so it is asked about and deleted.
TEST(CheckProjectFiles, BrowseFindsAWaveAndItsFolderServesTheNextOnes) {
  CheckFixture f;
  f.AddSound("one", "gone/one.wav", false);
  f.AddSound("two", "gone/two.wav", false, kVoiceOverSound);
  f.AddSound("three", "gone/three.wav", false);
  std::string moved = f.pd.root + "/moved";
  f.Wave(moved + "/one.wav", 11025, 7);
  f.Wave(moved + "/two.wav");
  f.st.LastWavPath = "/start";
  // Answers are used up in order: two dialogs for "one" and one for "three". The file answers
  // belong to the two Browse choices.
  f.fb.ui.dialogAnswers = {{"Browse", {}}, {"Browse", {}}, {"Delete", {}}};
  f.fb.ui.fileAnswers = {{f.pd.root + "/nowhere.wav"}, {moved + "/one.wav"}};
  CheckProjectFiles(f.fb.b);

  ASSERT_EQ(f.fb.ui.dialogs.size(), 3u);  // one: Browse (bad file), Browse; three: Delete
  EXPECT_EQ(f.fb.ui.dialogs[0].form, "frmWaveError");
  EXPECT_EQ(f.fb.ui.dialogs[0].prompt,
            "The following file is invalid or has not been found:\n" + f.pd.root +
                "/gone/one.wav\n\nPlease select one option:\n"
                "  - 'Browse' to find the file for the current sound\n"
                "  - 'Delete' to delete this sound from the project\n"
                "  - 'Delete All' to delete this any any other missing or invalid files\n");
  // One alert sound for each error dialog, including the repeated one.
  EXPECT_EQ(f.fb.ui.bar.soundsPlayed.size(), 3u);
  ASSERT_EQ(f.fb.ui.fileDialogs.size(), 2u);
  EXPECT_EQ(f.fb.ui.fileDialogs[0].title, "Find .wav file");
  EXPECT_EQ(f.fb.ui.fileDialogs[0].filter, "Wave files (*.wav)|*.wav");
  EXPECT_EQ(f.fb.ui.fileDialogs[0].initialFolder, "/start");
  EXPECT_EQ(f.fb.ui.fileDialogs[0].fileName, "one.wav");
  EXPECT_TRUE(f.fb.ui.fileDialogs[0].mustExist);

  EXPECT_EQ(f.Labels(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(f.st.Sounds[1].SrcName, moved + "/one.wav");
  EXPECT_EQ(f.st.Sounds[1].SrcSampleRate, 11025);
  EXPECT_EQ(f.st.Sounds[1].SrcSize, 7);
  EXPECT_EQ(f.st.Sounds[2].SrcName, moved + "/two.wav") << "found silently in the browsed folder";
  // The folder of the successful pick replaces "/start".
  EXPECT_EQ(f.st.LastWavPath, moved);
  EXPECT_TRUE(f.st.Project.ProjectModified);
  EXPECT_TRUE(f.st.Project.BuildNeeded);
}

TEST(CheckProjectFiles, DeleteAllRemovesTheRestWithoutAsking) {
  CheckFixture f;
  f.AddSound("a", "a.wav", false);
  // A good wave among the bad ones shows that deleting goes by file state and does not lose its
  // place when entries move up.
  f.AddSound("ok", "ok.wav", true);
  f.AddSound("b", "b.wav", false);
  f.AddSound("c", "c.wav", false);
  // A single answer covers a, b and c: the dialog for a sets the choice, and the other two go
  // without a dialog or an alert sound.
  f.fb.ui.dialogAnswers = {{"DeleteAll", {}}};
  CheckProjectFiles(f.fb.b);
  EXPECT_EQ(f.fb.ui.dialogs.size(), 1u);
  EXPECT_EQ(f.fb.ui.bar.soundsPlayed.size(), 1u);
  EXPECT_EQ(f.Labels(), std::vector<std::string>{"ok"});

  // A dialog closed without a button asks again instead of deleting; removing
  // every sound leaves an empty project.
  CheckFixture g;
  g.AddSound("a", "a.wav", false);
  g.AddSound("b", "b.wav", false);
  // Sound a takes the first three answers, two of them empty, and b takes the last, which makes
  // the four dialogs counted below.
  g.fb.ui.dialogAnswers = {{"", {}}, {"", {}}, {"Delete", {}}, {"Delete", {}}};
  CheckProjectFiles(g.fb.b);
  EXPECT_EQ(g.fb.ui.dialogs.size(), 4u);
  EXPECT_EQ(g.fb.ui.bar.soundsPlayed.size(), 4u);
  EXPECT_TRUE(g.Labels().empty());
}

TEST(CheckProjectFiles, MarksMissingDerivedFilesAndDropsMissingSyncTracks) {
  CheckFixture f;
  f.AddSound("full", "full.wav", true);
  f.AddSound("nosim", "nosim.wav", true);
  // The MIDI file is never written, yet the entry must still be third in the list after the check.
  f.AddSound("song", "song.mid", false, kMidiSound);
  for (int i = 1; i <= 3; ++i) {
    SoundEntry& s = f.st.Sounds[i];
    s.CmpCurrent = true;
    s.CmpName = f.pd.cmp + s.LabelName + ".mca";
    s.SimName = f.pd.sim + s.LabelName + ".wav";
    f.pd.Touch(s.CmpName);
    f.pd.Touch(s.SimName);
  }
  // One fault per sound from here on: the second lacks its simulation wave and the third its log,
  // and each of these clears CmpCurrent. A sync track that is gone only has its name emptied,
  // while the existing one of the first sound is kept.
  fs::remove(f.st.Sounds[2].SimName);
  f.st.Sounds[3].LogName = f.pd.cmp + "song.log";  // missing
  f.st.Sounds[1].SyncName = f.pd.cmp + "full.sync";
  f.pd.Touch(f.st.Sounds[1].SyncName);
  f.st.Sounds[2].SyncName = f.pd.cmp + "gone.sync";
  f.st.Project.ProjectModified = false;
  CheckProjectFiles(f.fb.b);
  EXPECT_TRUE(f.st.Sounds[1].CmpCurrent);
  EXPECT_FALSE(f.st.Sounds[2].CmpCurrent);
  EXPECT_FALSE(f.st.Sounds[3].CmpCurrent);
  EXPECT_EQ(f.st.Sounds[1].SyncName, f.pd.cmp + "full.sync");
  EXPECT_EQ(f.st.Sounds[2].SyncName, "");
  EXPECT_TRUE(f.st.Project.ProjectModified);
  // The clean-up ran: the files of the sounds no longer current are gone.
  EXPECT_EQ(Names(f.pd.cmp), (std::vector<std::string>{"full.mca", "full.sync"}));
}

TEST(CheckProjectFiles, ShowsProgressAboveOneHundredSounds) {
  // The limit lies between these counts: 100 sounds open no progress window, 101 do.
  for (int count : {100, 101}) {
    CheckFixture f;
    for (int i = 0; i < count; ++i) f.AddSound("s" + std::to_string(i), "w.wav", true);
    CheckProjectFiles(f.fb.b);
    const auto& steps = f.fb.ui.progress.steps;
    if (count == 100) {
      EXPECT_TRUE(steps.empty());
      continue;
    }
    ASSERT_FALSE(steps.empty());
    // The fake joins title, label and maximum into one step, so 101 is the number of sounds.
    EXPECT_EQ(steps.front(), "open Checking Project Files | Checking Source Wave Files | 101");
    EXPECT_NE(std::find(steps.begin(), steps.end(), "label Checking Compressed and Simulation files"), steps.end());
    EXPECT_NE(std::find(steps.begin(), steps.end(), "value 101"), steps.end());
    // Third from the end: one more step follows this label before the window closes.
    EXPECT_EQ(steps[steps.size() - 3], "label Cleaning up unused files. Please wait...");
    EXPECT_EQ(steps.back(), "close");
    // 202 is twice 101, one pump per sound in both the source pass and the derived-file pass. More
    // are allowed.
    EXPECT_GE(f.fb.ui.pumps, 202);
    EXPECT_FALSE(f.fb.ui.progress.open);
  }
}

TEST(DetectSourceWaveChange, NoticesANewTimeStampOfSpeechSounds) {
  CheckFixture f;
  f.AddSound("talk", "talk.wav", true);
  f.AddSound("vo", "vo.wav", true, kVoiceOverSound);
  // Gives the list its rows, which the test reads and changes further down.
  f.fb.soundList.FillSoundList();
  for (int i = 1; i <= 2; ++i) {
    f.st.Sounds[i].CmpCurrent = true;
    struct utimbuf t{1000000000, 1000000000};
    // Moves the file time away from the one stored in the entry, for both sounds, so that the
    // voice-over sound is ignored for its type and not for want of a change.
    utime(f.st.Sounds[i].SrcName.c_str(), &t);
  }
  f.st.Project.ProjectModified = false;
  // Drops what the set-up logged, so that the refresh is the only call left to compare.
  f.fb.soundList.calls.clear();
  DetectSourceWaveChange(f.fb.b, 2);  // voice-over sounds are not watched
  // Row numbers 0 and 9 lie outside the two-sound list and must be ignored without an error.
  DetectSourceWaveChange(f.fb.b, 0);
  DetectSourceWaveChange(f.fb.b, 9);
  EXPECT_TRUE(f.st.Sounds[2].CmpCurrent);
  EXPECT_FALSE(f.st.Project.ProjectModified);
  DetectSourceWaveChange(f.fb.b, 1);
  EXPECT_FALSE(f.st.Sounds[1].CmpCurrent);
  EXPECT_EQ(f.st.Sounds[1].SrcDateTime, FileDateTime(f.st.Sounds[1].SrcName));
  EXPECT_TRUE(f.st.Project.ProjectModified);
  EXPECT_EQ(f.fb.soundList.calls, std::vector<std::string>{"RefreshSoundRow 1"});
  f.st.Project.ProjectModified = false;
  // The first call stored the new file time, so a repeat finds no difference and must leave the
  // flag alone.
  DetectSourceWaveChange(f.fb.b, 1);  // nothing changed since
  EXPECT_FALSE(f.st.Project.ProjectModified);

  // A sub-labelled row shows "talk (2)" and is refreshed all the same; a row
  // showing another sound is not.
  f.st.Sounds[1].SubLabel = 2;
  // Rows of the list window count from 0 and sounds from 1, so row 0 shows sound 1.
  f.fb.ui.fileList.rows[0].texts = {"talk (2)"};
  for (const char* shown : {"talk (2)", "talk"}) {
    f.fb.ui.fileList.rows[0].texts = {shown};
    struct utimbuf t{1100000000, 1100000000};
    utime(f.st.Sounds[1].SrcName.c_str(), &t);
    f.fb.soundList.calls.clear();
    DetectSourceWaveChange(f.fb.b, 1);
    EXPECT_EQ(f.fb.soundList.calls.size(), std::string(shown) == "talk (2)" ? 1u : 0u) << shown;
    t = {1200000000, 1200000000};
    utime(f.st.Sounds[1].SrcName.c_str(), &t);
  }
}

}  // namespace
}  // namespace builder
