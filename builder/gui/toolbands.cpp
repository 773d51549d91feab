/*
 * Makes one action for each named tool and puts that same action into the menus, the tool bar and
 * the pop-up menu. All actions are made before any band is filled, because the bands look them up
 * by name. A click in any band reaches the one click function with the tool's name. The state
 * setters take a band name too, but apart from the status text they go by the tool alone, so a
 * change shows wherever the tool stands. Tools set as unavailable stay disabled whatever a later
 * call asks for.
 */
#include "toolbands.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <utility>
#include <vector>

namespace builder::gui {

namespace {

// The name is the key for the bands, the click function and the setters. The caption may hold an
// "&" before its shortcut letter; the recent-file entries start empty and get theirs through
// SetToolCaption.
struct ToolInfo {
  const char* name;
  const char* caption;
};

// Captions as the menus show them; tool-bar buttons and pop-up entries are
// the same tools.
const ToolInfo kTools[] = {
    {"New", "&New"},
    {"Open", "&Open ..."},
    {"Save", "&Save"},
    {"Saveas", "Save &as..."},
    {"Options", "O&ptions"},
    {"CopyWaves", "Copy Wave Files"},
    {"FileList1", ""},
    {"FileList2", ""},
    {"FileList3", ""},
    {"FileList4", ""},
    {"FileList5", ""},
    {"Exit", "&Exit"},
    {"Add", "&Add Wav file"},
    {"AddSentence", "Add Sen&tence"},
    {"Cut", "Cut"},
    {"Copy", "Copy"},
    {"Paste", "Paste"},
    {"Remove", "&Remove"},
    {"EditDetails", "Edit Compression &Details"},
    {"EditVolume", "Edit &Output Volume"},
    {"EditLabel", "Edit &Label"},
    {"Edit", "&Edit Wave File"},
    {"Select", "&Select all files"},
    {"SortLabel", "Sort by Label"},
    {"AddSilences", "Add Standard Silences"},
    {"ViewSize", "View Compressed Size"},
    {"ViewRate", "View Compressed Rate"},
    {"ViewDuration", "View Compressed Duration"},
    {"Play", "&Play Original"},
    {"PlayCompressed", "Play Compressed"},
    {"PlayRs232", "Play RS232 Command"},
    {"Compress", "&Compress"},
    {"StatsSelected", "Info - Selected Sounds"},
    {"StatsChecked", "Info - Checkmarked Sounds"},
    {"Check", "Mark as Checked"},
    {"Uncheck", "Mark as Unchecked"},
    {"Build", "&Build"},
    {"Download", "Download"},
    {"WaveEditor", "&Wave editor"},
    {"HelpContents", "&Help Contents"},
    {"WebMain", "Quenlar &web site..."},
    {"About", "&About..."},
    {"AddMidi", "Add &Midi File"},
    {"AddVoiceOver", "Add &VoiceOver File"},
    {"Instruments", "&Instruments"},
    {"ViewLogFile", "View &Log File"},
    {"ViewEncodedFile", "View &Encoded File"},
    {"SyncAuto", "&Auto Generate Sync"},
    {"SyncEdit", "&Edit Sync "},
    {"SyncDemo", "&Run Sync Demo"},
    {"SyncDelete", "&Delete Sync"},
    {"Properties", "Properties"},
};

// Each name in `tools` must have an entry in kTools, or the constructor's lookup throws.
struct Band {
  const char* name;
  const char* caption;       ///< the band's own caption
  const char* menuBarEntry;  ///< the menu bar entry that opens it
  std::vector<const char*> tools;  ///< "-" is a separator
};

const std::vector<Band>& Menus() {
  // Built on the first call and shared afterwards. The order here is the order on the menu bar,
  // from left to right.
  static const std::vector<Band> menus = {
      {"miFile", "&File", "&File",
       {"New", "Open", "-", "Save", "Saveas", "-", "Options", "-", "CopyWaves", "-", "FileList1", "FileList2",
        "FileList3", "FileList4", "FileList5", "-", "Exit"}},
      {"miEditing", "&Edit", "&Edit",
       {"Add", "AddSentence", "Cut", "Copy", "Paste", "Remove", "-", "Select", "-", "Edit", "EditDetails",
        "EditVolume", "EditLabel", "-", "SortLabel", "AddSilences"}},
      {"miView", "&View", "&View", {"ViewSize", "ViewRate", "ViewDuration"}},
      {"miCompress", "&Compress", "&Compress", {"Compress", "-", "StatsSelected", "StatsChecked"}},
      {"miPlay", "&Play", "&Play", {"Play", "PlayCompressed", "PlayRs232"}},
      {"miProject", "&Project", "&Build", {"Check", "Uncheck", "-", "Build", "Download"}},
      {"miTools", "&Tools", "&Tools", {"WaveEditor"}},
      {"miHelp", "&Help", "&Help", {"HelpContents", "-", "WebMain", "-", "About"}},
      {"miMusic", "&Music", "&Music", {"AddMidi", "AddVoiceOver", "Instruments", "ViewLogFile", "ViewEncodedFile"}},
      {"miLipsync", "&Lipsync", "&Lipsync", {"SyncAuto", "SyncEdit", "SyncDemo", "SyncDelete"}},
  };
  return menus;
}

// Follows the same rules as a menu's list: names from kTools, with "-" for a separator.
const std::vector<const char*> kToolBar = {"New", "Open", "Save", "-", "Add", "AddSentence", "Cut", "Copy",
                                           "Paste", "Remove", "Select", "-", "Edit", "EditLabel", "EditDetails",
                                           "EditVolume", "-", "Play", "PlayCompressed", "-", "Compress", "-",
                                           "Build", "Download"};
// "Properties" stands in this band alone, so the pop-up is the one place where a user can click
// it.
const std::vector<const char*> kPopup = {"Cut", "Copy", "Paste", "Remove", "-", "Play", "PlayCompressed",
                                         "PlayRs232", "-", "Edit", "EditDetails", "EditVolume", "EditLabel",
                                         "-", "Compress", "Properties"};

// Tools that a project enables; they start disabled, as with no project.
const std::set<std::string> kProjectTools = {
    "Save", "Saveas", "CopyWaves", "Add", "AddSentence", "Cut", "Copy", "Paste", "Remove", "EditDetails",
    "EditVolume", "EditLabel", "Edit", "Select", "SortLabel", "AddSilences", "Play", "PlayCompressed",
    "PlayRs232", "Compress", "StatsSelected", "StatsChecked", "WaveEditor", "Build", "Download", "Check",
    "Uncheck", "AddMidi", "AddVoiceOver", "Instruments", "ViewLogFile", "ViewEncodedFile", "SyncAuto",
    "SyncEdit", "SyncDemo", "SyncDelete", "Properties"};

// A tool-bar picture: the system's where it has one, else the tool's initials.
QIcon ToolIcon(const std::string& name, const QString& caption) {
  // The names must match kTools exactly; a tool not listed here gets drawn letters.
  static const std::map<std::string, QStyle::StandardPixmap> standard = {
      {"New", QStyle::SP_FileIcon},          {"Open", QStyle::SP_DialogOpenButton},
      {"Save", QStyle::SP_DialogSaveButton}, {"Remove", QStyle::SP_TrashIcon},
      {"Play", QStyle::SP_MediaPlay},        {"PlayCompressed", QStyle::SP_MediaSeekForward},
      {"Build", QStyle::SP_BrowserReload},   {"Download", QStyle::SP_ArrowDown},
  };
  auto it = standard.find(name);
  // The picture comes from the application's style, so a QApplication must exist before the bands
  // are built.
  if (it != standard.end()) return QApplication::style()->standardIcon(it->second);
  QString letters;
  // Takes the first letters of the first two words that begin with one: "Edit Compression
  // &Details" gives EC, "&Compress" gives C, and an empty caption leaves just the frame. The
  // caption is copied because remove() changes the string it works on.
  for (QString word : QString(caption).remove('&').split(' ', Qt::SkipEmptyParts)) {
    if (letters.size() < 2 && word[0].isLetter()) letters += word[0].toUpper();
  }
  QPixmap pm(16, 16);
  // A new pixmap has undefined contents, so it is cleared before drawing.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(0, 0, 128));
  QFont f = p.font();
  // Two letters need the smaller size to fit into 16 pixels.
  f.setPixelSize(letters.size() > 1 ? 8 : 11);
  f.setBold(true);
  p.setFont(f);
  // Qt draws an outline one pixel wider and higher than the size given, so 15 reaches the last of
  // the 16 pixels.
  p.drawRect(0, 0, 15, 15);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letters);
  return QIcon(pm);
}

}  // namespace

