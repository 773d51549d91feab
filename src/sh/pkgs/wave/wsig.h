// The wave sub-commands of wsig.cpp.
#pragma once

#include <tcl.h>

#include "subprocl.h"

/* Adds them to the "wave" ensemble. */
int Wave_AddSignalCommands(Tcl_Interp *interp);
