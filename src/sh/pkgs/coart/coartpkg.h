/*
 * coartpkg.h --
 *
 *	Package Coart 1.0: the Thing class Coart over the coarticulation
 *	engines (methods init, configure, pipe, flush, reset, track2wave).
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int Coart_Init(Tcl_Interp *interp);
int Coart_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
