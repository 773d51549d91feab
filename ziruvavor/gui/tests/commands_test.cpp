// The main window's commands against the simulated module: which are
// enabled in each situation, and what the edits send and leave in the module.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <set>

#include "guirig.h"

namespace {

using zvgui::Rig;
using zvgui::Spin;

// The ids Enabled() asks about. The exact-set comparisons see only what is listed here, so a new
// command of the window needs an entry before these tests can notice it being on when it should be
// off.
const std::vector<int> kAll = {
    zv::kCmdConnect,       zv::kCmdDisconnect,    zv::kCmdPort,           zv::kCmdLanguage,      zv::kCmdGenerateCode,
    zv::kCmdUpdateCustomData, zv::kCmdExit,       zv::kCmdInsertCommand,  zv::kCmdAddCommand,    zv::kCmdRemoveCommand,
    zv::kCmdRenameCommand, zv::kCmdTrainCommand,  zv::kCmdEraseTraining,  zv::kCmdTestGroup,     zv::kCmdResetAll,
    zv::kCmdConfigurePins, zv::kCmdPlaySound,     zv::kCmdDialTones,      zv::kCmdTessiton,      zv::kCmdSetLanguage,
    zv::kCmdUpdateFirmware, zv::kCmdAbout};

std::set<int> Enabled(Rig& rig) {
  // The actions are brought up to date first, so the answer reflects the state at the moment of
  // the call and not that of some earlier refresh.
  rig.frame->UpdateUIState();
  std::set<int> on;
  for (int id : kAll)
    if (rig.Command(id)->isEnabled()) on.insert(id);
  return on;
}

// Sends a press and a release straight to the widget, without the focus or the X server. sendEvent
// returns after delivery, so the effect of the press can be checked at once. A line edit inserts
// `text`, not the key code, so both must be given. The release goes to the same pointer, so `w`
// has to outlive a press that closes it.
void Key(QWidget* w, int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(w, &release);
}

// Null while no editor is open. Each edit may bring a new widget, so the tests ask again after
// starting one and do not keep an old pointer across edits.
QLineEdit* Editor(Rig& rig) { return qobject_cast<QLineEdit*>(rig.frame->Commands()->Editor()); }

TEST(MainCommands, EnabledByTheStateOfConnectionGroupAndSelection) {
  using namespace zv;
  Rig rig(zvtest::Sample());
  // Compared as a whole set, so a command that is on by mistake fails just as one that is missing.
  EXPECT_EQ(Enabled(rig), (std::set<int>{kCmdConnect, kCmdPort, kCmdLanguage, kCmdUpdateCustomData, kCmdUpdateFirmware,
                                         kCmdTessiton, kCmdExit, kCmdAbout}));
  rig.Connect();
  rig.Select(3, 1);  // GO, untrained; LED1 of the group is trained
  // Erase Training is absent because GO has no training, and Play Sound because group 3 is not the
  // sound table. Port, Language and the two updates go off with the connection.
  EXPECT_EQ(Enabled(rig), (std::set<int>{kCmdDisconnect, kCmdGenerateCode, kCmdExit, kCmdInsertCommand, kCmdAddCommand,
                                         kCmdRemoveCommand, kCmdRenameCommand, kCmdTrainCommand, kCmdTestGroup,
                                         kCmdResetAll, kCmdConfigurePins, kCmdDialTones, kCmdTessiton,
                                         kCmdSetLanguage, kCmdAbout}));
  EXPECT_EQ(rig.frame->CommandLanguageMenu()->actions().size(), 6);
  // LED1, the trained command, turns the pair round: Erase is on and Train is off.
  rig.Select(3, 0);
  EXPECT_TRUE(Enabled(rig).count(kCmdEraseTraining));
  EXPECT_FALSE(Enabled(rig).count(kCmdTrainCommand));

  // Group 0 holds its one command; its "T" row counts as no command.
  rig.Select(0, 0);
  EXPECT_FALSE(Enabled(rig).count(kCmdAddCommand));
  EXPECT_TRUE(Enabled(rig).count(kCmdRenameCommand));
  rig.Select(0, 1);
  std::set<int> on = Enabled(rig);
  for (int id : {kCmdInsertCommand, kCmdRemoveCommand, kCmdRenameCommand, kCmdTrainCommand, kCmdEraseTraining})
    EXPECT_FALSE(on.count(id)) << id;
  EXPECT_TRUE(on.count(kCmdTestGroup));

  // A sound of the table plays at full volume.
  rig.Select(17, 1);
  EXPECT_TRUE(Enabled(rig).count(kCmdPlaySound));
  // Wire() hands over the traffic since the last call, so calling it and dropping the result
  // leaves only what the next action sends.
  rig.Wire();
  rig.Command(kCmdPlaySound)->trigger();
  // Numbers travel as letters counted from A = 0: row 1 gives B, and the volume P is 15.
  EXPECT_EQ(rig.Wire(), "w A B P <o");
  rig.Select(19, 0);
  on = Enabled(rig);
  EXPECT_FALSE(on.count(kCmdAddCommand));
  EXPECT_TRUE(on.count(kCmdTestGroup));
  rig.Command(kCmdDisconnect)->trigger();
  EXPECT_TRUE(Enabled(rig).count(kCmdConnect));
  EXPECT_TRUE(rig.boxes.empty());
}

TEST(MainCommands, PasswordGroupHoldsFiveWhateverTheTotal) {
  modsim::Content content;
  for (int k = 0; k < 4; ++k) content.groups[16].push_back({"P", 0, 0});
  // The 28 commands go round groups 1 to 15: k = 0 to 14 gives each one, k = 15 to 27 a second one
  // to groups 1 to 13. With the 4 passwords that is 32. Group 2 holds only two, so it is the total
  // that stops it from taking more.
  for (int k = 0; k < 28; ++k) content.groups[1 + k % 15].push_back({"C", 0, 0});
  Rig rig(content);
  rig.Connect();
  rig.Select(2, 0);
  // 32 in all leave no room in the other groups, but the password group has its own five.
  EXPECT_FALSE(rig.Command(zv::kCmdAddCommand)->isEnabled());
  rig.Select(16, 0);
  ASSERT_TRUE(rig.Command(zv::kCmdAddCommand)->isEnabled());
  rig.Command(zv::kCmdAddCommand)->trigger();
  // The module has the fifth password as soon as trigger() returns; no waiting is needed here.
  EXPECT_EQ(rig.sim.Snapshot().groups[16].size(), 5u);
  rig.frame->UpdateUIState();
  EXPECT_FALSE(rig.Command(zv::kCmdAddCommand)->isEnabled());
}

TEST(MainCommands, ModuleVersionsOfferTheirCommands) {
  using namespace zv;
  // `on` and `off` are not complete: a command in neither is not checked for that module. `idByte`
  // is an int, so a failure message prints 65 for 'A'.
  struct Case {
    int idByte;
    size_t languages;
    std::set<int> on, off;
  } cases[] = {
      {'A', 4, {kCmdSetLanguage}, {kCmdConfigurePins, kCmdPlaySound, kCmdDialTones, kCmdTessiton}},
      {'B', 6, {kCmdConfigurePins, kCmdPlaySound, kCmdSetLanguage}, {kCmdDialTones, kCmdTessiton}},
  };
  for (const Case& c : cases) {
    // The contents stay the same and only the id byte differs, so the differences below come from
    // the module's version.
    modsim::Content content = zvtest::Sample();
    content.idByte = c.idByte;
    Rig rig(content);
    rig.Connect();
    // The earlier module has no sound table to choose from.
    if (c.idByte == 'A') rig.Select(17);
    else rig.Select(17, 1);
    std::set<int> on = Enabled(rig);
    for (int id : c.on) EXPECT_TRUE(on.count(id)) << c.idByte << " " << id;
    for (int id : c.off) EXPECT_FALSE(on.count(id)) << c.idByte << " " << id;
    EXPECT_EQ(static_cast<size_t>(rig.frame->CommandLanguageMenu()->actions().size()), c.languages);
  }
}

TEST(MainCommands, AddOpensTheEditorOnceReadBackAndTheLabelIsWhatTypingGives) {
  Rig rig(zvtest::Sample());
  rig.Connect();
  rig.Select(3, 0);
  rig.Wire();
  rig.Command(zv::kCmdAddCommand)->trigger();
  // Group 3 is D, and so is position 3, the place after the three commands already there. Only
  // these 8 characters are compared, because the traffic of reading the row back may follow them.
  EXPECT_EQ(rig.Wire().substr(0, 8), "g D D <o");
  // The editor comes after the read-back, which needs the event loop to run, so it is waited for
  // and not looked up directly.
  ASSERT_TRUE(Spin([&] { return Editor(rig) != nullptr; }, 20));
  EXPECT_EQ(rig.frame->Commands()->SelectedRow(), 3);
  QLineEdit* edit = Editor(rig);
  Key(edit, Qt::Key_A, "a");
  Key(edit, Qt::Key_1, "1");
  Key(edit, Qt::Key_Minus, "-");
  Key(edit, Qt::Key_B, "b");
  Key(edit, Qt::Key_Exclam, "!");
  // Typing "a1-b!" gives "A1_B": letters become capitals, the minus becomes an underscore and the
  // exclamation mark is dropped.
  EXPECT_EQ(edit->text().toStdString(), "A1_B");
  rig.Wire();
  Key(edit, Qt::Key_Return, "\r");
  ASSERT_TRUE(Spin([&] { return rig.Labels(3).size() == 4 && rig.Labels(3)[3] == "A^B_B"; }, 10));
  // The module writes a digit as ^ and a letter, 0 being ^A, so 1 is ^B. "A1_B" is therefore the
  // five characters A ^ B _ B, and the length before them is F = 5.
  EXPECT_EQ(rig.Wire(), "n D D F A ^ B _ B <o");
  // The list shows the digit as typed, while Labels() above holds the module's own spelling.
  EXPECT_EQ(rig.AwaitRows(rig.frame->Commands(), {{"0", "LED1", "7", "1"}, {"1", "GO", "0", "-3"},
                                                  {"2", "STOP", "0", "OK"}, {"3", "A1_B", "0", "OK"}})[3][1],
            "A1_B");

  // At 30 module characters a digit (two of them) is refused with a beep.
  rig.Command(zv::kCmdRenameCommand)->trigger();
  ASSERT_NE(Editor(rig), nullptr);
  edit = Editor(rig);
  edit->selectAll();
  // 26 letters and 4 more make exactly 30. The digit typed next would bring the label to 32 module
  // characters.
  edit->insert("ABCDEFGHIJKLMNOPQRSTUVWXYZABCD");
  int beeps = rig.frame->Beeps();
  Key(edit, Qt::Key_5, "5");
  EXPECT_EQ(rig.frame->Beeps(), beeps + 1);
  EXPECT_EQ(edit->text().toStdString(), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD");
  // Escape drops the edit. The next check of the wire, after the paste, covers this one too and
  // would show a label sent by mistake.
  Key(edit, Qt::Key_Escape, "");
  Spin([&] { return Editor(rig) == nullptr; }, 5);
  // A paste is what typing gives.
  rig.Command(zv::kCmdRenameCommand)->trigger();
  edit = Editor(rig);
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  edit->insert("led 1");
  EXPECT_EQ(edit->text().toStdString(), "LED_1");
  Key(edit, Qt::Key_Return, "\r");
  ASSERT_TRUE(Spin([&] { return rig.Labels(3)[3] == "LED_^B"; }, 10));
  // G = 6 counts L E D _ ^ B. Nothing else was sent since the first rename.
  EXPECT_EQ(rig.Wire(), "n D D G L E D _ ^ B <o");

  // A label the group has already is not sent, and nothing is said.
  rig.frame->Commands()->RefreshCommands(false);
  // Row 2 is STOP; the label tried on it below is the one row 3 was just given.
  rig.frame->Commands()->SelectRow(2);
  rig.frame->UpdateUIState();
  rig.Command(zv::kCmdRenameCommand)->trigger();
  edit = Editor(rig);
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  edit->insert("LED_1");
  Key(edit, Qt::Key_Return, "\r");
  Spin([&] { return Editor(rig) == nullptr; }, 5);
  // There is no event to wait for when nothing should happen, so a late send gets a short fixed
  // time to show up.
  Spin([] { return false; }, 0.3);
  EXPECT_EQ(rig.Wire(), "");
  EXPECT_EQ(rig.Labels(3)[2], "STOP");
  EXPECT_TRUE(rig.boxes.empty());
  EXPECT_TRUE(rig.sim.Violations().empty());
}

TEST(MainCommands, RefusedAddOpensNoEditor) {
  Rig rig(zvtest::Sample());
  rig.Connect();
  rig.Select(3, 0);
  // The module answers the add with a reply that begins with 'e', which is the 0x65 in the message
  // below.
  rig.sim.AddFault({'g', 0, 1, false, "eAJ", 0});
  rig.Command(zv::kCmdAddCommand)->trigger();
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "Unexpected reply (0x65).\n");
  // No row is left waiting for an editor, so a later reading pass cannot open one on a command
  // that does not exist.
  EXPECT_EQ(rig.frame->RowToEdit(), -1);
  Spin([] { return false; }, 0.5);
  EXPECT_EQ(Editor(rig), nullptr);
  EXPECT_EQ(rig.frame->Commands()->topLevelItemCount(), 3);
  EXPECT_EQ(rig.Labels(3).size(), 3u);
}

TEST(MainCommands, RemoveEraseAndResetAskFirst) {
  Rig rig(zvtest::Sample());
  rig.Connect();
  rig.Select(3, 1);
  // Confirmed with No: nothing changes.
  rig.answers = {zv::kAnswerNo};
  rig.Command(zv::kCmdRemoveCommand)->trigger();
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "This operation will remove the selected command.\n\nAre you sure you want proceed?");
  EXPECT_EQ(rig.boxes[0].caption, "Confirmation");
  EXPECT_EQ(rig.boxes[0].type, zv::kBoxQuestion | zv::kBoxYesNo);
  EXPECT_EQ(rig.Labels(3).size(), 3u);
  rig.answers = {zv::kAnswerYes};
  rig.Command(zv::kCmdRemoveCommand)->trigger();
  EXPECT_EQ(rig.Labels(3), (std::vector<std::string>{"LED^B", "STOP"}));
  // The passes started by the removal are finished before the next command, so that row 0 is
  // chosen from a list that has settled.
  Spin([&] { return rig.frame->Data().PendingPasses() == 0; }, 20);

