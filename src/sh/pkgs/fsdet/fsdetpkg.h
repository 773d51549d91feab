/*
 * fsdetpkg.h --
 *	Package Fsdet: the fsdet ensemble (create, reset, configure, state,
 *	update, getnet) over the endpoint detectors of src/c/fsdet.
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int Fsdet_Init(Tcl_Interp *interp);
int Fsdet_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
