/*
 * feature.h --
 *
 *	The general analysis pipeline: a flag word selects stages (pre-emphasis,
 *	windows, power spectrum, filter banks on linear, bark or mel scales,
 *	logarithms, RASTA, equal loudness, inverse DCT and DFT, autocorrelation,
 *	Levinson-Durbin, LPC cepstrum, cepstral weighting, log energy) that run
 *	in a fixed order over frames of 16-bit samples or rows of a matrix, in
 *	double precision. Beside it the frame-sequence stages (delta, FIR over
 *	frames, delay, running mean, whitening).
 */
#pragma once

#include <stdint.h>

#include "gs_result.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FEAT_PREEMPHASIS = 0x1,
  FEAT_HAMMING = 0x2,
  FEAT_POWERSPEC = 0x4,
  FEAT_LOGSPEC = 0x8,
  FEAT_INVLOGSPEC = 0x10,
  FEAT_FBANKLINEAR = 0x20,
  FEAT_FBANKBARK = 0x40,
  FEAT_FBANKMEL = 0x80,
  FEAT_FBANKNORM = 0x100,
  FEAT_EQUALLOUD = 0x200,
  FEAT_RASTA = 0x400,
  FEAT_INVDCT = 0x800,
  FEAT_INVDFT = 0x1000,
  FEAT_AUTOCORR = 0x2000,
  FEAT_DURBIN = 0x4000,
  FEAT_ARCEPSTRAL = 0x8000,
  FEAT_GEXP = 0x10000,
  FEAT_LOGENERGY = 0x20000,
  FEAT_AR2LSP = 0x40000,
  FEAT_LSP2AR = 0x80000,
  FEAT_HANNING = 0x100000,
  FEAT_RECTANGLE = 0x200000,
  FEAT_TRIANGLE = 0x400000,
  FEAT_FBANKS = FEAT_FBANKLINEAR | FEAT_FBANKBARK | FEAT_FBANKMEL,
};

/* The flag bits of a stage word or composite; 0 for a word that is not one. */
int32_t Feature_WordFlags(const char *word);

/// What a pipeline is made from (featureInit's parameters).
typedef struct FeatureParams {
  int32_t flags;
  int32_t scale;  ///< 0, or 32 linear, 64 bark, 128 mel
  int32_t order, output, filters;
  double samplerate, windowsize, framesize;  ///< Hz, ms, ms
  double exp, rasta;
  const double *iirInit;
  int32_t iirCount;
  const double *firInit;
  int32_t firCount;
  double lfreq, ufreq, emphasis, preemphasis;
  int32_t filtershape;  ///< 0 default, 1 triangular, 2 trapezoid
} FeatureParams;

FeatureParams Feature_DefaultParams(void);

/// The filter bank of a pipeline (embedded "feature/fbank").
typedef struct FeatureFbank {
  int32_t *edges;    ///< filters + 1 edge bins
  int32_t *ranges;   ///< per filter: first bin, weight offset, weight count
  double *weights;
  double *eqloud;    ///< filters
  double *matrix;    ///< inverse DCT (output x M) or DFT ((order + 1) x filters)
  double lfreq, ufreq, emphasis, samplerate;
  int32_t nEdges, nRanges, nWeights, nEqloud, nMatrix;
  int32_t fftSize, firstFilter, lastFilter, filters, order;
} FeatureFbank;

/// RASTA filter state (embedded "feature/rasta").
typedef struct FeatureRasta {
  double *firHistory, *firHistoryInit;  ///< 8 per filter
  double *firCoef;                      ///< 8: 0.2 0.1 0 -0.1 -0.2
  int32_t *positions;
  double *iir, *iirInit;
  double *iirCoef;  ///< 0.94 0
  double mix;
  int32_t filters;
  int32_t nHistory, nFirCoef, nIirCoef;
} FeatureRasta;

/// A pipeline ("feature/feature").
typedef struct Feature {
  int32_t flags, filtershape, frameShift, windowLength, order, output;
  double exp, preemphasis, preemphMemory;
  double *window;    ///< windowLength
  int16_t *samples;  ///< windowLength
  double *inVector, *outVector;
  double *work[7];  ///< workSize each
  int32_t inDim, outDim, fftSize, pending, workSize;
  FeatureRasta rasta;
  FeatureFbank fbank;
  double framesize, windowsize, samplerate;
  int32_t scale;
  double *twiddle;  ///< cos and sin of -2 pi k / fftSize, k < fftSize / 2, interleaved
} Feature;

/* A pipeline, or NULL with the message. */
Feature *featureInit(GS_Result *r, const FeatureParams *p);
void Feature_Free(Feature *f);
void Feature_Reset(Feature *f);
/* Frames a run over n more samples computes. */
int64_t Feature_FramesFor(const Feature *f, int64_t n);
/* Frames over n samples into rows of outDim floats (at most limit rows); the rows written. */
int64_t Feature_RunWave(Feature *f, const int16_t *samples, int64_t n, float *rows, int64_t limit);
/* One frame from inDim values into outDim floats. */
void Feature_RunRow(Feature *f, const float *in, float *out);

#ifdef __cplusplus
}
#endif
