// Custom data: the projects whose build outputs go into the module, the
// response file for custpack, its run, and the sounds and grammar words the
// build numbered. No GUI here: the dialog gives a host for its header and
// status lines and for running the tool.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runner.h"

namespace zv {

enum class ProjectKind { None, Sound, Vocabulary, Combined };

/// By the extension, in any case: .qxp, .kelvane, .amc.
ProjectKind KindOf(const std::string& path);

/// List images: 4 sound, 5 vocabulary/word, 0 combined/grammar, 8 sound number, 7 firmware.
int ProjectImage(ProjectKind kind);

struct Project {
  std::string name;  ///< file name less folder and extension, upper case (as listed)
  std::string path;
  ProjectKind kind = ProjectKind::None;
};

/// The project rows and their rules.
class ProjectList {
 public:
  /// False when the path is listed already (same file, exactly), or it is a
  /// second sound project, or of no known kind.
  bool Add(const std::string& path);
  void Remove();  ///< the selected row; the row now at its place, or the last, becomes selected
  void MoveUp();
  void MoveDown();
  bool HasSound() const;
  /// The open dialog's filter: without the sound kind once one is listed.
  std::string ImportFilter() const;

  std::vector<Project> rows;
  int selected = -1;
};

struct ResultRow {
  int image = 0;
  std::string index;  ///< "#" for a group row
  std::string label;
};

/// Rows from a built header: "//" groups "Sound…" and "Gramm…", "#define SND_…"
/// and "#define WS…" numbers.
std::vector<ResultRow> ParseBuiltHeader(const std::string& text);

/// The grammars a combined-model project lists, one path a line: each
/// non-empty line's file name (after the last '\\' or '/') less its extension
/// (from the last '.', unless that is the name's first character).
std::vector<std::string> CombinedGrammarNames(const std::string& text);

/// "// label" for groups, "#define %-*s %s" for the others; written beside
/// the target and renamed into place. False with `err` (errno) on failure.
bool ExportHeader(const std::vector<ResultRow>& rows, const std::string& path, int* err);

/// What a build tells its dialog and how it runs tools.
struct BuildHost {
  std::function<void(const std::string&)> header;
  std::function<void(const std::string&)> status;
  std::function<ToolRun(const std::vector<std::string>& argv)> run;
};

/// One build's result beyond its return value, for the error box.
struct BuildError {
  enum Kind { None, System, ExitCode, Cancelled } kind = None;
  int value = 0;
};

class CustomData {
 public:
  static constexpr int kOk = 0, kStale = 48, kFailed = 16;

  explicit CustomData(std::string appFolder) : appFolder_(std::move(appFolder)) {}
  ~CustomData() { DeleteBuildFiles(); }

  /// Deletes the files of the last build and makes a new temporary base
  /// ("sndXXXXXX" in $TMPDIR or the system's folder).
  bool NewBase();
  void DeleteBuildFiles();
  const std::string& Base() const { return base_; }

  /// 0 built, 48 an output missing or stale (and not forced), 16 failed.
  int Build(const std::vector<Project>& projects, bool force, const BuildHost& host);

  const std::vector<ResultRow>& Results() const { return results_; }
  const std::string& DownloadFile() const { return downloadFile_; }
  const BuildError& Error() const { return error_; }

 private:
  std::string appFolder_;
  std::string base_;
  std::vector<ResultRow> results_;
  std::string downloadFile_;
  BuildError error_;
};

/// A build output beside `folder`: `name` as spelled, else one whose name
/// differs only in case. Empty when there is none.
std::filesystem::path FindOutput(const std::filesystem::path& folder, const std::string& name);

}  // namespace zv
