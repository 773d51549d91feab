// The custom-data and firmware dialog: projects, their build through
// custpack, the numbered sounds and words, and the download through modflash.
// Window-modal over the main window; the work is in the core (custdata.h,
// runner.h, fwfile.h).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "custdata.h"
#include "dialogs.h"
#include "module.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace zv {

class CAppSettings;

class CSoundTableDlg : public HeaderDialog {
  Q_OBJECT
 public:
  CSoundTableDlg(CAppSettings* settings, ModuleUi* ui, QWidget* parent);

  /// Update Custom Data: shows the dialog in custom-data mode.
  void ShowCustomData();
  /// Update Firmware: checks the file and shows it.
  void LoadFirmwareFile(const std::string& path);
  /// Runs the loader on the download file; true on success.
  bool Download();
  /// A build (Refresh).
  void Refresh();

  std::string Status() const;
  std::string Header() const;
  bool FirmwareMode() const { return firmware_; }
  const std::string& DownloadFile() const;
  /// Answers save-file dialogs instead of showing them (tests).
  void SetSaveHandler(std::function<std::string()> handler) { saveHandler_ = std::move(handler); }

 protected:
  void reject() override;  // Esc and the window's close act as Cancel
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void SetStatus(const std::string& text);
  void SetHeader(const std::string& text);
  void RefreshButtons();
  void FillProjects();
  void FillResults(const std::vector<ResultRow>& rows);
  ToolRun RunTool(const std::vector<std::string>& argv);
  void OnImport();
  void OnRemove();
  void OnMove(bool up);
  void OnOpenExternally();
  void OnExport();
  void OnDownload();
  void OnCancel();

  CAppSettings* settings_;
  ModuleUi* ui_;
  CustomData data_;
  ProjectList projects_;
  std::string firmwareFile_;
  bool firmware_ = false, toolRunning_ = false, building_ = false, downloading_ = false, placed_ = false;
  std::atomic<bool> cancel_{false};
  ToolRun lastRun_;
  std::function<std::string()> saveHandler_;

  QLabel* header_;
  QLabel* status_;
  QTreeWidget* projectList_;
  QTreeWidget* resultList_;
  QPushButton *import_, *remove_, *up_, *down_, *open_, *refresh_, *export_, *download_, *cancelButton_;
  QCheckBox* slow_;
};

}  // namespace zv
