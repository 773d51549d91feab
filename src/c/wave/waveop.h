// Speech regions and noise mixing over wave records.
#pragma once

#include <stdint.h>

#include "wave.h"

/// Settings of the speech-region detector; times in milliseconds.
typedef struct WaveRegionParams {
  float threshold;
  int32_t maxgap;
  int32_t minspeech;
  int32_t timeout;
  float filter;
  float minstdv;
  float maxstdv;
  float rate;
} WaveRegionParams;

WaveRegionParams WaveRegionParams_New(void);

void Wave_SpeechRegion(const int16_t *samples, int64_t n, const WaveRegionParams *p, int pipelined, int64_t *start,
                       int64_t *end, double *mean, double *stdv);

/*
 * Speech plus noise at a ratio (snr > 0) or a weighted level difference
 * (dba >= 0); an unregistered record, or NULL when the rates differ by more
 * than 500 Hz, a wave is empty, the lengths are not positive or the noise
 * is silent.
 */
Wave *Noise_Mix(const Wave *speech, const Wave *noise, double snr, double dba, double frame, double frameend,
                double ramp, int seed);

/* Noise with a level ramp; NULL for an empty result or noise under two samples. */
Wave *Noise_Slanted(const Wave *noise, double duration, double beginStdv, double endStdv, double *clipPercent);
