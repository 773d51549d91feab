/*
 * Turns a stretch of recorded samples into a polyline for the screen. EnvelopePoints takes each
 * window column through ColumnRows, which finds the column's samples with ColumnSamples, their
 * extremes with MinMax and the matching rows with SampleRow. The samples are expected as
 * ComplementSamples leaves them, so that a smaller stored number means a smaller row.
 */
#include "envelope.h"

#include <algorithm>
#include <cmath>

namespace lyre {

namespace {

// A sample index; scales far out of range give indices past either end.
long FloorIndex(float v) {
  // Converting NaN or a float beyond long's range is undefined, so those cases are settled before
  // the cast.
  if (std::isnan(v)) return 0;
  if (v > 4e18f) return 4000000000000000000L;
  if (v < -4e18f) return -4000000000000000000L;
  return static_cast<long>(std::floor(v));
}

}  // namespace

ColumnSpan ColumnSamples(long column, float rate, double mspp) {
  float m = static_cast<float>(mspp);
  ColumnSpan s;
  s.first = FloorIndex(static_cast<float>(column) * rate * m * 0.001f);
  // Taking off 0.001 keeps out the next column's first sample: at rate 16000 and mspp 1, column 0
  // covers 0 to 15 and column 1 starts at 16.
  s.last = FloorIndex(static_cast<float>(column + 1) * rate * m * 0.001f - 0.001f);
  return s;
}

void ComplementSamples(const int16_t *in, long n, int16_t *out) {
  // ~x is -x - 1, so -32768 becomes 32767, where a plain negation would not fit 16 bits.
  for (long i = 0; i < n; ++i) out[i] = static_cast<int16_t>(~in[i]);
}

void MinMax(const int16_t *stored, long lo, long hi, int *min, int *max) {
  // Separate reductions the compiler turns into vector min/max.
  int16_t mn = stored[lo], mx = stored[lo];
  for (long i = lo + 1; i <= hi; ++i) mn = stored[i] < mn ? stored[i] : mn;
  for (long i = lo + 1; i <= hi; ++i) mx = stored[i] > mx ? stored[i] : mx;
  *min = mn;
  *max = mx;
}

void DisplayRange(const int16_t *stored, long n, bool normalise, int *low, int *high) {
  if (!normalise || n <= 0) {
    *low = -32768;
    *high = 32767;
    return;
  }
  MinMax(stored, 0, n - 1, low, high);
}

int SampleRow(const WaveImage &w, int stored) {
  if (w.high == w.low) return w.height / 2;
  float scale = static_cast<float>(w.height) / static_cast<float>(w.high - w.low);
  return static_cast<int>(static_cast<float>(stored - w.low) * scale);
}

namespace {

// Rows of the lowest and highest sample of an image column, false when it
// has no sample inside the recording.
bool ColumnRows(const WaveImage &w, long column, ColumnSpan *span, int *top, int *bottom) {
  *span = ColumnSamples(column, w.rate, w.mspp);
  // The caller's span stays unclipped, since EnvelopePoints tells from it on which side of the
  // recording a column lies.
  long lo = std::max(span->first, 0L), hi = std::min(span->last, w.n - 1);
  if (lo > hi) return false;
  int mn, mx;
  MinMax(w.stored, lo, hi, &mn, &mx);
  *top = SampleRow(w, mn);
  *bottom = SampleRow(w, mx);
  return true;
}

}  // namespace

void EnvelopePoints(const WaveImage &w, int x0, int x1, std::vector<Point> *out) {
  int from = x0 > 0 ? x0 - 1 : x0;
  ColumnSpan span;
  int top, bottom;
  int prevMiddle = 0;
  if (ColumnRows(w, static_cast<long>(from) - 1 + w.shownStart, &span, &top, &bottom)) prevMiddle = (top + bottom) / 2;
  for (int x = from; x <= x1; ++x) {
    bool inside = ColumnRows(w, static_cast<long>(x) + w.shownStart, &span, &top, &bottom);
    if (span.last < 0) continue;
    if (span.first >= w.n) break;
    if (!inside) continue;
    int middle = (top + bottom) / 2;
    // Rows grow downwards, so a smaller middle means the line rises and the pair starts from its
    // lower end.
    if (middle < prevMiddle) {
      out->push_back({x, bottom});
      out->push_back({x, top});
    } else {
      out->push_back({x, top});
      out->push_back({x, bottom});
    }
    prevMiddle = middle;
  }
}

}  // namespace lyre
