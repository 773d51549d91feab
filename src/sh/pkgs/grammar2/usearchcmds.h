// The usearch sub-commands, each in its own source file, and what they share.
#pragma once

#include <tcl.h>

namespace usearch {

int CreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Create2Cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int CreateListCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

}  // namespace usearch
