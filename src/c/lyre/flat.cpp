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

namespace {

// Writes map(entry) for every pixel the image has, row y at out + (y - y0) * stride,
// column x at + (x - x0); none where it has nothing.
template <class T, class Map>
void Flat(const FlatView &v, int x0, int y0, int x1, int y1, T *out, size_t stride, T none, Map map) {
  if (y1 <= y0 || x1 <= x0) return;
  for (int y = y0; y < y1; ++y) std::fill(out + (y - y0) * stride, out + (y - y0) * stride + (x1 - x0), none);
  if (!v.data || v.height <= 0 || v.rows <= 0) return;
  int from = std::max(x0, -v.shownStart), to = std::min(x1, v.total - v.shownStart);
  bool labels = v.labels && v.grid && AnyActive(*v.labels);
  // Window rows to array elements, once; each column's elements are mapped once, then
  // spread over the rows that show them.
  std::vector<long> element(static_cast<size_t>(y1 - y0));
  for (int y = y0; y < y1; ++y) element[y - y0] = static_cast<long>(v.height - y - 1) * v.rows / v.height;
  // Columns taller than the window are read only where a row shows them.
  bool perPixel = v.rows > 2 * (y1 - y0);
  std::vector<T> entry(perPixel ? 0 : static_cast<size_t>(v.rows));
  long last = -1;
  for (int x = from; x < to; ++x) {
    long c = FlatColumn(v, x);
    if (c < 0 || c >= v.columns) continue;
    const float *col = v.data + static_cast<size_t>(c) * v.rows;
    auto at = [&](long r) {
      int cls = labels ? ActiveClassAt(*v.labels, *v.grid, v.labelType, static_cast<int>(c), static_cast<int>(r)) : -1;
      return map(cls >= 0 ? v.rampSize + cls : RampIndex(col[r], v.low, v.high, v.rampSize));
    };
    T *px = out + (x - x0);
    if (!perPixel && c != last) {
      for (int r = 0; r < v.rows; ++r) entry[r] = at(r);
      last = c;
    }
    for (int y = y0; y < y1; ++y, px += stride) {
      long r = element[y - y0];
      if (r >= 0 && r < v.rows) *px = perPixel ? at(r) : entry[r];
    }
  }
}

}  // namespace

void FlatIndices(const FlatView &v, int x0, int y0, int x1, int y1, int32_t *out) {
  Flat<int32_t>(v, x0, y0, x1, y1, out, static_cast<size_t>(std::max(x1 - x0, 0)), -1, [](int k) { return k; });
}

void FlatPixels(const FlatView &v, int x0, int y0, int x1, int y1, const uint32_t *table, int entries,
                uint32_t none, uint32_t *out, size_t stride) {
  Flat<uint32_t>(v, x0, y0, x1, y1, out, stride, none,
                 [&](int k) { return table[std::clamp(k, 0, entries - 1)]; });
}

}  // namespace lyre
