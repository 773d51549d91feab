/*
 * Builds and runs the small dialogs of the configurator, with their drawn badges and white header
 * band. The training dialog does the real work: its button erases, trains and judges one phase in
 * a single blocking call, then closes with a code and a result that the caller reads to choose the
 * next phase. The prompt box is only shown and filled by its owner. Dialogs are sized first and
 * centred afterwards, because centring uses their final width and height.
 */
#include "dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "mainframe.h"

#ifndef ZV_VERSION
#define ZV_VERSION "1.0.0"
#endif
#ifndef ZV_BUILD
#define ZV_BUILD 0
#endif

namespace zv {

// Drawn here.
QLabel* Badge(const QColor& colour, const QString& glyph, int size) {
  // The circle is inset by one pixel so that its smoothed edge is not cut off, and the glyph is
  // half the badge high: 16 pixels in a badge of 32. The label has no parent yet; the layout it is
  // put into takes care of that.
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(colour);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(size / 2);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
  auto* label = new QLabel;
  label->setPixmap(pixmap);
  return label;
}

void CentreOn(QWidget* w, QWidget* owner) {
  // Needs the final size of `w`. With an owner 800 pixels wide at x = 100, the centre is 499, and
  // a dialog 300 wide starts at 349.
  QRect area = owner ? owner->frameGeometry() : w->screen()->availableGeometry();
  w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

void ProgramVersion(int parts[4]) {
  // Missing or non-numeric parts become 0, so "2.1" gives 2, 1, 0. The build number fills the
  // fourth place, whatever else the version string holds.
  QStringList numbers = QString(ZV_VERSION).split('.');
  for (int k = 0; k < 3; ++k) parts[k] = k < numbers.size() ? numbers[k].toInt() : 0;
  parts[3] = ZV_BUILD;
}

void HeaderDialog::AddHeader(QVBoxLayout* layout, QLabel* icon, const QString& heading, const QString& subtitle,
                             QLabel** subtitleLabel) {
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  auto* head = new QLabel(heading);
  head->setObjectName("heading");
  QFont bold = head->font();
  bold.setWeight(QFont::Bold);
  head->setFont(bold);
  auto* sub = new QLabel(subtitle);
  sub->setObjectName("subtitle");
  texts->addWidget(head);
  texts->addWidget(sub);
  top->addLayout(texts, 1);
  layout->addLayout(top);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  layout->addWidget(line);
  // paintEvent reads the line's position from here; until this is set, no white band is drawn.
  separator_ = line;
  if (subtitleLabel) *subtitleLabel = sub;
}

void HeaderDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (!separator_) return;
  QPainter p(this);
  // The separator's place is read at each paint, so the band follows the layout. QRect's bottom is
  // the last row inside, hence the 1: a line at y = 50 and 3 high ends at row 52, and 53 rows are
  // filled.
  p.fillRect(QRect(0, 0, width(), separator_->geometry().bottom() + 1), Qt::white);
}

CTrainingDlg::CTrainingDlg(CProgramData* data, ModuleUi* ui, QString label, int group, int command, int phase,
                           QWidget* parent)
    : HeaderDialog(parent), data_(data), ui_(ui), group_(group), command_(command), phase_(phase) {
  setObjectName("trainingDialog");
  setWindowTitle(Tr("Command Training"));
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  QLabel* phaseText = nullptr;
  // arg() fills the lowest number left, so the group goes to %1 and the command to %2 although the
  // text names the command first.
  AddHeader(layout, Badge(QColor(0x15, 0x65, 0xc0), "T", 32), Tr("Command %2 of Group %1").arg(group).arg(command),
            Tr("\"%1\" - Phase %2/%3").arg(label).arg(phase).arg(2), &phaseText);
  phaseText->setObjectName("phaseText");
  auto* instruction = new QLabel(
      Tr("Press the \"Phase %2\" button and say the word corresponding to the command \"%1\" within 5 seconds.")
          .arg(label)
          .arg(phase));
  instruction->setObjectName("instruction");
  instruction->setWordWrap(true);
  layout->addWidget(instruction);
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(Tr("Phase %1").arg(phase), QDialogButtonBox::AcceptRole);
  ok->setObjectName("phaseButton");
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancelButton");
  layout->addWidget(buttons);
  // Both buttons go through OnButton, as cancelling phase 2 has a training to erase.
  connect(ok, &QPushButton::clicked, this, [this] { OnButton(true); });
  connect(cancel, &QPushButton::clicked, this, [this] { OnButton(false); });
  adjustSize();
  CentreOn(this, parent);
}

// Trains while the dialog is still open and always ends in done(). Accepted means that the caller
// should look at Result(), not that the training worked: a phase 1 that trained nothing is
// accepted with kNotTrained. Rejected ends the whole training.
void CTrainingDlg::OnButton(bool ok) {
  CGroupTable& table = data_->Table();
  CVoiceModule& module = data_->Module();
  result_ = kNotTrained;
  if (ok) {
    // Training starts again from nothing.
    if (phase_ == 1) table.EraseTraining(group_, command_, module);
    result_ = table.TrainCommand(group_, command_, module);
  }
  if (!ok || result_ == kNotTrained) {
    // Nothing is erased here: phase 1 has either erased already or, when cancelled, not touched
    // the old state.
    if (phase_ == 1) return done(ok ? Accepted : Rejected);
    table.EraseTraining(group_, command_, module);  // half a training is none
    return done(Rejected);
  }
  // Similar to something that cannot be named: there is no command to ask about, so the training
  // is dropped without a question.
  if (result_ == kSimilarUnknown) {
    table.EraseTraining(group_, command_, module);
    return done(Rejected);
  }
  // The other codes below -1 need no answer from the user; the caller tells them apart.
  if (result_ < -1) return done(Accepted);
  std::string question = "Trained command is similar to existing command " + std::to_string(result_) +
                         ".\n\nKeep current training anyway?";
  // With result 3 the box names command 3. Yes keeps the training, and another answer erases it,
  // the first phase included.
  if (ui_->MessageBox(question, "Warning", kBoxWarning | kBoxYesNo) == kAnswerYes) return done(Accepted);
  table.EraseTraining(group_, command_, module);
  done(Rejected);
}

CPromptDlg::CPromptDlg(QWidget* owner, bool modal) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("promptBox");
  setWindowModality(modal ? Qt::WindowModal : Qt::NonModal);
  auto* layout = new QVBoxLayout(this);
  text_ = new QLabel("Prompt Text");
  text_->setObjectName("promptText");
  text_->setAlignment(Qt::AlignCenter);
  layout->addWidget(text_);
  // Room for 35 average characters and three lines, so that short texts do not make the box
  // shrink: 245 by 45 pixels with a font of 7 by 15.
  setMinimumSize(fontMetrics().averageCharWidth() * 35, fontMetrics().height() * 3);
  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::Box);
  frame->lower();
  frame->setGeometry(rect());
}

