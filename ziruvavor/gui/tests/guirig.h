// The main window of the configurator against the simulated module, on the
// test's own X server, with what it shows in boxes recorded and answered.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "fixtures.h"
#include "harness.h"
#include "dialogs.h"
#include "mainframe.h"
#include "modsim.h"
#include "windowtest.h"

namespace zvgui {

/// Runs the event loop until `done` or `seconds` have passed.
inline bool Spin(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

/// Records the text of every show of the prompt box.
class ShowSpy : public QObject {
 public:
  explicit ShowSpy(const char* name) : name_(name) { qApp->installEventFilter(this); }
  ~ShowSpy() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && o->objectName() == name_)
      if (auto* box = qobject_cast<zv::CPromptDlg*>(o)) texts.push_back(box->Text().toStdString());
    return false;
  }
  std::vector<std::string> texts;

 private:
  QString name_;
};

struct Box {
  std::string text, caption;
  int type = 0;
  bool onGuiThread = true;
};

struct Rig {
  explicit Rig(modsim::Content content) : sim(std::move(content)) {
    setenv(plat::serial::kExtraPortsVar, sim.Path().c_str(), 1);
    settings = std::make_unique<zv::CAppSettings>((dir / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string());
    settings->EnumPorts();
    settings->LoadComPort();
    frame = std::make_unique<zv::CMainFrame>(settings.get());
    frame->SetBoxHandler([this](const std::string& text, const std::string& caption, int type) {
      boxes.push_back({text, caption, type, QThread::currentThread() == qApp->thread()});
      if (answers.empty()) return static_cast<int>(zv::kAnswerOk);
      int a = answers.front();
      answers.pop_front();
      return a;
    });
    frame->show();
    Spin([&] { return frame->windowHandle() && frame->windowHandle()->isExposed(); }, 10);
  }
  // The window reads the port list again when /dev changes.
  ~Rig() { unsetenv(plat::serial::kExtraPortsVar); }
  QAction* Command(int id) { return frame->Command(id); }
  QAction* Action(const char* name) { return frame->findChild<QAction*>(name); }
  /// Picks the simulator's port as a user does; the link runs at a test's
  /// pace, and detection waits for a loaded machine.
  void ChooseSimulatorPort() {
    for (QAction* a : frame->findChild<QMenu*>("portMenu")->actions())
      if (a->text().toStdString() == sim.Path()) a->trigger();
    Fast();
  }
  void Fast() {
    frame->Data().Module().DirectProxy().SetBytePause(1);
    frame->Data().Module().RoboNovaProxy().SetReplyTimeout(20);
    frame->Data().Module().ShieldProxy().SetDetectTimeout(50);
    frame->Data().Module().StampProxy().SetFindTimeout(50);
    frame->Data().Module().DirectProxy().SetDetectTimeout(2000);
  }
  /// Connects quickly and waits for every group to be read.
  void Connect() {
    settings->SetComPort(sim.Path());
    Fast();
    Command(zv::kCmdConnect)->trigger();
    ASSERT_TRUE(Spin([&] { return frame->Data().PendingPasses() == 0 && frame->Data().Table().AreGroupsLoaded(); }, 40));
  }
  std::vector<std::string> Row(QTreeWidget* list, int row) {
    std::vector<std::string> texts;
    QTreeWidgetItem* item = list->topLevelItem(row);
    for (int c = 1; item && c < list->columnCount(); ++c) texts.push_back(item->text(c).toStdString());
    return texts;
  }
  std::vector<std::vector<std::string>> Rows(QTreeWidget* list) {
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < list->topLevelItemCount(); ++row) rows.push_back(Row(list, row));
    return rows;
  }
  /// What `list` shows once it shows `rows`, or after a while. Idle turns draw
  /// what the readers have read, late on a loaded machine.
  std::vector<std::vector<std::string>> AwaitRows(QTreeWidget* list, const std::vector<std::vector<std::string>>& rows) {
    Spin([&] { return Rows(list) == rows; }, 30);
    return Rows(list);
  }
  /// Selects a group and waits for the reader's pass it starts.
  void Select(int group) {
    frame->Groups()->setCurrentItem(frame->Groups()->topLevelItem(group));
    EXPECT_TRUE(Spin([&] { return frame->Data().PendingPasses() == 0; }, 30));
    frame->Commands()->RefreshCommands(false);
  }
  /// Selects a group, then one of its rows, and recomputes the commands.
  void Select(int group, int row) {
    Select(group);
    Spin([&] { return frame->Commands()->topLevelItemCount() > row; }, 10);
    frame->Commands()->SelectRow(row);
    frame->UpdateUIState();
  }
  /// Host and module bytes since the last call.
  std::string Wire() {
    std::string t = sim.Trace(false);
    sim.ClearLog();
    return t;
  }
  std::vector<std::string> Labels(int group) {
    modsim::Content content = sim.Snapshot();
    std::vector<std::string> labels;
    for (const modsim::Command& c : content.groups[static_cast<size_t>(group)]) labels.push_back(c.label);
    return labels;
  }

  modsim::ModuleSim sim;
  th::TempDir dir;
  std::unique_ptr<zv::CAppSettings> settings;
  std::unique_ptr<zv::CMainFrame> frame;
  std::vector<Box> boxes;
  std::deque<int> answers;  ///< answers of the next boxes; OK when none
};

}  // namespace zvgui
