/*
 * Lets the user choose the Kelvane build options and shows the report of a build. The options
 * dialog loads a map of strings keyed by widget name, reads its widgets back into such a map, and
 * closes with OK only once the core's address check passes. The report window is modeless: its
 * caller opens it, replaces its text, calls ShowOk and reads the tag, and it stays up until Close
 * hides it.
 */
#include "kelvanedialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "builderwindow.h"
#include "core/builder.h"
#include "soundlistdialogs.h"

namespace builder::gui {

namespace {

// Qt's widgets break lines at a bare LF, so CR LF pairs from the core are reduced first: "a\r\nb"
// is shown as "a\nb".
QString Q(const std::string& s) {
  QString t = QString::fromStdString(s);
  t.replace("\r\n", "\n");
  return t;
}

class OutputHelpDialog : public QDialog {
 public:
  explicit OutputHelpDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("frmOutputHelp");
    setWindowTitle("Select Output Type Help");
    auto* text = new QPlainTextEdit(Q(OutputHelpText()), this);
    text->setObjectName("Text1");
    text->setReadOnly(true);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("cmdOk");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* v = new QVBoxLayout(this);
    v->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    v->addLayout(row);
    resize(560, 420);
  }
};

// Each control's object name is also its key in the request's values, in the collected values and
// in the core's enable list, so renaming a control here breaks its link to the core.
class BuildOptionsDialog : public TagDialog {
 public:
  BuildOptionsDialog(QWidget* parent, Builder& b, const DialogRequest& r) : TagDialog(parent), b_(b) {
    setObjectName("frmBuildOptionsKelvane");
    setWindowTitle("Kelvane4x Build Options");
    auto* grid = new QGridLayout;
    int row = 0;
    // Makes one either-or pair. Radio buttons with the same parent exclude one another by default,
    // so without a QButtonGroup for each pair, choosing an address mode would clear the linkable
    // or space choice.
    auto group = [&](const char* a, const QString& ta, const char* c, const QString& tc) {
      auto* g = new QButtonGroup(this);
      for (auto [name, text] : {std::pair{a, ta}, std::pair{c, tc}}) {
        auto* o = new QRadioButton(text, this);
        o->setObjectName(name);
        g->addButton(o);
        options_[name] = o;
      }
    };
    auto text = [&](const char* name) {
      auto* t = new QLineEdit(this);
      t->setObjectName(name);
      texts_[name] = t;
      return t;
    };
    auto check = [&](const char* name, const QString& caption) {
      auto* c = new QCheckBox(caption, this);
      c->setObjectName(name);
      checks_[name] = c;
      return c;
    };
    auto label = [&](const char* name, const QString& caption) {
      auto* l = new QLabel(caption, this);
      l->setObjectName(name);
      labels_[name] = l;
      return l;
    };
    // The second button has no caption of its own; binaryLabel_ stands beside it and takes its
    // text from the "label1" value in Fill.
    group("optLinkable", "Build Linkable Module (most cases)", "optBinary", "");
    group("optConst", "Load in CONST space  (share ROM with program)", "optOther", "Load to other space");
    group("optRelocatable", "Relocatable Segment", "optAbsolute", "Absolute Segment");
    group("optBottomUp", "Load above or at ", "optTopDown", "Load below or at");
    cbxOther_ = new QComboBox(this);
    cbxOther_->setObjectName("cbxOther");
    grid->addWidget(options_["optLinkable"], row++, 0, 1, 3);
    grid->addWidget(options_["optConst"], row, 0, 1, 2);
    grid->addWidget(options_["optBottomUp"], row + 1, 1);
    grid->addWidget(text("txtAddress1"), row + 1, 2);
    grid->addWidget(options_["optTopDown"], row + 2, 1);
    grid->addWidget(text("txtAddress2"), row + 2, 2);
    // The block above fills rows 1 to 3 (the CONST choice, then the two address lines) by offsets
    // from row, so row moves from 1 to 4 here.
    row += 3;
    grid->addWidget(options_["optOther"], row, 0);
    grid->addWidget(cbxOther_, row++, 1);
    grid->addWidget(options_["optRelocatable"], row, 1);
    grid->addWidget(options_["optAbsolute"], row++, 2);
    grid->addWidget(check("chkReserve", "Reseve pages for application:"), row, 1);
    grid->addWidget(text("txtReserve"), row, 2);
    grid->addWidget(label("lblReserve", "pages of 256 bytes"), row++, 3);
    grid->addWidget(check("chkTemplates", "Reserve pages for SD templates:"), row, 1);
    grid->addWidget(text("txtTemplates"), row, 2);
    grid->addWidget(label("lblTemplates", "pages of 256 bytes"), row++, 3);
    grid->addWidget(check("chkMessaging", "Include RP messaging tables"), row++, 1, 1, 2);
    grid->addWidget(label("lblAlign1", "Pad End of Speech Data to next boundary that is an integer mulitple of"),
                    row++, 1, 1, 3);
    grid->addWidget(text("txtAlign"), row, 1);
    grid->addWidget(label("lblAlign2", "bytes"), row++, 2);
    grid->addWidget(options_["optBinary"], row, 0);
    binaryLabel_ = new QLabel(this);
    binaryLabel_->setObjectName("label1");
    grid->addWidget(binaryLabel_, row++, 1, 1, 3);
    grid->addWidget(check("chksync", "Include Lipsync Data"), row++, 0, 1, 2);
    // Connected to nothing, as they have always been.
    check("chkPrefix", "Add 3-byte prefix to each sound with length of compressed data")->hide();
    // Though hidden, both boxes are in checks_, so Fill and Collect still carry their values
    // through the dialog.
    check("chkPointerTable", "Include Lookup Table")->hide();

    // Made by hand because its click has to run Ok, which may refuse to close the dialog.
    QPushButton* ok = new QPushButton("OK", this);
    ok->setObjectName("cmdOk");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
    QPushButton* cancel = AddButton("cmdCancel", "Cancel", "");
    auto* help = new QPushButton("Help", this);
    help->setObjectName("cmdHelp");
    connect(help, &QPushButton::clicked, this, [this] {
      OutputHelpDialog d(this);
      d.exec();
    });
    (void)cancel;
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    auto* v = new QVBoxLayout(this);
    v->addLayout(grid);
    v->addLayout(buttons);

    // These choices can change which controls apply. clicked comes only from the user, not from
    // setChecked, so loading the values does not run Update once for each button.
    for (const char* name : {"optLinkable", "optBinary", "optConst", "optOther", "optRelocatable", "optAbsolute"})
      connect(options_[name], &QRadioButton::clicked, this, [this] { Update(); });
    // Has to come last: Fill walks the maps of controls and ends in Update, which looks the
    // widgets up by name.
    Fill(r.values);
  }

