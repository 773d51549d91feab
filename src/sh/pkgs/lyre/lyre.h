/*
 * lyre.h --
 *
 *	The Lyre package (version 1.0): the time-aligned display widgets lwave
 *	(waveform), lscale (time ruler), llola (phone-segment bar) and ltwod
 *	(a 2-D array as a colour-mapped image or a 3-D surface).
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int Lyre_Init(Tcl_Interp *interp);
int Lyre_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
