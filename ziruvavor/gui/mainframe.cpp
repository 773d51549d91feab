/*
 * Builds the main window and runs its commands against the voice module. A selected group or a
 * finished change requests a read of that group; the end of a pass is queued back to this window,
 * which refreshes its lists and may open a new row for editing. UpdateUIState derives what is
 * enabled from the connection, the selection and the loaded data, and a timer repeats it. Commands
 * hold a Busy count while they run, which keeps other commands and closing out. Message boxes,
 * status texts and prompts may be asked for by another thread and are carried over to the GUI
 * thread.
 */
#include "mainframe.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "codegen.h"
#include "dialogs.h"
#include "savefile.h"
#include "soundtabledlg.h"
#include "tooldlgs.h"
#include "protocol.h"

namespace zv {

// Translations are looked up in the context "Vocamod"; a text without one comes back unchanged.
QString Tr(const char* text) { return QCoreApplication::translate("Vocamod", text); }

namespace {

// A pane of the splitter: a title above a list.
QWidget* Pane(const QString& title, QLabel** label, QWidget* list) {
  // The label is handed back through `label` so that the frame can retitle the pane later. The
  // pane owns both the label and the list through its layout.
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

// One menu command as data. An invalid colour means no icon, and `prompt` holds the status tip
// before the line break and the tooltip after it.
struct CommandText {
  int id;
  const char* name;    // object name, for tests and scripts
  const char* text;    // menu text
  const char* prompt;  // status prompt, line break, tooltip
  QColor colour;       // of the drawn tool icon
  const char* glyph;
};

// Rows are found by id, so their order is free. An id needs its row here before AddCommand is
// called with it: without one the result is null, and the constructor uses some results at once.
const CommandText kCommands[] = {
    {kCmdConnect, "actionConnect", "&Connect", "Connect to the robot\nConnect", QColor(0x2e, 0x7d, 0x32), "C"},
    {kCmdDisconnect, "actionDisconnect", "&Disconnect", "Disconnect from the robot\nDisconnect", QColor(0xc6, 0x28, 0x28), "D"},
    {kCmdPort, "actionPort", "&Port", "", QColor(), ""},
    {kCmdLanguage, "actionLanguage", "&Language", "Change user interface language\nLanguage", QColor(), ""},
    {kCmdGenerateCode, "actionGenerateCode", "&Generate Code...",
     "Generate source code template to handle currently defined commands\nGenerate Code...", QColor(0x45, 0x5a, 0x64), "{}"},
    {kCmdUpdateCustomData, "actionUpdateCustomData", "&Update Custom Data...",
     "Build and download new custom data\nUpdate Custom Data", QColor(0x6d, 0x4c, 0x41), "CD"},
    {kCmdExit, "actionExit", "E&xit", "Quit the application\nExit", QColor(), ""},
    {kCmdInsertCommand, "actionInsertCommand", "&Insert Command",
     "Insert a new command into the current group\nInsert Command", QColor(0x15, 0x65, 0xc0), "I"},
    {kCmdAddCommand, "actionAddCommand", "&Add Command", "Add a new command at the end of the current group\nAdd Command",
     QColor(0x15, 0x65, 0xc0), "+"},
    {kCmdRemoveCommand, "actionRemoveCommand", "&Remove Command",
     "Remove the selected command from the current group\nRemove Command", QColor(0x15, 0x65, 0xc0), "-"},
    {kCmdRenameCommand, "actionRenameCommand", "Re&name Command", "Set the label for the selected command\nRename Command",
     QColor(0x00, 0x83, 0x8f), "N"},
    {kCmdTrainCommand, "actionTrainCommand", "&Train Command",
     "Train recognition of the selected command or add more training\nTrain Command", QColor(0x00, 0x83, 0x8f), "T"},
    {kCmdEraseTraining, "actionEraseTraining", "&Erase Training", "Erase training data of the selected command\nErase Training",
     QColor(0x00, 0x83, 0x8f), "E"},
    {kCmdTestGroup, "actionTestGroup", "&Test Group", "Test recognition for commands in the current group\nTest Group",
     QColor(0xef, 0x6c, 0x00), "?"},
    {kCmdResetAll, "actionResetAll", "&Reset All", "Reset all groups and all commands\nReset All", QColor(0xc6, 0x28, 0x28), "R"},
    {kCmdConfigurePins, "actionConfigurePins", "Configure &I/O Pins", "Manage I/O pin state and configuration\nConfigure I/O Pins",
     QColor(0x6a, 0x1b, 0x9a), "IO"},
    {kCmdPlaySound, "actionPlaySound", "&Play Sound", "Play selected sentence from sound table\nPlay Sound",
     QColor(0x6a, 0x1b, 0x9a), ">"},
    {kCmdDialTones, "actionDialTones", "&Dial Tones", "Play phone dialling tones\nDial Tones", QColor(0x6a, 0x1b, 0x9a), "#"},
    {kCmdTessiton, "actionTessiton", "&Tessiton", "Send or receive special audio tokens\nTessiton", QColor(0x6a, 0x1b, 0x9a), "~"},
    {kCmdSetLanguage, "actionSetLanguage", "Set &Language", "Set language used for built-in commands\nSet Language",
     QColor(0x45, 0x5a, 0x64), "L"},
    {kCmdUpdateFirmware, "actionUpdateFirmware", "&Update Firmware...", "Update firmware of the Vocamod module\nUpdate Firmware",
     QColor(), ""},
    {kCmdAbout, "actionAbout", "&About Vocamod Ziruvavor...",
     "Display program information, version number and copyright\nAbout", QColor(), ""},
};

// The position is the language number sent to the module, so the order must stay, and
// CommandLanguageCount may not return more than there are names here.
const char* const kCommandLanguages[] = {"&English", "&Italian", "&Japanese", "&German", "&Spanish", "&French"};

// A tool icon of our own: a coloured tile with the command's glyph.
QIcon ToolIcon(const QColor& colour, const QString& glyph) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(colour);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 4, 4);
  p.setPen(Qt::white);
  QFont f = p.font();
  // Two characters must fit the 16-pixel tile: "IO" is drawn at 8 pixels, "C" at 11.
  f.setPixelSize(glyph.size() > 1 ? 8 : 11);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, glyph);
  return QIcon(pixmap);
}

