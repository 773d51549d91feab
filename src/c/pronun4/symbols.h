/*
 * symbols.h --
 *
 *	Text to the model's alphabet and phoneme symbols.
 */
#pragma once

#include <stdint.h>

#include "pronun3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes of the pronunciation model. */
enum {
  PRONUN_OK, PRONUN_EINPUT, PRONUN_EPHONEME, PRONUN_ELANGUAGE, PRONUN_EPARAM, PRONUN_EOVERFLOW, PRONUN_EGROW,
  PRONUN_ENOTFOUND, PRONUN_EGENERATE, PRONUN_EUNKNOWN
};

/*
 * Phoneme names to symbols (reserved 2 to 6 for [ ] ( ) |), at most max,
 * 0-terminated in out; the count in *count. Returns an error code.
 */
int Pronun_ParsePhonemeText(const Pronun3_Constant *model, const char *text, uint8_t *out, int max, int *count);
/* Name of phoneme i, or "" when it lies outside the pool. */
const char *Pronun_PhonemeName(const Pronun3_Constant *model, int i);

#ifdef __cplusplus
}
#endif
