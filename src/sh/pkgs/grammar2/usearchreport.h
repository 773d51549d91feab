/*
 * usearchreport.h --
 *
 *	How a grammar-compiler error becomes the Tcl result of a usearch
 *	sub-command.
 */
#pragma once

#include <tcl.h>

#include "grgraph.h"

/*
 * Appends the error's text to the interpreter result (a prefix written
 * before stays in front).
 *
 * Results:
 *	TCL_ERROR, always.
 */
int Usearch_ReportError(Tcl_Interp *interp, const GrError &err);
