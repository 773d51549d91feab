/*
 * subproc.h --
 *
 *	The Subproc package (version 1.0): the command "subproc", with which
 *	scripts build ensembles whose sub-commands are ordinary commands named
 *	"<ensemble>:<sub-command>", and "<ensemble>:*" for the catch-all.
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Provide the package and create "subproc". TCL_OK or TCL_ERROR. */
int Subproc_Init(Tcl_Interp *interp);
int Subproc_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
