/*
 * waveio.h --
 *
 *	Wave files: RIFF WAVE, NIST SPHERE and Sun audio read into one channel
 *	of 16-bit samples, RIFF and NIST written. Messages go to the collector;
 *	samples come back in a buffer of the engine's allocator that the caller
 *	owns, set only on success. Sizes read from headers are bounded by the
 *	bytes of the file.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gs_result.h"

/* RIFF format tags the writer knows. */
enum { WAVE_TAG_PCM = 1, WAVE_TAG_ULAW = 7, WAVE_TAG_G721 = 0x40 };

/* Kinds of WaveIO_Write. */
enum {
  WAVEIO_NIST_LINEAR = 0,
  WAVEIO_NIST_SHORTPACK = 1,
  WAVEIO_NIST_ULAW = 2,
  WAVEIO_RIFF_PCM = 3,
  WAVEIO_RIFF_ULAW = 4,
  WAVEIO_RIFF_G721 = 5
};

/*
 * Reads a wave file of any kind; returns the sample count, or -1 with the
 * message. *header is the NIST header text (an xmalloc block) or NULL.
 * channel picks the left (1) or right (2) channel of two-channel RIFF PCM,
 * anything else their average.
 */
int64_t WaveIO_Read(GS_Result *r, const char *file, double begin, double end, int16_t **samples,
                    float *rate, char **header, int channel);

/* Writes samples [begin, end) (milliseconds, -1 for the ends); 0 when written. */
int WaveIO_Write(GS_Result *r, const char *file, double begin, double end, const int16_t *samples,
                 int64_t n, double rate, int kind, const char *comment);

/* The format readers over a file's bytes. */
int64_t Riff_Read(GS_Result *r, const uint8_t *data, size_t size, double begin, double end,
                  int16_t **samples, float *rate, int channel);
int64_t Nist_Read(GS_Result *r, const uint8_t *data, size_t size, int64_t first, int64_t last,
                  int16_t **samples, float *rate, char **header);
int64_t Au_Read(GS_Result *r, const uint8_t *data, size_t size, int64_t first, int64_t last,
                int16_t **samples, float *rate);

int Riff_Write(GS_Result *r, const char *file, const int16_t *samples, int64_t n, int rate, int tag);
int Nist_Write(GS_Result *r, const char *file, const int16_t *samples, int64_t n, int rate,
               int encoding, const char *comment);
