/*
 * nnpkg.h --
 *
 *	The Nn package (version 1.0): the "nn" ensemble over the nets, the
 *	output-names descriptor and the duration model of src/c/nn, and the
 *	container declarations of their records, for packages that look them up.
 */
#pragma once

#include <tcl.h>

#include "cntr_decl.h"
#include "nn.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Cntr_Decl kNnCDecl;
extern const Cntr_Decl kInnCDecl;
extern const Cntr_Decl kCnnCDecl;
extern const Cntr_Decl kNnDecl;
extern const Cntr_Decl kInnDecl;
extern const Cntr_Decl kCnnDecl;
extern const Cntr_Decl kNnPhoneDecl;
extern const Cntr_Decl kNnMapDecl;
extern const Cntr_Decl kNnDescript2Decl;
extern const Cntr_Decl kNnDurNodeDecl;
extern const Cntr_Decl kNnDurModelDecl;

int Nn_Init(Tcl_Interp *interp);
/// As Nn_Init without the sub-commands that write files (dump, javadump).
int Nn_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
