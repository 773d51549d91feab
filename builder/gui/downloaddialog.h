// `frmDownload`: the modeless window both families' downloads report in.
#pragma once

#include <QDialog>

#include "core/download.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace builder::gui {

/// The log, the bar and the one button, whose caption follows the phase
/// ("Cancel", "Skip", "&OK"); its click sets the tag "OK", and so do Esc and
/// the frame's close in every phase: the download decides what it means.
class DownloadDialog : public QDialog, public DownloadWindow {
  Q_OBJECT
 public:
  explicit DownloadDialog(QWidget* parent);
  void Open(const std::string& caption) override;
  void Close() override { hide(); }
  bool IsOpen() const override { return isVisible(); }
  std::string Label() const override { return text_; }
  void SetLabel(const std::string& text) override;
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgress(double value) override;
  void SetProgressVisible(bool visible) override;
  void SetButton(const std::string& caption, bool visible, bool enabled) override;
  void FocusButton() override;
  std::string Tag() const override { return tag_; }
  void SetTag(const std::string& tag) override { tag_ = tag; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  QLabel* label_;
  QProgressBar* bar_;
  QPushButton* ok_;
  std::string text_, tag_;
};

}  // namespace builder::gui