  rig.Select(3, 0);
  rig.answers = {zv::kAnswerYes};
  rig.Command(zv::kCmdEraseTraining)->trigger();
  EXPECT_EQ(rig.boxes.back().text,
            "This operation will erase training data for the selected command.\n\nAre you sure you want proceed?");
  EXPECT_EQ(rig.sim.Snapshot().groups[3][0].flags, 0);
  // Without training LED1 can be trained again, but the action shows this only after a refresh.
  rig.frame->UpdateUIState();
  EXPECT_TRUE(rig.Command(zv::kCmdTrainCommand)->isEnabled());

  rig.sim.SetEraseTime(300);
  rig.answers = {zv::kAnswerYes};
  // The earlier confirmations are dropped, so that the count of two below is the reset's own
  // question and its report.
  rig.boxes.clear();
  rig.Wire();
  // The box shows while the module erases, which holds this thread.
  zvgui::ShowSpy spy("promptBox");
  rig.Command(zv::kCmdResetAll)->trigger();
  ASSERT_EQ(rig.boxes.size(), 2u);
  EXPECT_EQ(rig.boxes[0].text,
            "This operation will delete all commands and groups you have defined.\n\nAre you sure you want proceed?");
  EXPECT_EQ(rig.boxes[1].text, "Reset completed successfully.");
  EXPECT_EQ(rig.boxes[1].caption, "Information");
  EXPECT_EQ(rig.Wire(), "r R <o");
  EXPECT_EQ(spy.texts, (std::vector<std::string>{"Erasing memory..."}));
  // The box must not outlive the reset it announces.
  EXPECT_EQ(rig.frame->PromptBox(), nullptr);
  // The groups are there, empty.
  rig.Select(3);
  EXPECT_EQ(rig.frame->Data().Table().GetCount(3), 0);
  // The group list catches up through the event loop. The wait ends quietly on a timeout, and the
  // check after it then prints the text that was found.
  Spin([&] { return rig.frame->Groups()->topLevelItem(3)->text(3) == "0"; }, 5);
  EXPECT_EQ(rig.frame->Groups()->topLevelItem(3)->text(3).toStdString(), "0");
  EXPECT_EQ(rig.frame->Commands()->topLevelItemCount(), 0);
}

