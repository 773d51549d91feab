/*
 * utt.h --
 *
 *	Utterances ("pronun4/utt3"): one sentence as spoken, a six-level tree
 *	of phrases, tokens, words, syllables, phonemes and phones. Each level
 *	is a flat array; a record names its parent by index and its children
 *	by an inclusive range [start, end] (an empty range has end = start - 1,
 *	modulo 2^16). Every level carries a duration and a cumulative end time.
 *
 *	While an utterance is built, phIndex holds model phoneme indices; the
 *	names step then replaces them by indices into the utterance's own name
 *	table, so that a finished utterance reads without its model. The
 *	built-in rules run before the names step, rule sets after it.
 *
 *	Arrays come from xmalloc, as the container layer frees them.
 */
#pragma once

#include <stdint.h>

#include "pronun3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Phrase types: 0-7 from text processing, then the boundary phrases. */
enum {
  PRONUN4_DASH, PRONUN4_COMMA, PRONUN4_SEMI_COLON, PRONUN4_COLON, PRONUN4_STATEMENT,
  PRONUN4_EXCLAMATION, PRONUN4_QUESTION, PRONUN4_FRAGMENT,
  PRONUN4_START, PRONUN4_END, PRONUN4_PUNCTUATION
};

/* Token types: 0-10 from text processing; Hash is a boundary phrase's token. */
enum {
  PRONUN4_TOK_WORD, PRONUN4_TOK_DATE, PRONUN4_TOK_TIME, PRONUN4_TOK_CURRENCY, PRONUN4_TOK_URL,
  PRONUN4_TOK_PHONE, PRONUN4_TOK_CARDINAL, PRONUN4_TOK_ORDINAL, PRONUN4_TOK_LITERAL, PRONUN4_TOK_NAME,
  PRONUN4_TOK_EMAIL, PRONUN4_TOK_HASH, PRONUN4_TOK_TOKENS
};

/* Phone flags: a sound, or a mark inserted by phonology. */
enum { PRONUN4_SOUND = 0, PRONUN4_OPEN = 1, PRONUN4_CLOSE = 2, PRONUN4_ALTERNATIVE = 3 };

enum { PRONUN4_STRESSED = 255, PRONUN4_RULES = 8 };

/// "pronun4/phrase"
typedef struct Pronun4_Phrase {
  uint16_t type;
  uint16_t sentStart, sentEnd;  ///< character offsets into sentence
  uint16_t tokenStart, tokenEnd;
  int32_t duration;
  int32_t waveEndTime;
} Pronun4_Phrase;

/// "pronun4/token"
typedef struct Pronun4_Token {
  uint16_t phrase;
  uint16_t type;
  uint16_t sentStart, sentEnd;
  uint16_t wordStart, wordEnd;
  int32_t duration;
  int32_t waveEndTime;
} Pronun4_Token;

/// "pronun4/word"
typedef struct Pronun4_Word {
  uint8_t accent;
  uint16_t token;
  uint16_t sentStart, sentEnd;
  uint16_t phonemeStart, phonemeEnd;
  uint16_t syllableStart, syllableEnd;
  int32_t duration;
  int32_t waveEndTime;
} Pronun4_Word;

/// "pronun4/syllable"
typedef struct Pronun4_Syllable {
  uint8_t stress;    ///< PRONUN4_STRESSED or 0
  uint16_t nucleus;  ///< phoneme index
  uint16_t word;
  uint16_t phonemeStart, phonemeEnd;
  int32_t duration;
  int32_t waveEndTime;
} Pronun4_Syllable;

/// "pronun4/phoneme"
typedef struct Pronun4_Phoneme {
  uint16_t phIndex;
  uint16_t syllable;  ///< 16 bits: a long sentence has more than 255 syllables
  uint16_t syllPos;   ///< position within the syllable, from 0
  uint16_t phoneStart, phoneEnd;
  int32_t duration;
  int32_t waveEndTime;
} Pronun4_Phoneme;

/// "pronun4/phone2"
typedef struct Pronun4_Phone {
  uint16_t phIndex;
  uint8_t flags;  ///< PRONUN4_SOUND or a mark
  uint16_t phoneme;
  int32_t duration;
  int32_t deviation;
  int32_t waveEndTime;
  uint16_t P;  ///< pitch points
  int32_t *pitchTimes;    ///< from the phone's start
  uint16_t *pitchValues;
} Pronun4_Phone;