// A result of training that names a trigger word other than the first.
bool OtherTriggerWord(int32_t r) {
  // Results from -1 up are command numbers. A new result code below -1 has to be excluded here as
  // well, or OnTrain would take it for a trigger word and go on to phase 2.
  return r < -1 && r != kTrained && r != kSimilarUnknown && r != kTrainTimeout && r != kNotTrained;
}

}  // namespace

// Marks a command as running for the life of a local object, so early returns release it too. It
// is a count because commands nest: OnRemove holds 1, its message box raises it to 2, and when the
// box closes the command is still marked.
struct CMainFrame::Busy {
  explicit Busy(CMainFrame* f) : frame(f) { ++frame->busy_; }
  ~Busy() { --frame->busy_; }
  CMainFrame* frame;
};

// Makes the action for `id` from its table row, owned by the frame and registered for Command().
// The menu may be null; the action then exists without a menu entry.
QAction* CMainFrame::AddCommand(QMenu* menu, int id) {
  for (const CommandText& c : kCommands) {
    if (c.id != id) continue;
    auto* a = new QAction(Tr(c.text), this);
    a->setObjectName(c.name);
    QString prompt = Tr(c.prompt);
    // "Connect to the robot\nConnect" gives the first part to the status bar and the second to the
    // tooltip.
    a->setStatusTip(prompt.section('\n', 0, 0));
    a->setToolTip(prompt.section('\n', 1, 1));
    if (c.colour.isValid()) a->setIcon(ToolIcon(c.colour, c.glyph));
    if (menu) menu->addAction(a);
    commands_by_id_[id] = a;
    return a;
  }
  return nullptr;
}

// Gives null for an id that was not added. Callers here use the result unchecked, so the
// constructor must add the commands before anything asks for them.
QAction* CMainFrame::Command(int id) const {
  auto it = commands_by_id_.find(id);
  return it == commands_by_id_.end() ? nullptr : it->second;
}

