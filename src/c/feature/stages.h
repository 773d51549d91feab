/*
 * stages.h --
 *
 *	Frame-sequence stages: regression deltas, FIR filters across frames,
 *	delays, a running mean and whitening. Each keeps its history between
 *	calls; a call over n frames of D values writes the rows that are due
 *	(Run) and a flush the ones still held (Flush). Rows are doubles in,
 *	floats out.
 */
#pragma once

#include <stdint.h>

#include "gs_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Deltas over +-K frames ("feature/delta").
typedef struct FeatDelta {
  float *ring;     ///< (2K + 2) rows of D
  float *weights;  ///< 2K + 1
  int32_t order, dim, seen, sigmaT2;
} FeatDelta;

/// An FIR filter across frames, one tap row per dimension ("feature/fir").
typedef struct FeatFir {
  double *taps;  ///< dims rows of T
  double *ring;  ///< ringSize rows of dim
  int32_t nTaps, firstGood, lastFilt, causal, dim, seen, ringSize, tapRows;
} FeatFir;

/// A delay of whole frames ("feature/pipedelay").
typedef struct FeatDelay {
  float *ring;  ///< delay + 1 rows
  int32_t delay, dim, seen;
} FeatDelay;

/// The running mean since reset, removed from each frame ("feature/avgfilter").
typedef struct FeatMean {
  float *sum;     ///< dim
  float *buffer;  ///< n rows held at the start
  int32_t n;
  float framesize;
  int32_t dim, seen;
} FeatMean;

/// y = W (x - u) ("feature/whiten").
typedef struct FeatWhiten {
  double *w, *u, *work;
  int32_t dim;
} FeatWhiten;

FeatDelta *FeatDelta_New(GS_Result *r, int32_t order, int32_t dim, int sigmaT2);
/* Rows a run over n frames writes (with flush: and the held ones). */
int64_t FeatDelta_Rows(const FeatDelta *d, int64_t n, int flush);
int64_t FeatDelta_Run(FeatDelta *d, const float *in, int64_t n, float *out, int flush);
void FeatDelta_Reset(FeatDelta *d);
void FeatDelta_Free(FeatDelta *d);

/* taps: rows x nTaps, row j for dimension j; NULL with a message when the ranges do not fit. */
FeatFir *FeatFir_New(GS_Result *r, const double *taps, int32_t rows, int32_t nTaps, int32_t firstGood,
                     int32_t lastFilt, int causal, int32_t dim);
int64_t FeatFir_Rows(const FeatFir *f, int64_t n, int flush);
int64_t FeatFir_Run(FeatFir *f, const float *in, int64_t n, float *out, int flush);
void FeatFir_Reset(FeatFir *f);
void FeatFir_Free(FeatFir *f);

FeatDelay *FeatDelay_New(GS_Result *r, int32_t delay, int32_t dim);
int64_t FeatDelay_Rows(const FeatDelay *d, int64_t n, int flush);
int64_t FeatDelay_Run(FeatDelay *d, const float *in, int64_t n, float *out, int flush);
void FeatDelay_Reset(FeatDelay *d);
void FeatDelay_Free(FeatDelay *d);

FeatMean *FeatMean_New(GS_Result *r, double framesize, double delay, int32_t dim);
int64_t FeatMean_Rows(const FeatMean *m, int64_t n, int flush);
int64_t FeatMean_Run(FeatMean *m, const float *in, int64_t n, float *out, int flush);
void FeatMean_Reset(FeatMean *m);
void FeatMean_Free(FeatMean *m);

FeatWhiten *FeatWhiten_New(const double *w, const double *u, int32_t dim);
void FeatWhiten_Run(FeatWhiten *wh, const float *in, int64_t n, float *out);
void FeatWhiten_Free(FeatWhiten *wh);

#ifdef __cplusplus
}
#endif
