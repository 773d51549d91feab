// Console tools run beside the configurator (custpack, modflash, chirpmint):
// standard output and error in one pipe, every line handed to the owner on
// the calling thread while it keeps its user interface pumping, and a cancel
// that ends the tool with everything it started.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

/// Cuts a tool's output into lines on bytes, so a character split between
/// two reads stays whole. LF and CR LF end a line; a bare CR ends one too and
/// the next line is sent with a leading CR (the receiver overwrites the line
/// it showed last). Each line is decoded as UTF-8; bytes that are not UTF-8
/// are read as Latin-1.
class LineCutter {
 public:
  /// Appends the lines `bytes` completes.
  void Feed(std::string_view bytes, std::vector<std::string>* lines);
  /// The text left after the last read, as a last line.
  void Finish(std::vector<std::string>* lines);

 private:
  void Emit(std::string_view line, std::vector<std::string>* lines);
  std::string pending_;
  bool overwrite_ = false;
};

/// Valid UTF-8 from bytes that mostly are: other bytes count as Latin-1.
std::string DecodeLine(std::string_view bytes);

/// What the caller of a run gives: where lines go, what keeps the UI alive,
/// and the flag that cancels.
struct ToolOwner {
  std::function<void(const std::string& line)> line;
  std::function<void()> pump;
  const std::atomic<bool>* cancel = nullptr;
};

/// How a run ended.
struct ToolRun {
  bool ran = false;        ///< the tool started; else `error` says why
  bool cancelled = false;  ///< ended by the cancel flag (error ECANCELED)
  int exitCode = -1;       ///< when it ran and was not cancelled
  int error = 0;           ///< errno
  std::string errorText;
};

/// Bound on waiting for the tool's output to end after a cancel or after
/// the tool itself ended.
inline constexpr int kReaderWaitMs = 15000;

/// Runs argv (argv[0] an exact path) in `workDir`, hidden, with empty input.
/// Returns once the tool has ended and every line it printed was handed to
/// `owner.line`.
ToolRun RunToolAndWait(const std::vector<std::string>& argv, const std::string& workDir, const ToolOwner& owner);

}  // namespace zv
