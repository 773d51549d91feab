/*
 * Runs the dialog that builds custom data from a list of project files, or checks a firmware file,
 * and then downloads the result to the module. Each change to the project list redraws it from
 * projects_ and queues a build, whose rows fill the lower list and whose output file enables
 * Download. Builds and downloads both start their tools through RunTool, which keeps events
 * flowing so that Cancel still works. The flags firmware_, building_, downloading_ and
 * toolRunning_ hold the dialog's state, and RefreshButtons derives the enabled buttons from them,
 * so it has to run after they change.
 */
#include "soundtabledlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fwfile.h"
#include "savefile.h"
#include "protocol.h"
#include "settings.h"
#include "views.h"

namespace zv {

namespace {

// QDialog makes its push buttons auto-default, so Enter could press one of them by accident; that
// is switched off here.
QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

QTreeWidget* List(QWidget* parent, const char* name, const QStringList& columns) {
  auto* l = new QTreeWidget(parent);
  l->setObjectName(name);
  l->setHeaderLabels(columns);
  l->setRootIsDecorated(false);
  l->setSelectionBehavior(QAbstractItemView::SelectRows);
  l->setIconSize(QSize(16, 16));
  return l;
}

// A string of nothing but blanks has no first non-blank, so it must be caught before the
// subtraction. For " ab\n", a is 1 and b is 2, which gives substr(1, 2), that is "ab".
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

CSoundTableDlg::CSoundTableDlg(CAppSettings* settings, ModuleUi* ui, QWidget* parent)
    : HeaderDialog(parent), settings_(settings), ui_(ui), data_(settings->GetAppFolder()) {
  setObjectName("soundTableDialog");
  setWindowTitle("Update Custom Data");
  // Blocks input to the parent window while the dialog is open, although show() returns at once
  // and the caller carries on.
  setWindowModality(Qt::WindowModal);
  setSizeGripEnabled(true);
  header_ = new QLabel(this);
  header_->setObjectName("header");
  QFont bold = header_->font();
  bold.setBold(true);
  header_->setFont(bold);
  status_ = new QLabel(this);
  status_->setObjectName("status");
  projectList_ = List(this, "projectList", {"   ", "Project", "Filename"});
  resultList_ = List(this, "resultList", {"   ", "Index", "Label"});
  import_ = Button(this, "importButton", "&Import ...");
  remove_ = Button(this, "removeButton", "&Remove");
  up_ = Button(this, "moveUpButton", "Move &Up");
  down_ = Button(this, "moveDownButton", "Move &Down");
  open_ = Button(this, "openButton", "&Open Externally");
  refresh_ = Button(this, "refreshButton", "Re&fresh");
  export_ = Button(this, "exportButton", "&Export as header ...");
  slow_ = new QCheckBox("&Slow Transfer", this);
  slow_->setObjectName("slowTransfer");
  download_ = Button(this, "downloadButton", "Do&wnload");
  cancelButton_ = Button(this, "cancelButton", "&Cancel");

  auto* top = new QVBoxLayout(this);
  auto* band = new QHBoxLayout;
  band->addWidget(Badge(QColor(0x6a, 0x1b, 0x9a), "S", 32), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->addWidget(header_);
  texts->addWidget(status_);
  band->addLayout(texts, 1);
  top->addLayout(band);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  top->addWidget(line);
  separator_ = line;
  auto* projects = new QHBoxLayout;
  projects->addWidget(projectList_, 1);
  auto* side = new QVBoxLayout;
  for (QPushButton* b : {import_, remove_, up_, down_, open_}) side->addWidget(b);
  side->addStretch();
  projects->addLayout(side);
  // Both lists are added with stretch 1, so they share extra height equally.
  top->addLayout(projects, 1);
  auto* results = new QHBoxLayout;
  results->addWidget(resultList_, 1);
  auto* side2 = new QVBoxLayout;
  side2->addWidget(refresh_);
  side2->addWidget(export_);
  side2->addStretch();
  results->addLayout(side2);
  top->addLayout(results, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(slow_);
  bottom->addStretch();
  bottom->addWidget(download_);
  bottom->addWidget(cancelButton_);
  top->addLayout(bottom);
  // The Label column starts wide enough for 31 characters.
  resultList_->setColumnWidth(2, resultList_->fontMetrics().averageCharWidth() * 31 + 8);
  // The size the layout asks for becomes the lower limit, so the user can enlarge the dialog but
  // not squeeze the lists and buttons.
  adjustSize();
  setMinimumSize(size());

  connect(import_, &QPushButton::clicked, this, &CSoundTableDlg::OnImport);
  connect(remove_, &QPushButton::clicked, this, &CSoundTableDlg::OnRemove);
  connect(up_, &QPushButton::clicked, this, [this] { OnMove(true); });
  connect(down_, &QPushButton::clicked, this, [this] { OnMove(false); });
  connect(open_, &QPushButton::clicked, this, &CSoundTableDlg::OnOpenExternally);
  connect(refresh_, &QPushButton::clicked, this, &CSoundTableDlg::Refresh);
  connect(export_, &QPushButton::clicked, this, &CSoundTableDlg::OnExport);
  connect(download_, &QPushButton::clicked, this, &CSoundTableDlg::OnDownload);
  connect(cancelButton_, &QPushButton::clicked, this, &CSoundTableDlg::OnCancel);
  // Keeps projects_.selected in step with the user's choice, since the remove, move and open
  // commands work from that index and not from the widget. With no current row the index is -1.
  connect(projectList_, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!projectList_->signalsBlocked()) {
      projects_.selected = projectList_->currentIndex().row();
      RefreshButtons();
    }
  });
  RefreshButtons();
}

std::string CSoundTableDlg::Status() const { return status_->text().toStdString(); }
std::string CSoundTableDlg::Header() const { return header_->text().toStdString(); }
// An empty result means there is nothing to download, and RefreshButtons keeps Download disabled
// on that basis.
const std::string& CSoundTableDlg::DownloadFile() const { return firmware_ ? firmwareFile_ : data_.DownloadFile(); }

void CSoundTableDlg::SetStatus(const std::string& text) { status_->setText(QString::fromStdString(text)); }
void CSoundTableDlg::SetHeader(const std::string& text) { header_->setText(QString::fromStdString(text)); }

// Computes the buttons afresh from the flags, the selection and the row count, and keeps no state
// of its own. Cancel is left out on purpose of the rules here, so it remains usable during a build
// or download.
void CSoundTableDlg::RefreshButtons() {
  bool idle = !firmware_ && !building_ && !downloading_;
  int sel = projects_.selected, n = static_cast<int>(projects_.rows.size());
  // Both bounds are tested, so a selected index with no row behind it enables nothing. With n = 3
  // and sel = 2, Move Up is enabled because 2 > 0, and Move Down is not because 2 < 2 fails.
  bool any = sel >= 0 && sel < n;
  // A running tool leaves only Cancel to the user.
  bool free = !toolRunning_;
  import_->setEnabled(free && idle);
  remove_->setEnabled(free && idle && any);
  open_->setEnabled(free && idle && any);
  up_->setEnabled(free && idle && any && sel > 0);
  down_->setEnabled(free && idle && any && sel < n - 1);
  refresh_->setEnabled(free && idle && n > 0);
  export_->setEnabled(free && !firmware_ && !building_ && n > 0 && !data_.DownloadFile().empty());
  download_->setEnabled(free && !building_ && !downloading_ && !DownloadFile().empty());
  slow_->setEnabled(free && !downloading_);
  projectList_->setEnabled(free);
  resultList_->setEnabled(free);
}

void CSoundTableDlg::FillProjects() {
  // Clearing and refilling the widget would otherwise fire the selection handler, which could
  // overwrite projects_.selected before it is used below to restore the selection.
  projectList_->blockSignals(true);
  projectList_->clear();
  for (const Project& p : projects_.rows) {
    auto* item = new QTreeWidgetItem(projectList_);
    item->setData(0, Qt::UserRole, ProjectImage(p.kind));
    item->setIcon(0, ListIcon(ProjectImage(p.kind)));
    item->setText(1, QString::fromStdString(p.name));
    item->setText(2, QString::fromStdString(p.path));
  }
  if (projects_.selected >= 0) projectList_->setCurrentItem(projectList_->topLevelItem(projects_.selected));
  projectList_->blockSignals(false);
}

// Replaces all rows; an empty vector just clears the list, as at the start of a build.
void CSoundTableDlg::FillResults(const std::vector<ResultRow>& rows) {
  resultList_->clear();
  for (const ResultRow& r : rows) {
    auto* item = new QTreeWidgetItem(resultList_);
    item->setData(0, Qt::UserRole, r.image);
    item->setIcon(0, ListIcon(r.image));
    item->setText(1, QString::fromStdString(r.index));
    item->setTextAlignment(1, Qt::AlignRight);
    item->setText(2, QString::fromStdString(r.label));
  }
  resultList_->resizeColumnToContents(2);
}

void CSoundTableDlg::ShowCustomData() {
  show();
  raise();
}

void CSoundTableDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred on the first show only, so a place the user moved the dialog to is kept when it opens
  // again.
  if (!placed_) {
    placed_ = true;
    CentreOn(this, parentWidget());
  }
  // LoadFirmwareFile sets firmware_ before it calls show(), which is how the right texts are
  // chosen here. With projects listed, neither branch runs and the texts of the last build stay.
  if (firmware_) {
    SetHeader("Updating firmware");
    SetStatus("Set transfer options and download...");
  } else if (projects_.rows.empty()) {
    SetHeader("Preparing custom data");
    SetStatus("List the project files to use...");
  }
  RefreshButtons();
}

// Hiding ends firmware mode, whether after a download or a cancel. LoadFirmwareFile has emptied
// projects_, so FillProjects leaves the list empty and the next custom data session starts with no
// files.
void CSoundTableDlg::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (firmware_) {
    setWindowTitle("Update Custom Data");
    firmware_ = false;
    firmwareFile_.clear();
    projectList_->clear();
    resultList_->clear();
    FillProjects();
  }
}

