/*
 * sable.h --
 *
 *	Markup in texts given to pronunciation models: tags are taken out of
 *	the text into records that point into the cleaned text, and asked for
 *	say-as modes, pronunciations, durations, pitch targets and rates.
 */
#pragma once

#include "text.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  SABLE_BREAK, SABLE_AUDIO, SABLE_MARKER, SABLE_SABLE, SABLE_PRON, SABLE_SAYAS, SABLE_EMPH, SABLE_PITCH,
  SABLE_RATE, SABLE_VOLUME, SABLE_ENGINE, SABLE_LANGUAGE, SABLE_SPEAKER, SABLE_DIV, SABLE_X, SABLE_OTHER
};

void Sable_Extract(Text_State *state);
/* Token type of a say-as or pron record starting at offset (its content length in *length), else -1. */
int Sable_TypeAt(const Text_State *state, int offset, int *length);
void Sable_Shift(Text_State *state, int offset, int change);
/* Offsets below are relative to the sentence base. */
int Sable_Pronunciation(const Text_State *state, int start, int end, char *out, int size);
int Sable_Duration(const Text_State *state, int start, int end, int phone);
/* Pairs (position, value) of the phone's group into out (at most max pairs); their count, -1 for none. */
int Sable_PitchTargets(const Text_State *state, int start, int end, int phone, float *out, int max);
float Sable_Rate(const Text_State *state, int start, int end, float speakingRate);
void Sable_Clear(Text_State *state);

#ifdef __cplusplus
}
#endif
