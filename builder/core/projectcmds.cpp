/*
 * Carries out the project commands by joining dialogs, the shared builder state and the project
 * file reader and writer. New and Open first ask about unsaved changes through
 * ConfirmSaveModified, which may itself save, and they stop when it returns true. New then fills
 * the state step by step and saves it, while Open leaves the filling to ReadProject. A successful
 * save or load ends up in UpdateRecentFiles, which keeps the stored recent list and the File menu
 * in step.
 */
#include "projectcmds.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "builder.h"
#include "housekeeping.h"
#include "mainwindow.h"
#include "qxp.h"
#include "runner.h"
#include "textcode.h"

namespace builder {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProjectFilter = "Project files (*.qxp)|*.qxp";

// Falls back to the whole path when GetPathPart cannot split it, so that messages still name
// something.
std::string NamePart(const std::string& path) {
  std::string name, err;
  return GetPathPart(path, "011", &name, &err) ? name : path;
}

// Today in the user's short date form; under SOURCE_DATE_EPOCH that day.
std::string ShortDate() {
  std::time_t t = std::time(nullptr);
  // An empty variable counts as unset. The number is taken as seconds since 1970 and still turned
  // into a day in the local time zone.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    t = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
  }
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  return std::strftime(buf, sizeof buf, "%x", &tm) ? buf : "";
}

// Removes the files of `folder` with one of `exts` (lower case, with the
// dot), ignoring those that cannot go.
void DeleteByExtension(const std::string& folder, std::initializer_list<const char*> exts) {
  std::error_code ec;
  // Paths are gathered first and removed after the walk, so that the directory does not change
  // under the iterator.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps a failed check of one entry from ending the walk, which stops on
    // ec.
    std::error_code tec;
    if (!it->is_regular_file(tec)) continue;
    std::string ext = it->path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : exts) {
      if (ext == e) doomed.push_back(it->path());
    }
  }
  for (const fs::path& p : doomed) fs::remove(p, ec);
}

}  // namespace

void UpdateRecentFiles(Builder& b, const std::string& path) {
  UpdateRecentFiles(b.st, path);
  // Menu slots count from 1 and the stored entries from 0; a slot without an entry is hidden.
  for (int n = 1; n <= kRecentFileCount; ++n) {
    const std::string& entry = b.st.RecentFiles[n - 1];
    std::string tool = "FileList" + std::to_string(n);
    b.ui.Bar().SetToolCaption("miFile", tool, "&" + std::to_string(n) + " - ..." + LastCharacters(entry, 40));
    b.ui.Bar().SetToolVisible("miFile", tool, !entry.empty());
  }
}

bool ConfirmSaveModified(Builder& b) {
  if (!b.st.Project.ProjectModified) return false;
  MsgAnswer a = b.ui.MessageBox("The project '" + NamePart(b.st.Project.ProjectFile) +
                                    "' has been modified.\nWould you like to save it?",
                                "Project modified", MsgIcon::Exclamation, MsgButtons::YesNoCancel);
  if (a == MsgAnswer::Cancel) return true;
  // SaveProject returns true for success while this function returns true for "stop", hence the
  // negation. A failed save thus keeps the caller from dropping the changes.
  if (a == MsgAnswer::Yes) return !SaveProject(b, false);
  return false;
}

