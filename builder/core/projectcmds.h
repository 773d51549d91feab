// The project commands: New, Open (also of a recent entry), Save and Save
// As, the question before a changed project is left, and the recent list
// in the File menu.
#pragma once

#include <string>

namespace builder {

struct Builder;

/// True when the caller must stop: the user cancelled the question about
/// the changed project, or the save the user asked for failed.
bool ConfirmSaveModified(Builder& b);

/// Creates a project: target, file name, its "_sim" and "_cmp" folders
/// (emptied of old derived files), header text, default settings, the
/// library's standard instruments, no sounds; then saves it.
void NewProject(Builder& b);

/// Opens `path`, or the file the user picks when `path` is empty; after a
/// successful reading shows the target, checks the files and fills the list.
void OpenProject(Builder& b, const std::string& path);

/// Saves to `ProjectFile`, or to a file the user picks when `askPath` is
/// set. True when the file was written.
bool SaveProject(Builder& b, bool askPath);

/// Opens recent entry `n` (1 to 5), or says that its file is gone.
void OpenRecentProject(Builder& b, int n);

/// Records `path` as the latest project (`UpdateRecentFiles` of the state)
/// and shows the recent list in the File menu ("FileList1" to "FileList5").
void UpdateRecentFiles(Builder& b, const std::string& path);

}  // namespace builder
