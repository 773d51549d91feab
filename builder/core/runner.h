// The one way the builder starts its tools, and the helpers that take paths
// apart, test them and find the builder's own folders. No state of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace builder {

/// One program run. Arguments travel as they are: a file or label name with
/// blanks, ";" or "$( )" reaches the tool as one argument and is never read
/// by a shell.
struct Command {
  /// Args[0] is a tool name ("quadrel"), run from BinFolder() when the
  /// program is there and looked up on PATH otherwise, or a path.
  std::vector<std::string> Args;
  std::string WorkDir;    ///< folder the tool starts in; empty: the current one
  std::string AppendLog;  ///< file the tool's standard output is appended to
                          ///< (a relative name is in WorkDir); empty: none
  /// Asked while the tool runs; true ends it at once (its status is then
  /// 128 + 9).
  std::function<bool()> Stop = nullptr;
  /// The pump is called once, as the tool has started, and the wait then
  /// sleeps in waitpid until the tool's end (for callers whose pump only
  /// hands work off). Not with Stop.
  bool PumpOnce = false;
};

/// `RunCommand` modes: 0 and -1 run the tool hidden, any other value shown
/// without taking the focus (the lip-sync program's runs).
enum RunMode : int16_t {
  kRunLogged = 0,   ///< a tool that cannot start only shows in the status
  kRunHidden = -1,  ///< a tool that cannot start is an error to the caller
  kRunShown = 1,
};

/// Starts `cmd`, calls `pump` (the user interface's pending events) while
/// the tool runs, and returns the tool's exit status (128 + n for a tool
/// ended by signal n). A tool that cannot be started: in mode kRunLogged the
/// status 127, as a shell reports it; in the other modes -1. Either way
/// `err` then says why.
int32_t RunCommand(const Command& cmd, int16_t mode, const std::function<void()>& pump,
                   std::string* err = nullptr);

/// The builder's installation folder: the folder of its executable, or the
/// one above when the executable sits in a folder named "bin".
std::string AppFolder();
/// Where the builder's tools are: AppFolder() + "/bin".
std::string BinFolder();
/// Replaces the folder AppFolder() finds (tests, and runs from elsewhere);
/// an empty text goes back to finding it.
void SetAppFolder(const std::string& folder);
/// Full path of tool `name` in BinFolder(), or `name` itself when no such
/// program is there or `name` holds a "/".
std::string ToolPath(const std::string& name);
/// Folder for the builder's temporary files: BinFolder() when it can be
/// written, else the per-user $XDG_CACHE_HOME/Sonaplex5 (created).
std::string WorkFolder();

/// Message of a path that `GetPathPart` cannot take apart.
inline constexpr const char* kInvalidArgument = "Invalid procedure call or argument";

/// One part of `path` chosen by three flags "0"/"1" for folder, base name and
/// extension: "001" extension, "010" base, "011" base.extension, "100"
/// folder, "110" folder/base, "111" the whole path; any other mode gives "".
/// The folder has no trailing "/". A path without "/" or whose name has no
/// "." fails with kInvalidArgument whatever the mode. With `shortPath` the
/// path is first replaced by GetShortPath of it.
bool GetPathPart(std::string_view path, std::string_view mode, std::string* part,
                 std::string* err, bool shortPath = false);

/// How SplitNonEmpty matches the delimiter.
enum class CompareMode { Binary, Text };

/// The pieces of `text` between occurrences of `delimiter` without the empty
/// ones. With a `limit` n other than -1 at most n pieces are cut, and the last
/// (the unsplit rest) is dropped when it still holds the delimiter.
std::vector<std::string> SplitNonEmpty(std::string_view text, std::string_view delimiter,
                                       int limit = -1, CompareMode compare = CompareMode::Binary);

/// True when `path` names an ordinary file (or a link to one); folders,
/// devices and the empty text are not files.
bool FileExists(const std::string& path);
/// True when `path` names a folder (or a link to one); false for "".
bool FolderExists(const std::string& path);
/// The folder of the system's own programs, where the builder looks for
/// helpers such as its text viewer.
std::string GetWindowsDir();
/// The form of an existing path to put on a command line: the path itself,
/// since names need no shortening here; "" when nothing of that name exists.
std::string GetShortPath(const std::string& path);
/// `path` made absolute with every part in the spelling stored on disk (a
/// part whose case differs is matched without regard to case), or "" when a
/// part does not exist.
std::string GetLongPath(const std::string& path);

/// Path of the file of `folder` named `name` without regard to case (the
/// first such name in sorted order), or "" when there is none.
std::string FindNoCase(const std::string& folder, const std::string& name);
/// Deletes every file of `folder` named `name` without regard to case;
/// errors are ignored.
void DeleteNoCase(const std::string& folder, const std::string& name);

}  // namespace builder