// Blanks at the ends would push the centred text aside; Text() returns the trimmed form as well.
void CPromptDlg::SetText(const QString& text) { text_->setText(text.trimmed()); }

QString CPromptDlg::Text() const { return text_->text(); }

void CPromptDlg::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape would close the box while the module still listens.
  event->accept();
}

void CPromptDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The place is chosen on showing, not in the constructor, as PlaceBelow may be called in
  // between. The widget given there is not owned and must still exist now.
  if (!below_) return CentreOn(this, parentWidget());
  QRect under = below_->frameGeometry();
  resize(under.width(), height());
  QPoint at(under.left(), under.bottom() + 1);
  // Kept on the screen: moved up over the window when there is no room.
  QRect screen = below_->screen()->availableGeometry();
  // On a screen 1080 rows high a box of 60 starts at row 1020 at the latest, so under a window
  // that ends at row 1049 it moves up from 1050 to 1020.
  at.setY(std::min(at.y(), screen.bottom() + 1 - frameGeometry().height()));
  move(at);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("aboutDialog");
  setWindowTitle(Tr("About Vocamod Ziruvavor"));
  setWindowModality(Qt::WindowModal);
  int v[4];
  ProgramVersion(v);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(Badge(QColor(0x6a, 0x1b, 0x9a), "VZ", 48), 0, Qt::AlignTop);
  auto* version = new QLabel(Tr("Vocamod Ziruvavor - v%1.%2.%3 (%4)").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]));
  version->setObjectName("versionText");
  top->addWidget(version, 1);
  layout->addLayout(top);
  auto* marks = new QHBoxLayout;
  marks->addWidget(Badge(QColor(0x15, 0x65, 0xc0), "A", 32));
  marks->addWidget(Badge(QColor(0x2e, 0x7d, 0x32), "V", 32));
  marks->addStretch();
  layout->addLayout(marks);
  // The program stays offline: the sites are named, not linked.
  auto* more = new QLabel(Tr("For updated software and documentation go to ") + Tr("the vendor's web site."));
  more->setObjectName("linkText");
  more->setWordWrap(true);
  layout->addWidget(more);
  auto* buttons = new QDialogButtonBox;
  // AcceptRole makes a click arrive as the button box's accepted signal, which is connected below.
  QPushButton* close = buttons->addButton(Tr("Close"), QDialogButtonBox::AcceptRole);
  close->setObjectName("closeButton");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  adjustSize();
  CentreOn(this, parent);
}

}  // namespace zv
