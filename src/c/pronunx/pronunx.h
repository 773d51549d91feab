/*
 * pronunx.h --
 *
 *	The letter-to-sound model "pronunx/constant1": graphemes and symbols of
 *	8 bits (G and P themselves mean the word boundary and no phoneme), one
 *	ordered rule list per grapheme, exception buckets keyed on the first two
 *	letters with chained pronunciation records in the pool, rewrite rules
 *	over element sets. Its runtime "pronunx/variable0" keeps the last error.
 *
 *	Every array is an xmalloc block (null when empty), as the container
 *	layer makes and frees them. Blocks the engine grows may hold more than
 *	the stored count; their capacity fields are no container fields, and
 *	are 0 in records the container layer makes (blocks of exactly the count).
 */
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "phonrules.h"

/// Letter rules of one grapheme ("pronunx/g2prule0"), in the order tried.
struct Pronunx_Rules {
  int32_t count;
  int32_t poolSize;
  uint8_t *left;     ///< context symbols before the grapheme; 255 never matches
  uint8_t *length;   ///< context lengths
  uint8_t *output;   ///< symbol, or P for none
  int32_t *context;  ///< offsets into pool
  uint8_t *pool;     ///< grapheme indices, G for the boundary
};

/// One exception bucket ("pronunx/xtbl").
struct Pronunx_Bucket {
  int32_t count;
  int32_t capacity;    ///< entries the three arrays have room for; 0: count
  uint8_t *remaining;  ///< letters after the first two
  int32_t *letters;    ///< pool offsets, -1 for none
  int32_t *heads;      ///< pool offsets of the first records, -1 for none
};

/// One rewrite rule ("pronunx/g2rewrite").
struct Pronunx_Rewrite {
  uint16_t left;
  uint16_t right;
  uint16_t *sets;   ///< element sets, one per window position
  uint16_t *items;  ///< PRONUNX_COPY | position, else a symbol
};

/// One element set ("pronunx/g2element").
struct Pronunx_Element {
  uint16_t count;
  uint8_t *members;  ///< PRONUNX_SAME | position, else a symbol
};

enum { PRONUNX_COPY = 0x8000, PRONUNX_SAME = 0x80, PRONUNX_NO_COMMA = 255, PRONUNX_MAX_OUTPUT = 1024 };

/// The model ("pronunx/constant1").
struct Pronunx_Model {
  int32_t reserved0;
  int32_t reserved1;
  uint8_t ngraphemes;
  uint16_t nbuckets;
  uint16_t nrewrites;
  uint16_t nelements;
  uint8_t npseudo;
  uint8_t nsymbols;
  int32_t poolSize;
  int32_t *graphemes;  ///< code points
  int32_t *names;      ///< pool offsets
  int32_t *pseudo;     ///< pool offsets of expansions ended by 255
  Pronunx_Rules *rules;
  Pronunx_Bucket *buckets;
  Pronunx_Rewrite *rewrites;
  Pronunx_Element *elements;
  uint8_t *pool;
  int32_t poolCapacity;  ///< bytes the pool has room for; 0: poolSize
};

struct Pronunx_Index;

/// The runtime ("pronunx/variable0"); it holds its model while it lives.
struct Pronunx_Runtime {
  Pronunx_Model *model;
  uint16_t error;
  char *detail;          ///< xmalloc text or null
  Pronunx_Index *index;  ///< the letter rules by context, made on first use
};

/* Error codes kept in the runtime. */
enum {
  PRONUNX_ERR_UTF8 = 1,
  PRONUNX_ERR_GRAPHEME = 2,
  PRONUNX_ERR_PHONEME = 3,
  PRONUNX_ERR_DUPLICATE = 4,
  PRONUNX_ERR_FRAME = 5,
  PRONUNX_ERR_TOO_LONG = 6
};

/// A word's grapheme indices framed by G on both sides; false on error (set in rt).
bool Pronunx_ToGraphemes(Pronunx_Runtime *rt, const char *word, size_t length, bool complain,
                         std::vector<uint8_t> *buffer);
/// The chain head of the word's exception entry, -1 for none.
int32_t Pronunx_FindEntry(const Pronunx_Model *m, const std::vector<uint8_t> &buffer);
/*
 * Walks from the record at *at to the first of part of speech pos; its text
 * ("." then " name" per symbol, then " ."). *at becomes the next record's
 * offset (-1 at the end); false when no record is left.
 */
bool Pronunx_ChainText(const Pronunx_Model *m, int32_t *at, int pos, std::string *text, int *order);
/// The symbols of a pronunciation text, framing "." included; false with error 3.
bool Pronunx_ParsePronunciation(Pronunx_Runtime *rt, const char *text, std::vector<uint8_t> *symbols);
/*
 * The letter-to-sound result of a framed grapheme buffer, as symbol names.
 * With an index (of the same model) the first matching rule is found by
 * context instead of by trying each in turn; the result is the same.
 */
std::string Pronunx_ApplyRules(const Pronunx_Model *m, const std::vector<uint8_t> &buffer,
                               const Pronunx_Index *index = nullptr);
/// The index of a model's letter rules; the rules must not change while it is used.
Pronunx_Index *Pronunx_NewIndex(const Pronunx_Model *m);
void Pronunx_FreeIndex(Pronunx_Index *index);

/// The part-of-speech code of a -pos text (null for none).
int Pronunx_PosCode(const char *pos);
/// The name getpos gives a code, null above 9.
const char *Pronunx_PosName(int code);

/// The pronunciations by order (empty slots allowed); -1 on error.
int Pronunx_Lookup(Pronunx_Runtime *rt, const char *word, size_t length, const char *pos, bool complain,
                   std::vector<std::string> *slots);
/*
 * Adds the pronunciation (when not null) under pos and order; with text,
 * also the word's first pronunciation of that part of speech afterwards
 * (empty when none). 0 or -1.
 */
int Pronunx_AddException(Pronunx_Runtime *rt, const char *word, size_t length, const char *pos, int order,
                         const char *pronunciation, std::string *text);
/// The packed part-of-speech codes (count in bits 28-31), -1 on error.
int32_t Pronunx_PartsOfSpeech(Pronunx_Runtime *rt, const char *word, size_t length, bool complain);

/// The message of the runtime's error (the command layer's text for it).
std::string Pronunx_ErrorText(const Pronunx_Runtime *rt);
void Pronunx_ClearError(Pronunx_Runtime *rt);
/// Clears the error and frees the runtime's index (not the runtime).
void Pronunx_ReleaseRuntime(Pronunx_Runtime *rt);

/// What is wrong with a model read from outside, or null when it is sound.
const char *Pronunx_Check(const Pronunx_Model *m);
/// Frees the model and everything it owns.
void Pronunx_Free(Pronunx_Model *m);

/// What pronun createg2p is given, its lists already split.
struct Pronunx_Spec {
  std::string language, writingSystem;
  std::vector<std::string> graphemes;
  std::vector<std::string> phonemes;
  /// name, expansion, and the pair's text for messages
  struct Pseudo {
    std::string name;
    std::vector<std::string> expansion;
    std::string text;
  };
  std::vector<Pseudo> pseudo;
  struct Rule {
    std::string context, phoneme, text;
  };
  struct Letter {
    std::string grapheme;
    std::vector<Rule> rules;  ///< in text order
  };
  std::vector<Letter> letters;
  std::vector<const PhonRules *> rewrites;
};

/// A new model, or null with the message.
Pronunx_Model *Pronunx_Build(const Pronunx_Spec &spec, std::string *err);