// The order matters: commands first, then the connections and the toolbar that look them up, then
// the progress callback that draws into the toolbar's bar, then the two lists. The fill methods
// and UpdateUIState come after the widgets they write to.
CMainFrame::CMainFrame(CAppSettings* settings, QWidget* parent)
    : QMainWindow(parent), settings_(settings), data_(settings, this) {
  int v[4];
  ProgramVersion(v);
  setWindowTitle(Tr("Vocamod Ziruvavor - v%1.%2.%3").arg(v[0]).arg(v[1]).arg(v[2]));
  // The end of a pass may be reported from another thread. Queuing it makes OnPassFinished run in
  // the GUI thread's event loop, where widgets may be touched.
  data_.SetPassFinished([this] { QMetaObject::invokeMethod(this, [this] { OnPassFinished(); }, Qt::QueuedConnection); });

  QMenu* file = menuBar()->addMenu(Tr("&File"));
  AddCommand(file, kCmdConnect);
  AddCommand(file, kCmdDisconnect);
  file->addSeparator();
  // An action does not take ownership of its submenu, so the frame is made the parent here and for
  // the two submenus below.
  portMenu_ = new QMenu(this);
  portMenu_->setObjectName("portMenu");
  AddCommand(file, kCmdPort)->setMenu(portMenu_);
  file->addSeparator();
  languageMenu_ = new QMenu(this);
  languageMenu_->setObjectName("languageMenu");
  AddCommand(file, kCmdLanguage)->setMenu(languageMenu_);
  file->addSeparator();
  AddCommand(file, kCmdGenerateCode);
  AddCommand(file, kCmdUpdateCustomData);
  file->addSeparator();
  AddCommand(file, kCmdExit);

  QMenu* edit = menuBar()->addMenu(Tr("&Edit"));
  for (int id : {kCmdInsertCommand, kCmdAddCommand, kCmdRemoveCommand}) AddCommand(edit, id);
  edit->addSeparator();
  for (int id : {kCmdRenameCommand, kCmdTrainCommand, kCmdEraseTraining}) AddCommand(edit, id);

  QMenu* tools = menuBar()->addMenu(Tr("&Tools"));
  AddCommand(tools, kCmdTestGroup);
  tools->addSeparator();
  AddCommand(tools, kCmdResetAll);
  tools->addSeparator();
  for (int id : {kCmdConfigurePins, kCmdPlaySound, kCmdDialTones, kCmdTessiton}) AddCommand(tools, id);
  tools->addSeparator();
  setLanguageMenu_ = new QMenu(this);
  setLanguageMenu_->setObjectName("setLanguageMenu");
  setLanguageGroup_ = new QActionGroup(this);
  AddCommand(tools, kCmdSetLanguage)->setMenu(setLanguageMenu_);

  QMenu* help = menuBar()->addMenu(Tr("&Help"));
  AddCommand(help, kCmdUpdateFirmware);
  help->addSeparator();
  AddCommand(help, kCmdAbout);

  connect(Command(kCmdConnect), &QAction::triggered, this, &CMainFrame::OnConnect);
  connect(Command(kCmdDisconnect), &QAction::triggered, this, &CMainFrame::OnDisconnect);
  connect(Command(kCmdExit), &QAction::triggered, this, [this] {
    // The window closes from the event loop, once the menu has finished with the click that asked
    // for it.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
  });
  connect(Command(kCmdAddCommand), &QAction::triggered, this, [this] { OnAdd(false); });
  connect(Command(kCmdInsertCommand), &QAction::triggered, this, [this] { OnAdd(true); });
  connect(Command(kCmdRemoveCommand), &QAction::triggered, this, &CMainFrame::OnRemove);
  connect(Command(kCmdRenameCommand), &QAction::triggered, this, &CMainFrame::OnRename);
  connect(Command(kCmdTrainCommand), &QAction::triggered, this, &CMainFrame::OnTrain);
  connect(Command(kCmdEraseTraining), &QAction::triggered, this, &CMainFrame::OnEraseTraining);
  connect(Command(kCmdTestGroup), &QAction::triggered, this, &CMainFrame::OnTestGroup);
  connect(Command(kCmdResetAll), &QAction::triggered, this, &CMainFrame::OnResetAll);
  connect(Command(kCmdPlaySound), &QAction::triggered, this, &CMainFrame::OnPlaySound);
  connect(Command(kCmdAbout), &QAction::triggered, this, &CMainFrame::OnAbout);
  connect(Command(kCmdGenerateCode), &QAction::triggered, this, &CMainFrame::GenerateCode);
  connect(Command(kCmdConfigurePins), &QAction::triggered, this, [this] {
    // The check comes before Busy, which would otherwise count this command itself. The count then
    // lasts as long as the dialog, as exec() returns only when it closes.
    if (busy_) return;
    Busy busy(this);
    CPinControlDlg dialog(&data_.Module(), this);
    dialog.exec();
  });
  connect(Command(kCmdDialTones), &QAction::triggered, this, [this] {
    if (busy_) return;
    Busy busy(this);
    CToneDlg dialog(&data_.Module(), this);
    dialog.exec();
  });
  connect(Command(kCmdTessiton), &QAction::triggered, this, &CMainFrame::OnTessiton);
  // Created once and owned by the frame: both update commands work through this one dialog.
  auto* soundTable = new CSoundTableDlg(settings_, this, this);
  connect(Command(kCmdUpdateCustomData), &QAction::triggered, soundTable, &CSoundTableDlg::ShowCustomData);
  connect(Command(kCmdUpdateFirmware), &QAction::triggered, this, [this, soundTable] {
    std::string path = ChooseOpenFile("Update Firmware", "Vocamod Firmware (*.QVMFW)", settings_->GetAppFolder());
    if (!path.empty()) soundTable->LoadFirmwareFile(path);
  });

  BuildToolBar();

  connection_ = new QLabel;
  connection_->setObjectName("connectionPane");
  statusBar()->addPermanentWidget(connection_);
  statusBar()->showMessage(Tr("Ready"));

  data_.Progress().Attach([this](int range, int position) {
    // A bridge download runs on this thread inside Connect: a queued update
    // would show only once it has ended.
    if (IsUiThread()) {
      progress_->setRange(0, range);
      progress_->setValue(position);
      // Paints at once, without waiting for the event loop.
      progress_->repaint();
      return;
    }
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
  splitter_->addWidget(Pane(Tr("Group List"), &groupTitle_, groups_));
  splitter_->addWidget(Pane(Tr("Command List"), &commandTitle_, commands_));
  commandTitle_->setObjectName("commandTitle");
  setCentralWidget(splitter_);
  connect(groups_, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::OnGroupSelected);
  connect(commands_, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::UpdateUIState);
  // The first callback answers with the rename action's own state, so editing in the list obeys
  // the rule UpdateUIState worked out for the menu.
  commands_->SetEditHooks([this] { return Command(kCmdRenameCommand)->isEnabled(); },
                          [this](int row, const QString& text) { FinishEdit(row, text); }, [this] { Beep(); });
  connect(commands_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    // A new row still waiting for its edit is given up, or the end of the next pass would pull the
    // editor away from the row the user picked.
    rowToEdit_ = -1;
    BeginEdit(commands_->indexOfTopLevelItem(item));
  });

  auto* next = new QShortcut(QKeySequence(Qt::Key_F6), this);
  next->setObjectName("nextPane");
  connect(next, &QShortcut::activated, this, [this] { FocusPane(1); });
  auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6), this);
  previous->setObjectName("previousPane");
  connect(previous, &QShortcut::activated, this, [this] { FocusPane(-1); });

  FillPorts();
  FillInterfaceLanguages();
  FillCommandLanguages();

  // Size from the font, as the window was laid out for it.
  QFontMetrics fm = fontMetrics();
  // With an average character of 7 pixels and a line of 15, the window starts at 801 by 478.
  resize(45 * fm.averageCharWidth() + 486, 30 * fm.height() + 28);
  WindowPlacement placement;
  if (settings_->LoadWindowPos(&placement, true)) {
    // The saved right and bottom edges lie just outside the window, as SavePlacement writes left
    // plus width: 100 and 900 mean 800 pixels.
    QRect r(placement.left, placement.top, placement.right - placement.left, placement.bottom - placement.top);
    // A place on a screen that is gone would hide the window: the nearest screen takes it.
    bool seen = false;
    QScreen* nearest = QGuiApplication::primaryScreen();
    double best = -1;
    for (QScreen* s : QGuiApplication::screens()) {
      if (s->availableGeometry().intersects(r)) seen = true;
      QPoint d = s->availableGeometry().center() - r.center();
      // Squared distance between the centres, which is enough to compare. It is computed in double
      // because an offset of 50000 pixels squared no longer fits an int. A `best` of -1 means that
      // no screen has been measured yet.
      double dist = static_cast<double>(d.x()) * d.x() + static_cast<double>(d.y()) * d.y();
      if (best < 0 || dist < best) best = dist, nearest = s;
    }
    if (!seen && nearest) {
      QRect a = nearest->availableGeometry();
      // Shrinking comes first: std::clamp needs its lower bound not above the upper one, which
      // fails for a window larger than the screen. On a screen 1920 wide, a window of 800 may then
      // start at 1120 at most.
      r.setSize(r.size().boundedTo(a.size()));
      r.moveTopLeft(QPoint(std::clamp(r.left(), a.left(), a.right() - r.width() + 1),
                           std::clamp(r.top(), a.top(), a.bottom() - r.height() + 1)));
    }
    setGeometry(r);
  }
  int split = settings_->LoadSplitPos();
  // A stored position below 11 counts as none: the group list gets the width of its columns and
  // two scroll bars instead.
  if (split < 11) split = groups_->header()->length() + 2 * style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  splitter_->setSizes({split, width() - split});
  // The splitter rounds what it is given to its own width: keep the value itself.
  restoredSplit_ = split;
  // Once the handle is dragged, SavePlacement stores the real size instead of the restored one.
  connect(splitter_, &QSplitter::splitterMoved, this, [this] { splitMoved_ = true; });
  groups_->setFocus();

  idle_ = new QTimer(this);
  connect(idle_, &QTimer::timeout, this, &CMainFrame::OnIdle);
  // Ten times a second the lists and the enabled commands catch up with what has been read from
  // the module.
  idle_->start(100);

  // Ports come and go with their devices.
  portsChanged_ = new QTimer(this);
  portsChanged_->setSingleShot(true);
  connect(portsChanged_, &QTimer::timeout, this, [this] {
    settings_->EnumPorts();
    FillPorts();
  });
  auto* watcher = new QFileSystemWatcher(QStringList{"/dev"}, this);
  // Starting a running timer begins its second anew, so a burst of changes in /dev leads to one
  // listing, a second after the last of them.
  connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] { portsChanged_->start(1000); });

  UpdateUIState();
}

