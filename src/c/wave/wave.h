/*
 * wave.h --
 *
 *	The wave record: one channel of 16-bit samples and a few float
 *	parameters, params[0] the sample rate and params[1] the encoding code
 *	(0 "linear-16", 1 "text"). Every buffer comes from the engine's
 *	allocator; the object layer frees them with the record.
 */
#pragma once

#include <stdint.h>

/// A recording the engine works on.
typedef struct Wave {
  int32_t n;
  int16_t *samples;
  int32_t np;
  float *params;
} Wave;
