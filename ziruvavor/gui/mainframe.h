// The configurator's main window: its menus and tool bar, connection, port
// choice, status and progress, the lists of groups and commands, and every
// command on them. All module work goes through the GUI-free core; this
// window only shows it and enables each command by the state it sees.
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>

#include "programdata.h"
#include "views.h"

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QTimer;
class QToolButton;

namespace zv {

class CPromptDlg;

/// Command ids of the menus and the tool bar.
enum CommandId : int {
  kCmdConnect = 32780,
  kCmdDisconnect = 32781,
  kCmdAddCommand = 32782,
  kCmdRemoveCommand = 32785,
  kCmdRenameCommand = 32786,
  kCmdTrainCommand = 32787,
  kCmdEraseTraining = 32788,
  kCmdPort = 32789,
  kCmdInsertCommand = 33047,
  kCmdTestGroup = 33048,
  kCmdResetAll = 33049,
  kCmdPlaySound = 33050,
  kCmdSetLanguage = 33051,
  kCmdLanguage = 33052,
  kCmdFirstCommandLanguage = 33101,
  kCmdConfigurePins = 33133,
  kCmdUpdateCustomData = 33134,
  kCmdDialTones = 33135,
  kCmdTessiton = 33136,
  kCmdUpdateFirmware = 33137,
  kCmdGenerateCode = 57604,
  kCmdAbout = 57664,
  kCmdExit = 57665,
};

/// The main window ends its event loop with this plus k to be built again
/// in interface language k.
inline constexpr int kRestartInLanguage = 32868;

/// Text of the window's own resources in the current interface language.
QString Tr(const char* text);

class CMainFrame : public QMainWindow, public ModuleUi {
  Q_OBJECT
 public:
  explicit CMainFrame(CAppSettings* settings, QWidget* parent = nullptr);
  ~CMainFrame() override;

  CProgramData& Data() { return data_; }
  CVoiceGroupsView* Groups() { return groups_; }
  CVoiceCommandView* Commands() { return commands_; }
  QString CommandTitle() const;
  QString ConnectionText() const;
  /// The action of a command id (nullptr for ids without one).
  QAction* Command(int id) const;
  /// Popup of the Set Language item: the module's command languages.
  QMenu* CommandLanguageMenu() const { return setLanguageMenu_; }
  QMenu* InterfaceLanguageMenu() const { return languageMenu_; }
  /// The group row whose label editor opens after the next pass (-1: none).
  int RowToEdit() const { return rowToEdit_; }
  /// Recomputes which commands are enabled.
  void UpdateUIState();

  /// Message boxes go here instead of on the screen while set (tests).
  using BoxHandler = std::function<int(const std::string& text, const std::string& caption, int type)>;
  void SetBoxHandler(BoxHandler handler) { boxHandler_ = std::move(handler); }
  /// Shows a folder instead of opening the desktop's file browser (tests).
  void SetFolderHandler(std::function<void(const std::string&)> handler) { folderHandler_ = std::move(handler); }
  /// Answers open-file dialogs instead of showing them (tests).
  void SetFileHandler(std::function<std::string(const std::string&)> handler) { fileHandler_ = std::move(handler); }
  /// Answers save-file dialogs instead of showing them (tests): the path, and
  /// the filter chosen in the last argument.
  using SaveHandler = std::function<std::string(const std::vector<std::string>& filters, const std::string& name,
                                                const std::string& suffix, int* chosen)>;
  void SetSaveHandler(SaveHandler handler) { saveHandler_ = std::move(handler); }

  // ModuleUi: callable from the reader threads too.
  int MessageBox(const std::string& text, const std::string& caption, int type) override;
  void SetStatus(const std::string& text) override;
  void WaitCursor(bool on) override;
  bool IsUiThread() const override;
  void Pump() override;
  void Prompt(const std::string& text) override;
  void Beep() override;
  std::string ChooseOpenFile(const std::string& title, const std::string& filter, const std::string& folder) override;
  std::string ChooseSaveFile(const std::string& title, const std::vector<std::string>& filters, const std::string& name,
                             const std::string& suffix, int* chosen) override;
  void OpenFolder(const std::string& path) override;
  int Beeps() const { return beeps_; }
  /// The prompt box while it shows, else nullptr.
  CPromptDlg* PromptBox() const { return prompt_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QAction* AddCommand(QMenu* menu, int id);
  void BuildToolBar();
  void OnConnect();
  void OnDisconnect();
  void OnPassFinished();
  void OnIdle();
  void OnGroupSelected();
  void OnAdd(bool insert);
  void OnRemove();
  void OnRename();
  void OnEraseTraining();
  void OnTrain();
  void OnTestGroup();
  void OnResetAll();
  void OnPlaySound();
  void OnAbout();
  void GenerateCode();
  void OnTessiton();
  void SetCommandLanguage(int language);
  void FillCommandLanguages();
  void FillInterfaceLanguages();
  void ChoosePort(int k);
  void FillPorts();
  void FocusPane(int step);
  void SavePlacement();
  /// Opens the label editor on a row of the command list when Rename allows it.
  bool BeginEdit(int row);
  void FinishEdit(int row, const QString& text);
  int SelectedGroup() const;
  int ShowBox(const std::string& text, const std::string& caption, int type);
  /// Counts a command or dialog that runs: no close while one does.
  struct Busy;

  CAppSettings* settings_;
  CProgramData data_;
  BoxHandler boxHandler_;
  std::function<void(const std::string&)> folderHandler_;
  std::function<std::string(const std::string&)> fileHandler_;
  SaveHandler saveHandler_;
  std::map<int, QAction*> commands_by_id_;
  QMenu* portMenu_ = nullptr;
  QMenu* languageMenu_ = nullptr;
  QMenu* setLanguageMenu_ = nullptr;
  QActionGroup* setLanguageGroup_ = nullptr;
  QToolButton* setLanguageButton_ = nullptr;
  QComboBox* portCombo_ = nullptr;
  QAction* portComboAction_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* connection_ = nullptr;
  QLabel* groupTitle_ = nullptr;
  QLabel* commandTitle_ = nullptr;
  QSplitter* splitter_ = nullptr;
  int restoredSplit_ = -1;  ///< stored again at exit unless the user moved the divider
  bool splitMoved_ = false;
  CVoiceGroupsView* groups_ = nullptr;
  CVoiceCommandView* commands_ = nullptr;
  CPromptDlg* prompt_ = nullptr;
  QTimer* idle_ = nullptr;
  QTimer* portsChanged_ = nullptr;
  int waitCursors_ = 0;
  int rowToEdit_ = -1;
  int busy_ = 0;
  int beeps_ = 0;
};

/// Runs main windows until one ends other than to change the interface
/// language; `shown` sees each new window (tests). The exit code of the last.
int RunFrames(CAppSettings* settings, const std::function<void(CMainFrame&)>& shown = {});
/// Makes the language module at `path` the one the windows' texts come
/// from; the program's own path stands for its built-in texts.
bool LoadLanguageModule(CAppSettings* settings, const std::string& path);

}  // namespace zv
