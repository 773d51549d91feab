// Package registration of Lyre.
#include "lyre.h"

#include <tk.h>

#include "obj.h"
#include "widgets.h"

namespace {

int Init(Tcl_Interp *interp) {
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  ClientData main = Tk_MainWindow(interp);
  // Tk_MainWindow leaves an error message when the interpreter has no main window; it is dropped
  // here and the commands are registered regardless.
  Tcl_ResetResult(interp);
  Tcl_CreateObjCommand(interp, "lwave", Lyre_LwaveCmd, main, nullptr);
  Tcl_CreateObjCommand(interp, "lscale", Lyre_LscaleCmd, main, nullptr);
  Tcl_CreateObjCommand(interp, "llola", Lyre_LlolaCmd, main, nullptr);
  Tcl_CreateObjCommand(interp, "ltwod", Lyre_LtwodCmd, main, nullptr);
  return Tcl_PkgProvide(interp, "Lyre", "1.0");
}

}  // namespace

int Lyre_Init(Tcl_Interp *interp) { return Init(interp); }
// A safe interpreter gets the same set of commands as an ordinary one.
int Lyre_SafeInit(Tcl_Interp *interp) { return Init(interp); }