// Runs one external tool and returns only when it has ended, showing its non-blank output lines as
// status. Build steps and the download both come through here.
ToolRun CSoundTableDlg::RunTool(const std::vector<std::string>& argv) {
  toolRunning_ = true;
  // Cleared for each run, or a cancel from an earlier one would count against this tool.
  cancel_ = false;
  RefreshButtons();
  ToolOwner owner;
  owner.line = [this](const std::string& line) {
    std::string t = Trim(line);
    if (!t.empty()) SetStatus(t);
  };
  // Handles waiting events for up to 10 ms at a time. That lets a click reach OnCancel, which sets
  // cancel_, while this function has not yet returned. It also means other handlers can run in the
  // middle of a build.
  owner.pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); };
  owner.cancel = &cancel_;
  ToolRun run = RunToolAndWait(argv, settings_->GetAppFolder(), owner);
  toolRunning_ = false;
  // The tool's last lines arrive after the cancel; the cancel stays the news.
  if (run.cancelled) SetStatus("Operation has been canceled.");
  RefreshButtons();
  return run;
}

void CSoundTableDlg::Refresh() {
  // Queued calls can arrive while a running tool pumps events. They are dropped here, not
  // postponed, so two builds never overlap.
  if (building_ || toolRunning_) return;
  building_ = true;
  RefreshButtons();
  cancelButton_->setFocus();
  FillResults({});
  data_.NewBase();
  BuildHost host;
  host.header = [this](const std::string& s) { SetHeader(s); };
  host.status = [this](const std::string& s) { SetStatus(s); };
  host.run = [this](const std::vector<std::string>& argv) { return RunTool(argv); };
  // The first attempt passes false. Only if it reports kStale is the user asked, with the status
  // text the build left as the reason, and on OK the build is repeated with true.
  int rc = data_.Build(projects_.rows, false, host);
  if (rc == CustomData::kStale &&
      ui_->MessageBox(Status() + "\n\nDo you want to continue anyway?", "Warning", kBoxOkCancel | kBoxWarning) ==
          kAnswerOk)
    rc = data_.Build(projects_.rows, true, host);
  // Must be reset before RefreshButtons below, or the buttons would stay disabled and later calls
  // would return at the guard.
  building_ = false;
  FillResults(data_.Results());
  // A cancelled build gets no error box, because the user caused it and the status already says
  // so.
  if (rc != CustomData::kOk && data_.Error().kind != BuildError::Cancelled) {
    std::string text = "Build failed, see status text on the top for a possible reason.\n";
    if (data_.Error().kind == BuildError::System && data_.Error().value > 0)
      text += std::string("\nThe following system error occurred:\n") + strerror(data_.Error().value);
    else if (data_.Error().kind == BuildError::ExitCode)
      text += "\nThe last process return code was: " + std::to_string(data_.Error().value);
    ui_->MessageBox(text, "Error", kBoxError);
  } else if (rc == CustomData::kOk) {
    download_->setFocus();
  }
  RefreshButtons();
}

