/*
 * winaudio.h --
 *
 *	The Windows_Audio package (version 1.0): the Thing class TapiLine over
 *	the telephone-line layer of src/io/audio.
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int Windows_Audio_Init(Tcl_Interp *interp);
int Windows_Audio_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
