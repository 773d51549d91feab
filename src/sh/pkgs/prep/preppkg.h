/*
 * preppkg.h --
 *
 *	The Prep package (version 1.0): the "prep" ensemble with the
 *	prefilters "!dc" (DC removal, type "dcrm") and "fir" (type "fir").
 */
#pragma once

#include <tcl.h>

#include "cntr_decl.h"
#include "prep.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Cntr_Decl kDcrmDecl;
extern const Cntr_Decl kPrepFirDecl;

int Prep_Init(Tcl_Interp *interp);
int Prep_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