TEST(MainCommands, CommandLanguageChangesOnlyWhenTheModuleTakesIt) {
  Rig rig(zvtest::Sample());
  rig.Connect();
  QMenu* menu = rig.frame->CommandLanguageMenu();
  ASSERT_EQ(menu->actions().size(), 6);
  EXPECT_TRUE(menu->actions()[0]->isChecked());
  // The fault is used up by the first language change; the second one, further down, gets through.
  rig.sim.AddFault({'l', 0, 1, false, "e", 0});
  menu->actions()[1]->trigger();
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "Unexpected reply (0x65).\n");
  // Qt checks a checkable action before its handler runs, so after a refusal the window has to
  // move the mark back to the old language.
  EXPECT_TRUE(menu->actions()[0]->isChecked());
  EXPECT_FALSE(menu->actions()[1]->isChecked());
  EXPECT_EQ(rig.frame->Data().CommandLanguage(), 0);
  EXPECT_EQ(rig.settings->LoadLangVR(), 0);
  // The built-in trigger word follows the command language, so it shows which one the table is
  // really using: "Robot" now, "Roboter" once entry 3 is accepted.
  EXPECT_EQ(rig.frame->Data().Table().GetLabel(zv::kTriggerWordRow, 0), "Robot");
  menu->actions()[3]->trigger();
  EXPECT_TRUE(menu->actions()[3]->isChecked());
  EXPECT_EQ(rig.sim.Language(), 3);
  EXPECT_EQ(rig.settings->LoadLangVR(), 3);
  EXPECT_EQ(rig.frame->Data().Table().GetLabel(zv::kTriggerWordRow, 0), "Roboter");
}

