/*
 * flat.h --
 *
 *	The 2-D view's flat image without a display: which colour-table entry
 *	each window pixel gets. Array column c (a time frame) starts at
 *	c * 1000 / colPerSecond ms; its element r is drawn r rows from the
 *	bottom; values map onto the ramp between two thresholds, elements of
 *	active labels onto their class's colour after the ramp.
 */
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "labels.h"

namespace lyre {

/// Minimum (values below -1e10 passed over) and maximum of values; NaN passed over.
/// Both 0 when nothing counts. Parts of the data can be taken apart and merged.
struct Range {
  float lo = INFINITY, hi = -INFINITY;
  void Add(const float *v, size_t n);
  void Merge(const Range &o);
  void Result(float *min, float *max) const;
};

/// The Range of n values.
void DataRange(const float *v, size_t n, float *min, float *max);

/// Ramp entry of a value: trunc(size * h) within the ramp, h = (v - low) / (high - low)
/// (a range of 0 taken as 1), NaN and h below 0 as 0.
int RampIndex(float v, double low, double high, int size);

/// What a flat drawing reads.
struct FlatView {
  const float *data = nullptr;  ///< element (c, r) at data[c * rows + r]
  int columns = 0, rows = 0;
  double low = 0, high = 1;
  double colPerSecond = 1000, msPerPixel = 1;
  int shownStart = 0, total = 0, height = 0;
  int rampSize = 2;
  const LabelSet *labels = nullptr;
  const LabelGrid *grid = nullptr;
  int labelType = 0;
};

/// Array column shown at window column x: floor(colPerSecond * msPerPixel * 0.001 * (shown + x)).
long FlatColumn(const FlatView &v, int x);

/// Colour-table entries of window columns [x0, x1) and rows [y0, y1), row after row in out;
/// -1 where the image has nothing (the background stays).
void FlatIndices(const FlatView &v, int x0, int y0, int x1, int y1, int32_t *out);

/// The same as pixel values: table[entry] (entries clamped to the table), none where the
/// image has nothing; row y at out + (y - y0) * stride.
void FlatPixels(const FlatView &v, int x0, int y0, int x1, int y1, const uint32_t *table, int entries,
                uint32_t none, uint32_t *out, size_t stride);

}  // namespace lyre
