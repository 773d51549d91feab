/*
 * phonrules.h --
 *
 *	Phonology rule sets: rewrite rules over phone symbols. A pattern is a
 *	list of elements, each a set of alternative members; members and
 *	replacement items below PR_BACKREF are symbol indices, PR_BACKREF + n
 *	stands for the phone matched at pattern position n. The symbol "#" is
 *	the start or end of an utterance.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PR_BACKREF = 0x8000,
  PR_ACTIVE = 0x1,   ///< "rewrite"
  PR_OPTIONAL = 0x2  ///< with PR_ACTIVE: "optional"
};

/// One rule ("pronun4/phonrule").
typedef struct PhonRule {
  uint16_t name;  ///< offset into the set's pool
  uint16_t flags;
  uint16_t npattern;
  uint16_t nreplace;
  uint16_t *pattern;  ///< element indices
  uint16_t *replace;
} PhonRule;

/// One pattern element ("pronun4/phonelement"); equal member lists share one.
typedef struct PhonElement {
  uint16_t nmembers;
  uint16_t *members;
} PhonElement;

/// A rule set ("pronun4/phonrules").
typedef struct PhonRules {
  uint16_t nrules;
  uint16_t nsymbols;
  uint16_t nelements;
  PhonRule *rules;
  PhonElement *elements;
  uint32_t *symbols;  ///< pool offsets of the symbol names
  uint32_t poolLength;
  char *pool;  ///< rule and symbol names, each distinct string once
} PhonRules;

#ifdef __cplusplus
}
#endif
