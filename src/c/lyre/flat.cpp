#include "flat.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "split.h"

namespace lyre {

void DataRange(const float *v, size_t n, float *min, float *max) {
  const long chunks = 64;
  float lo[chunks], hi[chunks];
  Split(chunks, static_cast<long>(n), [&](long a, long b) {
    for (long c = a; c < b; ++c) {
      float l = INFINITY, h = -INFINITY;
      for (size_t i = n * c / chunks, e = n * (c + 1) / chunks; i < e; ++i) {
        float x = v[i];
        // NaN fails both tests.
        if (x >= -1e10f && x < l) l = x;
        if (x > h) h = x;
      }
      lo[c] = l;
      hi[c] = h;
    }
  });
  float l = *std::min_element(lo, lo + chunks), h = *std::max_element(hi, hi + chunks);
  *min = l == INFINITY ? 0 : l;
  *max = h == -INFINITY ? 0 : h;
}

int RampIndex(float v, double low, double high, int size) {
  double range = high - low;
  if (range == 0) range = 1;
  double h = (v - low) / range;
  if (!(h > 0)) return 0;
  return std::min(static_cast<int>(size * std::min(h, 1.0)), size - 1);
}

long FlatColumn(const FlatView &v, int x) {
  double c = std::floor(v.colPerSecond * v.msPerPixel * 0.001 * (static_cast<double>(v.shownStart) + x));
  return static_cast<long>(std::clamp(c, -1.0, static_cast<double>(v.columns)));
}

void FlatIndices(const FlatView &v, int x0, int y0, int x1, int y1, int32_t *out) {
  int w = x1 - x0;
  std::fill(out, out + static_cast<size_t>(w) * static_cast<size_t>(std::max(y1 - y0, 0)), -1);
  if (!v.data || v.height <= 0 || v.rows <= 0 || y1 <= y0) return;
  int from = std::max(x0, -v.shownStart), to = std::min(x1, v.total - v.shownStart);
  bool labels = v.labels && v.grid && AnyActive(*v.labels);
  // Window rows to array elements, once; each column's elements are mapped once, then
  // spread over the rows that show them.
  std::vector<long> element(static_cast<size_t>(y1 - y0));
  for (int y = y0; y < y1; ++y) element[y - y0] = static_cast<long>(v.height - y - 1) * v.rows / v.height;
  // Columns taller than the window are read only where a row shows them.
  bool perPixel = v.rows > 2 * (y1 - y0);
  std::vector<int32_t> entry(perPixel ? 0 : static_cast<size_t>(v.rows));
  long last = -1;
  for (int x = from; x < to; ++x) {
    long c = FlatColumn(v, x);
    if (c < 0 || c >= v.columns) continue;
    const float *col = v.data + static_cast<size_t>(c) * v.rows;
    auto at = [&](long r) {
      int cls = labels ? ActiveClassAt(*v.labels, *v.grid, v.labelType, static_cast<int>(c), static_cast<int>(r)) : -1;
      return cls >= 0 ? v.rampSize + cls : RampIndex(col[r], v.low, v.high, v.rampSize);
    };
    int32_t *px = out + (x - x0);
    if (!perPixel && c != last) {
      for (int r = 0; r < v.rows; ++r) entry[r] = at(r);
      last = c;
    }
    for (int y = y0; y < y1; ++y, px += w) {
      long r = element[y - y0];
      if (r >= 0 && r < v.rows) *px = perPixel ? at(r) : entry[r];
    }
  }
}

}  // namespace lyre
