// Sample-rate conversion and the small signal routines of the wave commands.
#pragma once

#include "gs_result.h"
#include "wave.h"

/*
 * A new record at newRate (buffers from the engine's allocator, not
 * registered), or NULL with the message. Rates of 0 or less are refused.
 */
Wave *Rate_Convert(GS_Result *r, const Wave *in, int newRate);

/*
 * The converter's inner loop is built for several instruction sets, all
 * giving the same samples; the best one the machine runs is used. Tests pick
 * each in turn: Rate_UseKernel(i) is false when this machine cannot run
 * kernel i, and -1 goes back to the best.
 */
int Rate_KernelCount(void);
const char *Rate_KernelName(int i);
bool Rate_UseKernel(int i);

/* Frees a record made here that was never registered. */
void Wave_FreeRecord(Wave *w);

/*
 * Weighted level in dB of samples [first, last) and their extremes; silence
 * gives WAVE_LEVEL_FLOOR instead of minus infinity.
 */
#define WAVE_LEVEL_FLOOR (-200.0)
double Wave_WeightedLevel(int *min, int *max, const Wave *w, int64_t first, int64_t last);

/* First non-zero sample (n when none) and last (-1 when none). */
void Wave_ZeroBounds(const int16_t *samples, int64_t n, int64_t *first, int64_t *last);