// The window is the parent of this object and of the actions and menus made here, so it deletes
// them all; nothing here is freed by hand.
ToolBands::ToolBands(QMainWindow* window, std::function<void(const std::string&)> click)
    : QObject(window), window_(window), click_(std::move(click)) {
  // Must come first: the loops below use at(), which throws for a tool that hasn't been made.
  for (const ToolInfo& t : kTools) Make(t.name);
  QMenuBar* bar = window->menuBar();
  bar->setObjectName("MenuBar");
  for (const Band& band : Menus()) {
    QMenu* menu = bar->addMenu(QString::fromUtf8(band.menuBarEntry));
    menu->setObjectName(band.name);
    for (const char* tool : band.tools) {
      if (std::string(tool) == "-") menu->addSeparator();
      else menu->addAction(tools_.at(tool));
    }
    menus_[band.name] = menu;
  }
  toolBar_ = window->addToolBar("Project toolbar");
  toolBar_->setObjectName("tbMain");
  toolBar_->setMovable(false);
  for (const char* tool : kToolBar) {
    if (std::string(tool) == "-") toolBar_->addSeparator();
    else toolBar_->addAction(tools_.at(tool));
  }
  // Not added to the menu bar; it is reached through menus_ by its name, and PopupBand opens it.
  QMenu* popup = new QMenu(window);
  popup->setObjectName("miPopup");
  for (const char* tool : kPopup) {
    if (std::string(tool) == "-") popup->addSeparator();
    else popup->addAction(tools_.at(tool));
  }
  menus_["miPopup"] = popup;
  window->statusBar()->setObjectName("sBar");
  tips_ = new QLabel(window->statusBar());
  tips_->setObjectName("Tips");
  // The stretch of 1 lets the label take the free width of the status bar.
  window->statusBar()->addWidget(tips_, 1);

  // Each is checkable by itself, without an action group, so checking one doesn't clear the
  // others. Whoever handles the View commands must do that.
  for (const char* view : {"ViewSize", "ViewRate", "ViewDuration"}) tools_.at(view)->setCheckable(true);
  for (int n = 1; n <= 5; ++n) tools_.at("FileList" + std::to_string(n))->setVisible(false);
  // Done after all actions exist. Later changes should go through SetToolEnabled, which respects
  // the unavailable tools.
  for (const std::string& name : kProjectTools) tools_.at(name)->setEnabled(false);
}

