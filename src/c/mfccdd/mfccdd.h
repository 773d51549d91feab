/*
 * mfccdd.h --
 *
 *	Mel-cepstrum front ends with deltas. The integer one (Imfccdd_) works in
 *	16- and 32-bit integers only, so that its frames are the ones a speech
 *	chip computes from the same constant; the float one (Mfccdd_) is its
 *	single-precision twin. A constant holds every table and is read-only;
 *	a runtime record holds one utterance's state and points into its
 *	constant without owning it.
 *
 *	Output rows hold 3 * noutput values: statics, deltas, delta-deltas. Rows
 *	lag the input by histdim / 2 frames; a flush emits the held-back ones.
 */
#pragma once

#include <stdint.h>

#include "gs_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/// The parameters a front end is made from.
typedef struct Mfccdd_Descriptor {
  float framesize;   ///< ms
  float windowsize;  ///< ms
  int32_t samplerate;
  int32_t nfilts;
  uint16_t noutput;
  uint16_t histdim;
} Mfccdd_Descriptor;

/// The integer front end's tables (container type "mfccdd/iconstant5").
typedef struct Imfccdd_Constant {
  float framesize;
  float windowsize;
  uint16_t samplerate;
  uint16_t seven;
  uint16_t nfilts;
  uint16_t firstFilter;
  uint16_t lastFilter;
  uint16_t frameShift;
  uint16_t windowLength;
  uint16_t fftSize;
  uint16_t noutput;
  uint16_t dctSize;
  uint16_t logSize;
  uint16_t frangeSize;
  uint16_t cbrangeSize;
  uint16_t cbweightsSize;
  uint16_t rwrSize;
  uint16_t histdim;
  uint16_t meanFrames;
  uint16_t dlogsSize;
  uint16_t *window;    ///< Hamming, Q15; only the first half is read
  int16_t *cos;        ///< DCT, Q8, noutput rows of M
  int16_t *log;        ///< Q10 natural logarithms of logpt
  uint32_t *logpt;
  int16_t *lifter;     ///< Q8
  int16_t *rwr;        ///< cos(2 pi h / fftSize), Q8, h = 0 .. fftSize / 4
  int16_t *frange;     ///< first bin of each filter
  int16_t *cbrange;    ///< first and last weight index of each filter
  uint16_t *cbweights; ///< Q15, 0x8000 = 1.0
  int16_t *dlogs;      ///< k ln 2, Q10
} Imfccdd_Constant;

/// One utterance of the integer front end ("mfccdd/ivariable2").
typedef struct Imfccdd_Variable {
  uint32_t frameCount;
  int32_t pending;
  int16_t preemphMemory;
  const Imfccdd_Constant *constant;
  int16_t *samples;      ///< windowLength
  int16_t *fftBuffer;    ///< fftSize
  uint32_t *power;       ///< fftSize / 2, then bandWidth + 1 copies of the Nyquist bin's
  int16_t *logEnergies;  ///< lastFilter
  int16_t *runningMean;  ///< noutput, padded with zeros to lanes
  int16_t *ring;         ///< histdim rows of noutput, lanes apart
  uint8_t logStart[512];  ///< where the log table's search starts, by bit length and the next four bits
  int16_t *fftWork;      ///< fftSize: the transform's real halves, then its imaginary ones
  int32_t *twiddles;     ///< fftSize: each stage's cosines (fftSize / 2), then its sines
  uint16_t *fftOrder;    ///< fftSize / 2: the pair each slot takes before the first stage
  uint16_t *bandWeights; ///< each filter's weights, padded with zeros to bandWidth
  int16_t *bandStart;    ///< each filter's first bin (0 for an empty one)
  int32_t bandLanes;     ///< the filters rounded up to a multiple of eight
  uint32_t *bandSums;    ///< bandLanes filters' sums, then as many counts of their halvings
  int32_t bandWidth;     ///< the widest filter's bins, rounded up to a multiple of eight
  uint16_t *fullWindow;  ///< windowLength: the window, its second half mirrored from the first
  int32_t lanes;         ///< noutput rounded up to a multiple of eight: the ring's row stride
  int32_t *dctByFilter;  ///< the DCT table by filter: lanes values each, zeros beyond noutput
  uint32_t *dctSums;     ///< lanes
  int16_t *centre;       ///< 3 * lanes: the centre frame's statics, deltas, delta-deltas
} Imfccdd_Variable;

