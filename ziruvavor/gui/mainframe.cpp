#include "mainframe.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "protocol.h"

#ifndef ZV_VERSION
#define ZV_VERSION "1.0.0"
#endif

namespace zv {

namespace {

// A pane of the splitter: a title above a list.
QWidget* Pane(const QString& title, QLabel** label, QWidget* list) {
  auto* pane = new QWidget;
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  *label = new QLabel(title);
  (*label)->setMargin(3);
  (*label)->setFrameShape(QFrame::StyledPanel);
  layout->addWidget(*label);
  layout->addWidget(list);
  return pane;
}

}  // namespace

CMainFrame::CMainFrame(CAppSettings* settings, QWidget* parent)
    : QMainWindow(parent), settings_(settings), data_(settings, this) {
  setWindowTitle(QString("Vocamod Ziruvavor - v%1").arg(ZV_VERSION));
  data_.SetPassFinished([this] { QMetaObject::invokeMethod(this, [this] { OnPassFinished(); }, Qt::QueuedConnection); });

  QMenu* file = menuBar()->addMenu("&File");
  connect_ = file->addAction("&Connect");
  connect_->setObjectName("actionConnect");
  connect_->setStatusTip("Connect to the robot");
  connect_->setToolTip("Connect");
  disconnect_ = file->addAction("&Disconnect");
  disconnect_->setObjectName("actionDisconnect");
  disconnect_->setStatusTip("Disconnect from the robot");
  disconnect_->setToolTip("Disconnect");
  file->addSeparator();
  portMenu_ = file->addMenu("&Port");
  portMenu_->setObjectName("portMenu");
  file->addSeparator();
  QAction* exit = file->addAction("E&xit");
  exit->setStatusTip("Quit the application");
  connect(connect_, &QAction::triggered, this, &CMainFrame::OnConnect);
  connect(disconnect_, &QAction::triggered, this, &CMainFrame::OnDisconnect);
  connect(exit, &QAction::triggered, this, &QWidget::close);

  QToolBar* bar = addToolBar("Toolbar");
  bar->setObjectName("toolbar");
  bar->setMovable(false);
  bar->addAction(connect_);
  bar->addAction(disconnect_);
  bar->addSeparator();
  portCombo_ = new QComboBox;
  portCombo_->setObjectName("portCombo");
  portCombo_->setMinimumContentsLength(16);
  portCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  bar->addWidget(portCombo_);
  connect(portCombo_, &QComboBox::activated, this, [this](int k) {
    ChoosePort(k);
    setFocus();
  });
  bar->addSeparator();
  progress_ = new QProgressBar;
  progress_->setObjectName("progress");
  progress_->setTextVisible(false);
  progress_->setFixedWidth(fontMetrics().averageCharWidth() * 24);
  bar->addWidget(progress_);

  connection_ = new QLabel;
  connection_->setObjectName("connectionPane");
  statusBar()->addPermanentWidget(connection_);
  statusBar()->showMessage("Ready");

  data_.Progress().Attach([this](int range, int position) {
    QMetaObject::invokeMethod(
        this,
        [this, range, position] {
          progress_->setRange(0, range);
          progress_->setValue(position);
        },
        Qt::QueuedConnection);
  });

  splitter_ = new QSplitter(Qt::Horizontal);
  groups_ = new CVoiceGroupsView(&data_.Table());
  commands_ = new CVoiceCommandView(&data_.Table());
  splitter_->addWidget(Pane("Group List", &groupTitle_, groups_));
  splitter_->addWidget(Pane("Command List", &commandTitle_, commands_));
  commandTitle_->setObjectName("commandTitle");
  setCentralWidget(splitter_);
  connect(groups_, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::OnGroupSelected);
  connect(commands_, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::UpdateUIState);

  FillPorts();

  // Size from the font, as the window was laid out for it.
  QFontMetrics fm = fontMetrics();
  resize(45 * fm.averageCharWidth() + 486, 30 * fm.height() + 28);
  WindowPlacement placement;
  if (settings_->LoadWindowPos(&placement, true))
    setGeometry(placement.left, placement.top, placement.right - placement.left, placement.bottom - placement.top);
  int split = settings_->LoadSplitPos();
  if (split < 11) split = groups_->header()->length() + 2 * style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  splitter_->setSizes({split, width() - split});
  groups_->setFocus();

  idle_ = new QTimer(this);
  connect(idle_, &QTimer::timeout, this, &CMainFrame::OnIdle);
  idle_->start(100);

  // Ports come and go with their devices.
  portsChanged_ = new QTimer(this);
  portsChanged_->setSingleShot(true);
  connect(portsChanged_, &QTimer::timeout, this, [this] {
    settings_->EnumPorts();
    FillPorts();
  });
  auto* watcher = new QFileSystemWatcher(QStringList{"/dev"}, this);
  connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] { portsChanged_->start(1000); });

  UpdateUIState();
}

CMainFrame::~CMainFrame() {
  data_.DisconnectModule([this] { Pump(); });
}

QString CMainFrame::CommandTitle() const { return commandTitle_->text(); }
QString CMainFrame::ConnectionText() const { return connection_->text(); }