// Creates the action and enters it in tools_. A name not in kTools would get an empty caption, not
// an error.
QAction* ToolBands::Make(const std::string& name) {
  QString caption;
  for (const ToolInfo& t : kTools) {
    if (name == t.name) caption = QString::fromUtf8(t.caption);
  }
  auto* action = new QAction(caption, window_);
  action->setObjectName(QString::fromStdString(name));
  action->setIcon(ToolIcon(name, caption));
  // Drops the "&" and outer spaces, so "&Edit Sync " shows as "Edit Sync". A tip set here doesn't
  // follow a later caption change.
  action->setToolTip(QString(caption).remove('&').trimmed());
  if (name == "PlayRs232") action->setShortcut(QKeySequence("Ctrl+R"));
  // The name is copied, since the parameter is gone by the time of a click. Qt sends `triggered`
  // for a click, a shortcut or trigger(), but not for setChecked(), so setting a check mark from
  // code doesn't run the command.
  connect(action, &QAction::triggered, this, [this, name] { click_(name); });
  tools_[name] = action;
  return action;
}

// Replaces the earlier set. A tool dropped from it isn't enabled here; it waits for the next
// SetToolEnabled. Names without a tool are passed over.
void ToolBands::SetUnavailable(std::set<std::string> tools) {
  unavailable_ = std::move(tools);
  for (const std::string& name : unavailable_) {
    if (QAction* a = Tool(name)) a->setEnabled(false);
  }
}

QAction* ToolBands::Tool(const std::string& name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

QMenu* ToolBands::Menu(const std::string& band) const {
  auto it = menus_.find(band);
  return it == menus_.end() ? nullptr : it->second;
}

// The band is ignored, as a tool has one state for all bands. An unknown tool counts as unchecked.
bool ToolBands::ToolChecked(const std::string&, const std::string& tool) const {
  QAction* a = Tool(tool);
  return a && a->isChecked();
}

void ToolBands::SetToolChecked(const std::string&, const std::string& tool, bool checked) {
  if (QAction* a = Tool(tool)) a->setChecked(checked);
}

void ToolBands::SetToolEnabled(const std::string&, const std::string& tool, bool enabled) {
  QAction* a = Tool(tool);
  if (!a) return;
  // The unavailable set wins: with "AddMidi" in it, a call to enable that tool leaves it disabled.
  a->setEnabled(enabled && !unavailable_.count(tool));
}

void ToolBands::SetToolVisible(const std::string&, const std::string& tool, bool visible) {
  // Hides or shows the tool in all its bands at once.
  if (QAction* a = Tool(tool)) a->setVisible(visible);
}

void ToolBands::SetToolCaption(const std::string& band, const std::string& tool, const std::string& caption) {
  // The status text is a label and not an action, so it is handled before the lookup by tool name.
  if (band == "sBar" && tool == "Tips") {
    tips_->setText(QString::fromStdString(caption));
    return;
  }
  if (QAction* a = Tool(tool)) a->setText(QString::fromStdString(caption));
}

void ToolBands::PopupBand(const std::string& band, int x, int y) {
  // Noted before the lookup, so LastPopup gives the requested name even if there is no such menu.
  lastPopup_ = band;
  // x and y are pixels within the main window, turned into screen coordinates. popup() returns at
  // once, and the choice arrives later through the click function.
  if (QMenu* menu = Menu(band)) menu->popup(window_->mapToGlobal(QPoint(x, y)));
}

// Neither argument is used; each call gives the same system beep.
void ToolBands::PlaySystemSound(const std::string&, int) { QApplication::beep(); }

}  // namespace builder::gui