TEST(MainCommands, ToolBarInItsOrder) {
  Rig rig(zvtest::Sample());
  auto* bar = rig.frame->findChild<QToolBar*>("toolbar");
  std::vector<std::string> names;
  for (QAction* a : bar->actions()) {
    // Separators become "|". A plain action has a widget in the bar too, its button, so only an
    // action without a name is listed under its widget's name, as the port combo is.
    if (a->isSeparator()) names.push_back("|");
    else if (QWidget* w = bar->widgetForAction(a); w && a->objectName().isEmpty()) names.push_back(w->objectName().toStdString());
    else names.push_back(a->objectName().toStdString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "actionConnect", "actionDisconnect", "|", "portCombo", "|", "actionGenerateCode",
                       "actionUpdateCustomData", "|", "actionInsertCommand", "actionAddCommand", "actionRemoveCommand",
                       "|", "actionRenameCommand", "actionTrainCommand", "actionEraseTraining", "|", "actionTestGroup",
                       "|", "actionResetAll", "|", "actionConfigurePins", "actionPlaySound", "actionDialTones",
                       "actionTessiton", "|", "setLanguageButton", "|", "progress"}));
  EXPECT_EQ(rig.Command(zv::kCmdTrainCommand)->statusTip().toStdString(),
            "Train recognition of the selected command or add more training");
  EXPECT_EQ(rig.Command(zv::kCmdTrainCommand)->toolTip().toStdString(), "Train Command");
  EXPECT_FALSE(rig.Command(zv::kCmdTrainCommand)->icon().isNull());
}

}  // namespace

