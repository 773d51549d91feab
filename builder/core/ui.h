// What the builder's windows provide to the core: message boxes, the small
// dialogs that answer with a tag, file dialogs, the main window's sound list,
// tool bar, text boxes and serial control, and the pump of pending events.
// The Qt windows implement these; tests answer them with fakes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace builder {

/// Title of message boxes that name none.
inline constexpr const char* kAppTitle = "Quenlar Sonaplex 5";

enum class MsgIcon { None, Stop, Question, Exclamation, Information };
enum class MsgButtons { OK, OKCancel, YesNo, YesNoCancel, RetryCancel };
enum class MsgAnswer { OK, Cancel, Yes, No, Retry };

/// One of the builder's small modal dialogs (the label question, the
/// missing-wave question, the target choice, the remove question, the
/// settings dialogs...), shown by form name.
struct DialogRequest {
  std::string form;     ///< "frmAskLabel", "frmWaveError", "frmAskForTarget", "dlgRemove"...
  std::string caption;  ///< window caption; empty keeps the form's own
  std::string prompt;   ///< the message the dialog shows
  std::map<std::string, std::string> values;  ///< fields preset in the dialog
};

/// How a dialog was left: its tag ("OK", "OKForAll", "Cancel", "Yes",
/// "YesForAll", "No", "Browse", "Delete", "DeleteAll", "0", "1", ""...) and
/// its fields as the user left them.
struct DialogAnswer {
  std::string tag;
  std::map<std::string, std::string> values;
};

/// An open or save dialog.
struct FileDialogRequest {
  std::string title;
  std::string filter;  ///< "Wave files (*.wav)|*.wav"
  std::string initialFolder;
  std::string fileName;  ///< preset name
  bool save = false;
  bool multiSelect = false;
  bool mustExist = false;
  bool promptOverwrite = false;
};

enum class MousePointer { Default = 0, Hourglass = 11 };

/// The main window's sound list `FileList`: rows counted from 1, row i shows
/// sound i, one empty row after the last sound.
class ListView {
 public:
  virtual ~ListView() = default;
  virtual int RowCount() const = 0;
  virtual void Clear() = 0;
  /// Appends a row with these column texts and returns its number.
  virtual int AddRow(const std::vector<std::string>& texts) = 0;
  virtual void SetRowTexts(int row, const std::vector<std::string>& texts) = 0;
  virtual std::vector<std::string> RowTexts(int row) const = 0;
  virtual bool Selected(int row) const = 0;
  virtual void SetSelected(int row, bool selected) = 0;
  virtual bool Checked(int row) const = 0;
  virtual void SetChecked(int row, bool checked) = 0;
  virtual int32_t Tag(int row) const = 0;
  virtual void SetTag(int row, int32_t tag) = 0;
  virtual void SetRowColour(int row, uint32_t rgb) = 0;
  virtual void SetRowIcon(int row, int icon) = 0;
  virtual void SwapRows(int a, int b) = 0;
  virtual void EnsureVisible(int row) = 0;
  virtual void SetColumnHeader(int column, const std::string& text) = 0;  ///< columns from 1
  /// Width of a column in twips (1/1440 inch); lists that size their own columns ignore it.
  virtual void SetColumnWidth(int /*column*/, int /*twips*/) {}
  /// The selected rows among 1 to `last`, in order, at most `limit` of them.
  virtual std::vector<int> SelectedRows(int last, int limit) const {
    std::vector<int> rows;
    for (int r = 1; r <= last && r <= RowCount() && static_cast<int>(rows.size()) < limit; ++r) {
      if (Selected(r)) rows.push_back(r);
    }
    return rows;
  }
};

/// The main window's menu bar, tool bar and status bar: tools found by band
/// and name.
class ToolBar {
 public:
  virtual ~ToolBar() = default;
  virtual bool ToolChecked(const std::string& band, const std::string& tool) const = 0;
  virtual void SetToolChecked(const std::string& band, const std::string& tool, bool checked) = 0;
  virtual void SetToolEnabled(const std::string& band, const std::string& tool, bool enabled) = 0;
  virtual void SetToolVisible(const std::string& band, const std::string& tool, bool visible) = 0;
  virtual void SetToolCaption(const std::string& band, const std::string& tool, const std::string& caption) = 0;
  /// Opens a band as a pop-up menu at a position of the window.
  virtual void PopupBand(const std::string& band, int x, int y) = 0;
  /// Plays a system event sound such as "SystemAsterisk".
  virtual void PlaySystemSound(const std::string& eventName, int option) = 0;
};

