/*
 * usearchpkg.h --
 *
 *	The Usearch package (version 1.0): the usearch and lmodel ensembles,
 *	and the grammar compiler's and search constants' container
 *	declarations, for packages that look them up.
 */
#pragma once

#include <tcl.h>

#include "cntr_decl.h"
#include "duration.h"
#include "grammar2.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Cntr_Decl kUsNode2Decl;
extern const Cntr_Decl kUsGraph2Decl;
extern const Cntr_Decl kUsGraphDecl;
extern const Cntr_Decl kUsAModelDecl;
extern const Cntr_Decl kUsSearchCDecl;
extern const Cntr_Decl kUsSearchFC3Decl;
extern const Cntr_Decl kUsCSearchCDecl;
extern const Cntr_Decl kUsSearchCFCDecl;
extern const Cntr_Decl kDurTableDecl;

int Usearch_Init(Tcl_Interp *interp);
/// As Usearch_Init, without the sub-commands that open files (readgraph, dump, javadump).
int Usearch_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
