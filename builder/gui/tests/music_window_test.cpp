// The instrument list editor and the lip-sync windows in the real main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include <cstdlib>
#include <filesystem>

#include "compressdialogs.h"
#include "core/dispatch.h"
#include "core/runner.h"
#include "core/soundlabels.h"
#include "guitest.h"
#include "harness.h"
#include "musicdialogs.h"
#include "registry/teststores.h"
#include "soundlistview.h"

namespace builder::gui::test {
namespace {

// Plays the user in the instrument list editor and the lip-sync windows of a running program. The
// tool bar commands block until their windows are answered, so modal hooks and polling timers are
// set before each command and results are kept in locals for checking afterwards. The instrument
// tests start from the same four entries and read the list's order as a short string. The lip-sync
// fixture builds on this one, adds two sounds with tracks and puts a fake tool in the program
// folder, whose traces on disk tell how often it was called.
struct MusicWindowTest : ::testing::Test {
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  Program p;
  Builder& b = p.w().Core();

  void SetUp() override {
    p.w().Start("", dir.path().string());
    b.st.Project.ProjectFile = (dir / "demo.qxp").string();
    // Three custom instruments a, b, c of programs 0, 1, 2 and a standard one.
    b.st.Instruments.Append(InstrumentEntry{"set\\s.zon", true, true});
    // Each instrument added goes on top, so adding c, b, a gives the order a, b, c, with the
    // standard one last.
    for (const char* name : {"c", "b", "a"}) {
      // The program number is the letter's distance from 'a': a gives 0, b gives 1, c gives 2.
      // Different programs keep the three from covering each other.
      dir.Write(std::string(name) + ".zon", "ZONE\n" + std::to_string(name[0] - 'a') + "\n10 20\n");
      AddInstrument(b.st, (dir / (std::string(name) + ".zon")).string(), false);
    }
    // Adding the instruments may have set these flags; cleared here, they can later be set only by
    // what the test does.
    b.st.Project.ProjectModified = b.st.Project.BuildNeeded = false;
  }
  // Gives one letter per instrument, the one before ".zon", from top to bottom. "b.zon" gives b,
  // and "wide.zon" gives e.
  std::string Order() {
    std::string out;
    for (const auto& in : b.st.Instruments) out += in.Path.substr(in.Path.size() - 5, 1);
    return out;
  }
  /// Answers the next message box with `button`, noting its title and text.
  void Answer(QMessageBox::StandardButton button, std::string* seen) {
    WhenModal([button, seen](QWidget* m) {
      auto* box = qobject_cast<QMessageBox*>(m);
      // Returns from the hook alone if the window is no message box; the test itself goes on,
      // already marked as failed.
      ASSERT_NE(box, nullptr);
      *seen = box->windowTitle().toStdString() + ": " + box->text().toStdString();
      box->button(button)->click();
    });
  }
  // Most keys of the list are used with Ctrl, so that is the default; Delete has to pass
  // NoModifier.
  static void Key(QListWidget* list, int key, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
    QTest::keyClick(list, static_cast<Qt::Key>(key), mods);
  }
};

// Moves, a refused removal and a check box are tried in one session, which ends with the close
// box. That keeps the changes, as OK does.
TEST_F(MusicWindowTest, InstrumentKeysCheckBoxesAndTheCloseBoxThatIsOk) {
  std::vector<std::string> texts;
  std::string removeQuestion, closing;
  bool checked = true;
  WhenModal([&](QWidget* w) {
    auto* list = w->findChild<QListWidget*>("lvwInstruments");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(w->windowTitle().toStdString(), "Instrument List Editor");
    // Read before any move, so the texts show the order the editor opens with.
    for (int r = 0; r < list->count(); ++r) texts.push_back(list->item(r)->text().toStdString());
    Screenshot(w, "frmInstruments");
    // Ctrl+Shift+Up is no move; Ctrl+Up moves b above a, and back down.
    list->item(1)->setSelected(true);
    Key(list, Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Order(), "abcs");
    Key(list, Qt::Key_Up);
    EXPECT_EQ(Order(), "bacs");
    // The selection goes with the moved instrument, so the next Ctrl+Down moves the same one back.
    EXPECT_TRUE(list->item(0)->isSelected() && !list->item(1)->isSelected());
    EXPECT_EQ(list->item(0)->text().toStdString(), (dir / "b.zon").string());
    Key(list, Qt::Key_Down);
    EXPECT_EQ(Order(), "abcs");
    // Ctrl+A, then Delete answered No: nothing goes.
    Key(list, Qt::Key_A);
    EXPECT_EQ(list->selectedItems().size(), 4);
    Answer(QMessageBox::No, &removeQuestion);
    Key(list, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(list->count(), 4);
    // The user's check box: the instrument takes it.
    list->item(2)->setCheckState(Qt::Unchecked);
    // The list widget counts from 0 and the instruments from 1, so row 2 is instrument 3. It is
    // read while the editor is open, which shows that the check takes effect at once.
    checked = b.st.Instruments[3].Checked;
    // Closing a changed list brings up a message, so its answer must be waiting before the close.
    Answer(QMessageBox::Ok, &closing);
    w->close();
  });
  DispatchToolClick(b, "Instruments");
  EXPECT_EQ(texts, (std::vector<std::string>{(dir / "a.zon").string(), (dir / "b.zon").string(),
                                             (dir / "c.zon").string(), "[STANDARD]\\set\\s.zon"}));
  EXPECT_EQ(removeQuestion, "Remove Instruments: Are you sure you want to remove selected items?");
  EXPECT_FALSE(checked);
  EXPECT_EQ(closing, "Edit Instrument List: The instrument list has changed which may make some or all\n"
                     "of your simulation output files out-of-date.");
  EXPECT_TRUE(b.st.Project.ProjectModified && b.st.Project.BuildNeeded);
  EXPECT_FALSE(b.st.Instruments[3].Checked);
}

// Removals work on the list at once, yet Cancel brings everything back and leaves the project
// unmodified. A second session shows that OK without a change asks nothing.
TEST_F(MusicWindowTest, InstrumentRemovalsThenCancelAndAnUnchangedOk) {
  std::string question, allQuestion;
  int rowsAfterDelete = -1, rowsAfterClear = -1;
  WhenModal([&](QWidget* w) {
    auto* list = w->findChild<QListWidget*>("lvwInstruments");
    // Rows 0 and 3 are a and the standard instrument, so two of four rows are left after the
    // removal.
    list->item(0)->setSelected(true);
    list->item(3)->setSelected(true);
    Answer(QMessageBox::Yes, &question);
    Key(list, Qt::Key_Delete, Qt::NoModifier);
    rowsAfterDelete = list->count();
    Answer(QMessageBox::Yes, &allQuestion);
    Click(w, "cmdClear");
    rowsAfterClear = list->count();
    Click(w, "cmdCancel");
  });
  DispatchToolClick(b, "Instruments");
  EXPECT_EQ(rowsAfterDelete, 2);
  EXPECT_EQ(rowsAfterClear, 0);
  EXPECT_EQ(allQuestion, "Remove Instruments: Are you sure you want to remove all items?");
  EXPECT_EQ(Order(), "abcs");
  EXPECT_FALSE(b.st.Project.ProjectModified);

  // OK with nothing changed: no box (an unanswered one would fail the wait).
  bool closed = false;
  WhenModal([&](QWidget* w) {
    Click(w, "cmdExit");
    closed = true;
  });
  DispatchToolClick(b, "Instruments");
  EXPECT_TRUE(closed);
  EXPECT_FALSE(b.st.Project.ProjectModified || b.st.Project.BuildNeeded);
}

// The new instrument has b's program 1 and the range 0 to 127, which takes in b's 10 to 20. Only b
// loses its check; a and c have other programs.
TEST_F(MusicWindowTest, InstrumentAddedThroughTheFileDialogUnchecksWhatItCovers) {
  dir.Write("wide.zon", "ZONE\n1\n0 127\n");  // over b's program 1
  // With no library path, adding the standard set must end in an error message and leave the list
  // alone.
  b.st.TechLibraryPath.clear();
  std::string folder, libraryBox, closing;
  std::vector<bool> checks;
  WhenModal([&](QWidget* w) {
    // The file dialog opens over the editor, so its hook is set here, before the click.
    WhenModal([&](QWidget* files) {
      if (auto* d = qobject_cast<QFileDialog*>(files)) folder = d->directory().absolutePath().toStdString();
      ChooseFile(files, (dir / "wide.zon").string());
    });
    Click(w, "cmdAddCustom");
    auto* list = w->findChild<QListWidget*>("lvwInstruments");
    for (int r = 0; r < list->count(); ++r) checks.push_back(list->item(r)->checkState() == Qt::Checked);
    Answer(QMessageBox::Ok, &libraryBox);
    Click(w, "cmdAddStandard");
    Answer(QMessageBox::Ok, &closing);
    Click(w, "cmdExit");
  });
  DispatchToolClick(b, "Instruments");
  EXPECT_EQ(folder, dir.path().string());
  EXPECT_EQ(checks, (std::vector<bool>{true, true, false, true, true})) << "wide on top, b unchecked";
  EXPECT_EQ(Order(), "eabcs");
  EXPECT_EQ(libraryBox, "Add Standard Set: Error: you must set the path to the Tarnwick Library\nbefore adding the "
                        "standard set. Use the File\\Options menu.");
  // Only the title is compared, which with its colon and blank is 22 characters long; the first
  // test checks the full text.
  EXPECT_EQ(closing.substr(0, 22), "Edit Instrument List: ");
  EXPECT_TRUE(b.st.Project.ProjectModified);
}

// Two speech sounds with tracks, the stand-in as the program's glossaly.
struct LipSyncWindowTest : MusicWindowTest {
  std::filesystem::path fake = dir / "fake";
  void SetUp() override {
    // The base set-up comes first: it starts the program and names the project, on which CmpFolder
    // below depends.
    MusicWindowTest::SetUp();
    std::filesystem::create_directories(dir / "app/bin");
    std::filesystem::create_directories(fake);
    std::filesystem::create_symlink(FAKEGLOSSALY, dir / "app/bin/glossaly");
    SetAppFolder((dir / "app").string());
    // Tells the fake tool where to leave its traces; Called looks in the same folder.
    setenv("FAKEGLOSSALY_DIR", fake.c_str(), 1);
    std::filesystem::create_directories(CmpFolder(b.st));
    for (const char* name : {"a", "b"}) {
      dir.Write(std::string(name) + ".wav", "RIFF");
      SoundEntry s;
      s.Handle = b.st.NextHandle++;
      s.LabelName = name;
      s.SrcName = (dir / (std::string(name) + ".wav")).string();
      s.SyncName = (dir / (std::string(name) + ".prj")).string();
      // Each sound already has a track on disk, which is what makes the command ask before
      // overwriting.
      dir.Write(std::string(name) + ".prj", "old track");
      b.st.Sounds.Append(s);
    }
    p.soundList.FillSoundList();
    // The lip-sync commands work on the selected rows, so both sounds are selected.
    for (int r : {1, 2}) p.w().List().SetSelected(r, true);
  }
  void TearDown() override {
    SetAppFolder("");
    unsetenv("FAKEGLOSSALY_DIR");
  }
  // The fake tool leaves one file per call, numbered from 1: "call2" exists once it has run twice.
  bool Called(int k) { return std::filesystem::exists(fake / ("call" + std::to_string(k))); }
  /// Runs `act` once `ready` holds, checked on each tick of a timer: the
  /// commands run on this thread, so the check must not wait itself.
  void When(std::function<bool()> ready, std::function<void()> act) {
    auto* poll = new QTimer(&p.w());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, ready, act] {
      if (!ready()) return;
      // Stopped before acting, so that no further tick can act again if the action turns the event
      // loop. The timer is in the middle of its own signal here, so it is deleted later and not at
      // once.
      poll->stop();
      poll->deleteLater();
      act();
    });
    poll->start(5);
  }
};

// Runs the command twice over the same two sounds: first both tracks are kept, then one answer
// replaces both.
TEST_F(LipSyncWindowTest, WarningAnswersAndTheFace) {
  std::string warning, caption;
  std::vector<std::string> buttons;
  WhenModal([&](QWidget* w) {
    caption = w->windowTitle().toStdString();
    warning = w->findChild<QLabel*>("lblWarning")->text().toStdString();
    for (const char* name : {"cmdYes", "cmdYesForAll", "cmdNo"})
      buttons.push_back(w->findChild<QPushButton*>(name)->text().toStdString());
    Screenshot(w, "frmLipSyncWarning");
    // a: No. b: its close box, which keeps the track too.
    Click(w, "cmdNo");
    // Set only after the first answer, so that it meets the warning for b and not the one for a.
    WhenModal([](QWidget* second) { second->close(); });
  });
  auto* log = p.w().findChild<CompressDialog*>("frmCompress");
  When([&] { return log->findChild<QPushButton*>("cmdOk")->isEnabled(); }, [&] { Click(log, "cmdOk"); });
  DispatchToolClick(b, "SyncAuto");
  EXPECT_EQ(caption, "Lip Sync");
  EXPECT_EQ(warning, "Warning: a lip sync file already exists for the following file: \n\n    " +
                         (dir / "a.wav").string() + "\n\nDo you want to overwrite it?");
  EXPECT_EQ(buttons, (std::vector<std::string>{"Yes", "Yes For All", "No"}));
  // Both tracks were kept, so the tool was not started at all.
  EXPECT_FALSE(Called(1));
  EXPECT_FALSE(log->isVisible());

  // "Yes For All" on a: b is not asked, both get new tracks and keep the face.
  WhenModal([](QWidget* w) { Click(w, "cmdYesForAll"); });
  When([&] { return log->findChild<QPushButton*>("cmdOk")->isEnabled(); }, [&] {
    EXPECT_TRUE(log->findChild<QPlainTextEdit*>("txtCompress")->toPlainText().endsWith("2 file(s) processed."));
    log->close();
  });
  DispatchToolClick(b, "SyncAuto");
  // Exactly two calls in both runs together, one for each sound of the second run.
  EXPECT_TRUE(Called(2) && !Called(3));
  for (int i : {1, 2}) {
    EXPECT_EQ(b.st.Sounds[i].SyncName, SyncFileName(b.st, i));
    // Sounds count from 1 and the view's items from 0, hence i - 1. The icon marks a row whose
    // sound has a track.
    EXPECT_FALSE(p.w().List().topLevelItem(i - 1)->icon(0).isNull()) << i;
  }
}

// The demo stops after each file and asks whether to go on. Closing the frame there must cancel,
// so the second sound never reaches the tool.
TEST_F(LipSyncWindowTest, DemoStepsAndTheFrameCloseThatCancels) {
  auto* step = p.w().findChild<LipSyncDialog*>("frmLipSync");
  ASSERT_NE(step, nullptr);
  bool seen = false;
  // The Next button is enabled when the demo waits between two files, which is the moment to look
  // at the window and close it.
  When([&] { return step->findChild<QPushButton*>("cmdNext")->isEnabled(); }, [&] {
    seen = step->isVisible() && !step->isModal() && step->windowTitle() == "Lip Sync Demo" &&
           step->findChild<QLabel*>("lblLipSync")->text() == "Proceed to next file?" &&
           step->findChild<QPushButton*>("cmdCancel")->isEnabled();
    Screenshot(step, "frmLipSync");
    step->close();
  });
  DispatchToolClick(b, "SyncDemo");
  EXPECT_TRUE(seen);
  EXPECT_TRUE(Called(1));
  EXPECT_FALSE(Called(2)) << "closed before the second";
  EXPECT_FALSE(step->isVisible());
}

}  // namespace
}  // namespace builder::gui::test
