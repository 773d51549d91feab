/*
 * featurepkg.h --
 *
 *	The Feature package (version 1.0): the "feature" ensemble over analysis
 *	pipelines (type "feature/feature", record in feature.h).
 */
#pragma once

#include <tcl.h>

#include "cntr_decl.h"
#include "feature.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Cntr_Decl kFeatureDecl;
extern const Cntr_Decl kFeatureFbankDecl;
extern const Cntr_Decl kFeatureRastaDecl;

int Feature_Init(Tcl_Interp *interp);
int Feature_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
