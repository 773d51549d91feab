// The main window on a virtual X server, against the simulated module: pick
// the port, connect, and see the module's groups and commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QThread>
#include <QWindow>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <cstdio>
#include <cstdlib>

#include "fixtures.h"
#include "guirig.h"
#include "harness.h"
#include "mainframe.h"
#include "modsim.h"
#include "xserver.h"

namespace {

using zvgui::Rig;
using zvgui::Spin;

TEST(MainFrame, ConnectShowsTheGroupsAndCommandsOfTheModule) {
  Rig rig(zvtest::Sample());
  auto* combo = rig.frame->findChild<QComboBox*>("portCombo");
  // The port is in the list because Rig puts the simulator's path into the environment before it
  // enumerates the ports.
  ASSERT_NE(combo->findText(QString::fromStdString(rig.sim.Path())), -1);
  rig.ChooseSimulatorPort();
  EXPECT_EQ(combo->currentText().toStdString(), rig.sim.Path());
  EXPECT_NE(th::ReadFile(rig.dir / "Settings.ini").find("ComPort=" + rig.sim.Path()), std::string::npos);
  EXPECT_FALSE(rig.Action("actionDisconnect")->isEnabled());

  // Connecting ends within trigger(), so the text and buttons are checked at once; the groups are
  // read afterwards by the readers and need the wait below.
  rig.Action("actionConnect")->trigger();
  EXPECT_EQ(rig.frame->ConnectionText().toStdString(), "Connected to Vocamod (Rev 3) on " + rig.sim.Path());
  EXPECT_FALSE(rig.Action("actionConnect")->isEnabled());
  EXPECT_FALSE(combo->isEnabled());
  ASSERT_TRUE(Spin([&] { return rig.frame->Data().PendingPasses() == 0 && rig.frame->Data().Table().AreGroupsLoaded(); }, 40));
  QTreeWidget* groups = rig.frame->Groups();
  using Rows = std::vector<std::vector<std::string>>;
  // Row() leaves out column 0, so a row reads number, kind and count. The list has 23 rows: 0 to
  // 16 are the module's groups, 17 the sound table, and 18 to 22 the wordsets and grammars
  // numbered 1 to 5.
  Rows groupRows = {{"0", "Trigger", "1"}};
  for (int g = 1; g < 16; ++g) groupRows.push_back({std::to_string(g), "Group", g == 3 ? "3" : "0"});
  groupRows.insert(groupRows.end(), {{"16", "Password", "1"}, {"--", "SoundTable", "41"}, {"1", "Wordset", "8"},
                                     {"2", "Wordset", "6"}, {"3", "Wordset", "11"}, {"4", "Grammar", "2"},
                                     {"5", "Grammar", "3"}});
  EXPECT_EQ(rig.AwaitRows(groups, groupRows), groupRows);
  // A group with commands has its count in bold: group 3 holds three, group 2 none.
  EXPECT_TRUE(groups->topLevelItem(3)->font(3).bold());
  EXPECT_FALSE(groups->topLevelItem(2)->font(3).bold());

  QTreeWidget* commands = rig.frame->Commands();
  EXPECT_EQ(rig.frame->CommandTitle(), "Trigger Command List");
  const Rows trigger = {{"0", "ROBOT", "2", "OK"}, {"T", "Robot", "N/A", "OK"}};
  EXPECT_EQ(rig.AwaitRows(commands, trigger), trigger);

  // Select takes the row in the list, not the number shown in it: 17 is the sound table, and 22
  // below is the grammar numbered 5.
  rig.Select(17);
  EXPECT_EQ(rig.frame->CommandTitle(), "Sentence List");
  Rows sounds = {{"0", "SND_BEEP"}};
  // SND_BEEP and these 40 make up the 41 entries that the group list counts for the sound table.
  for (int i = 1; i <= 40; ++i) sounds.push_back({std::to_string(i), "SND_DEMO_" + std::to_string(i)});
  EXPECT_EQ(rig.AwaitRows(commands, sounds), sounds);
  rig.Select(22);
  EXPECT_EQ(rig.frame->CommandTitle(), "Wordset 5 Command List");
  const Rows wordset = {{"0", "RED"}, {"1", "GREEN"}, {"2", "BLUE"}};
  EXPECT_EQ(rig.AwaitRows(commands, wordset), wordset);
  rig.Select(16);
  EXPECT_EQ(rig.frame->CommandTitle(), "Password Command List");
  rig.Select(3);
  EXPECT_EQ(rig.frame->CommandTitle(), "Group 3 Command List");
  const Rows group3 = {{"0", "LED1", "7", "1"}, {"1", "GO", "0", "-3"}, {"2", "STOP", "0", "OK"}};
  EXPECT_EQ(rig.AwaitRows(commands, group3), group3);

  // Written beside its name and renamed over it, so that runs side by side
  // never read each other's half-written picture.
  QDir().mkpath(ZV_ARTIFACTS);
  QString shot = QString(ZV_ARTIFACTS) + "/vocamod-ziruvavor-connected.png";
  // The process number keeps the partial files of parallel runs apart, and the .png ending lets
  // save() choose the format.
  QString part = shot + QString(".%1.png").arg(getpid());
  QPixmap pixmap = rig.frame->screen()->grabWindow(rig.frame->winId());
  ASSERT_FALSE(pixmap.isNull());
  EXPECT_TRUE(pixmap.save(part));
  // Reads the picture back from the file, so an unreadable or tiny one is caught before the
  // rename.
  EXPECT_GT(QImage(part).width(), 300);
  EXPECT_EQ(std::rename(part.toLocal8Bit().constData(), shot.toLocal8Bit().constData()), 0);

  rig.Action("actionDisconnect")->trigger();
  EXPECT_EQ(rig.frame->ConnectionText(), "Disconnected");
  EXPECT_TRUE(rig.Action("actionConnect")->isEnabled());
  EXPECT_TRUE(combo->isEnabled());
  std::string trace = rig.sim.Trace();
  // 32 is the length of the expected ending, 25 characters up to the last blank and 7 for
  // "[close]"; the two must change together.
  EXPECT_EQ(trace.substr(trace.size() - 32), "o @ <o [purge] b <o b <o [close]");
  EXPECT_TRUE(rig.boxes.empty());
  EXPECT_TRUE(rig.sim.Violations().empty());
  // The table stays until the next connection.
  EXPECT_EQ(commands->topLevelItemCount(), 3);
}

TEST(MainFrame, FailuresAreShownOnTheGuiThreadAndLeaveTheWindowUsable) {
  Rig rig(zvtest::Sample());
  rig.ChooseSimulatorPort();
  rig.sim.SetSilent(true);
  rig.Action("actionConnect")->trigger();
  // The box is already there when trigger() returns, since a failed detection is reported from
  // within the command.
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "Could not detect device connected to port \"" + rig.sim.Path() + "\".\n");
  EXPECT_TRUE(rig.Action("actionConnect")->isEnabled());

