/*
 * winaudio.h --
 *
 *	The Windows_Audio package (version 1.0): the Thing classes Winaudio
 *	(sound-card playback and recording on the backend that MARVISH_AUDIO
 *	names, see sound.h) and TapiLine (telephone lines over the layer of
 *	src/io/audio).
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
#include <memory>

#include "sound.h"

/* The two classes' set-up, run by the package init. */
int TapiLine_Setup(Tcl_Interp *interp, bool safe);
int Winaudio_Setup(Tcl_Interp *interp, bool safe);

/*
 * Hands the package its backend (tests). NULL makes the next method choose
 * one from MARVISH_AUDIO again. Devices already open keep working.
 */
void Winaudio_SetBackend(std::unique_ptr<snd::Backend> backend);

extern "C" {
#endif

int Windows_Audio_Init(Tcl_Interp *interp);
int Windows_Audio_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