/// The main window's serial control: port number, line settings
/// ("9600,N,8,1"), buffers, input and output.
class SerialControl {
 public:
  virtual ~SerialControl() = default;
  virtual void SetCommPort(int16_t port) = 0;
  virtual int16_t CommPort() const = 0;
  virtual void SetSettings(const std::string& settings) = 0;
  virtual void SetInputLen(int bytes) = 0;  ///< 0 = everything waiting
  virtual void SetInputBinary(bool binary) = 0;
  /// Opens or closes the port; false with the reason in `err` when that fails.
  virtual bool SetPortOpen(bool open, std::string* err) = 0;
  virtual bool PortOpen() const = 0;
  virtual int InBufferCount() const = 0;
  virtual void ClearInBuffer() = 0;
  virtual std::string Input() = 0;
  virtual void Output(const std::string& bytes) = 0;
  virtual int OutBufferCount() const = 0;
  /// A descriptor for `Ui::WaitEvents` that polls readable once `count`
  /// bytes (or at least a few hundred of them) are pending; -1 none.
  virtual int WaitHandle(int count) {
    (void)count;
    return -1;
  }
};

/// The main window itself: its caption, text boxes, frames and mouse pointer.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetTargetText(const std::string& text) = 0;  ///< txtTarget
  /// txtProject; its edits go to `OnProjectTextChanged`.
  virtual void SetProjectText(const std::string& text, bool enabled) = 0;
  /// txtSound; its edits go to `OnSoundTextChanged`.
  virtual void SetSoundText(const std::string& text) = 0;
  virtual bool SoundTextEnabled() const = 0;
  virtual void SetSoundTextEnabled(bool enabled) = 0;
  /// The frames "fraProject" and "fraSound".
  virtual bool FrameEnabled(const std::string& frame) const = 0;
  virtual void SetFrameEnabled(const std::string& frame, bool enabled) = 0;
  virtual std::string SoundFrameCaption() const = 0;
  virtual void SetSoundFrameCaption(const std::string& caption) = 0;
  virtual void SetMousePointer(MousePointer pointer) = 0;
  /// True while a text box (txtSound, txtProject, txtTarget) has the focus.
  virtual bool ActiveControlIsTextBox() const = 0;
};

/// The modeless progress window of checks (`frmProgress`): a caption, a
/// label and a bar from 0 to a maximum.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void Open(const std::string& caption, const std::string& label, int maximum) = 0;
  virtual void SetLabel(const std::string& label) = 0;
  virtual void SetValue(int value) = 0;
  virtual void HideBar() = 0;
  virtual void Close() = 0;
};

/// The modeless log window of compressions (`frmCompress`), over the main
/// window: a multi-line log, "&OK" and "&Abort Request". Its buttons go to
/// `OnCompressOk` and `OnCompressAbort` (compressrun.h); closing it by its
/// frame is the button that is enabled.
class CompressWindow {
 public:
  virtual ~CompressWindow() = default;
  virtual bool IsOpen() const = 0;
  /// Shows the window (OK disabled, abort enabled, the log empty).
  virtual void Open(const std::string& caption) = 0;
  virtual void Close() = 0;
  virtual std::string Log() const = 0;
  /// Replaces the log, the caret at its end, and repaints it at once.
  virtual void SetLog(const std::string& text) = 0;
  virtual void SetLogColour(uint32_t rgb) = 0;
  virtual void SetButtons(bool okEnabled, bool abortEnabled) = 0;
  virtual std::string Tag() const = 0;
  virtual void SetTag(const std::string& tag) = 0;
};

/// The modeless step dialog of the lip-sync demo (`frmLipSync`): its label,
/// "Next" and "Cancel", which only set its tag ("NEXT", "CANCEL") through
/// `OnLipSyncButton` (lipsync.h); closing it by its frame is "CANCEL".
class StepWindow {
 public:
  virtual ~StepWindow() = default;
  /// Shows it over the main window with this caption, both buttons disabled.
  virtual void Open(const std::string& caption) = 0;
  virtual void Close() = 0;
  virtual void SetLabel(const std::string& text) = 0;
  virtual void SetButtons(bool enabled) = 0;
  virtual void FocusNext() = 0;
  virtual std::string Tag() const = 0;
  virtual void SetTag(const std::string& tag) = 0;
};

/// Everything the core asks of the windows.
class Ui {
 public:
  virtual ~Ui() = default;
  virtual MsgAnswer MessageBox(const std::string& text, const std::string& title, MsgIcon icon,
                               MsgButtons buttons) = 0;
  virtual DialogAnswer ShowDialog(const DialogRequest& request) = 0;
  /// Chosen paths; empty when the dialog was cancelled.
  virtual std::vector<std::string> FileDialog(const FileDialogRequest& request) = 0;
  /// Lets the windows handle what is pending (repaints, clicks, timer ticks).
  virtual void PumpEvents() = 0;
  /// Blocks in the event loop until descriptor `fd` is readable (-1: no
  /// descriptor), an event was handled or `ms` milliseconds passed: a wait
  /// that neither spins nor sleeps past what it waits for. The default pumps
  /// once and then waits on the descriptor alone.
  virtual void WaitEvents(int fd, int ms);
  virtual MainWindow& Main() = 0;
  virtual ListView& FileList() = 0;
  virtual ToolBar& Bar() = 0;
  virtual SerialControl& Serial() = 0;
  virtual ProgressWindow& Progress() = 0;
  virtual CompressWindow& Compress() = 0;
  virtual StepWindow& LipSync() = 0;
};

}  // namespace builder
