/*
 * hmfcc.h --
 *
 *	The hmfcc front end: whole windows of a recording to mel cepstra with a
 *	log energy, times in units of 100 ns; the energy column is normalised
 *	over the utterance.
 */
#pragma once

#include <stdint.h>

#include "gs_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Its parameters and tables ("feature/mfcc").
typedef struct Hmfcc {
  int32_t kind;  ///< 0x40: the last value is the log energy
  int32_t window, samplePeriod, framePeriod;  ///< 100 ns units
  int32_t channels, ceps, lifter;
  float lowCut, highCut, preemphasis, silFloor, eScale;
  int32_t usePower, removeDc, useHamming;
  int32_t windowSamples, shift, fftSize;
  float *hamming;   ///< windowSamples
  int32_t *loChan;  ///< fftSize / 2 + 1: the lower channel of each bin (0: none)
  float *loWeight;  ///< its share of the bin
  double *work;     ///< 2 * fftSize + channels + 2
  double *twiddle;  ///< fftSize: cos and sin of -2 pi k / fftSize, interleaved
} Hmfcc;

/* NULL with a message naming the option when the timing cannot work. */
Hmfcc *Hmfcc_New(GS_Result *r, int32_t window, int32_t samplePeriod, int32_t framePeriod, int32_t channels);
void Hmfcc_Free(Hmfcc *h);
/* Whole windows of n samples (0 when fewer than one window). */
int64_t Hmfcc_Frames(const Hmfcc *h, int64_t n);
int32_t Hmfcc_Width(const Hmfcc *h);
/* Every frame into rows of Hmfcc_Width values, the energy column normalised. */
void Hmfcc_Run(Hmfcc *h, const int16_t *x, int64_t n, float *rows);

#ifdef __cplusplus
}
#endif