/// "pronun4/utt3"
typedef struct Pronun4_Utt {
  uint16_t sentenceSz;  ///< with the NUL
  char *sentence;
  int32_t duration;
  uint16_t nameCount;
  uint16_t namePoolSz;
  uint16_t phraseSz, tokenSz, wordSz, syllableSz, phonemeSz, phoneSz;
  Pronun4_Phrase *phrases;
  Pronun4_Token *tokens;
  Pronun4_Word *words;
  Pronun4_Syllable *syllables;
  Pronun4_Phoneme *phonemes;
  Pronun4_Phone *phones;
  uint32_t *nameOffsets;  ///< into namePool, one per name
  char *namePool;         ///< NUL-terminated names
} Pronun4_Utt;

/*
 * The n-best utterances of the next sentence of text (null: continue the
 * last text given to rt); *count of them. Null with *count 0 when no
 * sentence is left, or on error with rt->error set. settings: the eight
 * built-in rule values (0 off, 1 obligatory, 2 optional, in the order
 * stopredux, finalrelease, palatalization, retroflexredux, glideredux,
 * nasaltap, flap, syllabify); they are applied between the durations and
 * the names steps. Null skips that step (as for rule-set builds).
 */
Pronun4_Utt **Pronun_GetUtts(Pronun3_Variable *rt, const char *text, int nbest, int beam, int splitPlosives,
                             const uint8_t *settings, int *count);
struct PhonRules;
/* The same with a rule set applied after the names step; beam 100, plosives split. */
Pronun4_Utt **Pronun_GetUttsWithRules(Pronun3_Variable *rt, const char *text, int nbest,
                                      const struct PhonRules *rules, const char *const *names, int nnames,
                                      int ignore, int *count);
/* One utterance from a phone string; null with rt->error set (2: unknown phone). */
Pronun4_Utt *Pronun_UttFromPhones(Pronun3_Variable *rt, const char *word, const char *phones, int splitPlosives);
/*
 * The eight settings from a command's rule flags and optional flags (in
 * settings order): 1 for a flag, 2 for its optional flag or for a flag
 * with phonologyOptional, else 0.
 */
void Pronun_RuleSettings(const int *flags, const int *optionalFlags, int phonologyOptional, uint8_t *settings);
/* Frees the n-best array (not the utterances). */
void Pronun_FreeUttArray(Pronun4_Utt **utts);

/* Durations upwards from the phones, and every waveEndTime. */
void Pronun_UttTimes(Pronun4_Utt *u);
/*
 * The phones' durations again (model means and deviations, accents,
 * stress, phrase-final lengthening, rt's speaking rate), then
 * Pronun_UttTimes. A finished utterance's phones are read as the model's
 * phonemes of the same name (a name the model lacks gets 0).
 */
void Pronun_UttDurations(Pronun3_Variable *rt, Pronun4_Utt *u);
void Pronun_FreeUtt(Pronun4_Utt *u);

/* Index of name in u's own table, appended on first use; -1 when the table is full. */
int Pronun_UttNameIndex(Pronun4_Utt *u, const char *name);
/* The name at i, or null. */
const char *Pronun_UttName(const Pronun4_Utt *u, int i);

/* What is wrong with an utterance from outside (ranges, parents, names), or null. */
const char *Pronun_CheckUtt(const Pronun4_Utt *u);

/*
 * The phone text of n utterances into rt->output; error code (6 when the
 * text would pass 4095 characters; what fitted stays).
 */
int Pronun_FormatUtts(Pronun3_Variable *rt, Pronun4_Utt *const *utts, int n, int withStress, int withDurations,
                      const char *between, const char *end);

/* Phones of word w (marks included). */
int Pronun_WordPhoneCount(const Pronun4_Utt *u, int w);

/* Applies a rule set to a finished utterance; names null: the rules flagged "rewrite". */
void Phonology_Apply(Pronun4_Utt *u, const struct PhonRules *rules, const char *const *names, int nnames,
                     int ignore);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
/* Word w's phones as formatted: names, marks spaced, stress and duration ranges. */
std::string Pronun_WordPhones(const Pronun4_Utt *u, int w, bool withStress, bool withDurations);
#endif