/// The float front end's tables ("mfccdd/constant").
typedef struct Mfccdd_Constant {
  float framesize;
  float windowsize;
  uint16_t samplerate;
  uint16_t seven;
  uint16_t nfilts;
  uint16_t firstFilter;
  uint16_t lastFilter;
  uint16_t frameShift;
  uint16_t windowLength;
  uint16_t fftSize;
  uint16_t noutput;
  uint16_t dctSize;
  uint16_t frangeSize;
  uint16_t cbrangeSize;
  uint16_t cbweightsSize;
  uint16_t quarterSize;
  uint16_t histdim;
  uint16_t meanFrames;
  float *window;
  float *dct;
  float *lifter;
  float *fftCos;
  float *fftSin;
  float *splitCos;
  float *splitSin;
  int16_t *frange;
  int16_t *cbrange;
  float *cbweights;
} Mfccdd_Constant;

/// One utterance of the float front end ("mfccdd/variable").
typedef struct Mfccdd_Variable {
  uint32_t frameCount;
  int32_t pending;
  int16_t preemphMemory;
  float powerMean;
  float powerMeanSquare;
  const Mfccdd_Constant *constant;
  int16_t *samples;
  float *fftBuffer;  ///< fftSize + 2
  float *logEnergies;
  float *runningMean;
  float *runningMeanSquare;
  float *ring;  ///< 9 rows of 14
} Mfccdd_Variable;

/* The defaults: 10 ms frames, 16 ms windows, 8000 Hz, 22 filters, 13 cepstra, 9 frames. */
Mfccdd_Descriptor Mfccdd_Default(void);

/*
 * The constant of a descriptor, or NULL with a message naming the option
 * when the configuration cannot work (sizes that do not fit 16 bits, no
 * whole frame, fewer than two filters, histdim other than 3 and 9).
 */
Imfccdd_Constant *Imfccdd_NewConstant(GS_Result *r, const Mfccdd_Descriptor *d);
void Imfccdd_FreeConstant(Imfccdd_Constant *k);
/* 0, or 1 with a message when a constant read from outside would index past its tables. */
int Imfccdd_CheckConstant(GS_Result *r, const Imfccdd_Constant *k);
/* A zeroed runtime over k (NULL for a missing constant); it does not own k. */
Imfccdd_Variable *Imfccdd_NewVariable(const Imfccdd_Constant *k);
void Imfccdd_FreeVariable(Imfccdd_Variable *v);
void Imfccdd_Reset(Imfccdd_Variable *v, int clearMean);

/* Rows a run over n more samples writes (with flush: and the held-back ones). */
int64_t Imfccdd_FramesAvailable(const Imfccdd_Variable *v, int64_t n, int flush);
/* One frame from the sample buffer into ring row frameCount mod histdim. */
void Imfccdd_PreWindow(Imfccdd_Variable *v);
/* Folds the centre frame (frameCount - histdim / 2) into the running mean. */
void Imfccdd_UpdateMean(Imfccdd_Variable *v);
/* The 3 * noutput values of the centre frame's row. */
void Imfccdd_Deltas(Imfccdd_Variable *v, int16_t *row);
/* The same without the mean, as floats scaled by 1/4096. */
void Imfccdd_DeltasFloat(const Imfccdd_Variable *v, float *row);

/*
 * Runs over n samples, writing at most limit rows (row r at rows + r * 3 *
 * noutput) and, when energy is not NULL, each row's energy; with flush the
 * held-back frames follow. Returns the rows written.
 */
int64_t Imfccdd_RunShort(Imfccdd_Variable *v, const int16_t *samples, int64_t n, int16_t *rows, int64_t limit,
                         int16_t *energy, int flush);
int64_t Imfccdd_RunFloat(Imfccdd_Variable *v, const int16_t *samples, int64_t n, float *rows, int64_t limit,
                         float *energy, int flush);

/* The "RAM" and "ROM" bytes of the chip's layout. */
int64_t Imfccdd_Ram(const Imfccdd_Constant *k);
int64_t Imfccdd_Rom(const Imfccdd_Constant *k);

/* The float twin; its descriptor's noutput and histdim are always 13 and 9. */
Mfccdd_Constant *Mfccdd_NewConstant(GS_Result *r, const Mfccdd_Descriptor *d);
void Mfccdd_FreeConstant(Mfccdd_Constant *k);
Mfccdd_Variable *Mfccdd_NewVariable(const Mfccdd_Constant *k);
void Mfccdd_FreeVariable(Mfccdd_Variable *v);
void Mfccdd_Reset(Mfccdd_Variable *v);
int64_t Mfccdd_FramesAvailable(const Mfccdd_Variable *v, int64_t n, int flush);
/*
 * Runs over n samples into at most limit rows of 39; -1 before consuming
 * anything when the rows would not fit. Returns the rows written.
 */
int64_t Mfccdd_Run(Mfccdd_Variable *v, const int16_t *samples, int64_t n, float *rows, int64_t limit, float *energy,
                   int flush);

#ifdef __cplusplus
}
#endif
