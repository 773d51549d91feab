/*
 * Shows the log of a compression run in a modeless window and a text with an OK button in a small
 * dialog. The run drives the log window through Open, SetLog, SetButtons and Close, and the
 * buttons only call back to the functions given at construction. Which button is enabled also
 * decides what closing the window means.
 */
#include "compressdialogs.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QLabel>
#include <QVBoxLayout>

#include "builderwindow.h"
#include "soundlistdialogs.h"

namespace builder::gui {

CompressDialog::CompressDialog(QWidget* parent, std::function<void()> onOk, std::function<void()> onAbort)
    : QDialog(parent) {
  setObjectName("frmCompress");
  setModal(false);
  log_ = new QPlainTextEdit(this);
  log_->setObjectName("txtCompress");
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  ok_ = new QPushButton("&OK", this);
  ok_->setObjectName("cmdOk");
  abort_ = new QPushButton("&Abort Request", this);
  abort_->setObjectName("cmdCancel");
  abort_->setToolTip("Interrupt compression at next possible opportunity");
  connect(ok_, &QPushButton::clicked, this, [onOk] { onOk(); });
  connect(abort_, &QPushButton::clicked, this, [onAbort] { onAbort(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(abort_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(log_);
  layout->addLayout(buttons);
  resize(560, 360);
  // The starting state is that of a run in progress: it can be aborted but not yet confirmed.
  SetButtons(false, true);
}

void CompressDialog::Open(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
  log_->clear();
  // Cleared along with the widget so that Log() does not return the previous run's text.
  text_.clear();
  SetButtons(false, true);
  show();
}

void CompressDialog::SetLog(const std::string& text) {
  // The original text is kept for Log(); only the displayed copy below is changed.
  text_ = text;
  QString t = QString::fromStdString(text);
  t.replace("\r\n", "\n");
  // Drops one final line end, so "a\r\nb\r\n" shows two lines without an empty third.
  if (t.endsWith('\n')) t.chop(1);
  log_->setPlainText(t);
  log_->moveCursor(QTextCursor::End);
  log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
  // Paints at once instead of waiting for the event loop, so the new lines appear even while the
  // caller stays busy.
  log_->repaint();
}

void CompressDialog::SetLogColour(uint32_t rgb) {
  QPalette p = log_->palette();
  // The colour is packed as 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0.
  p.setColor(QPalette::Text, QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
  log_->setPalette(p);
}

void CompressDialog::SetButtons(bool okEnabled, bool abortEnabled) {
  ok_->setEnabled(okEnabled);
  abort_->setEnabled(abortEnabled);
}

void CompressDialog::closeEvent(QCloseEvent* event) {
  // Always refused, so the window stays up until Close() hides it. The click runs the matching
  // callback; with both buttons disabled nothing happens.
  event->ignore();
  if (ok_->isEnabled()) {
    ok_->click();
  } else if (abort_->isEnabled()) {
    abort_->click();
  }
}

void CompressDialog::reject() {
  // Esc is the frame's close.
  QCloseEvent e;
  // QDialog::reject() is deliberately not called, as it would hide the window without telling the
  // run.
  closeEvent(&e);
}

namespace {

class InfoDialog : public TagDialog {
 public:
  InfoDialog(QWidget* parent, const DialogRequest& r) : TagDialog(parent) {
    setObjectName("frmInfo");
    setWindowTitle(QString::fromStdString(r.caption));
    auto* v = new QVBoxLayout(this);
    QString text = QString::fromStdString(r.prompt);
    // The label needs only the line feed to break a line.
    text.replace("\r\n", "\n");
    auto* info = new QLabel(text, this);
    info->setObjectName("lblInfo");
    v->addWidget(info);
    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* ok = AddButton("cmdOk", "&OK", "OK");
    ok->setDefault(true);
    row->addWidget(ok);
    v->addLayout(row);
  }
};

}  // namespace

void RegisterCompressDialogs(BuilderWindow& window) {
  // ShowDialog finds this by form name. Until it is registered, a request for the form gets an
  // empty answer.
  window.RegisterDialog("frmInfo", [](QWidget* p, const DialogRequest& r) {
    InfoDialog d(p, r);
    return d.Run();
  });
}

}  // namespace builder::gui
