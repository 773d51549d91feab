// The instrument list editor and the lip-sync dialogs. The lists, their
// rules and the runs stay in the core; these windows show them and hand on
// the user's keys and clicks.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "core/instruments.h"
#include "core/ui.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace builder::gui {

class BuilderWindow;

/// `frmInstruments`: the project's instruments with their check boxes. Its
/// close box is its OK.
class InstrumentsDialog : public QDialog {
  Q_OBJECT
 public:
  InstrumentsDialog(QWidget* parent, Builder& b);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;  ///< the close box and Escape: OK

 private:
  void Fill(const std::vector<bool>& selected = {});
  std::vector<bool> Selection() const;
  InstrumentEditor editor_;
  QListWidget* list_;
  bool filling_ = false;
};

/// `frmLipSync`, the demo's modeless step dialog: its buttons only set the
/// tag, and so does its frame's close ("CANCEL"); only the demo hides it.
class LipSyncDialog : public QDialog, public StepWindow {
  Q_OBJECT
 public:
  LipSyncDialog(QWidget* parent, std::function<void(const std::string&)> onButton);
  void Open(const std::string& caption) override;
  void Close() override { hide(); }
  void SetLabel(const std::string& text) override;
  void SetButtons(bool enabled) override;
  void FocusNext() override;
  std::string Tag() const override { return tag_; }
  void SetTag(const std::string& tag) override { tag_ = tag; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  std::function<void(const std::string&)> onButton_;
  QLabel* label_;
  QPushButton* next_;
  QPushButton* cancel_;
  std::string tag_;
};

/// Registers `frmInstruments` and `frmLipSyncWarning` with the main window.
void RegisterMusicDialogs(BuilderWindow& window, Builder& b);

}  // namespace builder::gui