 protected:
  // Writes the state of every registered control into values: "1" or "0" for buttons and boxes,
  // the text for edits, and the list index for cbxOther, so NDATA is stored as "1".
  void Collect() override {
    for (const auto& [name, o] : options_) values[name] = o->isChecked() ? "1" : "0";
    for (const auto& [name, c] : checks_) values[name] = c->isChecked() ? "1" : "0";
    for (const auto& [name, t] : texts_) values[name] = t->text().toStdString();
    values["cbxOther"] = std::to_string(cbxOther_->currentIndex());
  }

 private:
  // A missing key reads as an empty string, which leaves a button or box off and an edit empty.
  void Fill(const std::map<std::string, std::string>& v) {
    auto get = [&](const std::string& k) {
      auto it = v.find(k);
      return it == v.end() ? std::string() : it->second;
    };
    cbxOther_->clear();
    cbxOther_->addItems({"DATA", "NDATA", "FDATA"});
    cbxOther_->setCurrentIndex(0);
    const std::string list = get("cbxOther");
    // Only "1" and "2" select NDATA and FDATA; anything else, a missing value included, falls back
    // to DATA.
    cbxOther_->setCurrentIndex(list == "1" ? 1 : list == "2" ? 2 : 0);
    // If neither of a pair is "1", both stay off. If both are, the later name in map order wins,
    // since checking it clears its partner: optLinkable beats optBinary.
    for (const auto& [name, o] : options_) o->setChecked(get(name) == "1");
    for (const auto& [name, c] : checks_) c->setChecked(get(name) == "1");
    for (const auto& [name, t] : texts_) t->setText(QString::fromStdString(get(name)));
    binaryLabel_->setText(Q(get("label1")));
    Update();
  }
  // Collects first because the enable rules are worked out from values, not from the widgets. A
  // name in the result that has no widget here is passed over.
  void Update() {
    Collect();
    for (const auto& [name, on] : BuildOptionEnables(values)) {
      if (QWidget* w = findChild<QWidget*>(QString::fromStdString(name))) w->setEnabled(on);
    }
  }
  // On a failed check the dialog stays open with the focus in the offending box. The check's
  // result is used as a key into texts_, so it must be empty or the name of a registered edit.
  void Ok() {
    Collect();
    const std::string bad = CheckBuildOptionAddresses(values);
    if (!bad.empty()) {
      b_.ui.MessageBox("Error: address missing or invalid", kAppTitle, MsgIcon::Exclamation, MsgButtons::OK);
      texts_[bad]->setFocus();
      return;
    }
    // Brings the boxes in line with values as they stand after the check, so that both hold the
    // same addresses.
    for (const char* box : {"txtAddress1", "txtAddress2"}) texts_[box]->setText(QString::fromStdString(values[box]));
    tag = "OK";
    accept();
  }

