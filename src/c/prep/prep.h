/*
 * prep.h --
 *
 *	Sample-domain prefilters: one-pole DC removal and an FIR filter that
 *	compensates its group delay. Both stream: state carries over between
 *	calls until a reset. Results saturate to 16 bits.
 */
#pragma once

#include <stdint.h>

#include "gs_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/// DC removal (type "dcrm"): y = x - round(m), m the running mean.
typedef struct Dcrm {
  float a;  ///< 0.5 ^ (0.001 * rate / tau)
  float m;
  float tau;  ///< ms
  float rate;
} Dcrm;

/// FIR prefilter (type "fir").
typedef struct PrepFir {
  int32_t position;    ///< samples seen since reset (kept small; only its place in the ring counts)
  int32_t groupDelay;  ///< 0 .. n - 1
  int32_t n;
  float *taps;
  int16_t *history;  ///< ring of n samples
} PrepFir;

/* 0, or 1 with a message naming the option when tau or rate cannot work. */
int Dcrm_Setup(GS_Result *r, Dcrm *d, double tau, double rate);
void Dcrm_Run(Dcrm *d, const int16_t *x, int16_t *y, int64_t n);

/* A filter of n taps; NULL with a message when n < 1 or the delay is outside 0 .. n - 1. */
PrepFir *PrepFir_New(GS_Result *r, const float *taps, int32_t n, int32_t groupDelay);
void PrepFir_Free(PrepFir *f);
void PrepFir_Reset(PrepFir *f);
/* Outputs a call over n samples gives (with flush: the delayed ones too). */
int64_t PrepFir_Outputs(const PrepFir *f, int64_t n, int flush);
/*
 * Filters n samples of s into out (PrepFir_Outputs values; out may be s:
 * output i never lies after input i + delay). Returns the outputs written.
 */
int64_t PrepFir_Run(PrepFir *f, const int16_t *s, int64_t n, int16_t *out, int flush);

#ifdef __cplusplus
}
#endif
