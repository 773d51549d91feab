// The main window's start-up and close request, as far as they are not the
// window's own drawing: settings, menus, compression defaults, a project
// named on the command line, and the settings written back at the end.
#pragma once

#include <string>

namespace builder {

struct Builder;

/// Start-up after the window has its controls and `VersionTitle` is set:
/// shows the target and the title, reads the settings, shows the recent
/// projects that still exist, checks "ViewSize", resets the compression
/// choices, empties the sound lists, opens the project that `commandLine`
/// names (relative to `currentFolder`; quotes around it are dropped; any
/// other file is ignored) and ends with `CommandBusy` False.
void StartUp(Builder& b, const std::string& commandLine, const std::string& currentFolder);

/// The close request: true when the close must stop (the user cancelled,
/// or the save asked for failed). The settings are written either way.
/// While a command runs the close is refused and asked for again once the
/// command has ended.
bool CloseRequest(Builder& b);

/// A command (or the start-up) has ended: `CommandBusy` goes False, and a
/// close refused meanwhile is asked for again.
void EndCommand(Builder& b);

}  // namespace builder