  // Used for its message box; it is held by reference and must outlive the dialog.
  Builder& b_;
  std::map<std::string, QRadioButton*> options_;
  std::map<std::string, QCheckBox*> checks_;
  std::map<std::string, QLineEdit*> texts_;
  std::map<std::string, QLabel*> labels_;
  QComboBox* cbxOther_;
  QLabel* binaryLabel_;
};

}  // namespace

BuildReportDialog::BuildReportDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("frmBuild");
  setModal(false);
  label_ = new QLabel(this);
  label_->setObjectName("label1");
  label_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  label_->setMinimumSize(420, 220);
  ok_ = new QPushButton("&OK", this);
  ok_->setObjectName("cmdOk");
  ok_->setDefault(true);
  ok_->hide();
  connect(ok_, &QPushButton::clicked, this, [this] { tag_ = "OK"; });
  auto* v = new QVBoxLayout(this);
  v->addWidget(label_, 1);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok_);
  v->addLayout(row);
}

// Clears the tag and hides the button, so a reused window does not start with the answer to an
// earlier build. The text is set after show because repaint does nothing on a hidden widget.
void BuildReportDialog::Open(const std::string& caption, const std::string& text) {
  setWindowTitle(QString::fromStdString(caption));
  tag_.clear();
  ok_->hide();
  show();
  SetText(text);
}

// Text returns the string as given; only the label gets the converted line ends.
void BuildReportDialog::SetText(const std::string& text) {
  text_ = text;
  label_->setText(Q(text));
  label_->repaint();
}

// Clears the tag before the button appears, so an "OK" read afterwards comes from a click made
// after this call.
void BuildReportDialog::ShowOk() {
  tag_.clear();
  ok_->show();
  ok_->setEnabled(true);
  ok_->setFocus();
}

// Closing does nothing while the button is hidden. Once it shows, the close goes through click, so
// it sets the tag just as the button does.
void BuildReportDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (ok_->isVisible()) ok_->click();
}

// The base version would hide the window; this way Esc follows the same rule as the frame's close.
void BuildReportDialog::reject() {
  QCloseEvent e;
  closeEvent(&e);
}

// A fresh options dialog is built on the stack for each request. The handler keeps b by reference,
// so b must live as long as the handler can be called.
BuildReportDialog* RegisterKelvaneBuildDialogs(BuilderWindow& window, Builder& b) {
  window.RegisterDialog("frmBuildOptionsKelvane", [&b](QWidget* p, const DialogRequest& r) {
    BuildOptionsDialog d(p, b, r);
    return d.Run();
  });
  return new BuildReportDialog(&window);
}

}  // namespace builder::gui
