// The wave sub-commands of wsig.cpp (speech regions, noise, correlations),
// listed in the wave ensemble's table of wcmd.cpp.
#pragma once

#include <tcl.h>

namespace wavesig {

int ChopSilCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int MakeNoisyCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SlantedNoiseCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int MsequenceCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* corrmatch with client data 0, corrlast with 1 (the other normalisation). */
int CorrCmd(ClientData last, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int HalfSpeedCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int CorrAllCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

}  // namespace wavesig
