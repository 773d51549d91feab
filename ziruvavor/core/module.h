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
  /// The prompt box over the active window while the module listens or
  /// erases; an empty text closes it.
  virtual void Prompt(const std::string& text) { (void)text; }
  virtual void Beep() {}
  /// An open-file dialog: the chosen path, or "" when cancelled.
  virtual std::string ChooseOpenFile(const std::string& title, const std::string& filter, const std::string& folder) {
    (void)title, (void)filter, (void)folder;
    return "";
  }
  /// A save-file dialog that asks before overwriting: `filters` are name
  /// filters ("C Source (*.c)"), `name` the proposed file, `suffix` added to
  /// a name typed without one. The chosen path ("" when cancelled) and the
  /// position of the filter chosen.
  virtual std::string ChooseSaveFile(const std::string& title, const std::vector<std::string>& filters,
                                     const std::string& name, const std::string& suffix, int* chosen) {
    (void)title, (void)filters, (void)name, (void)suffix, (void)chosen;
    return "";
  }
  /// Shows a folder in the desktop's file browser.
  virtual void OpenFolder(const std::string& path) { (void)path; }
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

  bool CreateCommand(int group, int index);
  /// Upper-cases `label` in place and ends it at the first character outside
  /// 'A'..'Z', '^' and '_'; at most 31 characters are sent.
  bool RenameCommand(int group, int index, std::string* label);
  bool RemoveCommand(int group, int index);
  bool EraseTraining(int group, int index);
  /// Erases the module's whole memory (up to 60 s, with the prompt shown).
  bool ResetAll();

  bool PlaySound(int index, int volume);
  /// `duration` in ms, or already in module units for tone -1.
  bool PlayTone(int tone, int duration);
  bool QueryInputPin(int pin, int mode, int* level);
  bool SetPinMode(int pin, int mode);
  bool SendToken(int bits, int token, int delayMs);

  /// `result`: kTrained, a command of the group (0 or more), a trigger word
  /// (-1 - n), kSimilarUnknown or kTrainTimeout; untouched on an error.
  bool TrainCommand(int group, int index, int32_t* result, int* errorCode);
  bool RecognizeCommand(int group, int32_t* result);
  bool RecognizeWord(int set, int32_t* result);
  /// `timeoutMs` 0 sends and returns; below 0 only looks for a reply an
  /// earlier call left pending. `token` -1 when the module timed out.
  bool ReceiveToken(int bits, int rejection, int timeoutMs, int* token);
  /// Stops a module that still listens for a token: no lock, no purge.
  bool CancelReception();
  /// Shows `text` in the prompt box, or closes it for nullptr.
  void ShowPrompt(const char* text, bool tellProxy);

  /// Shows the message text in a box of `boxType`, with the system's text of
  /// the last error after a blank line when asked.
  void ReportError(bool withSystemText, int boxType);
  static const char* GetErrorText(int code);

  const std::string& MessageText() const { return message_; }
  int RecognitionTimeout() const { return timeout_; }
  CKirpoProxy& DirectProxy() { return direct_; }
  /// Talks through `proxy` as if detection had found it (replies fed by a fuzz target).
  void UseProxy(CVoiceProxy* proxy) { current_ = proxy; }
  CRoboNovaProxy& RoboNovaProxy() { return robonova_; }
  CShieldProxy& ShieldProxy() { return shield_; }
  CBasicStampProxy& StampProxy() { return stamp_; }
  /// The proxies in the order Connect tries them.
  const std::vector<CVoiceProxy*>& DetectionList() const { return detection_; }
  CVoiceProxy* CurrentProxy() const { return current_; }

 private:
  class Hold;  // the lock, taken without blocking the user-interface thread
  /// Purge, command, reply letter within `tenths`. False when sending or the
  /// reply failed (nothing reported yet).
  bool Exchange(char letter, std::vector<int> args, int tenths, char* reply);
  bool Send(char letter, const std::vector<int>& args);
  bool Reply(int tenths, char* reply) { return current_.load()->ReceiveReply(reply, tenths); }
  /// An edit answered by 'o'; the message text says what failed.
  bool Edit(char letter, std::vector<int> args, int tenths);
  /// An output: the message text for a command not sent, pending_ for a
  /// reply that did not come; `value` pulled after the reply when given.
  bool Output(char letter, std::vector<int> args, int tenths, char expected, int* value);
  /// The module's error reply after a listening command; false in any case.
  bool Recognize(char letter, int arg, const char* notSent, int32_t* result);
  bool ListenError(const char* known, const char* unknown, const char* unreadable, int* errorCode);
  void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Fail(bool sys, int box, int error = 0);  // reports, returns false
  bool Unexpected(char reply);
  bool Pull(int* values, int count) { return current_.load()->ReceiveArgs(values, count); }

  std::recursive_mutex lock_;
  std::string message_, caption_;
  std::string pending_;  // an output's no-reply message
  int timeout_ = 30;
  CAppSettings* settings_;
  CProgressTracker* progress_;
  ModuleUi* ui_;
  std::atomic<CVoiceProxy*> current_{nullptr};
  CRoboNovaProxy robonova_;
  CBasicStampProxy stamp_;
  CShieldProxy shield_;
  CKirpoProxy direct_;
  std::vector<CVoiceProxy*> detection_;
  int forcedError_ = 0;
  std::atomic<bool> uiBusy_{false};  // a user-interface operation runs
};

}  // namespace zv