// Closing the prompt also takes back the wait cursor, which belongs to the application and would
// outlive this window. The module is disconnected while the frame still exists, and pumping events
// meanwhile serves calls that another thread has queued to it.
CMainFrame::~CMainFrame() {
  if (prompt_) Prompt("");
  data_.DisconnectModule([this] { Pump(); });
}

// Reuses the menu's actions, so enabling a command changes menu and toolbar together. The commands
// must have been added before.
void CMainFrame::BuildToolBar() {
  QToolBar* bar = addToolBar("Toolbar");
  bar->setObjectName("toolbar");
  bar->setMovable(false);
  bar->setIconSize(QSize(16, 16));
  bar->addAction(Command(kCmdConnect));
  bar->addAction(Command(kCmdDisconnect));
  bar->addSeparator();
  portCombo_ = new QComboBox;
  portCombo_->setObjectName("portCombo");
  portCombo_->setMinimumContentsLength(16);
  portCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // A widget in a toolbar is governed by the action returned here, so UpdateUIState needs it next
  // to the combo box itself.
  portComboAction_ = bar->addWidget(portCombo_);
  // activated reports only the user's choice, not setCurrentIndex, so FillPorts and ChoosePort do
  // not set this off. Moving the focus away afterwards keeps later keys from changing the port.
  connect(portCombo_, &QComboBox::activated, this, [this](int k) {
    ChoosePort(k);
    setFocus();
  });
  // The first element names its type, which the bare lists after it take over. Each list becomes a
  // block behind a separator.
  for (auto group : {std::vector<int>{kCmdGenerateCode, kCmdUpdateCustomData},
                     {kCmdInsertCommand, kCmdAddCommand, kCmdRemoveCommand},
                     {kCmdRenameCommand, kCmdTrainCommand, kCmdEraseTraining},
                     {kCmdTestGroup},
                     {kCmdResetAll},
                     {kCmdConfigurePins, kCmdPlaySound, kCmdDialTones, kCmdTessiton}}) {
    bar->addSeparator();
    for (int id : group) bar->addAction(Command(id));
  }
  bar->addSeparator();
  setLanguageButton_ = new QToolButton;
  setLanguageButton_->setObjectName("setLanguageButton");
  setLanguageButton_->setDefaultAction(Command(kCmdSetLanguage));
  // A click opens the menu directly, as the action itself is not connected to anything.
  setLanguageButton_->setPopupMode(QToolButton::InstantPopup);
  bar->addWidget(setLanguageButton_);
  bar->addSeparator();
  progress_ = new QProgressBar;
  progress_->setObjectName("progress");
  progress_->setTextVisible(false);
  progress_->setFixedWidth(fontMetrics().averageCharWidth() * 24);
  bar->addWidget(progress_);
}

QString CMainFrame::CommandTitle() const { return commandTitle_->text(); }
QString CMainFrame::ConnectionText() const { return connection_->text(); }

// Fills the menu and the combo box in the same order, so that one index serves both in ChoosePort.
// It runs again when the devices change, starting from empty lists.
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
  // A combo box selects its first item by itself. When the configured port is not in the list,
  // nothing is shown as chosen rather than a port the settings do not hold.
  if (portCombo_->findText(QString::fromStdString(current)) < 0) portCombo_->setCurrentIndex(-1);
}

// Brings the menu, the combo box and the settings to the same port, whichever of the two was used.
// The range check also covers -1, a combo box without a choice.
void CMainFrame::ChoosePort(int k) {
  QList<QAction*> items = portMenu_->actions();
  if (k < 0 || k >= items.size()) return;
  items[k]->setChecked(true);
  portCombo_->setCurrentIndex(k);
  settings_->SetComPort(items[k]->text().toStdString());
}

void CMainFrame::FillInterfaceLanguages() {
  languageMenu_->clear();
  auto* group = new QActionGroup(languageMenu_);
  const auto& languages = settings_->Languages();
  // A negative index means that no language is set; the first entry is marked then.
  int current = std::max(settings_->GetLanguageIndex(), 0);
  for (size_t k = 0; k < languages.size(); ++k) {
    QAction* a = languageMenu_->addAction(QString::fromStdString(languages[k].name));
    a->setCheckable(true);
    a->setChecked(static_cast<int>(k) == current);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, k] {
      // A new language means a new window, which must not replace one with a command running or a
      // module connected.
      if (busy_ || data_.Connected()) return;
      // The shell builds the window again from the other language.
      SavePlacement();
      hide();
      // The exit code carries the choice: the third language ends the event loop with
      // kRestartInLanguage + 2.
      QCoreApplication::exit(kRestartInLanguage + static_cast<int>(k));
    });
  }
}

