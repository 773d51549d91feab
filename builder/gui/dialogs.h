// The builder's small dialogs. Each is a class of its own that answers with
// the tag the core reads ("0", "1", "Cancel", "Browse", "Delete"...).
#pragma once

#include <QDialog>
#include <QString>

#include "core/ui.h"

class QLabel;
class QProgressBar;
class QRadioButton;
class QPushButton;

namespace builder::gui {

/// `frmAskForTarget`: the family of a new project.
class AskForTargetDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AskForTargetDialog(QWidget* parent);
  /// "0", "1", "Cancel", or "" when the window was closed otherwise.
  QString tag() const { return tag_; }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool closing_ = false;
  QRadioButton* kelvane_;
  QRadioButton* ostrel_;
  QPushButton* ok_;
  QString tag_;
};

/// `frmWaveError`: what to do with a missing or unusable source wave. It has
/// no close box and Esc does nothing: only a button answers.
class WaveErrorDialog : public QDialog {
  Q_OBJECT
 public:
  WaveErrorDialog(QWidget* parent, const QString& message);
  QString tag() const { return tag_; }

 protected:
  void reject() override {}

 private:
  QString tag_;
};

/// `frmAbout`: the product, its release and the maker's notices; any click
/// closes it.
class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent*) override { accept(); }
};

/// `frmProgress`: the modeless progress of the project check.
class ProgressDialog : public QDialog, public ProgressWindow {
  Q_OBJECT
 public:
  explicit ProgressDialog(QWidget* parent);
  void Open(const std::string& caption, const std::string& label, int maximum) override;
  void SetLabel(const std::string& label) override;
  void SetValue(int value) override;
  void HideBar() override;
  void Close() override;

 private:
  QLabel* label_;
  QProgressBar* bar_;
};

}  // namespace builder::gui
