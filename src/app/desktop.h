// What the start-up needs of the desktop: the executable's own path, the
// splash window, and error boxes.
#pragma once

#include <string>

namespace glossaly {

/// Full path of the running executable ("" when the system cannot tell).
std::string ExecutablePath();

/// The splash window and the picture it shows.
struct Splash {
  void* display = nullptr;  ///< own connection to the X server
  unsigned long window = 0;
  unsigned long pixmap = 0;  ///< the picture; freed with the window
};

/// Shows the splash centred on the screen; the record has no window when
/// there is no display.
Splash* SplashCreate();
void SplashDestroy(Splash* splash);

/// Writes "<title>: <text>" to standard error, then shows the text in a Tk
/// message box when a display can be reached.
void ReportError(const char* title, const std::string& text);

/// The message box alone (the hook of the engine's fatal-error report).
void ShowErrorBox(const char* title, const char* text);

/// The Tcl library the main interpreter found, for the box's own interpreter.
void SetBoxLibrary(const std::string& tcl_library);

}  // namespace glossaly