void CSoundTableDlg::OnImport() {
  std::string path = ui_->ChooseOpenFile("Import", projects_.ImportFilter(), "");
  if (path.empty()) return;
  // A listed file changes nothing; a file of another kind adds no row but
  // still starts a build.
  if (!projects_.Add(path) && KindOf(path) != ProjectKind::None) return;
  FillProjects();
  RefreshButtons();
  // Queued, so that this handler returns to the event loop before the long build starts.
  QMetaObject::invokeMethod(this, &CSoundTableDlg::Refresh, Qt::QueuedConnection);
}

void CSoundTableDlg::OnRemove() {
  // The model changes first; the list and buttons are then redrawn from it, including the new
  // selection.
  projects_.Remove();
  FillProjects();
  RefreshButtons();
  QMetaObject::invokeMethod(this, &CSoundTableDlg::Refresh, Qt::QueuedConnection);
}

void CSoundTableDlg::OnMove(bool up) {
  up ? projects_.MoveUp() : projects_.MoveDown();
  FillProjects();
  RefreshButtons();
  QMetaObject::invokeMethod(this, &CSoundTableDlg::Refresh, Qt::QueuedConnection);
}

void CSoundTableDlg::OnOpenExternally() {
  // Only the lower bound is tested here; the upper one is kept by RefreshButtons, which enables
  // this button only for an index below the row count.
  if (projects_.selected < 0) return;
  ui_->OpenFolder(projects_.rows[static_cast<size_t>(projects_.selected)].path);
}

