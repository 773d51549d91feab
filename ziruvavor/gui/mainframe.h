// The configurator's main window: connection, port choice, status and
// progress, and the lists of groups and commands. All module work goes
// through the GUI-free core; this window only shows it.
#pragma once

#include <QMainWindow>
#include <functional>

#include "programdata.h"
#include "views.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QTimer;

namespace zv {

class CMainFrame : public QMainWindow, public ModuleUi {
  Q_OBJECT
 public:
  explicit CMainFrame(CAppSettings* settings, QWidget* parent = nullptr);
  ~CMainFrame() override;

  CProgramData& Data() { return data_; }
  CVoiceGroupsView* Groups() { return groups_; }
  CVoiceCommandView* Commands() { return commands_; }
  QString CommandTitle() const;
  QString ConnectionText() const;

  /// Message boxes go here instead of on the screen while set (tests).
  using BoxHandler = std::function<int(const std::string& text, const std::string& caption, int type)>;
  void SetBoxHandler(BoxHandler handler) { boxHandler_ = std::move(handler); }

  // ModuleUi: callable from the reader threads too.
  int MessageBox(const std::string& text, const std::string& caption, int type) override;
  void SetStatus(const std::string& text) override;
  void WaitCursor(bool on) override;
  bool IsUiThread() const override;
  void Pump() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnConnect();
  void OnDisconnect();
  void OnPassFinished();
  void OnIdle();
  void OnGroupSelected();
  void ChoosePort(int k);
  void FillPorts();
  void UpdateUIState();
  int ShowBox(const std::string& text, const std::string& caption, int type);

  CAppSettings* settings_;
  CProgramData data_;
  BoxHandler boxHandler_;
  QAction* connect_ = nullptr;
  QAction* disconnect_ = nullptr;
  QMenu* portMenu_ = nullptr;
  QComboBox* portCombo_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* connection_ = nullptr;
  QLabel* groupTitle_ = nullptr;
  QLabel* commandTitle_ = nullptr;
  QSplitter* splitter_ = nullptr;
  CVoiceGroupsView* groups_ = nullptr;
  CVoiceCommandView* commands_ = nullptr;
  QTimer* idle_ = nullptr;
  QTimer* portsChanged_ = nullptr;
  int waitCursors_ = 0;
};

}  // namespace zv
