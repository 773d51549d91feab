/*
 * Draws the download's log and bar and turns the user's answer into a tag for the caller to read.
 * The caller drives it through the DownloadWindow calls; a click, Esc or the frame's close only
 * writes tag_, and the window stays up until Close hides it. Open does not clear tag_, so an
 * earlier "OK" stays until SetTag replaces it.
 */
#include "downloaddialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace builder::gui {

namespace {

// The bar counts in hundredths, so that a percentage of pages moves smoothly.
constexpr int kSteps = 100;

}  // namespace

DownloadDialog::DownloadDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("frmDownload");
  setWindowTitle("Download Project");
  setModal(false);
  label_ = new QLabel(this);
  label_->setObjectName("label1");
  label_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  label_->setMinimumSize(440, 260);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("ProgressBar1");
  bar_->setTextVisible(false);
  ok_ = new QPushButton("Cancel", this);
  ok_->setObjectName("cmdOk");
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, [this] { tag_ = "OK"; });
  auto* v = new QVBoxLayout(this);
  v->addWidget(label_, 1);
  v->addWidget(bar_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok_);
  v->addLayout(row);
  SetProgressRange(0, 100);
}

void DownloadDialog::Open(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
  show();
  raise();
}

// Keeps the raw text in text_, so Label returns it with its CR LF pairs intact, and shows a
// converted copy. The repaint draws at once, without waiting for the event loop.
void DownloadDialog::SetLabel(const std::string& text) {
  text_ = text;
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  shown.replace("\r\n", "\n");
  label_->setText(shown);
  label_->repaint();
}

void DownloadDialog::SetProgressRange(int minimum, int maximum) { bar_->setRange(minimum * kSteps, maximum * kSteps); }

// A value of 33.337 becomes step 3334; 120 becomes 12000 and, under the initial range, is clamped
// to 10000. An unchanged step is skipped.
void DownloadDialog::SetProgress(double value) {
  const int v = static_cast<int>(std::lround(value * kSteps));
  if (v != bar_->value()) bar_->setValue(std::clamp(v, bar_->minimum(), bar_->maximum()));
}

void DownloadDialog::SetProgressVisible(bool visible) { bar_->setVisible(visible); }

void DownloadDialog::SetButton(const std::string& caption, bool visible, bool enabled) {
  ok_->setText(QString::fromStdString(caption));
  ok_->setVisible(visible);
  ok_->setEnabled(enabled);
}

void DownloadDialog::FocusButton() { ok_->setFocus(); }

void DownloadDialog::closeEvent(QCloseEvent* event) {
  // The window goes when the download ends; its frame is the button meanwhile.
  event->ignore();
  tag_ = "OK";
}

// The base reject would hide the dialog, so Esc goes through closeEvent with a throwaway event
// instead.
void DownloadDialog::reject() {
  QCloseEvent e;
  closeEvent(&e);
}

}  // namespace builder::gui
