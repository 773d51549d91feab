// What both families' downloads share: the download window, the port opened
// for a download, and the waits that count the refresh timer's ticks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace builder {

struct Builder;

/// `frmDownload`: the log `label1`, `ProgressBar1` and the one button
/// `cmdOk`, whose click (and the window frame's close, in every phase) sets
/// its tag to "OK"; the download reads the tag as cancel, skip or close.
class DownloadWindow {
 public:
  virtual ~DownloadWindow() = default;
  /// Shows it modeless over the main window with `caption`.
  virtual void Open(const std::string& caption) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual std::string Label() const = 0;
  /// Replaces the log (lines end in CR LF) and repaints it at once.
  virtual void SetLabel(const std::string& text) = 0;
  virtual void SetProgressRange(int minimum, int maximum) = 0;
  virtual void SetProgress(double value) = 0;
  virtual void SetProgressVisible(bool visible) = 0;
  virtual void SetButton(const std::string& caption, bool visible, bool enabled) = 0;
  virtual void FocusButton() = 0;
  virtual std::string Tag() const = 0;
  virtual void SetTag(const std::string& tag) = 0;
};

inline constexpr const char* kDownloadError = "Download Error";
inline constexpr const char* kCRLF = "\r\n";

/// What the boards' test applications do with their buttons, for the last lines of both downloads.
inline constexpr const char* kButtonLines[] = {
    "Then press button A to play current phrase",
    "Then press button B to back up one phrase",
    "Then press button C to advance one phrase",
    "Then press button D to change volume level:",
    "     0 dB, -12 dB, -6 dB, -3 dB",
    "Or, select a checkmarked sound and press CTRL+R",
};

/// Length of one tick of the refresh timer.
inline constexpr int kTickMs = 300;

/// Sets `TimeoutTicks` to `ticks` and waits until `count` bytes are pending
/// or the ticks ran out, handling events meanwhile; `stop`, asked after each
/// turn, ends the wait early. True when the bytes are there.
bool WaitForBytes(Builder& b, int count, int ticks, const std::function<bool()>& stop = nullptr);

/// Opens the main window's port for a download: read length 0, binary,
/// `ComPort`, `ComRate` + ",N,8,1".
bool OpenDownloadPort(Builder& b);
/// "Error: unable to open com port N." CR LF "Port may be in use by another application."
std::string PortErrorText(const Builder& b);

/// Closes the port on every way out of a download.
class PortCloser {
 public:
  explicit PortCloser(Builder& b) : b_(b) {}
  ~PortCloser() { Close(); }
  void Close();

 private:
  Builder& b_;
};

/// Appends a line break and `line` to the window's log.
void AppendLine(DownloadWindow& w, const std::string& line);

/// Waits for the final "OK" of the window (or for the window to be gone).
void WaitForOk(Builder& b, DownloadWindow& w);

}  // namespace builder