void CSoundTableDlg::OnExport() {
  std::string path = saveHandler_ ? saveHandler_()
                                  : QFileDialog::getSaveFileName(this, "Export as header", QString(),
                                                                 "Arduino or C/C++ Header (*.h)")
                                        .toStdString();
  if (path.empty()) return;
  int err = 0;
  // Writes the rows of the last build held in data_, not the text shown in the list. An empty
  // path, meaning a cancelled dialog, has already returned above.
  if (!ExportHeader(data_.Results(), path, &err)) ui_->MessageBox(ExportErrorText(err), "Error", kBoxError);
}

// Switches the dialog to firmware mode, drops the project list and checks the file. firmwareFile_
// stays empty until the check passes, so a file that is unreadable or rejected is shown with its
// status but cannot be downloaded.
void CSoundTableDlg::LoadFirmwareFile(const std::string& path) {
  firmware_ = true;
  firmwareFile_.clear();
  projects_ = {};
  FillResults({});
  setWindowTitle("Update Firmware");
  show();
  raise();
  std::string name = std::filesystem::path(path).stem().string();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold in non-ASCII names.
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  projectList_->clear();
  auto* row = new QTreeWidgetItem(projectList_);
  row->setData(0, Qt::UserRole, 7);
  row->setIcon(0, ListIcon(7));
  row->setText(1, QString::fromStdString(name));
  row->setText(2, QString::fromStdString(path));
  projectList_->setCurrentItem(row);
  for (int c = 0; c < projectList_->columnCount(); ++c) projectList_->resizeColumnToContents(c);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // Streaming a buffer that yields no characters sets the fail bit, so an empty file ends here
  // too, with the same message as one that cannot be opened.
  if (!in || !(text << in.rdbuf())) {
    SetStatus("Could not open firmware file.");
    RefreshButtons();
    return;
  }
  fw::Checked checked = fw::Check(text.str(), fw::ReadConstants(settings_->SettingsPath()));
  if (checked.hasDescription) {
    auto* result = new QTreeWidgetItem(resultList_);
    result->setData(0, Qt::UserRole, 7);
    result->setIcon(0, ListIcon(7));
    result->setText(1, checked.verdict == fw::Verdict::Ok ? "OK" : "ERR");
    result->setText(2, QString::fromStdString(checked.description));
    resultList_->resizeColumnToContents(2);
  }
  SetStatus(fw::VerdictText(checked.verdict));
  if (checked.verdict == fw::Verdict::Ok) firmwareFile_ = path;
  RefreshButtons();
}