// Rebuilds the menu after connecting and disconnecting, as the number of languages depends on the
// module's version. Without a version, the menu stays empty.
void CMainFrame::FillCommandLanguages() {
  setLanguageMenu_->clear();
  // actions() returns a copy of the list, so removing from the group inside the loop is allowed.
  for (QAction* a : setLanguageGroup_->actions()) setLanguageGroup_->removeAction(a);
  int version = data_.Connected() ? data_.VersionId() : -1;
  // No popup while the module's version is not known.
  setLanguageButton_->setMenu(nullptr);
  if (version < 0) return;
  for (int k = 0; k < CommandLanguageCount(version); ++k) {
    QAction* a = setLanguageMenu_->addAction(Tr(kCommandLanguages[k]));
    a->setObjectName(QString("commandLanguage%1").arg(k));
    a->setCheckable(true);
    a->setChecked(k == data_.CommandLanguage());
    setLanguageGroup_->addAction(a);
    connect(a, &QAction::triggered, this, [this, k] { SetCommandLanguage(k); });
  }
  setLanguageButton_->setMenu(setLanguageMenu_);
}

void CMainFrame::SetCommandLanguage(int language) {
  Busy busy(this);
  data_.ChangeCommandLanguage(language);
  // The check mark follows what the module took, not what was asked.
  QList<QAction*> items = setLanguageMenu_->actions();
  // If 3 was asked for and the module stayed at 0, entry 0 gets its mark back.
  for (int k = 0; k < items.size(); ++k) items[k]->setChecked(k == data_.CommandLanguage());
}

// Returns the row in the group list, or -1. An item can be current without being selected, so both
// are checked.
int CMainFrame::SelectedGroup() const {
  QTreeWidgetItem* item = groups_->currentItem();
  if (!item || !item->isSelected()) return -1;
  return groups_->indexOfTopLevelItem(item);
}

// Works out from scratch which commands are possible now. It changes no data, so it may be called
// after any step; handlers call it straight after a change instead of waiting for the timer.
void CMainFrame::UpdateUIState() {
  CGroupTable& t = data_.Table();
  bool on = data_.Connected();
  int version = on ? data_.VersionId() : -1;
  int g = SelectedGroup();
  // Just after another group is picked, the command list still shows the old one. Its row is
  // ignored until both agree, or it would be applied to the wrong group.
  int c = commands_->Group() == g ? commands_->SelectedCommand() : -1;
  int n = g >= 0 ? t.GetCount(g) : -1;
  bool commandGroup = g >= 0 && g <= kPasswordRow;
  bool adding = false;
  if (g >= 0 && g < kPasswordRow)
    adding = t.CanAddCommand() && (g != kTriggerGroupRow || n == 0);
  else if (g == kPasswordRow)
    adding = n >= 0 && n < 5;
  // Each condition builds on the one before. Training needs the command's own slot to be loaded,
  // renaming the whole group; training and erasing then exclude each other through `trained`.
  bool trainable = commandGroup && n > 0 && c >= 0 && t.IsSlotLoaded(g, c);
  bool trained = trainable && t.IsTrained(g, c);
  bool rename = trainable && t.IsGroupLoaded(g);
  // The trigger row can be tested even without commands. Wordsets need an entry, and the groups
  // from 1 to the password row need at least one trained command.
  bool test = g == kTriggerGroupRow || (g >= kFirstWordsetRow && n > 0) ||
              (g >= 1 && g <= kPasswordRow && n > 0 && t.HasTrainedCommand(g));
  auto set = [this](int id, bool enabled) { Command(id)->setEnabled(enabled); };
  set(kCmdConnect, !on);
  set(kCmdDisconnect, on);
  set(kCmdPort, !on);
  // The combo box is locked together with the port menu, so the port cannot change under a live
  // connection.
  portComboAction_->setEnabled(!on);
  portCombo_->setEnabled(!on);
  set(kCmdLanguage, !on);
  set(kCmdGenerateCode, on && t.AreGroupsLoaded());
  set(kCmdUpdateCustomData, !on);
  set(kCmdInsertCommand, on && commandGroup && c >= 0 && adding);
  set(kCmdAddCommand, on && commandGroup && adding);
  set(kCmdRemoveCommand, on && commandGroup && c >= 0);
  set(kCmdRenameCommand, on && rename);
  set(kCmdTrainCommand, on && trainable && !trained);
  set(kCmdEraseTraining, on && trainable && trained);
  set(kCmdTestGroup, on && test);
  set(kCmdResetAll, on);
  set(kCmdConfigurePins, on && version >= 1);
  set(kCmdPlaySound, on && g == kSoundTableRow && c >= 0 && version >= 1);
  set(kCmdDialTones, on && version >= 2);
  set(kCmdTessiton, !on || (version >= 2 && data_.PendingPasses() == 0));
  set(kCmdSetLanguage, on && version >= 0);
  set(kCmdUpdateFirmware, !on);
}

// Called by the timer, and directly where a result should show at once, as in OnTrain and
// OnResetAll.
void CMainFrame::OnIdle() {
  if (!isEnabled()) return;
  UpdateUIState();
  groups_->RefreshCounts();
  commands_->RefreshCommands(false);
}

void CMainFrame::OnConnect() {
  if (data_.Connected() || busy_) return;
  Busy busy(this);
  // Set by the callback and read after ConnectModule has returned. The callback fills the group
  // list first, so the selection noted is the one in the new list.
  int selected = -1;
  bool ok = data_.ConnectModule(
      [this, &selected] {
        UpdateUIState();
        groups_->FillGroups();
        selected = SelectedGroup();
      },
      -1);
  if (ok && selected >= 0) data_.RequestCommands(selected);
  // Runs after a failed attempt too, and then leaves the language menu empty.
  FillCommandLanguages();
  UpdateUIState();
}

// Does nothing without a connection, so closeEvent can call it in either case. Pump keeps queued
// calls served while the module is being released.
void CMainFrame::OnDisconnect() {
  if (!data_.Connected()) return;
  Busy busy(this);
  data_.DisconnectModule([this] { Pump(); });
  FillCommandLanguages();
  UpdateUIState();
}

// Runs on the GUI thread after each reported pass. Beyond the bookkeeping, it completes OnAdd: the
// row noted in rowToEdit_ is selected and opened for its label.
void CMainFrame::OnPassFinished() {
  data_.PassFinished();
  UpdateUIState();
  if (rowToEdit_ < 0) return;
  commands_->RefreshCommands(false);
  commands_->SelectRow(rowToEdit_);
  // Renaming depends on the selection, which has just moved, so the state is worked out again
  // before it is asked below.
  UpdateUIState();
  // While the new row is not read back yet, the next pass tries again.
  if (Command(kCmdRenameCommand)->isEnabled() && BeginEdit(rowToEdit_)) rowToEdit_ = -1;
}

