/*
 * Builds the main window and joins it to the core in both directions. Widget signals, list
 * callbacks, filtered events and the refresh timer call core functions with core_, while the core
 * reaches back through WindowsUi for message boxes, dialogs, child windows and event pumping, and
 * through the MainWindow and WindowActions overrides for texts, captions and commands. Start comes
 * after construction: it shows the window, runs the core's start-up and only then starts the
 * timer. The pane layout works in units of 15 to a pixel and is converted as widgets are placed.
 */
#include "builderwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include "core/compressrun.h"
#include "core/desktop.h"
#include "core/dispatch.h"
#include "core/lipsync.h"
#include "core/mainwindow.h"
#include "core/numtext.h"
#include "core/options.h"
#include "core/startup.h"
#include "core/version.h"
#include "compressdialogs.h"
#include "dialogs.h"
#include "musicdialogs.h"
#include "optionsdialog.h"
#include "soundlistview.h"
#include "toolbands.h"

namespace builder::gui {

namespace {

// Reads the bytes as UTF-8; toStdString() on the way back writes UTF-8 too, so text keeps its
// characters in both directions.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// "Wave files (*.wav)|*.wav" as Qt's filters, patterns in either case.
QStringList NameFilters(const std::string& filter) {
  // The parts alternate between description and patterns. "Wave files (*.wav)|*.wav" gives two
  // parts and comes out as "Wave files (*.wav *.WAV)"; a last description without patterns is
  // dropped by the loop's bound.
  QStringList parts = Q(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      patterns << p.trimmed();
      // A pattern that is its own upper case, such as "*.*", is added only once.
      if (p.trimmed() != p.trimmed().toUpper()) patterns << p.trimmed().toUpper();
    }
    QString description = parts[i];
    int paren = description.indexOf('(');
    // Cuts the patterns already written in the description, since the new list is appended below.
    // A description that begins with a parenthesis is kept whole, as nothing would be left of it.
    if (paren > 0) description = description.left(paren).trimmed();
    out << description + " (" + patterns.join(' ') + ")";
  }
  return out;
}

}  // namespace

// A whole number over 15 never falls exactly on a half, so this is simply the nearest pixel: 100
// is 6.67 and gives 7, 1695 gives exactly 113.
int TwipsToPixels(int twips) { return static_cast<int>(RoundHalfEven(twips / 15.0)); }

/// The core's view of every window of the builder.
class BuilderWindow::WindowsUi : public Ui {
 public:
  // Only stores the reference, because the window is still under construction here and its widgets
  // do not exist yet.
  explicit WindowsUi(BuilderWindow& w) : w_(w) {}

  MsgAnswer MessageBox(const std::string& text, const std::string& title, MsgIcon icon,
                       MsgButtons buttons) override {
    QMessageBox box(&w_);
    box.setObjectName("MessageBox");
    box.setWindowTitle(Q(title.empty() ? kAppTitle : title));
    box.setText(Q(text));
    // Keeps Qt from taking text that looks like markup for rich text; a message with angle
    // brackets is shown as written.
    box.setTextFormat(Qt::PlainText);
    switch (icon) {
      case MsgIcon::Stop: box.setIcon(QMessageBox::Critical); break;
      case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
      case MsgIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
      case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
      case MsgIcon::None: break;
    }
    using B = QMessageBox::StandardButton;
    switch (buttons) {
      case MsgButtons::OK: box.setStandardButtons(B::Ok); break;
      case MsgButtons::OKCancel: box.setStandardButtons(B::Ok | B::Cancel); break;
      case MsgButtons::YesNo: box.setStandardButtons(B::Yes | B::No); break;
      case MsgButtons::YesNoCancel: box.setStandardButtons(B::Yes | B::No | B::Cancel); break;
      case MsgButtons::RetryCancel: box.setStandardButtons(B::Retry | B::Cancel); break;
    }
    int answer = box.exec();
    switch (answer) {
      case B::Ok: return MsgAnswer::OK;
      case B::Yes: return MsgAnswer::Yes;
      case B::No: return MsgAnswer::No;
      case B::Retry: return MsgAnswer::Retry;
      // The Cancel button comes this way too. It is offered only in sets for which the line below
      // answers Cancel.
      default: break;
    }
    // Closed with Esc or the close box: the box's way out.
    return buttons == MsgButtons::OK ? MsgAnswer::OK : buttons == MsgButtons::YesNo ? MsgAnswer::No
                                                                                   : MsgAnswer::Cancel;
  }

  DialogAnswer ShowDialog(const DialogRequest& request) override { return w_.ShowDialog(request); }

