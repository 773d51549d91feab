// The windows of the compression: its modeless log `frmCompress` and the
// statistics window `frmInfo`.
#pragma once

#include <QDialog>
#include <functional>

#include "core/ui.h"

class QPlainTextEdit;
class QPushButton;
class QLabel;

namespace builder::gui {

/// `frmCompress`: the run's log with OK and the abort request. Closing it by
/// its frame is the button that is enabled; only the run itself hides it.
class CompressDialog : public QDialog, public CompressWindow {
  Q_OBJECT
 public:
  CompressDialog(QWidget* parent, std::function<void()> onOk, std::function<void()> onAbort);
  bool IsOpen() const override { return isVisible(); }
  void Open(const std::string& caption) override;
  void Close() override { hide(); }
  std::string Log() const override { return text_; }  ///< with its CR LF line ends
  void SetLog(const std::string& text) override;
  void SetLogColour(uint32_t rgb) override;
  void SetButtons(bool okEnabled, bool abortEnabled) override;
  std::string Tag() const override { return tag_; }
  void SetTag(const std::string& tag) override { tag_ = tag; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  QPlainTextEdit* log_;
  QPushButton* ok_;
  QPushButton* abort_;
  std::string tag_;
  std::string text_;
};

class BuilderWindow;

/// Registers `frmInfo`, the statistics window: its text in `lblInfo` and
/// "&OK", which closes it.
void RegisterCompressDialogs(BuilderWindow& window);

}  // namespace builder::gui
