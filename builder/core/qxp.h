// The project file (.qxp): sections of key and value line pairs, written
// with CR LF line ends, paths inside the project folder stored as ".\..."
// with backslashes, so that projects move between machines.
#pragma once

#include <string>

#include "state.h"

namespace builder {

struct Builder;

/// What a project file holds.
struct ProjectFileContents {
  ProjectState settings;  ///< the "[Misc]" fields; the rest stays default
  RecordList<SoundEntry> sounds;
  RecordList<InstrumentEntry> instruments;
  std::string description;
  int32_t nextHandle = 1;  ///< one past the largest handle read
};

/// Folder part of a path (`GetPathPart` mode "100"); "" when it has none.
std::string FolderOf(const std::string& path);

/// Folder of `ProjectFile`, without a trailing separator.
std::string ProjectFolder(const BuilderState& state);

/// A path as the project file stores it: ".\" and the rest when the path
/// lies in the project folder (compared without regard to case), else the
/// path unchanged; separators become backslashes either way.
std::string MakeProjectRelative(const std::string& projectFolder, const std::string& path);

/// A stored path as a full path of this system: backslashes become "/", and
/// a path beginning ".\" is taken from the project folder.
std::string ResolveProjectPath(const std::string& projectFolder, const std::string& stored);

/// The same, for the project folder of the open project.
std::string MakeProjectRelative(const BuilderState& state, const std::string& path);
std::string ResolveProjectPath(const BuilderState& state, const std::string& stored);

/// The bytes of the project file for `state`: its project record, sounds,
/// instruments and description, under the title `state.VersionTitle`.
std::string FormatProjectFile(const BuilderState& state);

/// Reads project file text (already decoded) as if it were the file
/// `projectFile`. `versionTitle` is this program's title for the version
/// check; `ui`, when given, receives the version warning. False with the
/// reason in `err` on the first malformed line.
class Ui;
bool ParseProjectFile(const std::string& text, const std::string& projectFile,
                      const std::string& versionTitle, Ui* ui, ProjectFileContents* out,
                      std::string* err);

/// Writes `FormatProjectFile(state)` to `path` through a temporary file in
/// the same folder that replaces the old file only once it is complete.
bool WriteProjectFile(const BuilderState& state, const std::string& path, std::string* err);

/// Save's writing step: writes the project to `ProjectFile`. On failure
/// shows "Error saving the project!" with the reason, sets
/// `ProjectModified` and returns false; the old file is left as it was.
bool WriteProject(Builder& b);

/// Open's reading step: reads `path` into a fresh project and, only when the
/// whole file was read, makes it the current one (file name, recent list,
/// record, sounds, instruments, description, `NextHandle`; modified False,
/// build needed True) and shows the description. The hourglass it shows is
/// left for the caller's checks to end. On failure shows "Error loading the
/// project!" with the reason, rebuilds the list and leaves the current
/// project as it was.
bool ReadProject(Builder& b, const std::string& path);

}  // namespace builder