// Runs when another group is selected: retitles the command list, points it at the group and, when
// connected, requests its commands.
void CMainFrame::OnGroupSelected() {
  UpdateUIState();
  int row = SelectedGroup();
  if (row < 0) return;
  QString title;
  if (row == kTriggerGroupRow || row == kPasswordRow)
    title = Tr("%1 Command List").arg(groups_->Description(row));
  else if (row == kSoundTableRow)
    title = Tr("Sentence List");
  else if (row < kPasswordRow)
    title = Tr("Group %1 Command List").arg(groups_->IndexText(row));
  else
    title = Tr("Wordset %1 Command List").arg(groups_->IndexText(row));
  commandTitle_->setText(title);
  commands_->SetGroup(row);
  if (data_.Connected()) data_.RequestCommands(row);
  // The waiting row belonged to the group just left; its number would open the wrong command here.
  rowToEdit_ = -1;
  // Needed a second time: until SetGroup has run, the command list shows another group, and no
  // selected command counts.
  UpdateUIState();
}

// Inserts at the selected row or appends behind the last one. With three commands and row 1
// selected, the index is 1 or 3. The new command is only opened for editing once a pass has read
// the group back.
void CMainFrame::OnAdd(bool insert) {
  if (busy_) return;
  Busy busy(this);
  int row = SelectedGroup();
  if (row < 0) return;
  // The count waits for a reader that holds the block: a click is never lost.
  int index = insert ? commands_->SelectedCommand() : data_.Table().WaitCount(row);
  // Nothing selected to insert at, or no count to be had.
  if (index < 0) return;
  bool ok = data_.Table().InsertCommand(row, index, data_.Module());
  UpdateUIState();
  if (!ok) return;
  // Noted before the read is requested, so that the end of that pass finds it.
  rowToEdit_ = index;
  data_.RequestCommands(row);
}

void CMainFrame::OnRemove() {
  if (busy_) return;
  Busy busy(this);
  int row = SelectedGroup(), c = commands_->SelectedCommand();
  if (row < 0 || c < 0) return;
  // The row is read before the question. Busy keeps other commands from changing it while the box
  // is open.
  if (MessageBox("This operation will remove the selected command.\n\nAre you sure you want proceed?", "Confirmation",
                 kBoxQuestion | kBoxYesNo) != kAnswerYes)
    return;
  data_.Table().RemoveCommand(row, c, data_.Module());
  UpdateUIState();
  // The commands behind the removed one have moved up, so the group is read again.
  data_.RequestCommands(row);
}

// Only opens the editor and holds no Busy count; FinishEdit takes one when the text reaches the
// module.
void CMainFrame::OnRename() {
  commands_->setFocus();
  BeginEdit(commands_->SelectedCommand());
}

// Returns whether the editor opened; OnPassFinished keeps the row waiting until it does.
bool CMainFrame::BeginEdit(int row) { return commands_->EditRow(row); }

void CMainFrame::FinishEdit(int row, const QString& text) {
  // The group comes from the list in which the row was edited, not from the selection in the group
  // list.
  int g = commands_->Group();
  Busy busy(this);
  // An empty text leaves the label as it was, and rows beyond the password group have no labels to
  // change.
  if (!text.isEmpty() && g >= 0 && g <= kPasswordRow) {
    std::string typed = text.toStdString();
    // A duplicate is ignored without a word, as the module would hold two.
    if (data_.Table().IsLabelUnique(g, row, EncodeLabel(typed), true))
      data_.Table().RenameCommand(g, row, typed, data_.Module());
  }
  // The row is selected again whether or not the label was taken.
  commands_->SelectRow(row);
  UpdateUIState();
}

void CMainFrame::OnEraseTraining() {
  if (busy_) return;
  Busy busy(this);
  int row = SelectedGroup(), c = commands_->SelectedCommand();
  if (row < 0 || c < 0) return;
  if (MessageBox("This operation will erase training data for the selected command.\n\nAre you sure you want proceed?",
                 "Confirmation", kBoxQuestion | kBoxYesNo) != kAnswerYes)
    return;
  // Rows keep their places here, so unlike after a removal no new read is requested.
  data_.Table().EraseTraining(row, c, data_.Module());
  UpdateUIState();
}

// Takes the selected command through two phases, with a new dialog for each attempt. Only the last
// line of the loop moves on: a timeout in phase 1 followed by two plain successes shows phases 1,
// 1 and 2.
void CMainFrame::OnTrain() {
  if (busy_) return;
  Busy busy(this);
  int g = SelectedGroup(), c = commands_->SelectedCommand();
  if (g < 0 || c < 0) return;
  // Group, row and label are taken once, before the lists are refreshed between the phases.
  QString label = commands_->topLevelItem(c)->text(2);
  for (int phase = 1; phase <= 2;) {
    CTrainingDlg dialog(&data_, this, label, g, c, phase, this);
    int code = dialog.exec();
    UpdateUIState();
    // Shows the outcome of this phase in the lists before the next dialog opens.
    OnIdle();
    // Cancelled, or the training was dropped; the dialog has done the erasing that this calls for.
    if (code != QDialog::Accepted) return;
    int32_t r = dialog.Result();
    // Nothing was heard in time: the same phase is offered again. In phase 1 this erases once more
    // before training.
    if (r == kTrainTimeout) continue;
    // The training resembled command `r` and was kept. The flag tells whether that is the trained
    // command itself, and the loop goes on to the next phase.
    if (r >= -1) {
      commands_->Highlight(r, r == c);
    } else if (phase == 2 || (r != kTrained && !OtherTriggerWord(r))) {
      // A trigger word other than the first goes on like a plain training:
      // its conflict stays recorded and shown.
      return;
    }
    ++phase;
  }
}

