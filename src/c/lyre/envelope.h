/*
 * envelope.h --
 *
 *	The waveform view's drawing model: which samples a pixel column covers,
 *	where a sample lies on the screen, and the min/max envelope of a range
 *	of columns as the points of one connected polyline.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace lyre {

/// Samples floor(c * rate * mspp / 1000) to floor((c + 1) * rate * mspp / 1000 - 0.001)
/// of image column c, computed in single precision.
struct ColumnSpan {
  long first = 0, last = -1;
};
ColumnSpan ColumnSamples(long column, float rate, double mspp);

/// The samples as the view keeps them: each the complement of the recorded
/// value, so that louder positive values lie higher on the screen.
void ComplementSamples(const int16_t *in, long n, int16_t *out);
/// Display range of stored samples: their min and max when normalised,
/// else the whole 16-bit range.
void DisplayRange(const int16_t *stored, long n, bool normalise, int *low, int *high);
/// Min and max of stored[lo..hi] (inclusive, lo <= hi).
void MinMax(const int16_t *stored, long lo, long hi, int *min, int *max);

/// What the envelope is drawn from.
struct WaveImage {
  const int16_t *stored = nullptr;
  long n = 0;
  int low = -32768, high = 32767;
  int height = 0;
  float rate = 0;
  double mspp = 1;
  int shownStart = 0;  ///< image pixel at window column 0
};

/// Window row of a stored sample: trunc((s - low) * height / (high - low)),
/// in single precision; mid-height when the range is empty (a flat recording).
int SampleRow(const WaveImage &w, int stored);

struct Point {
  int x = 0, y = 0;
};

/// Appends two points per drawn column for the damaged window columns
/// [x0, x1): from the column left of x0 (when x0 > 0) to x1 itself, so that
/// the line joins its neighbours. Each column's pair runs from the end
/// nearer the previous column's middle.
void EnvelopePoints(const WaveImage &w, int x0, int x1, std::vector<Point> *out);

}  // namespace lyre
