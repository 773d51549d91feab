// `frmOptions`: serial port and rate, the two chip-library folders and the
// wave editor. The model and its rules are the core's (`options.h`).
#pragma once

#include <QDialog>
#include <functional>

#include "core/options.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace builder::gui {

class OptionsDialog : public QDialog {
  Q_OBJECT
 public:
  OptionsDialog(QWidget* parent, const OptionsForm& form);
  /// The boxes as the user left them.
  OptionsForm Form() const;

  /// Shows a message box; the window answers it (tests answer it themselves).
  std::function<void(const QString& text, const QString& title, bool critical)> message;

 protected:
  void accept() override;

 private:
  bool CheckBox(QLineEdit* box, OptionsBox which);
  void Find(QLineEdit* box, OptionsBox which);
  void BrowseLibrary(QLineEdit* box);
  void BrowseEditor();

  OptionsForm form_;
  QComboBox* port_;
  QComboBox* rate_;
  QLineEdit* kelvane_;
  QLineEdit* ostrel_;
  QLineEdit* editor_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace builder::gui