  std::vector<std::string> FileDialog(const FileDialogRequest& r) override {
    QFileDialog dialog(&w_, Q(r.title), Q(r.initialFolder));
    dialog.setObjectName("dlgMain");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(NameFilters(r.filter));
    if (r.save) {
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setFileMode(QFileDialog::AnyFile);
      // The option is the negative of the request: Qt asks before overwriting unless told not to.
      dialog.setOption(QFileDialog::DontConfirmOverwrite, !r.promptOverwrite);
      QStringList parts = Q(r.filter).split('|');
      // A single pattern also supplies the ending for a name typed without one: with "*.wav",
      // "beep" becomes "beep.wav". With several patterns there is no one ending to choose, so none
      // is added.
      if (parts.size() >= 2 && parts[1].startsWith("*.") && !parts[1].contains(';'))
        dialog.setDefaultSuffix(parts[1].mid(2));
    } else {
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setFileMode(r.multiSelect ? QFileDialog::ExistingFiles
                                       : r.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    }
    if (!r.fileName.empty()) dialog.selectFile(Q(r.fileName));
    // An empty list is how the caller learns that the user cancelled.
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::string> out;
    for (const QString& f : dialog.selectedFiles()) out.push_back(f.toStdString());
    return out;
  }

  // Runs whatever is pending, clicks and refresh ticks included, so core handlers can be entered
  // again while the core function that called this is still under way.
  void PumpEvents() override { QCoreApplication::processEvents(); }
  void WaitEvents(int fd, int ms) override {
    // The notifier and the timer wake the loop; whatever came first is handled.
    std::unique_ptr<QSocketNotifier> port;
    // With a negative fd there is no notifier, and only the timer or some other event ends the
    // wait.
    if (fd >= 0) port = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.start(std::max(0, ms));
    // Blocks until at least one event arrives, handles what is there and returns. Any event will
    // do, a mouse move for instance, so a return proves neither that the fd is readable nor that
    // the time is up; the caller has to check for itself.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  MainWindow& Main() override { return w_; }
  // The widget pointers are followed at the moment of the call, so these accessors may be used
  // only after the window's constructor has created the widgets.
  ListView& FileList() override { return *w_.list_; }
  ToolBar& Bar() override { return *w_.bands_; }
  SerialControl& Serial() override { return w_.serial_; }
  ProgressWindow& Progress() override { return *w_.progress_; }
  CompressWindow& Compress() override { return *w_.compress_; }
  StepWindow& LipSync() override { return *w_.lipSync_; }

 private:
  BuilderWindow& w_;
};

// The header declares ui_ before core_, and members are initialised in that order, so *ui_ exists
// when the core receives it. Destruction runs the other way and removes the core first. Swapping
// the two declarations would break both.
BuilderWindow::BuilderWindow(SoundListServices& soundList, SoundProcessingServices& processing,
                             BuildServices& builds)
    : ui_(std::make_unique<WindowsUi>(*this)), core_(*ui_, soundList, processing, builds, *this) {
  setObjectName("frmMain");
  setWindowTitle(kAppTitle);
  bands_ = new ToolBands(this, [this](const std::string& tool) { DispatchToolClick(core_, tool); });

  central_ = new QWidget(this);
  setCentralWidget(central_);
  // Resizes of this area arrive in eventFilter, which lays the panes out again; no Qt layout
  // manages them.
  central_->installEventFilter(this);
  QFont courier("Courier New");
  courier.setStyleHint(QFont::Monospace);

  fraFileList_ = new QGroupBox(central_);
  fraFileList_->setObjectName("fraFileList");
  list_ = new SoundListView(fraFileList_);
  list_->onItemCheck = [this](int row) { OnItemCheck(core_, row); };
  list_->onKeyDown = [this](int key, int shift) { OnFileListKeyDown(core_, key, shift); };
  list_->onMouseUp = [this](int button, int x, int y) { OnFileListMouseUp(core_, button, x, y); };
  list_->onDoubleClick = [this] { OnFileListDoubleClick(core_); };

  fraProject_ = new QGroupBox("Project Description", central_);
  fraProject_->setObjectName("fraProject");
  txtProject_ = new QPlainTextEdit(fraProject_);
  txtProject_->setObjectName("txtProject");
  txtProject_->setFont(courier);
  fraSound_ = new QGroupBox("Sound Description", central_);
  fraSound_->setObjectName("fraSound");
  txtSound_ = new QPlainTextEdit(fraSound_);
  txtSound_->setObjectName("txtSound");
  txtSound_->setFont(courier);
  txtTarget_ = new QLineEdit(central_);
  txtTarget_->setObjectName("txtTarget");
  txtTarget_->setReadOnly(true);
  txtTarget_->setGeometry(TwipsToPixels(8280), TwipsToPixels(60), TwipsToPixels(1695), TwipsToPixels(285));
  // The same filter reports focus entering and leaving the two description boxes.
  for (QPlainTextEdit* box : {txtProject_, txtSound_}) box->installEventFilter(this);
  // Qt emits textChanged for setPlainText as well as for typing, so texts the core sets through
  // SetProjectText and SetSoundText also come back to it through these handlers.
  connect(txtProject_, &QPlainTextEdit::textChanged, this,
          [this] { OnProjectTextChanged(core_, txtProject_->toPlainText().toStdString()); });
  connect(txtSound_, &QPlainTextEdit::textChanged, this,
          [this] { OnSoundTextChanged(core_, txtSound_->toPlainText().toStdString()); });

  progress_ = new ProgressDialog(this);
  compress_ = new CompressDialog(this, [this] { OnCompressOk(core_); }, [this] { OnCompressAbort(core_); });
  lipSync_ = new LipSyncDialog(this, [this](const std::string& tag) { OnLipSyncButton(core_, tag); });
  // Only the interval is set here, in milliseconds; Start sets the timer going.
  refresh_.setInterval(300);
  connect(&refresh_, &QTimer::timeout, this, [this] { RefreshTick(core_); });

  ApplyLayout();
  // The central area at its start-up size: the window's inner area less the
  // target strip, with the bars around it.
  layout()->activate();
  QSize inner(TwipsToPixels(kStartInnerWidth), TwipsToPixels(kStartInnerHeight - kTargetStripTwips));
  // Once the layout is active, size() less the central area's size is what the bars take. Adding
  // that to the wanted inner size makes the central area come out right whatever the bars' height.
  resize(size() + inner - central_->size());
}

BuilderWindow::~BuilderWindow() {
  // The override cursor belongs to the application and would outlast the window, so one still
  // pushed by SetMousePointer is taken off here.
  refresh_.stop();
  if (hourglass_) QApplication::restoreOverrideCursor();
}

void BuilderWindow::Start(const std::string& commandLine, const std::string& currentFolder) {
  SetVersionTexts(core_.st);
  show();
  StartUp(core_, commandLine, currentFolder);
  // Started last so that no tick reaches the core during start-up, even if start-up shows a dialog
  // or pumps events.
  refresh_.start();
}

Ui& BuilderWindow::Windows() { return *ui_; }

// Gives null for an unknown name; FrameEnabled then answers false and SetFrameEnabled does
// nothing.
QGroupBox* BuilderWindow::Frame(const std::string& name) const {
  if (name == "fraProject") return fraProject_;
  if (name == "fraSound") return fraSound_;
  if (name == "fraFileList") return fraFileList_;
  return nullptr;
}

// A second registration under the same form name replaces the first.
void BuilderWindow::RegisterDialog(const std::string& form, DialogFunction show) { dialogs_[form] = std::move(show); }

void BuilderWindow::SetUnavailableTools(std::set<std::string> tools) { bands_->SetUnavailable(std::move(tools)); }

DialogAnswer BuilderWindow::ShowDialog(const DialogRequest& request) {
  auto it = dialogs_.find(request.form);
  // Registered dialogs are looked up first, so one registered under the name of a form handled
  // below takes its place.
  if (it != dialogs_.end()) return it->second(this, request);
  if (request.form == "frmAskForTarget") {
    AskForTargetDialog d(this);
    d.exec();
    return {d.tag().toStdString(), {}};
  }
  if (request.form == "frmWaveError") {
    WaveErrorDialog d(this, Q(request.prompt));
    d.exec();
    return {d.tag().toStdString(), {}};
  }
  // A form nobody knows gets a default-made answer, with no window shown.
  return {};
}

void BuilderWindow::ApplyLayout() {
  int w = central_->width() * 15;
  // The layout counts its height from above the target strip, while the central widget's pixels
  // are all there is on screen. The strip's 360 units, 24 pixels, are added here and taken off
  // again through the frames' shift.
  int h = central_->height() * 15 + kTargetStripTwips;
  PaneLayout p = LayoutPanes(start_, kStartInnerWidth, kStartInnerHeight, w, h);
  auto place = [](QWidget* widget, const PaneRect& r, int shift) {
    widget->setGeometry(TwipsToPixels(r.left), TwipsToPixels(r.top - shift), TwipsToPixels(r.width),
                        TwipsToPixels(r.height));
  };
  place(fraFileList_, p.fileListFrame, kTargetStripTwips);
  // The list and the text boxes are children of their frames, so their positions count from the
  // frame and take no shift.
  place(list_, p.fileList, 0);
  place(fraProject_, p.projectFrame, kTargetStripTwips);
  place(txtProject_, p.projectText, 0);
  place(fraSound_, p.soundFrame, kTargetStripTwips);
  place(txtSound_, p.soundText, 0);
  for (QWidget* frame : {static_cast<QWidget*>(fraSound_), static_cast<QWidget*>(fraProject_)}) frame->update();
}

std::string BuilderWindow::Caption() const { return windowTitle().toStdString(); }
void BuilderWindow::SetCaption(const std::string& text) { setWindowTitle(Q(text)); }
void BuilderWindow::SetTargetText(const std::string& text) { txtTarget_->setText(Q(text)); }

// Replacing the text emits textChanged, so OnProjectTextChanged runs before this returns and
// before the enabled state is set.
void BuilderWindow::SetProjectText(const std::string& text, bool enabled) {
  txtProject_->setPlainText(Q(text));
  txtProject_->setEnabled(enabled);
}

void BuilderWindow::SetSoundText(const std::string& text) { txtSound_->setPlainText(Q(text)); }
// The box's own setting, whatever its frame's.
bool BuilderWindow::SoundTextEnabled() const { return !txtSound_->testAttribute(Qt::WA_ForceDisabled); }
void BuilderWindow::SetSoundTextEnabled(bool enabled) { txtSound_->setEnabled(enabled); }

bool BuilderWindow::FrameEnabled(const std::string& frame) const {
  QGroupBox* f = Frame(frame);
  // This attribute records a setEnabled(false) on the frame itself. isEnabled() would also be
  // false whenever a parent is disabled.
  return f && !f->testAttribute(Qt::WA_ForceDisabled);
}

void BuilderWindow::SetFrameEnabled(const std::string& frame, bool enabled) {
  if (QGroupBox* f = Frame(frame)) f->setEnabled(enabled);
}

std::string BuilderWindow::SoundFrameCaption() const { return fraSound_->title().toStdString(); }
void BuilderWindow::SetSoundFrameCaption(const std::string& caption) { fraSound_->setTitle(Q(caption)); }

void BuilderWindow::SetMousePointer(MousePointer pointer) {
  bool wait = pointer == MousePointer::Hourglass;
  // Qt stacks override cursors, and each push needs its own pop. Ignoring a repeated request keeps
  // at most one of ours on the stack, with hourglass_ telling whether it is there.
  if (wait == hourglass_) return;
  hourglass_ = wait;
  if (wait) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

bool BuilderWindow::ActiveControlIsTextBox() const {
  QWidget* focus = QApplication::focusWidget();
  // The focus widget is null while no window of the program has the focus; the answer is then
  // false.
  return focus && (focus == txtProject_ || focus == txtSound_ || focus == txtTarget_);
}

void BuilderWindow::ShowOptions() {
  OptionsDialog d(this, LoadOptions(core_.st));
  // The form is applied only on acceptance; a cancelled dialog applies nothing.
  if (d.exec() == QDialog::Accepted) ApplyOptions(d.Form(), core_.st);
}

void BuilderWindow::ShowAbout() {
  AboutDialog d(this);
  d.exec();
}

void BuilderWindow::OpenWebSite() {
  OpenWebAddress(MakerWebAddress(), [](const std::string& a) { return QDesktopServices::openUrl(QUrl(Q(a))); });
}

void BuilderWindow::RunHelp() { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(HelpFilePath()))); }

// Goes through closeEvent, so the core is asked here just as when the user closes the window.
void BuilderWindow::CloseMainWindow() { close(); }

void BuilderWindow::closeEvent(QCloseEvent* event) {
  // True means the core refuses the close; the window stays open and the timer keeps running.
  if (CloseRequest(core_)) {
    event->ignore();
    return;
  }
  // Stopped before the other windows close, so no tick runs while they are going.
  refresh_.stop();
  // Every other window of the program goes, newest first.
  QWidgetList others = QApplication::topLevelWidgets();
  for (auto it = others.rbegin(); it != others.rend(); ++it) {
    if (*it != this && (*it)->isVisible()) (*it)->close();
  }
  event->accept();
}

bool BuilderWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == central_ && event->type() == QEvent::Resize) {
    // Qt sends the resize event after the new size is set, so ApplyLayout already reads the new
    // width and height.
    ApplyLayout();
  } else if ((watched == txtProject_ || watched == txtSound_) &&
             (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // A menu or another window taking the focus for a moment is no move of it.
    auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
      OnDescriptionFocus(core_, event->type() == QEvent::FocusIn);
  }
  // The event is passed on, so the watched widget still handles it itself.
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace builder::gui
