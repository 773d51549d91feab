/*
 * lyre.h --
 *
 *	The Lyre package (version 1.0): the time-aligned display widgets lwave
 *	(waveform), lscale (time ruler) and llola (phone-segment bar).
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
