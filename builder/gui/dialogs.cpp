/*
 * Implements the builder's small dialogs with plain Qt layouts. The two that ask a question store
 * a tag when a button is pressed and then end their exec(), after which the caller reads the tag;
 * the about box just closes on a click. The progress window is modeless instead: its caller opens
 * it, updates it and hides it, and the same object serves the next time.
 */
#include "dialogs.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "core/version.h"

namespace builder::gui {

AskForTargetDialog::AskForTargetDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("frmAskForTarget");
  setWindowTitle("Select Target Device Family");
  auto* label = new QLabel("Select the Target Device Family:", this);
  label->setObjectName("label1");
  kelvane_ = new QRadioButton("Kelvane4 Family", this);
  kelvane_->setObjectName("optKelvane4x");
  ostrel_ = new QRadioButton("Tolvar Family", this);
  ostrel_->setObjectName("optOstrelFamily");
  // One option is always chosen from the start, so OK pressed straight away answers "0".
  kelvane_->setChecked(true);
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("cmdOk");
  ok_->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cmdCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(kelvane_);
  layout->addWidget(ostrel_);
  layout->addLayout(buttons);
  // Enter then confirms the choice just made.
  for (QRadioButton* option : {kelvane_, ostrel_}) {
    // The clicked signal comes from the user's choice and not from setChecked, so the initial
    // selection leaves the focus alone.
    connect(option, &QRadioButton::clicked, ok_, [this] { ok_->setFocus(); });
  }
  connect(ok_, &QPushButton::clicked, this, [this] {
    // The tag is set before accept() because the caller reads it as soon as exec() returns.
    tag_ = kelvane_->isChecked() ? "0" : "1";
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    tag_ = "Cancel";
    reject();
  });
}

void AskForTargetDialog::reject() {
  // Esc is the cancel button; the close box answers nothing.
  if (!closing_) tag_ = "Cancel";
  QDialog::reject();
}

void AskForTargetDialog::closeEvent(QCloseEvent* event) {
  // QDialog::closeEvent calls the virtual reject(), which cannot otherwise tell the close box from
  // Esc. The flag is up only during that call: the close box leaves the tag empty, while Esc makes
  // it "Cancel".
  closing_ = true;
  QDialog::closeEvent(event);
  closing_ = false;
}

WaveErrorDialog::WaveErrorDialog(QWidget* parent, const QString& message) : QDialog(parent) {
  setObjectName("frmWaveError");
  setWindowTitle("Wave File Error");
  // With the customize hint the window gets only what is listed, a title and no close button. A
  // close request from the window system fails as well, because the empty reject() leaves the
  // dialog visible and QDialog then ignores the event.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* icon = new QLabel(this);
  icon->setObjectName("Image1");
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  auto* label = new QLabel(message, this);
  label->setObjectName("label1");
  // The message is shown literally, even if it contains characters that look like markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // Each row gives a button's object name, caption, tool tip and the tag it answers with; the tags
  // are what the caller compares, so they must not change with the captions.
  struct Button {
    const char* name;
    const char* caption;
    const char* tip;
    const char* tag;
  } kButtons[] = {{"cmdBrowse", "&Browse", "Browse for wave file", "Browse"},
                  {"cmdDelete", "&Delete", "Delete this sound", "Delete"},
                  {"Command1", "Delete &All", "Delete this sound", "DeleteAll"}};
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (const Button& b : kButtons) {
    auto* button = new QPushButton(b.caption, this);
    button->setObjectName(b.name);
    button->setToolTip(b.tip);
    // Enter therefore browses, and does not delete anything.
    if (QString(b.tag) == "Browse") button->setDefault(true);
    // The lambda captures its own copy, since the table and the loop variable are gone by the time
    // the button is clicked.
    QString tag = b.tag;
    connect(button, &QPushButton::clicked, this, [this, tag] {
      tag_ = tag;
      accept();
    });
    buttons->addWidget(button);
  }
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(label, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
}

namespace {

QPixmap Artwork() {
  QPixmap pm(96, 96);
  pm.fill(QColor(0, 0, 96));
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 200, 0), 3));
  for (int i = 0; i < 5; ++i) {
    // The half-heights run 12, 26, 40, 12, 26 at x = 20, 34, 48, 62, 76. The tallest line goes
    // from 8 to 88 and so stays inside the 96 pixels.
    int h = 12 + 14 * (i % 3);
    p.drawLine(20 + 14 * i, 48 - h, 20 + 14 * i, 48 + h);
  }
  return pm;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("frmAbout");
  setWindowTitle("About");
  auto* picture = new QLabel(this);
  picture->setObjectName("pctAbout");
  picture->setPixmap(Artwork());
  auto* product = new QLabel(QString::fromStdString(AboutProductLine()), this);
  product->setObjectName("lblPL");
  QFont big = product->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.3);
  product->setFont(big);
  auto* notices = new QLabel(QString::fromStdString(AboutNotices()), this);
  notices->setObjectName("lblDisclaimer");
  notices->setWordWrap(true);
  auto* ok = new QPushButton("&OK", this);
  ok->setObjectName("cmdCancel");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* text = new QVBoxLayout;
  text->addWidget(product);
  text->addWidget(notices, 1);
  auto* top = new QHBoxLayout;
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addLayout(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(ok, 0, Qt::AlignRight);
  // Presses on the labels are caught by the filter; those on the bare dialog reach
  // mousePressEvent.
  for (QLabel* l : {picture, product, notices}) l->installEventFilter(this);
  setMinimumWidth(460);
}

bool AboutDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    accept();
    // The press is consumed, so it does not travel on to the dialog and accept it a second time.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

ProgressDialog::ProgressDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("frmProgress");
  // Leaves a title bar without a close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  label_ = new QLabel(this);
  bar_ = new QProgressBar(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  layout->addWidget(bar_);
  setMinimumWidth(360);
}

void ProgressDialog::Open(const std::string& caption, const std::string& label, int maximum) {
  setWindowTitle(QString::fromStdString(caption));
  label_->setText(QString::fromStdString(label));
  // A maximum of 0 makes the range empty, which Qt shows as a busy indicator without a percentage.
  bar_->setRange(0, maximum);
  bar_->setValue(0);
  // Brings the bar back if HideBar was called during an earlier use.
  bar_->show();
  setModal(false);
  // Returns at once, unlike exec(); the caller carries on with its work and reports through
  // SetValue and SetLabel.
  show();
}

// The new text is painted when events are next processed, so a busy caller has to pump events for
// it to appear.
void ProgressDialog::SetLabel(const std::string& label) { label_->setText(QString::fromStdString(label)); }
void ProgressDialog::SetValue(int value) { bar_->setValue(value); }
void ProgressDialog::HideBar() { bar_->hide(); }
// Only hides the window; the object stays and can be opened again.
void ProgressDialog::Close() { hide(); }

}  // namespace builder::gui
