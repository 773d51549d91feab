// The main window on a virtual X server, against the simulated module: pick
// the port, connect, and see the module's groups and commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

#include "fixtures.h"
#include "harness.h"
#include "mainframe.h"
#include "modsim.h"
#include "xserver.h"

namespace {

// Runs the event loop until `done` or `seconds` have passed.
bool Spin(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

struct Box {
  std::string text;
  bool onGuiThread;
};

struct Rig {
  explicit Rig(modsim::Content content) : sim(std::move(content)) {
    setenv(plat::serial::kExtraPortsVar, sim.Path().c_str(), 1);
    settings = std::make_unique<zv::CAppSettings>((dir / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string());
    settings->EnumPorts();
    settings->LoadComPort();
    frame = std::make_unique<zv::CMainFrame>(settings.get());
    frame->SetBoxHandler([this](const std::string& text, const std::string&, int) {
      boxes.push_back({text, QThread::currentThread() == qApp->thread()});
      return zv::kAnswerOk;
    });
    frame->show();
    Spin([&] { return frame->windowHandle() && frame->windowHandle()->isExposed(); }, 10);
  }
  // The window reads the port list again when /dev changes.
  ~Rig() { unsetenv(plat::serial::kExtraPortsVar); }
  void ChooseSimulatorPort() {
    for (QAction* a : frame->findChild<QMenu*>("portMenu")->actions())
      if (a->text().toStdString() == sim.Path()) a->trigger();
  }
  QAction* Action(const char* name) { return frame->findChild<QAction*>(name); }
  std::vector<std::string> Row(QTreeWidget* list, int row) {
    std::vector<std::string> texts;
    QTreeWidgetItem* item = list->topLevelItem(row);
    for (int c = 1; item && c < list->columnCount(); ++c) texts.push_back(item->text(c).toStdString());
    return texts;
  }
  /// Selects a group and lets idle turns redraw what the reader has read; with `rows`,
  /// until the command list holds that many rows (a loaded machine redraws late).
  void Select(int group, int rows = -1) {
    frame->Groups()->setCurrentItem(frame->Groups()->topLevelItem(group));
    Spin([&] { return frame->Data().PendingPasses() == 0; }, 20);
    if (rows >= 0) Spin([&] { return frame->Commands()->topLevelItemCount() == rows; }, 20);
    else Spin([] { return false; }, 0.3);
  }

  modsim::ModuleSim sim;
  th::TempDir dir;
  std::unique_ptr<zv::CAppSettings> settings;
  std::unique_ptr<zv::CMainFrame> frame;
  std::vector<Box> boxes;
};

TEST(MainFrame, ConnectShowsTheGroupsAndCommandsOfTheModule) {
  Rig rig(zvtest::Sample());
  auto* combo = rig.frame->findChild<QComboBox*>("portCombo");
  ASSERT_NE(combo->findText(QString::fromStdString(rig.sim.Path())), -1);
  rig.ChooseSimulatorPort();
  EXPECT_EQ(combo->currentText().toStdString(), rig.sim.Path());
  EXPECT_NE(th::ReadFile(rig.dir / "Settings.ini").find("ComPort=" + rig.sim.Path()), std::string::npos);
  EXPECT_FALSE(rig.Action("actionDisconnect")->isEnabled());

  rig.Action("actionConnect")->trigger();
  EXPECT_EQ(rig.frame->ConnectionText().toStdString(), "Connected to Vocamod (Rev 3) on " + rig.sim.Path());
  EXPECT_FALSE(rig.Action("actionConnect")->isEnabled());
  EXPECT_FALSE(combo->isEnabled());
  ASSERT_TRUE(Spin([&] { return rig.frame->Data().PendingPasses() == 0 && rig.frame->Data().Table().AreGroupsLoaded(); }, 40));
  QTreeWidget* groups = rig.frame->Groups();
  // Idle turns redraw the rows; a loaded machine gets to them late.
  Spin([&] {
    return groups->topLevelItemCount() == 23 && rig.Row(groups, 17) == std::vector<std::string>{"--", "SoundTable", "41"} &&
           rig.frame->Commands()->topLevelItemCount() == 2;
  }, 20);

  ASSERT_EQ(groups->topLevelItemCount(), 23);
  using Texts = std::vector<std::string>;
  EXPECT_EQ(rig.Row(groups, 0), (Texts{"0", "Trigger", "1"}));
  EXPECT_EQ(rig.Row(groups, 1), (Texts{"1", "Group", "0"}));
  EXPECT_EQ(rig.Row(groups, 3), (Texts{"3", "Group", "3"}));
  EXPECT_EQ(rig.Row(groups, 16), (Texts{"16", "Password", "1"}));
  EXPECT_EQ(rig.Row(groups, 17), (Texts{"--", "SoundTable", "41"}));
  EXPECT_EQ(rig.Row(groups, 18), (Texts{"1", "Wordset", "8"}));
  EXPECT_EQ(rig.Row(groups, 20), (Texts{"3", "Wordset", "11"}));
  EXPECT_EQ(rig.Row(groups, 21), (Texts{"4", "Grammar", "2"}));
  EXPECT_EQ(rig.Row(groups, 22), (Texts{"5", "Grammar", "3"}));
  EXPECT_TRUE(groups->topLevelItem(3)->font(3).bold());
  EXPECT_FALSE(groups->topLevelItem(2)->font(3).bold());

  QTreeWidget* commands = rig.frame->Commands();
  EXPECT_EQ(rig.frame->CommandTitle(), "Trigger Command List");
  ASSERT_EQ(commands->topLevelItemCount(), 2);
  EXPECT_EQ(rig.Row(commands, 0), (Texts{"0", "ROBOT", "2", "OK"}));
  EXPECT_EQ(rig.Row(commands, 1), (Texts{"T", "Robot", "N/A", "OK"}));

  rig.Select(17, 41);
  EXPECT_EQ(rig.frame->CommandTitle(), "Sentence List");
  ASSERT_EQ(commands->topLevelItemCount(), 41);
  EXPECT_EQ(rig.Row(commands, 0), (Texts{"0", "SND_BEEP"}));
  EXPECT_EQ(rig.Row(commands, 40), (Texts{"40", "SND_DEMO_40"}));
  rig.Select(22, 3);
  EXPECT_EQ(rig.frame->CommandTitle(), "Wordset 5 Command List");
  ASSERT_EQ(commands->topLevelItemCount(), 3);
  EXPECT_EQ(rig.Row(commands, 2), (Texts{"2", "BLUE"}));
  rig.Select(16, 1);
  EXPECT_EQ(rig.frame->CommandTitle(), "Password Command List");
  rig.Select(3, 3);
  EXPECT_EQ(rig.frame->CommandTitle(), "Group 3 Command List");
  ASSERT_EQ(commands->topLevelItemCount(), 3);
  EXPECT_EQ(rig.Row(commands, 0), (Texts{"0", "LED1", "7", "1"}));
  EXPECT_EQ(rig.Row(commands, 1), (Texts{"1", "GO", "0", "-3"}));
  EXPECT_EQ(rig.Row(commands, 2), (Texts{"2", "STOP", "0", "OK"}));

  QDir().mkpath(ZV_ARTIFACTS);
  QString shot = QString(ZV_ARTIFACTS) + "/vocamod-ziruvavor-connected.png";
  QPixmap pixmap = rig.frame->screen()->grabWindow(rig.frame->winId());
  ASSERT_FALSE(pixmap.isNull());
  EXPECT_TRUE(pixmap.save(shot));
  EXPECT_GT(QImage(shot).width(), 300);

  rig.Action("actionDisconnect")->trigger();
  EXPECT_EQ(rig.frame->ConnectionText(), "Disconnected");
  EXPECT_TRUE(rig.Action("actionConnect")->isEnabled());
  EXPECT_TRUE(combo->isEnabled());
  std::string trace = rig.sim.Trace();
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
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "Could not detect device connected to port \"" + rig.sim.Path() + "\".\n");
  EXPECT_TRUE(rig.Action("actionConnect")->isEnabled());

  // A reader's failure is shown by the GUI thread while the reader waits.
  rig.sim.SetSilent(false);
  rig.sim.AddFault({'m', 0, 1, false, "Q", 0});
  rig.Action("actionConnect")->trigger();
  ASSERT_TRUE(Spin([&] { return rig.boxes.size() == 2 && rig.frame->Data().PendingPasses() == 0; }, 30));
  EXPECT_EQ(rig.boxes[1].text, "Unexpected reply (0x51).\n");
  EXPECT_TRUE(rig.boxes[1].onGuiThread);
  // The command reader still reads what it needs.
  const std::vector<std::string> robot = {"0", "ROBOT", "2", "OK"};
  Spin([&] { return rig.Row(rig.frame->Commands(), 0) == robot; }, 20);
  EXPECT_EQ(rig.Row(rig.frame->Commands(), 0), robot);
  rig.Action("actionDisconnect")->trigger();
  EXPECT_TRUE(rig.Action("actionConnect")->isEnabled());
}

TEST(ZiruvavorProgram, StartsAndShowsItsWindow) {
  th::TempDir dir;
  std::string program = th::BinPath("Vocamod-Ziruvavor");
  std::string xwininfo = th::RequireTool("xwininfo", "x11-utils");
  std::string config = (dir / "config").string();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  bool shown = false;
  for (int k = 0; k < 200 && !shown; ++k) {
    th::RunResult r = th::Run(xwininfo, {"-name", "Vocamod Ziruvavor - v1.0.0"}, dir.path());
    shown = r.status == 0;
    if (!shown) QThread::msleep(100);
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(shown);
  // Its settings go to the per-user folder, which it makes.
  EXPECT_TRUE(std::filesystem::is_directory(config + "/Arvenna/Vocamod Ziruvavor"));
}

TEST(ZiruvavorProgram, SaysSoWithoutADisplay) {
  th::TempDir dir;
  th::RunResult r = th::RunTool("Vocamod-Ziruvavor", {}, dir,  "",
                                {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""},
                                 {"XDG_CONFIG_HOME", (dir / "config").string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Vocamod-Ziruvavor needs a display: DISPLAY is not set.\n");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  th::XServer x;
  if (testing::GTEST_FLAG(list_tests)) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else {
    if (!x.Start()) return 1;
    setenv("DISPLAY", x.Display().c_str(), 1);
    setenv("XAUTHORITY", x.AuthFile().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