void NewProject(Builder& b) {
  BuilderState& st = b.st;
  if (ConfirmSaveModified(b)) return;
  DialogAnswer target = b.ui.ShowDialog({"frmAskForTarget", "", "", {}});
  // A chosen target comes back as "0" or "1"; any other tag leaves before the new project has
  // touched the state.
  if (target.tag != "0" && target.tag != "1") return;

  FileDialogRequest req;
  req.title = "Create New Project";
  req.filter = kProjectFilter;
  req.initialFolder = st.LastProjectFolder;
  req.save = true;
  std::vector<std::string> chosen = b.ui.FileDialog(req);
  if (chosen.empty() || chosen[0].empty()) return;
  const std::string path = chosen[0];
  if (FileExists(path) &&
      b.ui.MessageBox("Project File Already Exists, Replace?", kAppTitle, MsgIcon::Exclamation,
                      MsgButtons::OKCancel) == MsgAnswer::Cancel) {
    return;
  }

  b.ui.Main().SetMousePointer(MousePointer::Hourglass);
  // Set before ProjectFolder is called, which takes the folder from this very field.
  st.Project.ProjectFile = path;
  std::string folder = ProjectFolder(st), base, err;
  if (!GetPathPart(path, "010", &base, &err)) base = NamePart(path);
  std::error_code ec;
  fs::create_directory(folder + "/" + base + "_sim", ec);
  fs::create_directory(folder + "/" + base + "_cmp", ec);
  DeleteByExtension(folder + "/" + base + "_sim", {".wav"});
  DeleteByExtension(folder + "/" + base + "_cmp", {".mca", ".qzb", ".s"});

  const std::string rule(26, '-');
  st.Description = rule + "\n Project: " + NamePart(path) + "\n Release: 0.0\n Created: " + ShortDate() +
                   "\n PL Ver.: " + st.ProgramVersion + "\n" + rule + "\n\n";
  ShowProjectText(b);

  ResetProjectSettings(st.Project, static_cast<int16_t>(target.tag == "1" ? kOstrel : kKelvane));
  st.Project.BuildNeeded = true;
  b.processing.SetStandardInstruments();
  st.Sounds.Clear();
  st.NextHandle = 1;
  b.soundList.FillSoundList();
  UpdateRecentFiles(b, path);
  st.LastWavPath = st.LastProjectFolder;
  SaveProject(b, false);
  ShowTarget(b);
  b.ui.Main().SetMousePointer(MousePointer::Default);
}

void OpenProject(Builder& b, const std::string& given) {
  if (ConfirmSaveModified(b)) return;
  std::string path = given;
  if (path.empty()) {
    FileDialogRequest req;
    req.title = "Open project";
    req.filter = kProjectFilter;
    req.initialFolder = b.st.LastProjectFolder;
    req.mustExist = true;
    std::vector<std::string> chosen = b.ui.FileDialog(req);
    if (chosen.empty() || chosen[0].empty()) return;
    path = chosen[0];
    b.st.LastProjectFolder = FolderOf(path);
  }
  // A failed read has already shown its message and left the sounds and settings of the open
  // project in place.
  if (!ReadProject(b, path)) return;
  ShowTarget(b);
  CheckProjectFiles(b);
  b.soundList.FillSoundList();
  b.ui.Main().SetMousePointer(MousePointer::Default);
}

bool SaveProject(Builder& b, bool askPath) {
  BuilderState& st = b.st;
  if (askPath) {
    FileDialogRequest req;
    req.title = "Save project as...";
    req.filter = "Project file (*.qxp)|*.qxp";
    req.fileName = st.Project.ProjectFile;
    req.initialFolder = ProjectFolder(st);
    req.save = true;
    req.promptOverwrite = true;
    std::vector<std::string> chosen = b.ui.FileDialog(req);
    if (chosen.empty() || chosen[0].empty()) return false;
    if (chosen[0] != st.Project.ProjectFile) {
      // The derived files belong to the old name.
      for (SoundEntry& s : st.Sounds) s.CmpCurrent = false;
      b.soundList.FillSoundList();
    }
    st.Project.ProjectFile = chosen[0];
  }
  b.ui.Main().SetMousePointer(MousePointer::Hourglass);
  CleanUpUnusedFiles(st);
  // On failure WriteProject has already restored the pointer, shown the message and marked the
  // project as modified, so ConfirmSaveModified will ask again.
  if (!WriteProject(b)) return false;
  b.ui.Main().SetMousePointer(MousePointer::Default);
  UpdateRecentFiles(b, st.Project.ProjectFile);
  st.Project.ProjectModified = false;
  return true;
}

void OpenRecentProject(Builder& b, int n) {
  if (n < 1 || n > kRecentFileCount) return;
  // The copy matters: OpenProject may first save the current project, which updates the recent
  // list, and reads its argument after that. A reference into the list could by then name another
  // project.
  const std::string path = b.st.RecentFiles[n - 1];
  if (FileExists(path)) {
    OpenProject(b, path);
  } else {
    b.ui.MessageBox("The file '" + path + "' doesn't exist!", "Project error", MsgIcon::Stop, MsgButtons::OK);
  }
}

}  // namespace builder
