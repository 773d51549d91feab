/*
 * lookup.h --
 *
 *	Words to candidate pronunciations under a pronunciation model: markup,
 *	the exception dictionary (with references to automatic candidates),
 *	the chunk-covering search and spelling; adding exceptions; and the
 *	n-best phone text of whole texts that pronun get returns.
 */
#pragma once

#include <string>

#include "pronun3.h"

extern "C" {

/* Whether phoneme p (or its base) is a vowel, syllabic consonant or diphthong. */
int Pronun_IsNucleus(const Pronun3_Constant *m, int p);

/*
 * Appends the automatic candidates of rt->input after the rt->nhyp slots
 * already filled (at most slots of them in all); the chunk count of the
 * first appended, 0 when none. beam is accepted and changes nothing.
 */
int Pronun_Segment(const Pronun3_Constant *m, Pronun3_Variable *rt, int slots, int beam);
/* Appends the dictionary alternatives of rt->input, references resolved; how many. */
int Pronun_DictLookup(const Pronun3_Constant *m, Pronun3_Variable *rt);
/* Adds word = pron (pos may be null) to the dictionary; an error code, also left in rt->error. */
int Pronun_AddException(Pronun3_Variable *rt, const char *word, const char *pron, const char *pos);
/*
 * Candidates of the word text[start, end) of the current sentence (offsets
 * from the sentence base, for markup) into the work area; the accent value
 * in *accent. An error code (1 leaves the other characters looked up).
 */
int Pronun_WordCandidates(Pronun3_Variable *rt, const char *word, int start, int end, int *accent);

}  // extern "C"

/// What pronun get formats.
struct Pronun_GetOptions {
  int nbest = 1, beam = 100;
  bool withStress = false, nocomplain = false;
  bool phonologyRules = true;  ///< the built-in rules, optional; off with -nophonologyrules
  const char *between = nullptr, *end = nullptr;
};

/*
 * The phone text of every sentence of text, sentences joined by a blank.
 * An error code: a word's error stops it unless nocomplain passes code 1;
 * the code stays in rt->error.
 */
int Pronun_Get(Pronun3_Variable *rt, const char *text, const Pronun_GetOptions &opt, std::string *out);