namespace {

TEST(MainWindow, AboutBoxF6AndAPlacementOffEveryScreen) {
  {
    Rig rig(zvtest::Sample());
    QString version;
    // Set up before the trigger, because the About box is modal and trigger() does not return
    // until the box is closed. The version is copied out, since the box may be gone by the time it
    // is compared.
    th::gui::WhenModal([&](QWidget* about) {
      EXPECT_EQ(about->objectName().toStdString(), "aboutDialog");
      version = about->findChild<QLabel*>("versionText")->text();
      EXPECT_TRUE(about->findChild<QLabel*>("linkText")->text().startsWith("For updated software and documentation go to "));
      th::gui::Click(about, "closeButton");
    });
    rig.Command(zv::kCmdAbout)->trigger();
    EXPECT_EQ(version.toStdString(), "Vocamod Ziruvavor - v1.0.0 (0)");
    // F6 and Shift+F6 go from pane to pane.
    rig.frame->activateWindow();
    rig.frame->Groups()->setFocus();
    Spin([&] { return rig.frame->Groups()->hasFocus(); }, 2);
    // Raises the shortcut's signal directly, so this checks where the focus goes and not which
    // keys are bound.
    rig.frame->findChild<QShortcut*>("nextPane")->activated();
    EXPECT_TRUE(rig.frame->Commands()->hasFocus());
    rig.frame->findChild<QShortcut*>("previousPane")->activated();
    EXPECT_TRUE(rig.frame->Groups()->hasFocus());
    // A place kept from a screen that is gone.
    rig.settings->SaveWindowPos({5000, 4000, 5600, 4400, 1, 0, 0, 0}, true);
    // A second window on the same settings takes up the saved place as it is built.
    zv::CMainFrame again(rig.settings.get());
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.intersects(again.geometry())) << again.geometry().x() << "," << again.geometry().y();
    // The window is moved onto the screen but keeps its saved width.
    EXPECT_EQ(again.geometry().width(), 600);
  }
}

}  // namespace

