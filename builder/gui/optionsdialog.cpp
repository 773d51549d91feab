/*
 * Edits the serial port, baud rate, two library folders and wave editor path on a copy of the
 * given form. Typed paths are checked when their box loses the focus, and all three again on OK,
 * which closes the dialog only if they pass. Nothing is saved here: after an accepted run the
 * caller collects the result through Form.
 */
#include "optionsdialog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "core/runner.h"

namespace builder::gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Auto-default is off so that Enter stays with the Ok button instead of moving to a Browse or Find
// button that has the focus.
QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

}  // namespace

OptionsDialog::OptionsDialog(QWidget* parent, const OptionsForm& form) : QDialog(parent), form_(form) {
  setObjectName("frmOptions");
  setWindowTitle("Options");
  // CheckBox and Find look this member up at each call, so it can be replaced after construction.
  // critical picks the icon: a rejected path is critical, a failed search only a warning.
  message = [this](const QString& text, const QString& title, bool critical) {
    QMessageBox box(critical ? QMessageBox::Critical : QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box.exec();
  };

  auto* serial = new QGroupBox("Serial Download Settings", this);
  serial->setObjectName("Frame4");
  port_ = new QComboBox(serial);
  port_->setObjectName("cbxPort");
  port_->setEditable(true);
  port_->setToolTip("Set Com Port for Download to Demo/Eval Board");
  for (const std::string& p : form.ports) port_->addItem(Q(p));
  // Adding items makes the first one current, so the edit text is set after them. It shows the
  // form's port even when that port is not in the list.
  port_->setEditText(Q(form.port));
  rate_ = new QComboBox(serial);
  rate_->setObjectName("cbxBaudRate");
  rate_->setEditable(true);
  rate_->setToolTip("Set Baud Rate for Download to Demo/Eval Board");
  for (const std::string& r : form.rates) rate_->addItem(Q(r));
  rate_->setEditText(Q(form.rate));
  auto* serialLayout = new QGridLayout(serial);
  serialLayout->addWidget(new QLabel("Port", serial), 0, 0);
  serialLayout->addWidget(port_, 0, 1);
  serialLayout->addWidget(new QLabel("Baud Rate", serial), 0, 2);
  serialLayout->addWidget(rate_, 0, 3);

  // Builds one path row and hands the new edit back through box. Both calls must run before the
  // focus checks further down, which use kelvane_ and ostrel_.
  auto library = [this](const char* frameName, const char* caption, const char* boxName, const char* browseName,
                        const char* findName, const std::string& text, OptionsBox which, QLineEdit** box) {
    auto* frame = new QGroupBox(caption, this);
    frame->setObjectName(frameName);
    *box = new QLineEdit(Q(text), frame);
    (*box)->setObjectName(boxName);
    // The click handlers below capture this pointer by value, as they run long after this lambda
    // has returned.
    QLineEdit* edit = *box;
    auto* browse = Button(frame, browseName, "Browse...");
    auto* find = Button(frame, findName, "Find ");
    connect(browse, &QPushButton::clicked, this, [this, edit] { BrowseLibrary(edit); });
    connect(find, &QPushButton::clicked, this, [this, edit, which] { Find(edit, which); });
    auto* l = new QHBoxLayout(frame);
    l->addWidget(edit, 1);
    l->addWidget(browse);
    l->addWidget(find);
    return frame;
  };
  QGroupBox* k = library("Frame3", "Tarnwick for Kelvane4 Path", "txtNKKelvane4Path", "btnBrowseNKKelvane4",
                         "cmdFindNKKelvane4", form.kelvaneLibrary, OptionsBox::KelvaneLibrary, &kelvane_);
  QGroupBox* o = library("Frame1", "Tarnwick for Tolvar Path", "txtNKOstrelPath", "btnBrowseNKOstrel",
                         "cmdFindNKOstrel", form.ostrelLibrary, OptionsBox::OstrelLibrary, &ostrel_);

  auto* editorFrame = new QGroupBox(" .Wav editor path ", this);
  editorFrame->setObjectName("Frame2");
  editor_ = new QLineEdit(Q(form.waveEditor), editorFrame);
  editor_->setObjectName("txtWavEditor");
  editor_->setToolTip(".Wav file editor path");
  auto* browseEditor = Button(editorFrame, "cmdBrowseEditor", "Browse...");
  connect(browseEditor, &QPushButton::clicked, this, &OptionsDialog::BrowseEditor);
  auto* el = new QHBoxLayout(editorFrame);
  el->addWidget(editor_, 1);
  el->addWidget(browseEditor);

  // Kept as members too, because the focus check compares the newly focused widget with them.
  auto* ok = ok_ = new QPushButton("Ok", this);
  ok->setObjectName("btnOk");
  ok->setDefault(true);
  ok->setToolTip("Close the window and save all options");
  auto* cancel = cancel_ = new QPushButton("Cancel", this);
  cancel->setObjectName("btnCancel");
  cancel->setAutoDefault(false);
  cancel->setToolTip("Close the window without saving options");
  connect(ok, &QPushButton::clicked, this, &OptionsDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &OptionsDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(serial);
  layout->addWidget(k);
  layout->addWidget(o);
  layout->addWidget(editorFrame);
  layout->addLayout(buttons);
  setMinimumWidth(520);

  // A path box that loses the focus is checked at once, as OK checks it.
  for (auto [box, which] : {std::pair{kelvane_, OptionsBox::KelvaneLibrary},
                            std::pair{ostrel_, OptionsBox::OstrelLibrary},
                            std::pair{editor_, OptionsBox::WaveEditor}}) {
    // editingFinished comes on Enter as well as on loss of focus. The captures are spelt box = box
    // because a structured binding cannot be captured by plain name before C++20.
    connect(box, &QLineEdit::editingFinished, this, [this, box = box, which = which] {
      // OK checks every box itself; Cancel checks nothing.
      QWidget* next = QApplication::focusWidget();
      if (next == ok_ || next == cancel_) return;
      // The flag is set by typing and cleared by setText, so untouched, browsed or found paths are
      // not checked until OK.
      if (box->isModified()) {
        // Cleared before the check because the message box takes the focus and may raise
        // editingFinished again; the second signal then finds nothing to check.
        box->setModified(false);
        CheckBox(box, which);
      }
    });
  }
}

// Returns true if the core finds no problem with the path. Otherwise it shows the problem, puts
// the focus back with the text selected for retyping, and returns false.
bool OptionsDialog::CheckBox(QLineEdit* box, OptionsBox which) {
  std::string problem = CheckOptionsPath(which, box->text().toStdString());
  if (problem.empty()) return true;
  message(Q(problem), kOptionsTitle, true);
  // The text stays, so a second OK does not erase the setting.
  box->setFocus();
  box->selectAll();
  return false;
}

// The checks stop at the first bad box, so the user gets one message at a time, in the order
// Kelvane library, Ostrel library, wave editor. Port and rate are taken as typed.
void OptionsDialog::accept() {
  if (!CheckBox(kelvane_, OptionsBox::KelvaneLibrary) || !CheckBox(ostrel_, OptionsBox::OstrelLibrary) ||
      !CheckBox(editor_, OptionsBox::WaveEditor)) {
    return;
  }
  QDialog::accept();
}

// Starts from the form passed in, so fields that have no edit box, such as the lists of ports and
// rates, come back unchanged.
OptionsForm OptionsDialog::Form() const {
  OptionsForm f = form_;
  f.port = port_->currentText().toStdString();
  f.rate = rate_->currentText().toStdString();
  f.kelvaneLibrary = kelvane_->text().toStdString();
  f.ostrelLibrary = ostrel_->text().toStdString();
  f.waveEditor = editor_->text().toStdString();
  return f;
}

// An empty folder means that nothing was found; text then holds the explanation to show, and the
// box keeps its old content.
void OptionsDialog::Find(QLineEdit* box, OptionsBox which) {
  std::string text;
  std::string folder = FindLibrary(which, &text);
  if (!folder.empty()) {
    box->setText(Q(folder));
    box->setModified(false);
  } else {
    message(Q(text), kFindLibraryTitle, false);
  }
}

// Cancelling leaves the box as it was. A chosen folder is not checked until OK.
void OptionsDialog::BrowseLibrary(QLineEdit* box) {
  QFileDialog picker(this, "Select Tarnwick Folder", QDir::currentPath());
  picker.setObjectName("frmDriveDir");
  // Qt's own dialog is used instead of the platform's, so the options and object name set here
  // apply to the window that is shown.
  picker.setOption(QFileDialog::DontUseNativeDialog);
  picker.setOption(QFileDialog::ShowDirsOnly);
  picker.setFileMode(QFileDialog::Directory);
  if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return;
  box->setText(picker.selectedFiles().first());
  box->setModified(false);
}

void OptionsDialog::BrowseEditor() {
  QFileDialog picker(this, "Set default .wav editor", Q(AppFolder()));
  picker.setOption(QFileDialog::DontUseNativeDialog);
  picker.setOption(QFileDialog::ReadOnly, false);
  picker.setFileMode(QFileDialog::ExistingFile);
  // The pattern lets every name through; the filter below is what narrows the files to
  // executables. AllDirs keeps folders listed so that the user can still move between them.
  picker.setNameFilter("Executable files (*)");
  picker.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
  if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return;
  QString chosen = picker.selectedFiles().first();
  if (!chosen.isEmpty()) editor_->setText(chosen);
}

}  // namespace builder::gui