void CMainFrame::OnTestGroup() {
  if (busy_) return;
  Busy busy(this);
  int g = SelectedGroup();
  if (g < 0) return;
  int32_t r = data_.Table().TestGroup(g, data_.Module());
  // Results below -1 are codes without a row to point at.
  if (r >= -1) commands_->Highlight(r, true);
}

void CMainFrame::OnResetAll() {
  if (busy_) return;
  Busy busy(this);
  if (MessageBox("This operation will delete all commands and groups you have defined.\n\nAre you sure you want proceed?",
                 "Confirmation", kBoxQuestion | kBoxYesNo) != kAnswerYes)
    return;
  // The table is cleared only after the module has agreed; otherwise the lists would look empty
  // while the module still held its commands.
  if (!data_.Module().ResetAll()) return;
  data_.Table().Reset(true);
  UpdateUIState();
  // Redraws the lists before the box opens, so that the message stands over the emptied window.
  OnIdle();
  MessageBox("Reset completed successfully.", "Information", kBoxInformation | kBoxOk);
}

void CMainFrame::OnPlaySound() {
  if (busy_) return;
  Busy busy(this);
  int c = commands_->SelectedCommand();
  // Checked again, since the action's state may be as old as the last refresh. The row in the
  // sentence list is the number of the sound.
  if (SelectedGroup() != kSoundTableRow || c < 0) return;
  data_.Module().PlaySound(c, 256);
}

void CMainFrame::OnAbout() {
  Busy busy(this);
  // Parented to the window in front, so that the modal box blocks and covers that one rather than
  // a frame behind it.
  CAboutDlg about(QApplication::activeWindow() ? QApplication::activeWindow() : this);
  about.exec();
}

void CMainFrame::OnTessiton() {
  if (busy_) return;
  Busy busy(this);
  CTessitonDlg dialog(&data_.Module(), this, settings_->GetAppFolder(), data_.Connected(), this);
  // The dialog also works without a connection, which it is told about. Only the delayed token
  // needs a word afterwards; other outcomes end silently.
  if (dialog.exec() != kTokenDelayed) return;
  MessageBox("Token will be mixed with the next sound played,\r\ndelayed by the specified time.\r\n\r\nMake sure the "
             "sound has been compressed at 9.3kHz!",
             "Information", kBoxInformation);
}

// Writes source code for the defined commands. It asks for templates, then a file, then writes,
// and stops at the first step that yields nothing. The group data must be loaded in full, as the
// code is made from the table and not from the module.
void CMainFrame::GenerateCode() {
  if (busy_ || !data_.Connected() || !data_.Table().AreGroupsLoaded()) return;
  Busy busy(this);
  CVoiceProxy* proxy = data_.Module().CurrentProxy();
  CodeTemplates templates;
  // Without a proxy the template name is empty.
  if (!ListCodeTemplates(*settings_, proxy ? proxy->GetTemplate() : "", Tr("Vocamod Ziruvavor - v%1.%2.%3").toStdString(),
                         &templates)) {
    MessageBox("No code generation template is available!", "Information", kBoxInformation);
    return;
  }
  int chosen = -1;
  std::string path = ChooseSaveFile(Tr("Generate Code").toStdString(), templates.filters, templates.proposedName,
                                    templates.suffix, &chosen);
  // Cancelled by the user, which needs no message.
  if (path.empty()) return;
  // `chosen` is the position of the file filter picked in the dialog, so the filter decides which
  // template is used.
  const DataFile* entry = PickTemplate(templates, chosen);
  if (!entry) {
    MessageBox("No code generation template selected!", "Information", kBoxInformation);
    return;
  }
  int err = 0;
  std::string error;
  // Each failure gets one box: `error` holds the text for an endless template, `err` the code for
  // a file that could not be written.
  switch (WriteCodeFile(*entry, CodeSourceFromTable(data_.Table(), data_.CommandLanguage()), path, &err, &error)) {
    case CodeFileResult::Written: break;
    case CodeFileResult::NoTemplate:
      MessageBox("No code generation template is available!", "Information", kBoxInformation);
      break;
    case CodeFileResult::Endless: MessageBox(error, "Error", kBoxError); break;
    case CodeFileResult::NotWritten: MessageBox(ExportErrorText(err), "Error", kBoxError); break;
  }
}

void CMainFrame::FocusPane(int step) {
  QWidget* panes[] = {groups_, commands_};
  int now = commands_->hasFocus() ? 1 : 0;
  // Adding 2 keeps the remainder from going negative: from pane 0 a step of -1 gives 1, and from
  // pane 1 a step of 1 gives 0. Focus outside both lists counts as pane 0.
  panes[(now + step + 2) % 2]->setFocus();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // As a disabled window cannot be closed while its dialog or command runs.
  if (busy_ || prompt_) {
    event->ignore();
    return;
  }
  // The module is released before the window goes, and the placement is saved while the window
  // still has one.
  OnDisconnect();
  SavePlacement();
  event->accept();
}

void CMainFrame::SavePlacement() {
  // The geometry outside the maximised state, so a maximised window does not store the screen's
  // size as its own.
  QRect g = normalGeometry();
  settings_->SaveWindowPos({g.left(), g.top(), g.left() + g.width(), g.top() + g.height(), 1, 0, 0, 0}, true);
  // Without a drag the loaded value goes back unchanged, so the splitter's rounding cannot add up
  // from run to run.
  settings_->SaveSplitPos(splitMoved_ ? splitter_->sizes().value(0, -1) : restoredSplit_);
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Uses connection_ unchecked, so the constructor has to create it before the window gets its
  // first resize event.
  connection_->setMinimumWidth(width() / 2);
}

