// `frmMain`, the builder's main window: the sound list, the two description
// boxes, the target box, the bands of tools and the refresh timer, over the
// GUI-free core. It shows what the core decides and hands it every event.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/builder.h"
#include "core/layout.h"
#include "core/serialport.h"
#include "core/ui.h"

class QGroupBox;
class QLineEdit;
class QPlainTextEdit;

namespace builder::gui {

class CompressDialog;
class LipSyncDialog;
class ProgressDialog;
class SoundListView;
class ToolBands;

class BuilderWindow : public QMainWindow, public MainWindow, public WindowActions {
  Q_OBJECT
 public:
  BuilderWindow(SoundListServices& soundList, SoundProcessingServices& processing, BuildServices& builds);
  ~BuilderWindow() override;

  /// Start-up: shows the window, runs the core's start-up with the project
  /// path `commandLine` (relative to `currentFolder`) and starts the timer.
  void Start(const std::string& commandLine, const std::string& currentFolder);

  Builder& Core() { return core_; }
  Ui& Windows();
  ToolBands& Bands() { return *bands_; }
  SoundListView& List() { return *list_; }
  QPlainTextEdit* ProjectBox() const { return txtProject_; }
  QPlainTextEdit* SoundBox() const { return txtSound_; }
  QLineEdit* TargetBox() const { return txtTarget_; }
  QGroupBox* Frame(const std::string& name) const;
  QTimer& RefreshTimer() { return refresh_; }

  /// A dialog of the builder shown by form name; the sound list and the
  /// sound processing add theirs.
  using DialogFunction = std::function<DialogAnswer(QWidget* parent, const DialogRequest& request)>;
  void RegisterDialog(const std::string& form, DialogFunction show);
  /// Tools whose commands are not built stay disabled.
  void SetUnavailableTools(std::set<std::string> tools);

  // MainWindow
  std::string Caption() const override;
  void SetCaption(const std::string& text) override;
  void SetTargetText(const std::string& text) override;
  void SetProjectText(const std::string& text, bool enabled) override;
  void SetSoundText(const std::string& text) override;
  bool SoundTextEnabled() const override;
  void SetSoundTextEnabled(bool enabled) override;
  bool FrameEnabled(const std::string& frame) const override;
  void SetFrameEnabled(const std::string& frame, bool enabled) override;
  std::string SoundFrameCaption() const override;
  void SetSoundFrameCaption(const std::string& caption) override;
  void SetMousePointer(MousePointer pointer) override;
  bool ActiveControlIsTextBox() const override;

  // WindowActions
  void ShowOptions() override;
  void ShowAbout() override;
  void OpenWebSite() override;
  void RunHelp() override;
  void CloseMainWindow() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class WindowsUi;
  friend class WindowsUi;
  DialogAnswer ShowDialog(const DialogRequest& request);
  void ApplyLayout();

  std::unique_ptr<WindowsUi> ui_;
  Builder core_;
  ToolBands* bands_;
  QWidget* central_;
  QGroupBox* fraFileList_;
  QGroupBox* fraProject_;
  QGroupBox* fraSound_;
  SoundListView* list_;
  QPlainTextEdit* txtProject_;
  QPlainTextEdit* txtSound_;
  QLineEdit* txtTarget_;
  ProgressDialog* progress_;
  CompressDialog* compress_;
  LipSyncDialog* lipSync_;
  PortSerialControl serial_;  ///< MSComm1: "Com n" as the port setting maps it
  QTimer refresh_;
  bool hourglass_ = false;
  PaneLayout start_ = StartUpPanes();
  std::map<std::string, DialogFunction> dialogs_;
};

/// Pixels of a length in the window's units (15 to a pixel).
int TwipsToPixels(int twips);

/// Height of the strip above the panes that holds the target box, in the
/// window's units; the menu and tool bars stand above the central area.
inline constexpr int kTargetStripTwips = 360;

}  // namespace builder::gui
