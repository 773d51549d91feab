// Housekeeping of a project's files: the check after opening, the watch on
// changed source waves, the removal of derived files no sound needs and of
// the fixed temporary files of tool runs.
#pragma once

#include <string>
#include <vector>

namespace builder {

struct Builder;
struct BuilderState;

/// Deletes the fixed temporary files of tool runs ("_tmp.*", "_tmp1.*" to
/// "_tmp3.*", "tmp_.*", "temp.mca", "temp.mco", "temp.s", "temp2.s",
/// "temp.obj", "temp.bin"; names compared without regard to case) from
/// `folder` (callers pass `WorkFolder()`). Files that cannot go are left.
void DeleteTempFiles(const std::string& folder);
/// The same in `WorkFolder()`.
void DeleteTempFiles();
/// Of those, only the tools' own scratch files ("_tmp.*", "_tmp1.*" to
/// "_tmp3.*", "tmp_.*").
void DeleteScratchFiles(const std::string& folder);
/// The paths of the files DeleteScratchFiles would delete.
std::vector<std::string> ScratchFiles(const std::string& folder);

/// Deletes from the project's "_sim" and "_cmp" folders the simulation
/// waves, compressed sources (".mca", ".s", ".src"), logs and lip-sync
/// tracks that no sound of the project names (the clipboard's lip-sync
/// tracks are kept too). Ends
/// silently, before deleting anything, on a name it cannot take apart, and
/// after the "_sim" folder when there is no "_cmp" folder.
void CleanUpUnusedFiles(const BuilderState& state);

/// The check after a project was opened: source waves (changed ones are
/// taken in, missing ones found, browsed for or removed with the user),
/// then the derived files, then `CleanUpUnusedFiles`.
void CheckProjectFiles(Builder& b);

/// For speech sound `sound` (counted from 1): when its source wave's time
/// stamp changed, takes the new one in, marks the sound out of date and
/// refreshes its row.
void DetectSourceWaveChange(Builder& b, int sound);

}  // namespace builder
