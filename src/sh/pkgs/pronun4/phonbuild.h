/*
 * phonbuild.h --
 *
 *	Building a phonology rule set from its Tcl specification: a list of
 *	rules {name pattern replacement ?flag?}, the pattern a list of elements
 *	(each a list of alternative members), the replacement a list of items;
 *	"$n" is the phone matched at pattern position n.
 */
#pragma once

#include <string>

#include "phonrules.h"

/*
 * Builds the rule set (its arrays from xmalloc, as the container layer frees
 * them).
 *
 * Results:
 *	The rule set, or null with the message in *err.
 */
PhonRules *Phonology_Build(const char *spec, std::string *err);
/// Frees a rule set made by Phonology_Build.
void Phonology_Free(PhonRules *rules);
