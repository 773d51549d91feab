/*
 * wavepkg.h --
 *
 *	The Wave package (version 1.0): the "wave" ensemble over wave objects
 *	(container type "wave", record in wave.h), and the constructors other
 *	packages use to make and find waves.
 */
#pragma once

#include <tcl.h>

#include "cntr_decl.h"
#include "wave.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Cntr_Decl kWaveDecl;

int Wave_Init(Tcl_Interp *interp);
int Wave_SafeInit(Tcl_Interp *interp);

/*
 * Registers {n, samples, np, copy of params} as a new wave; the samples
 * buffer (an xmalloc block) is taken over, NULL gives n zeros. The result is
 * the new name. On failure the params copy and the record are freed, the
 * samples are not.
 */
int Wave_New(Tcl_Interp *interp, int32_t n, int32_t np, const float *params, int16_t *samples, Wave **out);

/* The wave of that name, or NULL with the look-up error in the result. */
Wave *Wave_Get(Tcl_Interp *interp, const char *name);

/* The rate, or 0 with "Malformed wave object" when the wave has no parameters. */
int Wave_Rate(Tcl_Interp *interp, const Wave *w, double *rate);

#ifdef __cplusplus
}
#endif
