/*
 * tnpkg.h --
 *
 *	The Textnorm package: the textnorm ensemble (create, init, print,
 *	normalize) over rule sets ("textnorm/regexpC") and their runtimes
 *	("textnorm/regexp").
 */
#pragma once

#include <tcl.h>

#include "cntr_decl.h"
#include "textnorm.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Cntr_Decl kTextnormNodeDecl, kTextnormGraphDecl, kTextnormGroupDecl, kTextnormSetDecl,
    kTextnormRuntimeDecl;

int Textnorm_Init(Tcl_Interp *interp);
int Textnorm_SafeInit(Tcl_Interp *interp);

/* Destructors of the two container types. */
void Textnorm_Free(ObjEntry *entry);
void Textnorm_FreeRuntime(ObjEntry *entry);

#ifdef __cplusplus
}
#endif