  // A reader's failure is shown by the GUI thread while the reader waits.
  rig.sim.SetSilent(false);
  // The module answers "Q" in place of the proper reply; its code is 0x51, the number the box must
  // name.
  rig.sim.AddFault({'m', 0, 1, false, "Q", 0});
  rig.Action("actionConnect")->trigger();
  ASSERT_TRUE(Spin([&] { return rig.boxes.size() == 2 && rig.frame->Data().PendingPasses() == 0; }, 30));
  EXPECT_EQ(rig.boxes[1].text, "Unexpected reply (0x51).\n");
  // Rig's box handler notes the thread it was called on, so this shows that the reader handed its
  // message over instead of showing it itself.
  EXPECT_TRUE(rig.boxes[1].onGuiThread);
  // The command reader still reads what it needs.
  const std::vector<std::string> robot = {"0", "ROBOT", "2", "OK"};
  // The result is not checked here because the comparison below prints the row that was found if
  // the wait ran out.
  Spin([&] { return rig.Row(rig.frame->Commands(), 0) == robot; }, 20);
  EXPECT_EQ(rig.Row(rig.frame->Commands(), 0), robot);
  rig.Action("actionDisconnect")->trigger();
  EXPECT_TRUE(rig.Action("actionConnect")->isEnabled());
}

