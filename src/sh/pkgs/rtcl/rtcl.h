/*
 * rtcl.h --
 *
 *	The Rtcl package (version 1.0): scripts' hold on named objects. The
 *	command "nuke", the ensembles "object" and (normal interpreters only)
 *	"obfile" over object files.
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int Rtcl_Init(Tcl_Interp *interp);
int Rtcl_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
