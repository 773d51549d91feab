// The configurator's state around the module: the module layer, the group
// table, the progress tracker and the two readers, with the connection and
// disconnection sequences the main window runs.
#pragma once

#include <functional>

#include "groups.h"
#include "module.h"
#include "progress.h"
#include "readers.h"
#include "settings.h"

namespace zv {

class CProgramData {
 public:
  CProgramData(CAppSettings* settings, ModuleUi* ui);
  ~CProgramData();

  CVoiceModule& Module() { return module_; }
  CGroupTable& Table() { return table_; }
  CProgressTracker& Progress() { return progress_; }
  CAppSettings& Settings() { return *settings_; }
  CGroupReaderThread& GroupReader() { return groupReader_; }
  CCommandReaderThread& CommandReader() { return commandReader_; }

  /// Called on a reader's thread after each of its passes.
  void SetPassFinished(std::function<void()> notify);

  /// Connects, reads the version, sets the time-out and the command language
  /// and starts the readers; `groupsReady` runs once the table is reset (the
  /// group list is filled then), before the readers start; `selectedRow` is
  /// the group the command reader begins with (-1: none). False when the
  /// connection failed (it was reported).
  bool ConnectModule(const std::function<void()>& groupsReady, int selectedRow);
  /// Stops the readers (running `pump` while waiting for them) and disconnects.
  void DisconnectModule(const std::function<void()>& pump = {});

  bool Connected() const { return connected_; }
  int VersionId() const { return versionId_; }
  int CommandLanguage() const { return language_; }
  /// Sets the module's command language and its built-in labels; the old
  /// language stays when the module refuses (false, reported).
  bool ChangeCommandLanguage(int language);
  /// Reader requests not yet answered by a finished pass.
  int PendingPasses() const { return pending_; }
  void RequestCommands(int row);
  void PassFinished() { --pending_; }

 private:
  CAppSettings* settings_;
  CProgressTracker progress_;
  CVoiceModule module_;
  CGroupTable table_;
  CGroupReaderThread groupReader_;
  CCommandReaderThread commandReader_;
  bool connected_ = false;
  int versionId_ = -1;
  int language_ = 0;
  int pending_ = 0;
};

}  // namespace zv
