// The one gateway to the module: finds it on the chosen port, and runs each
// module operation as one whole exchange under one lock, reporting what went
// wrong in the module's own words.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "proxy.h"

namespace zv {

class CAppSettings;
class CProgressTracker;

/// What the module layer needs of the user interface. Calls come from the
/// thread that runs the operation, reader threads included.
class ModuleUi {
 public:
  virtual ~ModuleUi() = default;
  /// A message box of `type` (BoxType); returns the answer (BoxAnswer).
  virtual int MessageBox(const std::string& text, const std::string& caption, int type) = 0;
  /// The connection pane of the status bar.
  virtual void SetStatus(const std::string& text) = 0;
  virtual void WaitCursor(bool on) = 0;
  /// The user-interface thread never blocks on the module lock: while another
  /// thread holds it (perhaps showing a message through this thread), it
  /// keeps handling its events.
  virtual bool IsUiThread() const = 0;
  virtual void Pump() = 0;
};

class CVoiceModule {
 public:
  CVoiceModule(CAppSettings* settings, CProgressTracker* progress, ModuleUi* ui);
  ~CVoiceModule();

  bool Connect();
  void Disconnect();
  bool IsConnected() const { return current_ != nullptr; }
  bool EnterControlMode();
  bool LeaveControlMode();

  bool ReadVersionId(int* id);
  bool ReadGroupMask(uint32_t* mask);
  bool ReadCommandCount(int group, int* count);
  /// `conflict` is written only when the command has one.
  bool ReadCommand(int group, int index, std::string* label, int* trained, bool* hasConflict, int* conflict);
  bool ReadWordsetCount(int* count);
  bool ReadWordsetSize(int set, int* count);
  /// At most 32 labels of at most 32 characters; a larger reply fails.
  bool ReadWordset(int set, int* first, int* count, std::vector<std::string>* labels);
  /// A name of at most 39 characters.
  bool ReadSoundTable(std::string* name, int* count);
  bool SetTimeout(int seconds);
  bool SetLanguage(int language);
  bool LoadLanguage(int* language);

  /// Shows the message text in a box of `boxType`, with the system's text of
  /// the last error after a blank line when asked.
  void ReportError(bool withSystemText, int boxType);
  static const char* GetErrorText(int code);

  const std::string& MessageText() const { return message_; }
  int RecognitionTimeout() const { return timeout_; }
  CKirpoProxy& DirectProxy() { return direct_; }
  CVoiceProxy* CurrentProxy() const { return current_; }

 private:
  class Hold;  // the lock, taken without blocking the user-interface thread
  /// Purge, command, reply letter within `tenths`. False when sending or the
  /// reply failed (nothing reported yet).
  bool Exchange(char letter, std::vector<int> args, int tenths, char* reply);
  void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Fail(bool sys, int box, int error = 0);  // reports, returns false
  bool Unexpected(char reply);
  bool Pull(int* values, int count) { return current_.load()->ReceiveArgs(values, count); }

  std::recursive_mutex lock_;
  std::string message_, caption_;
  int timeout_ = 30;
  CAppSettings* settings_;
  CProgressTracker* progress_;
  ModuleUi* ui_;
  std::atomic<CVoiceProxy*> current_{nullptr};
  CKirpoProxy direct_;
  std::vector<CVoiceProxy*> detection_;
  int forcedError_ = 0;
};

}  // namespace zv
