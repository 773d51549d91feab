/*
 * misc.h --
 *
 *	The Misc package (version 1.0): random numbers, the recursion limit,
 *	command tracing and a nested read-eval loop (cmd), always-on-top
 *	windows, millisecond time stamps, a value inspector (spec),
 *	notification-area icons (taskbar) and UDP datagrams (udp).
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int Misc_Init(Tcl_Interp *interp);
/* Without recurlimit, cmd loop and udp: no stack, console or network reach. */
int Misc_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
