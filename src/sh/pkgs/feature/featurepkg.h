/*
 * featurepkg.h --
 *
 *	The Feature package (version 1.0): the "feature" ensemble over analysis
 *	pipelines (type "feature/feature", record in feature.h) and the
 *	frame-sequence stages (stages.h).
 */
#pragma once

#include <tcl.h>

#include "cntr_decl.h"
#include "feature.h"
#include "hmfcc.h"
#include "stages.h"
#include "subprocl.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Cntr_Decl kFeatureDecl;
extern const Cntr_Decl kFeatureFbankDecl;
extern const Cntr_Decl kFeatureRastaDecl;
extern const Cntr_Decl kFeatDeltaDecl;
extern const Cntr_Decl kFeatFirDecl;
extern const Cntr_Decl kFeatDelayDecl;
extern const Cntr_Decl kFeatMeanDecl;
extern const Cntr_Decl kFeatWhitenDecl;
extern const Cntr_Decl kHmfccDecl;

int Feature_Init(Tcl_Interp *interp);
int Feature_SafeInit(Tcl_Interp *interp);
/* The stage sub-commands and their types (fstages.cpp). */
int Feature_InitStages(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