// A bridge download steps the bar on the user-interface thread inside
// Connect, where no queued update would run until it ended.
TEST(MainFrame, ProgressStepsOnTheUiThreadShowAtOnce) {
  Rig rig(zvtest::Sample());
  auto* bar = rig.frame->findChild<QProgressBar*>("progress");
  ASSERT_NE(bar, nullptr);
  zv::CProgressTracker& progress = rig.frame->Data().Progress();
  // The bar gets one step more than the task asks for and starts on the first: 4 steps give a
  // maximum of 5 and a value of 1.
  int task = progress.Begin(4);
  EXPECT_EQ(bar->maximum(), 5);
  EXPECT_EQ(bar->value(), 1);
  progress.Step(task, 1);
  EXPECT_EQ(bar->value(), 2);
  // From another thread the window takes it up in its own time.
  std::thread([&] { progress.Step(task, 1); }).join();
  // The thread has ended, but no event loop has run since, so its step still waits in the queue
  // and the bar stands at 2 until Spin delivers it.
  EXPECT_EQ(bar->value(), 2);
  EXPECT_TRUE(Spin([&] { return bar->value() == 3; }, 5));
  progress.End(task);
  EXPECT_EQ(bar->maximum(), 1);
}

// Left alone, the divider is stored where it was restored; moved, where it is.
TEST(MainFrame, SplitterPositionRoundTrips) {
  th::TempDir dir;
  zv::CAppSettings settings((dir / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string());
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved);
    // Both rounds share one settings file, so the stored position is set back to 300 before each
    // window is built.
    ASSERT_TRUE(settings.SaveSplitPos(300));
    zv::CMainFrame frame(&settings);
    frame.show();
    // Sizes are only meaningful once the window is on the screen and laid out.
    ASSERT_TRUE(Spin([&] { return frame.windowHandle() && frame.windowHandle()->isExposed(); }, 10));
    auto* splitter = frame.findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    if (moved) {
      splitter->setSizes({250, splitter->width() - 250});
      // setSizes() does not send this signal, so the window would not learn that the divider was
      // moved.
      emit splitter->splitterMoved(250, 1);  // as a drag of the handle reports it
    }
    // The splitter may adjust the 250 asked for, so the real size is read before closing and
    // compared with what was stored.
    const int shown = splitter->sizes().value(0);
    frame.close();
    EXPECT_EQ(settings.LoadSplitPos(), moved ? shown : 300);
  }
}

TEST(ZiruvavorProgram, StartsAndShowsItsWindow) {
  th::TempDir dir;
  std::string program = th::BinPath("Vocamod-Ziruvavor");
  std::string xwininfo = th::RequireTool("xwininfo", "x11-utils");
  // A settings folder of its own keeps the user's files out of the test; it does not exist yet,
  // which lets the last check see that the program makes it.
  std::string config = (dir / "config").string();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only if the program could not be started. _exit leaves without running the exit
    // handlers the child inherited from the test process.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  bool shown = false;
  // Up to 200 tries with 100 ms between them, so a slow start gets at least 20 seconds. xwininfo
  // returns 0 once a window with this title exists.
  for (int k = 0; k < 200 && !shown; ++k) {
    th::RunResult r = th::Run(xwininfo, {"-name", "Vocamod Ziruvavor - v1.0.0"}, dir.path());
    shown = r.status == 0;
    if (!shown) QThread::msleep(100);
  }
  // The program is ended and collected before the checks, so that it does not outlive the test
  // when one of them fails.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(shown);
  // Its settings go to the per-user folder, which it makes.
  EXPECT_TRUE(std::filesystem::is_directory(config + "/Arvenna/Vocamod Ziruvavor"));
}

TEST(ZiruvavorProgram, SaysSoWithoutADisplay) {
  th::TempDir dir;
  // main() has set DISPLAY and QT_QPA_PLATFORM for this process, and a child would inherit them;
  // empty values take them away again.
  th::RunResult r = th::RunTool("Vocamod-Ziruvavor", {}, dir,  "",
                                {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""},
                                 {"XDG_CONFIG_HOME", (dir / "config").string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Vocamod-Ziruvavor needs a display: DISPLAY is not set.\n");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Declared before the QApplication and so destroyed after it: the server still runs when Qt
  // closes its connection.
  th::XServer x;
  // The flag is only set once InitGoogleTest has read the arguments. Listing the tests opens no
  // window, so it does without an X server.
  if (testing::GTEST_FLAG(list_tests)) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else {
    if (!x.Start()) return 1;
    // The variables must be set before the QApplication is constructed, since it picks its
    // platform and connects to the display there.
    setenv("DISPLAY", x.Display().c_str(), 1);
    setenv("XAUTHORITY", x.AuthFile().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
