// The instrument list editor and the lip-sync dialogs. The lists, their
// rules and the runs stay in the core; these windows show them and hand on
// the user's keys and clicks.
#pragma once

#include <QDialog>
#include <string>

#include "core/instruments.h"

class QListWidget;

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

/// Registers `frmInstruments` and `frmLipSyncWarning` with the main window.
void RegisterMusicDialogs(BuilderWindow& window, Builder& b);

}  // namespace builder::gui
