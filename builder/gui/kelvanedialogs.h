// The first family's build windows: the modeless report `frmBuild`, the
// options dialog `frmBuildOptionsKelvane` and its help `frmOutputHelp`.
#pragma once

#include <QDialog>

#include "core/kelvanebuild.h"

class QLabel;
class QPushButton;

namespace builder {
struct Builder;
}

namespace builder::gui {

class BuilderWindow;

/// `frmBuild`: the report and its hidden "&OK", the window's default and
/// cancel button; Enter, Esc and the frame's close are OK once it shows.
class BuildReportDialog : public QDialog, public BuildWindow {
  Q_OBJECT
 public:
  explicit BuildReportDialog(QWidget* parent);
  void Open(const std::string& caption, const std::string& text) override;
  void SetText(const std::string& text) override;
  std::string Text() const override { return text_; }
  void ShowOk() override;
  std::string Tag() const override { return tag_; }
  void Close() override { hide(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  QLabel* label_;
  QPushButton* ok_;
  std::string text_, tag_;
};

/// Registers the options dialog with the main window and makes the report
/// window, owned by it.
BuildReportDialog* RegisterKelvaneBuildDialogs(BuilderWindow& window, Builder& b);

}  // namespace builder::gui
