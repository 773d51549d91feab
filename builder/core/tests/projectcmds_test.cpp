/*
 * Drives the project commands (new, open, open recent, save and the question before losing
 * changes) against a fake user interface and real files in a temporary folder. Each test queues
 * the answers the user would give, runs one or more commands, then checks the dialogs shown, the
 * builder's state and what is on disk. Answers are used up in the order they were queued, and an
 * empty queue stands for the fake's own default, such as a file chooser that was cancelled. The
 * fixture is made afresh for each test or table row, so no project carries over.
 */
#include "core/projectcmds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/qxp.h"
#include "fakes/fakes.h"
#include "harness.h"

namespace builder {
namespace {

using fakes::FakeBuilder;
namespace fs = std::filesystem;

struct Fixture {
  th::TempDir dir;
  std::string root = dir.path().string();
  FakeBuilder fb;
  // A shortcut into fb, so it must stay declared after it.
  BuilderState& st = fb.b.st;
  Fixture() {
    st.VersionTitle = "Quenlar Sonaplex 5.1.07";
    st.ProgramVersion = "5.1.7";
    st.LastProjectFolder = root;
  }
};

TEST(NewProject, CreatesTheFileFoldersAndHeader) {
  Fixture f;
  // This moment is 12:26 UTC on 8 June 2010. Being close to noon, it gives the same date in nearly
  // every time zone, which keeps the header's "06/08/10" stable.
  setenv("SOURCE_DATE_EPOCH", "1276000000", 1);  // June 2010
  const std::string path = f.root + "/Tune.qxp";
  th::WriteFile(path, "old project");
  fs::create_directories(f.root + "/Tune_sim");
  fs::create_directories(f.root + "/Tune_cmp");
  for (const char* n : {"Tune_sim/a.wav", "Tune_sim/B.WAV", "Tune_sim/keep.txt", "Tune_cmp/a.mca", "Tune_cmp/a.qzb",
                        "Tune_cmp/a.s", "Tune_cmp/a.log", "Tune_cmp/a.sync"}) {
    th::WriteFile(f.dir / n, "x");
  }
  SoundEntry old;
  // An old sound and a raised handle counter give the command something to reset; otherwise the
  // zero count and handle 1 below would prove nothing.
  f.st.Sounds.Append(old);
  f.st.NextHandle = 9;
  // "1" is the chosen target. No answer is queued for the replace question, and the fake's default
  // lets the command go on.
  f.fb.ui.dialogAnswers = {{"1", {}}};
  f.fb.ui.fileAnswers = {{path}};
  NewProject(f.fb.b);
  unsetenv("SOURCE_DATE_EPOCH");

  ASSERT_EQ(f.fb.ui.dialogs.size(), 1u);
  EXPECT_EQ(f.fb.ui.dialogs[0].form, "frmAskForTarget");
  ASSERT_EQ(f.fb.ui.fileDialogs.size(), 1u);
  EXPECT_EQ(f.fb.ui.fileDialogs[0].title, "Create New Project");
  EXPECT_EQ(f.fb.ui.fileDialogs[0].filter, "Project files (*.qxp)|*.qxp");
  EXPECT_EQ(f.fb.ui.fileDialogs[0].initialFolder, f.root);
  EXPECT_EQ(f.fb.ui.MessageTexts(), std::vector<std::string>{"Project File Already Exists, Replace?"});

  EXPECT_EQ(f.st.Project.ProjectFile, path);
  EXPECT_EQ(f.st.Project.Target, 1);
  EXPECT_EQ(f.st.Sounds.Count(), 0);
  EXPECT_EQ(f.st.NextHandle, 1);
  EXPECT_FALSE(f.st.Project.ProjectModified);
  EXPECT_TRUE(f.st.Project.BuildNeeded);
  EXPECT_EQ(f.fb.processing.calls.front(), "SetStandardInstruments");
  EXPECT_EQ(f.fb.ui.main.targetText, "Target: Tolvar");
  EXPECT_EQ(f.st.RecentFiles[0], path);
  EXPECT_EQ(f.st.LastWavPath, f.root);
  EXPECT_EQ(f.fb.ui.main.pointers.back(), MousePointer::Default);

  // " Created: " is 10 characters long and the date after it 8, as month/day/year with two digits
  // each.
  std::string date = f.st.Description.substr(f.st.Description.find(" Created: ") + 10, 8);
  EXPECT_EQ(date, "06/08/10");
  EXPECT_EQ(f.st.Description, "--------------------------\n Project: Tune.qxp\n Release: 0.0\n Created: " + date +
                                  "\n PL Ver.: 5.1.7\n--------------------------\n\n");
  std::string file = th::ReadFile(path);
  EXPECT_NE(file.find("[Misc]\r\nTarget\r\n1\r\nAddressSpace\r\n\".sdata\"\r\n"), std::string::npos);
  EXPECT_NE(file.find("[Description]\r\n\"--------------------------\r\n Project: Tune.qxp\r\n"), std::string::npos);
  EXPECT_EQ(file.find("[Instrument]"), std::string::npos);

  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(f.dir.path())) {
    if (e.is_regular_file()) left.push_back(fs::relative(e.path(), f.dir.path()).string());
  }
  std::sort(left.begin(), left.end());
  // The cleanup goes by extension. Waves leave the _sim folder in either case of letters, and
  // .mca, .qzb and .s leave the _cmp folder, while logs, sync files and unrelated files stay.
  EXPECT_EQ(left, (std::vector<std::string>{"Tune.qxp", "Tune_cmp/a.log", "Tune_cmp/a.sync", "Tune_sim/keep.txt"}));
}

TEST(NewProject, EveryCancelLeavesTheProjectAlone) {
  // Each row stops the command one step later or in another way: the target dialog cancelled, the
  // same dialog closed without an answer, no file chosen, and the replacement refused.
  struct Case { const char* target; bool chooseFile; MsgAnswer replace; } cases[] = {
      {"Cancel", true, MsgAnswer::OK},
      {"", true, MsgAnswer::OK},
      {"0", false, MsgAnswer::OK},
      {"0", true, MsgAnswer::Cancel},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string path = f.root + "/x.qxp";
    th::WriteFile(path, "keep");
    // A path from before the command, so any early change to the project state would show.
    f.st.Project.ProjectFile = "/earlier.qxp";
    f.fb.ui.dialogAnswers = {{c.target, {}}};
    if (c.chooseFile) f.fb.ui.fileAnswers = {{path}};
    f.fb.ui.messageAnswers = {c.replace};
    NewProject(f.fb.b);
    EXPECT_EQ(f.st.Project.ProjectFile, "/earlier.qxp") << c.target;
    EXPECT_EQ(th::ReadFile(path), "keep");
  }
}

TEST(ConfirmSaveModified, AsksOnlyForAChangedProject) {
  Fixture f;
  f.st.Project.ProjectFile = f.root + "/Song.qxp";
  EXPECT_FALSE(ConfirmSaveModified(f.fb.b));
  EXPECT_TRUE(f.fb.ui.messages.empty());

  f.st.Project.ProjectModified = true;
  // One answer for each of the three calls that follow. A result of true tells the caller to stop:
  // Cancel gives true, No gives false without saving, and Yes saves and gives false. The modified
  // flag survives No, which is why the third call still asks.
  f.fb.ui.messageAnswers = {MsgAnswer::Cancel, MsgAnswer::No, MsgAnswer::Yes};
  EXPECT_TRUE(ConfirmSaveModified(f.fb.b));
  EXPECT_FALSE(ConfirmSaveModified(f.fb.b));
  EXPECT_FALSE(fs::exists(f.root + "/Song.qxp"));
  EXPECT_FALSE(ConfirmSaveModified(f.fb.b));  // Yes: saved
  EXPECT_TRUE(fs::exists(f.root + "/Song.qxp"));
  EXPECT_FALSE(f.st.Project.ProjectModified);
  ASSERT_EQ(f.fb.ui.messages.size(), 3u);
  EXPECT_EQ(f.fb.ui.messages[0].text, "The project 'Song.qxp' has been modified.\nWould you like to save it?");
  EXPECT_EQ(f.fb.ui.messages[0].title, "Project modified");
  EXPECT_EQ(f.fb.ui.messages[0].buttons, MsgButtons::YesNoCancel);

  // A save that fails stops the caller.
  f.st.Project.ProjectModified = true;
  f.st.Project.ProjectFile = f.root + "/no/such/folder/Song.qxp";
  f.fb.ui.messageAnswers = {MsgAnswer::Yes};
  // True here means that the caller must not go on to discard changes that could not be written.
  EXPECT_TRUE(ConfirmSaveModified(f.fb.b));
  EXPECT_EQ(f.fb.ui.messages.back().title, "Save project");
}

TEST(SaveProject, SaveAsUnderAnotherNameMakesSoundsOutOfDate) {
  Fixture f;
  f.st.Project.ProjectFile = f.root + "/A.qxp";
  SoundEntry s;
  // The compressed files lie in folders named after the project, A_sim and A_cmp. Under a new
  // project name they no longer fit, so the sound has to be compressed again.
  s.CmpCurrent = true;
  s.SimName = f.root + "/A_sim/s.wav";
  s.CmpName = f.root + "/A_cmp/s.mca";
  f.st.Sounds.Append(s);

  EXPECT_FALSE(SaveProject(f.fb.b, true));  // cancelled: nothing said, nothing written
  EXPECT_TRUE(f.fb.ui.messages.empty());
  EXPECT_FALSE(fs::exists(f.root + "/A.qxp"));
  EXPECT_EQ(f.fb.ui.fileDialogs[0].title, "Save project as...");
  EXPECT_EQ(f.fb.ui.fileDialogs[0].filter, "Project file (*.qxp)|*.qxp");
  EXPECT_EQ(f.fb.ui.fileDialogs[0].fileName, f.root + "/A.qxp");
  EXPECT_TRUE(f.fb.ui.fileDialogs[0].promptOverwrite);

  f.fb.ui.fileAnswers = {{f.root + "/A.qxp"}};
  f.st.Project.ProjectModified = true;
  // Choosing the present name again is an ordinary save and must not cost the user a
  // recompression.
  ASSERT_TRUE(SaveProject(f.fb.b, true));
  EXPECT_TRUE(f.st.Sounds[1].CmpCurrent) << "same name keeps the compressed state";
  EXPECT_FALSE(f.st.Project.ProjectModified);

  f.fb.ui.fileAnswers = {{f.root + "/B.qxp"}};
  ASSERT_TRUE(SaveProject(f.fb.b, true));
  EXPECT_FALSE(f.st.Sounds[1].CmpCurrent);
  EXPECT_EQ(f.st.Project.ProjectFile, f.root + "/B.qxp");
  EXPECT_TRUE(fs::exists(f.root + "/B.qxp"));
  EXPECT_EQ(f.st.RecentFiles[0], f.root + "/B.qxp");
  EXPECT_EQ(f.st.RecentFiles[1], f.root + "/A.qxp");
  auto tool = [&](const char* name) { return f.fb.ui.bar.tools[std::make_pair(std::string("miFile"), std::string(name))]; };
  std::string b = f.root + "/B.qxp";
  // A caption holds at most the last 40 characters of the path, so the file name stays visible
  // when the folder is long. A shorter path is shown whole, still after the dots.
  EXPECT_EQ(tool("FileList1").caption, "&1 - ..." + (b.size() > 40 ? b.substr(b.size() - 40) : b));
  EXPECT_TRUE(tool("FileList2").visible);
  // Two files have been saved, so the third menu entry has nothing to show and stays hidden.
  EXPECT_FALSE(tool("FileList3").visible);
}

TEST(OpenProject, ReadsChecksAndFillsTheList) {
  Fixture f;
  // A separate state writes the file, so whatever f holds afterwards must have come from reading
  // it.
  BuilderState src;
  src.VersionTitle = f.st.VersionTitle;
  src.Project.ProjectFile = f.root + "/P.qxp";
  ResetProjectSettings(src.Project, kOstrel);
  SoundEntry s;
  s.LabelName = "gone";
  // This wave is never created, which is what makes the check after opening ask its question; the
  // queued "Delete" then removes the sound.
  s.SrcName = f.root + "/gone.wav";
  src.Sounds.Append(s);
  ASSERT_TRUE(WriteProjectFile(src, src.Project.ProjectFile, nullptr));

  f.fb.ui.fileAnswers = {{src.Project.ProjectFile}};
  f.fb.ui.dialogAnswers = {{"Delete", {}}};
  OpenProject(f.fb.b, "");
  EXPECT_EQ(f.fb.ui.fileDialogs[0].title, "Open project");
  EXPECT_TRUE(f.fb.ui.fileDialogs[0].mustExist);
  EXPECT_EQ(f.st.Project.ProjectFile, src.Project.ProjectFile);
  EXPECT_EQ(f.fb.ui.main.targetText, "Target: Tolvar");
  EXPECT_EQ(f.fb.ui.dialogs.size(), 1u) << "the check asked about the missing wave";
  EXPECT_EQ(f.st.Sounds.Count(), 0);
  EXPECT_TRUE(f.st.Project.ProjectModified) << "the check removed a sound";
  EXPECT_EQ(f.fb.soundList.calls.back(), "FillSoundList");
  // Sounds start at row 1 of the list, so a count of one means that no sound is shown.
  EXPECT_EQ(f.fb.ui.fileList.RowCount(), 1);
  EXPECT_EQ(f.fb.ui.main.pointers.back(), MousePointer::Default);
}

TEST(OpenRecentProject, SaysWhenTheFileIsGone) {
  Fixture f;
  f.st.RecentFiles[2] = f.root + "/gone.qxp";
  // The menu number counts from 1 and the array from 0: entry 3 is RecentFiles[2]. The entry stays
  // in place although its file is gone.
  OpenRecentProject(f.fb.b, 3);
  EXPECT_EQ(f.fb.ui.MessageTexts(), std::vector<std::string>{"The file '" + f.root + "/gone.qxp' doesn't exist!"});
  EXPECT_EQ(f.fb.ui.messages[0].title, "Project error");
  EXPECT_EQ(f.st.RecentFiles[2], f.root + "/gone.qxp");
}

}  // namespace
}  // namespace builder
