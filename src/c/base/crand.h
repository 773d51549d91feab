/*
 * crand.h --
 *
 *	The engine's one random generator: the runtime library's linear
 *	congruential generator (state = state * 214013 + 2531011 modulo 2^32,
 *	value = bits 16 to 30 of the new state), with one state for the whole
 *	process that starts at 1. Scripts that seed it get the same sequence on
 *	every machine; random, the wave noise commands and the matrix fill all
 *	draw from it.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { CRAND_MAX = 32767 };

/* Sets the state. */
void CRand_Seed(uint32_t seed);

/* Steps the state; returns 0..CRAND_MAX. */
int CRand_Next(void);

#ifdef __cplusplus
}
#endif