void CMainFrame::FillPorts() {
  portMenu_->clear();
  portCombo_->clear();
  auto* group = new QActionGroup(portMenu_);
  const std::vector<std::string>& ports = settings_->Ports();
  std::string current = settings_->GetComPort();
  for (size_t k = 0; k < ports.size(); ++k) {
    QString name = QString::fromStdString(ports[k]);
    QAction* a = portMenu_->addAction(name);
    a->setCheckable(true);
    group->addAction(a);
    portCombo_->addItem(name);
    if (ports[k] == current) {
      a->setChecked(true);
      portCombo_->setCurrentIndex(static_cast<int>(k));
    }
    connect(a, &QAction::triggered, this, [this, k] { ChoosePort(static_cast<int>(k)); });
  }
  if (portCombo_->findText(QString::fromStdString(current)) < 0) portCombo_->setCurrentIndex(-1);
}

void CMainFrame::ChoosePort(int k) {
  QList<QAction*> items = portMenu_->actions();
  if (k < 0 || k >= items.size()) return;
  items[k]->setChecked(true);
  portCombo_->setCurrentIndex(k);
  settings_->SetComPort(items[k]->text().toStdString());
}

void CMainFrame::UpdateUIState() {
  bool on = data_.Connected();
  connect_->setEnabled(!on);
  disconnect_->setEnabled(on);
  portMenu_->setEnabled(!on);
  portCombo_->setEnabled(!on);
}

void CMainFrame::OnIdle() {
  if (!isEnabled()) return;
  UpdateUIState();
  groups_->RefreshCounts();
  commands_->RefreshCommands(false);
}

void CMainFrame::OnConnect() {
  if (data_.Connected()) return;
  int selected = -1;
  bool ok = data_.ConnectModule(
      [this, &selected] {
        UpdateUIState();
        groups_->FillGroups();
        selected = groups_->indexOfTopLevelItem(groups_->currentItem());
      },
      -1);
  if (ok && selected >= 0) data_.RequestCommands(selected);
  UpdateUIState();
}

void CMainFrame::OnDisconnect() {
  if (!data_.Connected()) return;
  data_.DisconnectModule([this] { Pump(); });
  UpdateUIState();
}

void CMainFrame::OnPassFinished() {
  data_.PassFinished();
  UpdateUIState();
}

void CMainFrame::OnGroupSelected() {
  UpdateUIState();
  QTreeWidgetItem* item = groups_->currentItem();
  if (!item || !item->isSelected()) return;
  int row = groups_->indexOfTopLevelItem(item);
  QString title;
  if (row == kTriggerGroupRow || row == kPasswordRow)
    title = QString("%1 Command List").arg(groups_->Description(row));
  else if (row == kSoundTableRow)
    title = "Sentence List";
  else if (row < kPasswordRow)
    title = QString("Group %1 Command List").arg(groups_->IndexText(row));
  else
    title = QString("Wordset %1 Command List").arg(groups_->IndexText(row));
  commandTitle_->setText(title);
  commands_->SetGroup(row);
  if (data_.Connected()) data_.RequestCommands(row);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  OnDisconnect();
  QRect g = normalGeometry();
  settings_->SaveWindowPos({g.left(), g.top(), g.left() + g.width(), g.top() + g.height(), 1, 0, 0, 0}, true);
  settings_->SaveSplitPos(splitter_->sizes().value(0, -1));
  event->accept();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  connection_->setMinimumWidth(width() / 2);
}

bool CMainFrame::IsUiThread() const { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

void CMainFrame::Pump() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

int CMainFrame::ShowBox(const std::string& text, const std::string& caption, int type) {
  if (boxHandler_) return boxHandler_(text, caption, type);
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type & 0xF0) {
    case kBoxError: icon = QMessageBox::Critical; break;
    case kBoxQuestion: icon = QMessageBox::Question; break;
    case kBoxWarning: icon = QMessageBox::Warning; break;
    case kBoxInformation: icon = QMessageBox::Information; break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  if ((type & 0x0F) == kBoxYesNoCancel) buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  if ((type & 0x0F) == kBoxYesNo) buttons = QMessageBox::Yes | QMessageBox::No;
  QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : this;
  QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons, owner);
  switch (box.exec()) {
    case QMessageBox::Yes: return kAnswerYes;
    case QMessageBox::No: return kAnswerNo;
    case QMessageBox::Cancel: return kAnswerCancel;
    default: return kAnswerOk;
  }
}

int CMainFrame::MessageBox(const std::string& text, const std::string& caption, int type) {
  if (IsUiThread()) return ShowBox(text, caption, type);
  // Widgets live on the GUI thread: the reader waits there for the answer,
  // as it would for its own box.
  int answer = kAnswerOk;
  QMetaObject::invokeMethod(
      this, [&] { answer = ShowBox(text, caption, type); }, Qt::BlockingQueuedConnection);
  return answer;
}

void CMainFrame::SetStatus(const std::string& text) {
  QString t = QString::fromStdString(text);
  if (IsUiThread()) {
    connection_->setText(t);
    connection_->repaint();
  } else {
    QMetaObject::invokeMethod(this, [this, t] { connection_->setText(t); }, Qt::QueuedConnection);
  }
}

void CMainFrame::WaitCursor(bool on) {
  if (!IsUiThread()) return;
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++waitCursors_;
  } else if (waitCursors_ > 0) {
    QApplication::restoreOverrideCursor();
    --waitCursors_;
  }
}

}  // namespace zv