// Decides for the methods below whether widgets may be touched directly. It needs the application
// object to exist.
bool CMainFrame::IsUiThread() const { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Delivers timers, paints and calls queued by other threads, but leaves keys and clicks waiting,
// so no new command starts in the middle of one.
void CMainFrame::Pump() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// Shows the box on the GUI thread and returns one of the kAnswer values. An installed handler
// answers in its place, and no window opens.
int CMainFrame::ShowBox(const std::string& text, const std::string& caption, int type) {
  if (boxHandler_) return boxHandler_(text, caption, type);
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The upper four bits of `type` choose the icon and the lower four the buttons, so kBoxQuestion
  // | kBoxYesNo gives the question mark with Yes and No. Unknown button bits leave a single OK.
  switch (type & 0xF0) {
    case kBoxError: icon = QMessageBox::Critical; break;
    case kBoxQuestion: icon = QMessageBox::Question; break;
    case kBoxWarning: icon = QMessageBox::Warning; break;
    case kBoxInformation: icon = QMessageBox::Information; break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  if ((type & 0x0F) == kBoxYesNoCancel) buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  if ((type & 0x0F) == kBoxYesNo) buttons = QMessageBox::Yes | QMessageBox::No;
  if ((type & 0x0F) == kBoxOkCancel) buttons = QMessageBox::Ok | QMessageBox::Cancel;
  // Owned by the window in front, so a question from a dialog blocks that dialog too.
  QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : this;
  QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons, owner);
  box.setWindowModality(Qt::WindowModal);
  switch (box.exec()) {
    case QMessageBox::Yes: return kAnswerYes;
    case QMessageBox::No: return kAnswerNo;
    case QMessageBox::Cancel: return kAnswerCancel;
    default: return kAnswerOk;
  }
}

int CMainFrame::MessageBox(const std::string& text, const std::string& caption, int type) {
  // This test must come first: a blocking queued call to one's own thread would wait for itself
  // forever.
  if (IsUiThread()) {
    Busy busy(this);
    return ShowBox(text, caption, type);
  }
  // Widgets live on the GUI thread: the reader waits there for the answer,
  // as it would for its own box.
  int answer = kAnswerOk;
  // The call comes back in here on the GUI thread. The lambda may refer to this thread's locals
  // because they stay in place until it has finished. The GUI thread has to keep handling events
  // meanwhile, or both would wait.
  QMetaObject::invokeMethod(
      this, [&] { answer = MessageBox(text, caption, type); }, Qt::BlockingQueuedConnection);
  return answer;
}

void CMainFrame::SetStatus(const std::string& text) {
  QString t = QString::fromStdString(text);
  if (IsUiThread()) {
    connection_->setText(t);
    // Painted at once, because work on this thread may follow before the event loop runs again.
    connection_->repaint();
  } else {
    // No answer is needed, so the other thread does not wait; the text is copied into the call.
    QMetaObject::invokeMethod(this, [this, t] { connection_->setText(t); }, Qt::QueuedConnection);
  }
}

// Override cursors stack, so the count pairs every restore with a cursor set here. A surplus call
// to switch off is ignored, as is a call from another thread.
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

// A text opens the box or replaces what it says, and an empty one closes it. Another thread waits
// until this is done, so the box stands before its work with the module goes on.
void CMainFrame::Prompt(const std::string& text) {
  if (!IsUiThread()) {
    QMetaObject::invokeMethod(this, [this, text] { Prompt(text); }, Qt::BlockingQueuedConnection);
    return;
  }
  if (text.empty()) {
    if (!prompt_) return;
    // Pairs with the cursor set when the box was created; replacing the text sets no second one.
    WaitCursor(false);
    prompt_->hide();
    // Deleted from the event loop, as events for the box may still be on their way. The pointer is
    // cleared at once, and closeEvent lets the window go again.
    prompt_->deleteLater();
    prompt_ = nullptr;
    return;
  }
  if (!prompt_) {
    QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : this;
    prompt_ = new CPromptDlg(owner);
    WaitCursor(true);
  }
  prompt_->SetText(QString::fromStdString(text));
  prompt_->show();
  // The module is about to hold this thread: the box is drawn first.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  // Ends as soon as the window system reports the box visible, and after 200 ms in any case, so a
  // system that does not report it cannot block the command.
  while (std::chrono::steady_clock::now() < end &&
         !(prompt_->windowHandle() && prompt_->windowHandle()->isExposed()))
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
  // One more round handles the painting that follows once the box is exposed.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CMainFrame::Beep() {
  // Counts the calls, whether or not the system makes a sound.
  ++beeps_;
  QApplication::beep();
}

// Returns the chosen path, or an empty text when cancelled. An installed handler decides instead
// and is given only the folder.
std::string CMainFrame::ChooseOpenFile(const std::string& title, const std::string& filter, const std::string& folder) {
  if (fileHandler_) return fileHandler_(folder);
  return QFileDialog::getOpenFileName(this, QString::fromStdString(title), QString::fromStdString(folder),
                                      QString::fromStdString(filter), nullptr, QFileDialog::ReadOnly)
      .toStdString();
}

std::string CMainFrame::ChooseSaveFile(const std::string& title, const std::vector<std::string>& filters,
                                       const std::string& name, const std::string& suffix, int* chosen) {
  *chosen = -1;
  // The handler reports the filter through `chosen` itself; if it does not, -1 stands.
  if (saveHandler_) return saveHandler_(filters, name, suffix, chosen);
  QFileDialog dialog(QApplication::activeWindow() ? QApplication::activeWindow() : this, QString::fromStdString(title));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QStringList list;
  for (const std::string& f : filters) list << QString::fromStdString(f);
  if (!list.isEmpty()) dialog.setNameFilters(list);
  // Added by the dialog when the typed name has no extension.
  if (!suffix.empty()) dialog.setDefaultSuffix(QString::fromStdString(suffix));
  if (!name.empty()) dialog.selectFile(QString::fromStdString(name));
  dialog.setWindowModality(Qt::WindowModal);
  // On cancelling, `chosen` keeps its -1 and the path is empty. Otherwise it becomes the position
  // of the selected filter in `filters`.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
  *chosen = static_cast<int>(list.indexOf(dialog.selectedNameFilter()));
  return dialog.selectedFiles().front().toStdString();
}

void CMainFrame::OpenFolder(const std::string& path) {
  if (folderHandler_) return folderHandler_(path);
  // fromLocalFile turns the path into a proper file URL, so spaces and special characters in it do
  // no harm.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace zv
