/*
 * Brings the main window to its first usable state and settles when it may close. A close
 * requested while `CommandBusy` is set is only noted in `closeRefused`, and EndCommand asks for it
 * again. A command that sets the flag must therefore finish through EndCommand, or the noted close
 * stays pending.
 */
#include "startup.h"

#include "builder.h"
#include "compression.h"
#include "desktop.h"
#include "mainwindow.h"
#include "projectcmds.h"
#include "runner.h"
#include "settings.h"

namespace builder {

namespace {

void OpenFromCommandLine(Builder& b, std::string path, const std::string& currentFolder) {
  if (path.empty()) return;
  if (path.front() == '"') path.erase(0, 1);
  if (!path.empty() && path.back() == '"') path.pop_back();
  // A lone quote mark is empty by now, and `front` below needs at least one character.
  if (path.empty()) return;
  if (path.front() != '/') path = currentFolder + "/" + path;
  if (!FileExists(path)) return;
  path = GetLongPath(path);
  std::string ext, err;
  if (path.empty() || !GetPathPart(path, "001", &ext, &err)) return;
  for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  // The extension is compared in capitals; the path keeps its own, which
  // this system's file names need.
  if (ext == "QXP") OpenProject(b, path);
}

}  // namespace

void StartUp(Builder& b, const std::string& commandLine, const std::string& currentFolder) {
  BuilderState& st = b.st;
  ToolBar& bar = b.ui.Bar();
  MainWindow& w = b.ui.Main();
  ShowTarget(b);
  st.CommandBusy = true;
  st.WindowsDir = GetWindowsDir();
  st.TextViewer = ChooseTextViewer(st.WindowsDir);
  bar.SetToolCaption("sBar", "Tips", st.VersionTitle);
  st.Description = "    --- No Project ---";
  ShowProjectText(b);
  b.soundTextLive = false;
  w.SetSoundText("");
  b.soundTextLive = true;
  w.SetSoundTextEnabled(true);

  ReadSettings(st);
  // Tools count from 1 and the array from 0, so "FileList1" shows entry 0. A project whose file is
  // missing only has its tool hidden; its entry stays and the others keep their numbers.
  for (int n = 1; n <= kRecentFileCount; ++n) {
    const std::string& path = st.RecentFiles[n - 1];
    std::string tool = "FileList" + std::to_string(n);
    bool shown = !path.empty() && FileExists(path);
    if (shown) bar.SetToolCaption("miFile", tool, RecentFileCaption(n, path));
    bar.SetToolVisible("miFile", tool, shown);
  }
  bar.SetToolChecked("miView", "ViewSize", true);
  bar.SetToolChecked("miView", "ViewRate", false);
  bar.SetToolChecked("miView", "ViewDuration", false);
  SetDefaultCompression(b);
  st.Sounds.Clear();
  st.ClipboardSounds.Clear();
  w.SetCaption(kAppTitle);
  // Opening comes after the defaults and the cleared lists, which would otherwise wipe out what
  // the project loaded.
  OpenFromCommandLine(b, commandLine, currentFolder);
  st.Project.BuildNeeded = true;
  st.Project.Downloaded = false;
  EndCommand(b);
}

bool CloseRequest(Builder& b) {
  if (b.st.CommandBusy) {
    b.closeRefused = true;
    return true;
  }
  bool cancel = ConfirmSaveModified(b);
  std::string err;
  WriteSettings(b.st, &err);  // a full disk must not keep the window from closing
  return cancel;
}

void EndCommand(Builder& b) {
  // Both flags are cleared before the window is asked to close, so the new request is not refused
  // as busy, and a close the user then cancels is not repeated by the next command.
  b.st.CommandBusy = false;
  if (!b.closeRefused) return;
  b.closeRefused = false;
  b.window.CloseMainWindow();
}

}  // namespace builder