// Returns true only if the tool started, was not cancelled and exited with 0. On failure the
// status is left alone, so the tool's last line stays visible for the error box to refer to.
bool CSoundTableDlg::Download() {
  std::string port = settings_->GetComPort();
  SetHeader((firmware_ ? "Downloading firmware to \"" : "Downloading custom data to \"") + port + "\"...");
  SetStatus("Connection...");
  std::vector<std::string> argv = {settings_->GetAppFolder() + "/modflash", "-p", port, "-c", DownloadFile()};
  if (slow_->isChecked()) argv.push_back("-nofast");
  ToolRun run = RunTool(argv);
  // Kept so that OnDownload can tell a cancel, a tool that did not start and a failed transfer
  // apart.
  lastRun_ = run;
  if (!run.ran || run.cancelled || run.exitCode != 0) return false;
  SetStatus(firmware_ ? "Firmware downloaded successfully." : "Custom data downloaded successfully.");
  return true;
}

void CSoundTableDlg::OnDownload() {
  downloading_ = true;
  RefreshButtons();
  cancelButton_->setFocus();
  bool ok = Download();
  downloading_ = false;
  if (!ok) {
    if (!lastRun_.cancelled) {
      std::string text = "Download failed, see status text on the top for a possible reason.\n";
      if (!lastRun_.ran) text += "\nThe following system error occurred:\n" + lastRun_.errorText;
      text += "\nYou may check connection and settings and try again.";
      ui_->MessageBox(text, "Error", kBoxError);
    }
    // Download has to be enabled again before it can take the focus, since Qt ignores setFocus on
    // a disabled widget. The dialog stays open for another try.
    RefreshButtons();
    download_->setFocus();
    return;
  }
  RefreshButtons();
  if (!toolRunning_) hide();
}

// While a tool runs, this only raises the flag; RunTool then finishes and the dialog stays open.
// With no tool running, it closes the dialog.
void CSoundTableDlg::OnCancel() {
  SetStatus("Operation has been canceled.");
  cancel_ = true;
  RefreshButtons();
  if (!toolRunning_) hide();
}

// QDialog sends Escape and the window's close button here, so both follow the Cancel rules and
// cannot hide the dialog under a running tool.
void CSoundTableDlg::reject() { OnCancel(); }

}  // namespace zv
