// glossaly: a Tcl/Tk shell whose script library is the zip archive appended
// to the executable, with the engine's packages linked in.
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmdline.h"
#include "dbpanic.h"
#include "desktop.h"
#include "packages.h"
#include "zipchan.h"

extern "C" {
int Vfs_Init(Tcl_Interp* interp);
char* TclSetPreInitScript(char* script);
}

namespace glossaly {
extern const char* const kBootScripts[];
extern const int kBootScriptCount;
}  // namespace glossaly

namespace {

using namespace glossaly;

[[noreturn]] void Panic(const char* format, ...) {
  static bool panicking = false;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (panicking) {
    fprintf(stderr, "Fatal Error in Wish: %s\n", text);
    _exit(1);
  }
  panicking = true;
  ReportError("Fatal Error in Wish", text);
  _exit(1);
}

[[noreturn]] void FailInit(Tcl_Interp* interp) {
  if (const char* lib = Tcl_GetVar(interp, "tcl_library", TCL_GLOBAL_ONLY)) SetBoxLibrary(lib);
  ReportError("Error in Wish", Tcl_GetStringResult(interp));
  _exit(1);
}

int SplashdownCmd(ClientData, Tcl_Interp* interp, int, const char** argv) {
  // The command's delete procedure takes the window down with the command.
  Tcl_DeleteCommand(interp, argv[0]);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

void SplashDeleted(ClientData cd) { SplashDestroy(static_cast<Splash*>(cd)); }

// The boot scripts, joined once; Tcl_Init runs them before it looks for its library.
char* JoinBootScripts() {
  size_t length = 1;
  for (int i = 0; i < kBootScriptCount; ++i) length += strlen(kBootScripts[i]);
  char* script = Tcl_Alloc(static_cast<unsigned>(length));
  script[0] = '\0';
  for (int i = 0; i < kBootScriptCount; ++i) strcat(script, kBootScripts[i]);
  return script;
}

int AppInit(Tcl_Interp* interp) {
  Tcl_CreateCommand(interp, "splashdown", SplashdownCmd, SplashCreate(), SplashDeleted);
  Tcl_StaticPackage(nullptr, "Vfs", Vfs_Init, nullptr);
  Tcl_StaticPackage(nullptr, "Zipchan", Zipchan_Init, Zipchan_SafeInit);
  TclSetPreInitScript(JoinBootScripts());
  Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
  RegisterEnginePackages();
  if (Tcl_Init(interp) == TCL_ERROR) FailInit(interp);
  SetBoxLibrary(Tcl_GetVar(interp, "tcl_library", TCL_GLOBAL_ONLY));
  if (Tk_Init(interp) == TCL_ERROR || Tk_CreateConsoleWindow(interp) == TCL_ERROR) FailInit(interp);
  if (!Tcl_GetVar(interp, "tcl_rcFileName", TCL_GLOBAL_ONLY))
    Tcl_SetVar(interp, "tcl_rcFileName", "~/wishrc.tcl", TCL_GLOBAL_ONLY);
  return TCL_OK;
}

}  // namespace

int main(int argc, char** argv) {
  Tcl_SetPanicProc(Panic);
  DBPanic_SetBoxProc(ShowErrorBox);
  setlocale(LC_ALL, "C");

  // Arguments are read as the Windows runtime reads a command line; the block
  // lives as long as the process.
  static std::vector<std::string> args =
      SplitCommandLine(CommandLineFromArgs(std::vector<std::string>(argv, argv + argc)));
  std::string exe = ExecutablePath();
  if (args.empty()) args.emplace_back();
  if (!exe.empty()) args[0] = exe;
  static std::vector<char*> args_v;
  for (std::string& a : args) args_v.push_back(a.data());
  args_v.push_back(nullptr);

  Tcl_FindExecutable(args_v[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  Tk_MainEx(static_cast<int>(args.size()), args_v.data(), AppInit, interp);
  return 1;
}
