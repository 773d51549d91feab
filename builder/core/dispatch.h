// The main window's commands, run by the name of the clicked menu entry,
// tool-bar button or pop-up entry.
#pragma once

#include <string>

namespace builder {

struct Builder;

/// Runs the command of tool `name`; a click that arrives while a command
/// runs is dropped. Names compare exactly; an unknown name does nothing.
void DispatchToolClick(Builder& b, const std::string& name);

/// The band-open event: true (cancel) for the control's own customisation
/// menu "SysCustomize", which never opens.
bool CancelBandOpen(const std::string& band);

/// Starts the user's wave editor on `path` (alone when empty) without
/// waiting; nothing when no editor is set or it cannot start.
void RunWeditor(Builder& b, const std::string& path);

}  // namespace builder
