/*
 * pronun3.h --
 *
 *	The pronunciation model "pronun3/constant" and its packed lists
 *	"pronun3/cstring", laid out field by field as stored. Alphabet and
 *	phoneme indices are 8-bit; the nine reserved phonemes come first.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PRONUN3_CLASSES = 11, PRONUN3_TEXTS = 6, PRONUN3_RESERVED = 9 };

/* Class order of classSize and classes. */
enum {
  PRONUN3_STOP, PRONUN3_CLOSURE, PRONUN3_RELEASE, PRONUN3_FRICATIVE, PRONUN3_NASAL, PRONUN3_FLAP,
  PRONUN3_GLIDE, PRONUN3_DIPHTHONG, PRONUN3_VOWEL, PRONUN3_CENTRALVOWEL, PRONUN3_SYLLABIC
};

/// Symbols of bits bits each, least significant bit first.
typedef struct Pronun3_CString {
  int32_t length;  ///< bytes
  int32_t count;   ///< symbols
  uint8_t *bytes;
} Pronun3_CString;

typedef struct Pronun3_Constant {
  uint8_t language;
  uint8_t bits;
  uint16_t nalphabet;
  uint16_t nphonemes;
  int32_t *alphabet;   ///< code points
  uint16_t *names;     ///< offsets into pool
  uint16_t *means;
  uint16_t *deviations;
  uint8_t *base;       ///< unstressed form, 255 for none
  uint16_t classSize[PRONUN3_CLASSES];
  uint8_t *classes[PRONUN3_CLASSES];
  Pronun3_CString stats;
  Pronun3_CString dict;
  int32_t poolSize;
  char *pool;
  uint16_t nwhite;
  uint16_t ncase;
  int32_t *white;
  int32_t *upper;
  int32_t *lower;
  /// sentenceExp, phraseExp, wordExp, punctExp, standardExps, textData
  uint16_t textSize[PRONUN3_TEXTS];
  char *texts[PRONUN3_TEXTS];
  int32_t userSize;
  char *userExps;
  uint16_t closedSize;
  char *closedWords;
} Pronun3_Constant;

#ifdef __cplusplus
}
#endif

#include "text.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PRONUN3_SYMBOLS = 128, PRONUN3_SLOTS = 30, PRONUN3_OUTPUT = 4096 };

struct Pronun_Chunks;

/// The runtime of a model: error, lookup work area, speaking rate, output text and text state.
typedef struct Pronun3_Variable {
  Pronun3_Constant *model;  ///< first, so that callers find it through the object; held, not owned
  uint16_t error;
  uint8_t nhyp;
  uint8_t input[PRONUN3_SYMBOLS];
  uint8_t hyp[PRONUN3_SLOTS][PRONUN3_SYMBOLS];
  float speakingRate;
  char output[PRONUN3_OUTPUT];
  Text_State text;
  struct Pronun_Chunks *chunks;  ///< the model's chunk table one symbol a byte, made on first lookup
} Pronun3_Variable;

#ifdef __cplusplus
}
#endif
