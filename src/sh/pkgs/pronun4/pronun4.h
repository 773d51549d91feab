/*
 * pronun4.h --
 *
 *	The phonology rule sets' container declarations, for the packages that
 *	make and read rule sets.
 */
#pragma once

#include "cntr_decl.h"
#include "phonrules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Cntr_Decl kPhonRuleDecl;
extern const Cntr_Decl kPhonElementDecl;
extern const Cntr_Decl kPhonRulesDecl;

#ifdef __cplusplus
}
#endif
