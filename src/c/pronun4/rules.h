/*
 * rules.h --
 *
 *	The eight built-in connected-speech rules of English and German
 *	models (flapping, syllabic consonants, nasal tapping, stop reduction,
 *	final-release dropping, palatalization, r-colouring reduction,
 *	post-vocalic glide dropping) and the repeat merge, over an
 *	utterance's phones. A rule is off, obligatory (the phones are
 *	replaced) or optional (both forms kept between mark phones).
 */
#pragma once

#include <stdint.h>

#include "utt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rule values, indexed as the settings arrays of utt.h. */
enum { PRONUN_RULE_OFF, PRONUN_RULE_OBLIGATORY, PRONUN_RULE_OPTIONAL };
enum {
  PRONUN_STOPREDUX, PRONUN_FINALRELEASE, PRONUN_PALATALIZATION, PRONUN_RETROFLEXREDUX, PRONUN_GLIDEREDUX,
  PRONUN_NASALTAP, PRONUN_FLAP, PRONUN_SYLLABIFY
};

/*
 * The rules (settings null: all off), the repeat merge, then
 * Pronun_UttTimes; for languages other than 0 and 5 only the times. An
 * utterance with a name table is finished: its phones are read as the
 * model's phonemes of the same name and the phones put in are entered in
 * its table; without one, phIndex values are model phonemes.
 */
void Pronun_ApplyBuiltinRules(const Pronun3_Constant *m, Pronun4_Utt *u, const uint8_t *settings);

/*
 * One phone (duration 0) before position, belonging to the phoneme of
 * the phone there, or with takePrevious of the phone before (unless the
 * phone there is of the first phoneme); phIndex as the utterance stores
 * it. The tree is rebuilt. 0, or -1 when the position is outside.
 */
int Pronun_InsertPhone(const Pronun3_Constant *m, Pronun4_Utt *u, int position, int takePrevious, int phIndex,
                       int flags);
/* Removes the phone; records left without children go too. */
void Pronun_DeletePhone(const Pronun3_Constant *m, Pronun4_Utt *u, int position);

#ifdef __cplusplus
}
#endif
