/*
 * Builds three window-modal tool dialogs over one voice module, for setting its pins, dialling
 * tones and working with sound tokens. Handlers copy the widgets into plain members, call the
 * module or a core helper, and write the result back into the widgets. Only the token dialog has
 * longer-lived state: UpdateState turns its flags into enabled controls and must run after each
 * change of them. Continuous listening starts with a zero timeout, is polled by a timer and ends
 * in StopListening. Token tools handle GUI events while they run, so a close request in that time
 * waits until the tool ends.
 */
#include "tooldlgs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "mainframe.h"
#include "module.h"

namespace zv {

namespace {

// Auto-default is off so that Enter in a text field does not press a button that merely comes next
// in the focus order. That leaves Compose, set as the default explicitly, as the tone dialog's
// Enter key.
QPushButton* Button(const QString& text, const char* name) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

// The validator stops typing outside 0 to 999999 but lets the box be emptied, and toInt() then
// reads 0. It is a child of the edit and is deleted with it.
QLineEdit* NumberBox(const char* name, int value) {
  auto* e = new QLineEdit(QString::number(value));
  e->setObjectName(name);
  e->setValidator(new QIntValidator(0, 999999, e));
  return e;
}

// The dialogs' Close button, on the right.
QDialogButtonBox* CloseBox(QDialog* dialog, QPushButton** close) {
  auto* buttons = new QDialogButtonBox;
  *close = buttons->addButton(Tr("Close"), QDialogButtonBox::RejectRole);
  (*close)->setObjectName("closeButton");
  (*close)->setAutoDefault(false);
  // QDialog::reject is virtual, so in the token dialog this click runs its own override, which may
  // put the closing off.
  QObject::connect(*close, &QPushButton::clicked, dialog, &QDialog::reject);
  return buttons;
}

void Begin(QDialog* d, const char* name, const QString& title) {
  d->setObjectName(name);
  d->setWindowTitle(title);
  // Modality takes effect when a dialog is shown, so it is set here while the dialog is still
  // being built.
  d->setWindowModality(Qt::WindowModal);
}

}  // namespace

// The radio ids 0 to 4 are the mode numbers that OnClicked hands to ApplyPinMode, so the order of
// modes[] matters. No radio is checked at the start, and the pins are left alone until the first
// click.
CPinControlDlg::CPinControlDlg(CVoiceModule* module, QWidget* parent) : HeaderDialog(parent), module_(module) {
  Begin(this, "pinControlDialog", Tr("Pin Control"));
  auto* layout = new QVBoxLayout(this);
  AddHeader(layout, Badge(QColor(0x6a, 0x1b, 0x9a), "IO", 32), Tr("Vocamod I/O Pin Control"),
            Tr("Setup pin configuration and show pin current status"));
  const char* modes[] = {"Output Low", "Output High", "Input Hi-Z", "Input Strong PU", "Input Weak PU"};
  auto* pins = new QHBoxLayout;
  for (int p = 1; p <= 3; ++p) {
    auto* box = new QGroupBox(QString::fromStdString(PinTitle(p, -1)));
    box->setObjectName(QString("pin%1Box").arg(p));
    auto* column = new QVBoxLayout(box);
    auto* group = new QButtonGroup(this);
    for (int m = 0; m < 5; ++m) {
      auto* radio = new QRadioButton(Tr(modes[m]));
      radio->setObjectName(QString("pin%1Mode%2").arg(p).arg(m));
      group->addButton(radio, m);
      column->addWidget(radio);
    }
    // Clicking a checked input again reads the pin again.
    connect(group, &QButtonGroup::idClicked, this, [this, p] { OnClicked(p); });
    // Pins count from 1 and the arrays from 0.
    groups_[p - 1] = group;
    boxes_[p - 1] = box;
    pins->addWidget(box);
  }
  layout->addLayout(pins);
  auto* tip = new QLabel(Tr("Tip: Click on one of the input configurations to refresh pin status"));
  layout->addWidget(tip);
  QPushButton* close = nullptr;
  layout->addWidget(CloseBox(this, &close));
  adjustSize();
  CentreOn(this, parent);
}

void CPinControlDlg::OnClicked(int pin) {
  // All three modes are read again, not just the clicked one, and a group with nothing checked
  // gives -1. If the first click sets pin 2 to mode 0, modes_ goes from {4, 4, 4} to {-1, 0, -1}.
  for (int p = 0; p < 3; ++p) modes_[p] = groups_[p]->checkedId();
  int mode = modes_[pin - 1];
  if (mode < 0) return;
  int value = ApplyPinMode(*module_, pin, mode);
  // The value that ApplyPinMode returns goes into the box title, so a click both sets the pin and
  // refreshes the shown status.
  boxes_[pin - 1]->setTitle(QString::fromStdString(PinTitle(pin, value)));
}

CToneDlg::CToneDlg(CVoiceModule* module, QWidget* parent) : HeaderDialog(parent), module_(module) {
  Begin(this, "toneDialog", Tr("Dial Phone Number"));
  auto* layout = new QVBoxLayout(this);
  AddHeader(layout, Badge(QColor(0x6a, 0x1b, 0x9a), "#", 32), Tr("Vocamod DTMF Dialer"),
            Tr("Enter a phone number to dial or use the keypad"));
  auto* keypad = new QGroupBox(Tr("Phone Keypad"));
  auto* grid = new QGridLayout(keypad);
  const char keys[4][4] = {{'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      char k = keys[r][c];
      QString name = k == '*' ? "keyStar" : k == '#' ? "keyHash" : QString("key%1").arg(k);
      // The ampersand makes the key's character its Alt shortcut. The temporary byte array behind
      // the name lives until the call returns, and setObjectName has made its own string by then.
      QPushButton* b = Button(QString("&") + k, name.toLatin1().constData());
      // k is captured by value because the loop variable is gone when the button is clicked.
      connect(b, &QPushButton::clicked, this, [this, k] { OnKey(ToneOf(k)); });
      grid->addWidget(b, r, c);
    }
  QPushButton* dial = Button(Tr("Dial &Tone"), "dialTone");
  // A negative tone asks OnKey for the dial tone.
  connect(dial, &QPushButton::clicked, this, [this] { OnKey(-1); });
  grid->addWidget(dial, 4, 0, 1, 4);
  layout->addWidget(keypad);
  auto* fields = new QGridLayout;
  duration_ = NumberBox("durationBox", durationMs_);
  number_ = new QLineEdit("123 A 456 B 789 C *0# D");
  number_->setObjectName("numberBox");
  fields->addWidget(new QLabel(Tr("Tone duration (ms):")), 0, 0);
  fields->addWidget(duration_, 0, 1);
  fields->addWidget(new QLabel(Tr("Phone number (0-9 * # A B C D):")), 1, 0, 1, 2);
  fields->addWidget(number_, 2, 0, 1, 2);
  layout->addLayout(fields);
  QPushButton* close = nullptr;
  QDialogButtonBox* buttons = CloseBox(this, &close);
  QPushButton* compose = buttons->addButton(Tr("Compose"), QDialogButtonBox::ActionRole);
  compose->setObjectName("composeButton");
  // Enter in the duration or number field composes the number.
  compose->setDefault(true);
  connect(compose, &QPushButton::clicked, this, &CToneDlg::OnCompose);
  layout->addWidget(buttons);
  adjustSize();
  CentreOn(this, parent);
  number_->setFocus();
}

// OnKey and OnCompose both come through here before they play, so the box and the played duration
// agree. An empty box counts as 0 before the limit is applied.
void CToneDlg::ReadFields() {
  // A longer tone would wrap in its argument byte: the box shows what is played.
  durationMs_ = LimitToneDuration(duration_->text().toInt());
  duration_->setText(QString::number(durationMs_));
}

void CToneDlg::OnKey(int tone) {
  ReadFields();
  if (tone < 0) {
    module_->PlayTone(-1, 3);  // the dial tone's own length, in module units
    return;
  }
  module_->PlayTone(tone, durationMs_);
}

void CToneDlg::OnCompose() {
  ReadFields();
  // The pauses are passed in as a callback, and the returned string replaces the typed number, so
  // the box afterwards shows what ComposeNumber kept.
  std::string kept = ComposeNumber(*module_, number_->text().toStdString(), durationMs_, [](int ms) {
    QThread::msleep(static_cast<unsigned long>(ms));
  });
  number_->setText(QString::fromStdString(kept));
}

CTessitonDlg::CTessitonDlg(CVoiceModule* module, ModuleUi* ui, const std::string& programFolder, bool connected,
                           QWidget* parent)
    : HeaderDialog(parent), module_(module), ui_(ui), folder_(programFolder), connected_(connected) {
  Begin(this, "tessitonDialog", Tr("Tessiton"));
  auto* layout = new QVBoxLayout(this);
  AddHeader(layout, Badge(QColor(0x6a, 0x1b, 0x9a), "~", 32), Tr("Vocamod Tessiton™ Test"),
            Tr("Send or receive a special sound token"));

  auto* receive = new QGroupBox(Tr("Receive Token"));
  auto* r = new QGridLayout(receive);
  timeout_ = NumberBox("timeoutBox", 0);
  listen_ = Button(Tr("&Listen"), "listenButton");
  rejection_ = new QSlider(Qt::Horizontal);
  rejection_->setObjectName("rejectionSlider");
  rejection_->setRange(1, 2);
  // The slider starts at its minimum of 1 without sending valueChanged, so the label's first text
  // is set by hand.
  rejectionValue_ = new QLabel("1");
  rejectionValue_->setObjectName("rejectionValue");
  r->addWidget(new QLabel(Tr("&Timeout (ms):")), 0, 0);
  r->addWidget(timeout_, 0, 1);
  r->addWidget(listen_, 0, 2);
  r->addWidget(new QLabel(Tr("&Rejection level:")), 1, 0);
  r->addWidget(rejectionValue_, 1, 1);
  r->addWidget(rejection_, 1, 2);
  layout->addWidget(receive);

  auto* send = new QGroupBox(Tr("Send Token"));
  auto* s = new QGridLayout(send);
  index_ = new QSpinBox;
  index_->setObjectName("indexBox");
  // A starting range only; ShowFields sets it again from MaxIndex() whenever the fields are shown.
  index_->setRange(0, 15);
  play_ = Button(Tr("&Play"), "playButton");
  delay_ = NumberBox("delayBox", 0);
  send_ = Button(Tr("&Send"), "sendButton");
  s->addWidget(new QLabel(Tr("Token &index:")), 0, 0);
  s->addWidget(index_, 0, 1);
  s->addWidget(play_, 0, 2);
  s->addWidget(new QLabel(Tr("&Delay by (ms):")), 1, 0);
  s->addWidget(delay_, 1, 1);
  s->addWidget(send_, 1, 2);
  layout->addWidget(send);

  auto* length = new QGroupBox(Tr("Token Length"));
  auto* l = new QHBoxLayout(length);
  // Both radios end up in the same parent box, which makes Qt treat them as exclusive without a
  // button group.
  short_ = new QRadioButton(Tr("Short (&4-bits)"));
  short_->setObjectName("shortTokens");
  long_ = new QRadioButton(Tr("Long (&8-bits)"));
  long_->setObjectName("longTokens");
  generate_ = Button(Tr("Generate ..."), "generateButton");
  l->addWidget(short_);
  l->addWidget(long_);
  l->addStretch();
  l->addWidget(generate_);
  layout->addWidget(length);
  layout->addWidget(CloseBox(this, &close_));

  poll_ = new QTimer(this);
  poll_->setInterval(500);
  connect(poll_, &QTimer::timeout, this, &CTessitonDlg::OnPoll);
  connect(rejection_, &QSlider::valueChanged, this, [this](int v) { rejectionValue_->setText(QString::number(v)); });
  // sliderMoved reports a drag as it happens, even if the slider were set to hold valueChanged
  // back until release.
  connect(rejection_, &QSlider::sliderMoved, this, [this](int v) { rejectionValue_->setText(QString::number(v)); });
  // clicked comes from the user only. The setChecked call in ShowFields does not send it, so
  // OnLength, which calls ShowFields, is not entered again.
  connect(short_, &QRadioButton::clicked, this, &CTessitonDlg::OnLength);
  connect(long_, &QRadioButton::clicked, this, &CTessitonDlg::OnLength);
  connect(send_, &QPushButton::clicked, this, &CTessitonDlg::OnSend);
  connect(listen_, &QPushButton::clicked, this, &CTessitonDlg::OnListen);
  connect(play_, &QPushButton::clicked, this, &CTessitonDlg::OnPlay);
  connect(generate_, &QPushButton::clicked, this, &CTessitonDlg::OnGenerate);
  // The widgets take their first values from the defaults in fields_, so that a later ReadFields
  // starts from the same state.
  ShowFields();
  UpdateState();
  adjustSize();
  CentreOn(this, parent);
}

// StopListening clears prompt_ after deleting it, so a prompt that has already gone is not deleted
// twice, and deleting nullptr does nothing.
CTessitonDlg::~CTessitonDlg() { delete prompt_; }

// With limit, the values are cut by fields_.Limit() and written back, so the user sees what will
// be used. Without it, typed values stay as they are in fields_ and in the boxes.
void CTessitonDlg::ReadFields(bool limit) {
  fields_.index = index_->value();
  fields_.delay = delay_->text().toInt();
  fields_.timeout = timeout_->text().toInt();
  fields_.rejection = rejection_->value();
  fields_.longTokens = long_->isChecked();
  if (!limit) return;
  fields_.Limit();
  ShowFields();
}

void CTessitonDlg::ShowFields() {
  // The range must be set before the value, because a spin box clamps to its current range: with 0
  // to 15 still in force, setValue(20) would leave 15.
  index_->setRange(0, fields_.MaxIndex());
  index_->setValue(fields_.index);
  delay_->setText(QString::number(fields_.delay));
  timeout_->setText(QString::number(fields_.timeout));
  rejection_->setValue(fields_.rejection);
  (fields_.longTokens ? long_ : short_)->setChecked(true);
}

void CTessitonDlg::UpdateState() {
  bool idle = !toolRunning_;
  // Listen stays enabled while listening because the same button is then Stop. Without a
  // connection, the token length, index, Play and Generate still work, as they do not need the
  // module.
  listen_->setEnabled(idle && connected_);
  for (QWidget* w : std::initializer_list<QWidget*>{send_, delay_, timeout_, rejection_})
    w->setEnabled(idle && connected_ && !listening_);
  short_->setEnabled(idle && !listening_);
  long_->setEnabled(idle && !listening_);
  for (QWidget* w : std::initializer_list<QWidget*>{index_, play_, generate_, close_}) w->setEnabled(idle);
}

void CTessitonDlg::OnLength() {
  // The index is read before ShowFields narrows the range. Going from long to short with index
  // 200, the 200 is read first and then cut to the short MaxIndex().
  ReadFields(false);
  // A short token cannot carry a larger index.
  fields_.index = std::min(fields_.index, fields_.MaxIndex());
  ShowFields();
}

void CTessitonDlg::OnSend() {
  ReadFields(true);
  // A failed send, or one without delay, leaves the dialog open. Only a delayed token that was
  // sent closes it, with exit code 1.
  bool sent = module_->SendToken(fields_.Bits(), fields_.index, fields_.delay);
  // A delayed token waits for the module's next sound.
  if (sent && fields_.delay >= 1) done(kTokenDelayed);
}

// A positive timeout makes one reception and reports its token in a message box. Zero starts
// continuous listening, which goes on in OnPoll until the button is pressed again or the dialog
// closes.
void CTessitonDlg::OnListen() {
  if (listening_) return StopListening();
  ReadFields(true);
  int token = -1;
  if (fields_.timeout > 0) {
    if (module_->ReceiveToken(fields_.Bits(), fields_.rejection, fields_.timeout, &token) && token >= 0)
      ui_->MessageBox("Received Token " + std::to_string(token), "Information", kBoxInformation);
    return;
  }
  // If the reception cannot be started, nothing has changed yet and the dialog stays idle.
  if (!module_->ReceiveToken(fields_.Bits(), fields_.rejection, 0, &token)) return;
  listen_->setText(Tr("St&op"));
  poll_->start();
  listening_ = true;
  UpdateState();
  prompt_ = new CPromptDlg(this, false);
  // The focus stays on the dialog and its Stop button.
  prompt_->setAttribute(Qt::WA_ShowWithoutActivating);
  prompt_->PlaceBelow(this);
  prompt_->SetText(Tr("Continuos listening..."));
  prompt_->show();
}

void CTessitonDlg::OnPoll() {
  // A box shown by a poll runs this timer inside its own loop.
  if (polling_ || !listening_) return;
  polling_ = true;
  int token = -1;
  // The timeout of -1 asks about the reception already running and does not start a new one.
  // listening_ is tested again after the call because a box shown during it lets the user press
  // Stop, which deletes the prompt.
  if (module_->ReceiveToken(0, 0, -1, &token) && token >= 0 && listening_) {
    if (prompt_) prompt_->SetText(Tr("Received Token %1. Now listening...").arg(token));
    int again = -1;
    // A received token ends that reception, so another is started with the current settings. If
    // that fails, listening stops instead of polling for nothing.
    if (!module_->ReceiveToken(fields_.Bits(), fields_.rejection, 0, &again)) StopListening();
  }
  polling_ = false;
}

// Shared by the Stop button, closing and a failed restart. listening_ must be false before
// UpdateState, or the send controls would stay disabled.
void CTessitonDlg::StopListening() {
  module_->CancelReception();
  listen_->setText(Tr("&Listen"));
  delete prompt_;
  prompt_ = nullptr;
  poll_->stop();
  listening_ = false;
  UpdateState();
}

// run handles GUI events, so reject() can be called in the middle of it and then only sets
// closeAfterTool_. toolRunning_ has to be false before the reject() at the end, or the dialog
// would put the closing off again.
void CTessitonDlg::RunTool(const std::function<void()>& run) {
  toolRunning_ = true;
  UpdateState();
  run();
  toolRunning_ = false;
  UpdateState();
  if (closeAfterTool_) reject();
}

void CTessitonDlg::OnPlay() {
  ReadFields(true);
  // The first callback ignores the text it gets. The second handles waiting events for at most 20
  // ms per call, which keeps the window painting and lets Escape through while the tool runs.
  ToolOwner owner{[](const std::string&) {}, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }, nullptr};
  RunTool([&] { PlayToken(folder_, fields_, owner, PlayWaveAndWait); });
}

void CTessitonDlg::OnGenerate() {
  ReadFields(false);
  int chosen = -1;
  std::string path = ui_->ChooseSaveFile(Tr("Generate").toStdString(), {}, "token", "", &chosen);
  // An empty path means no file was chosen, and nothing is run.
  if (path.empty()) return;
  if (ui_->MessageBox(GenerateQuestion(path, fields_), "Information", kBoxInformation | kBoxOkCancel) != kAnswerOk)
    return;
  ToolOwner owner{[](const std::string&) {}, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }, nullptr};
  // Capturing by reference works because RunTool calls the function before it returns, while path
  // and owner still exist.
  RunTool([&] {
    // The folder is opened only if the tool ran; the root part of the split path is not needed
    // here.
    if (!RunToolAndWait(TokenGenerateArgs(folder_, fields_, path), folder_, owner).ran) return;
    std::string folder, root;
    SplitTokenPath(path, &folder, &root);
    ui_->OpenFolder(folder);
  });
}

void CTessitonDlg::reject() {
  // Disabling the Close button does not stop Escape or the window's close box, so a running tool
  // is checked for here too.
  if (toolRunning_) {
    closeAfterTool_ = true;
    return;
  }
  if (listening_) StopListening();
  // Closes with exit code 2, so the caller can tell it from a delayed token's 1.
  done(kTokenClosed);
}

}  // namespace zv
