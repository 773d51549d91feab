// The configurator's small dialogs: a training phase, the prompt box shown
// while the module listens or erases, and the About box. Each is window-modal
// over its owner, so that the owner's own modal children stay usable.
#pragma once

#include <QDialog>
#include <cstdint>

#include "programdata.h"

class QColor;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zv {

/// A dialog's icon: a round badge of `size` pixels with a glyph.
QLabel* Badge(const QColor& colour, const QString& glyph, int size);
/// Centres `w` on `owner`, or on the screen without one.
void CentreOn(QWidget* w, QWidget* owner);

/// White from the top down to the separator, as the tool dialogs' headers.
class HeaderDialog : public QDialog {
 public:
  using QDialog::QDialog;

 protected:
  /// The band: the icon, the heading in bold ("heading") over the subtitle,
  /// and the separator below them.
  void AddHeader(QVBoxLayout* layout, QLabel* icon, const QString& heading, const QString& subtitle,
                 QLabel** subtitleLabel = nullptr);
  void paintEvent(QPaintEvent* event) override;
  QWidget* separator_ = nullptr;
};

/// One phase of training a command: erases it first in phase 1, trains it,
/// and asks whether to keep a training similar to another command.
class CTrainingDlg : public HeaderDialog {
  Q_OBJECT
 public:
  CTrainingDlg(CProgramData* data, ModuleUi* ui, QString label, int group, int command, int phase, QWidget* parent);
  /// The outcome of the last training, kNotTrained before one.
  int32_t Result() const { return result_; }

 private:
  void OnButton(bool ok);

  CProgramData* data_;
  ModuleUi* ui_;
  int group_, command_, phase_;
  int32_t result_ = kNotTrained;
};

/// The frameless box over the owner while the module listens or erases;
/// Enter and Escape do not close it.
class CPromptDlg : public QDialog {
  Q_OBJECT
 public:
  /// `modal` clear: the owner stays usable (a Stop button on it).
  explicit CPromptDlg(QWidget* owner, bool modal = true);
  void SetText(const QString& text);
  QString Text() const;
  /// Shown below `w`, as wide, instead of centred on the owner.
  void PlaceBelow(QWidget* w) { below_ = w; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* text_;
  QWidget* below_ = nullptr;
};

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent);
};

/// The program's version from the build: major, minor, patch and build.
void ProgramVersion(int parts[4]);

}  // namespace zv