namespace {

TEST(MainCommands, DoubleClickEditsACommandRowButNotTheTriggerWord) {
  Rig rig(zvtest::Sample());
  rig.Connect();
  rig.Select(0, 0);
  zv::CVoiceCommandView* list = rig.frame->Commands();
  // The signal is raised by hand in place of a real double click; its second argument is the
  // column.
  emit list->itemDoubleClicked(list->topLevelItem(1), 2);  // the built-in trigger word
  EXPECT_EQ(Editor(rig), nullptr);
  emit list->itemDoubleClicked(list->topLevelItem(0), 2);
  ASSERT_NE(Editor(rig), nullptr);
  EXPECT_EQ(Editor(rig)->text().toStdString(), "ROBOT");
  Key(Editor(rig), Qt::Key_Escape, "");
  EXPECT_TRUE(Spin([&] { return Editor(rig) == nullptr; }, 5));
  // Not connected: Rename is off, and so is the editor.
  rig.Command(zv::kCmdDisconnect)->trigger();
  emit list->itemDoubleClicked(list->topLevelItem(0), 2);
  EXPECT_EQ(Editor(rig), nullptr);
  // The label is still there after disconnecting, unchanged by the cancelled edit. The trigger
  // word's row is in the list but not among the labels.
  EXPECT_EQ(rig.Labels(0), (std::vector<std::string>{"ROBOT"}));
}

}  // namespace
