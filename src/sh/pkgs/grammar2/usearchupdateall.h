/*
 * usearchupdateall.h --
 *	usearch updateall, the streaming sub-command over the drivers of
 *	src/c/grammar2 (udrive.h).
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int Usearch_UpdateAllCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

#ifdef __cplusplus
}
#endif
