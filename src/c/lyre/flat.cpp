#include "flat.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "split.h"

namespace lyre {

void Range::Add(const float *v, size_t n) {
  float l = lo, h = hi;
  for (size_t i = 0; i < n; ++i) {
    float x = v[i];
    // NaN fails both tests.
    if (x >= -1e10f && x < l) l = x;
    if (x > h) h = x;
  }
  lo = l;
  hi = h;
}

void Range::Merge(const Range &o) {
  lo = std::min(lo, o.lo);
  hi = std::max(hi, o.hi);
}

void Range::Result(float *min, float *max) const {
  *min = lo == INFINITY ? 0 : lo;
  *max = hi == -INFINITY ? 0 : hi;
}

void DataRange(const float *v, size_t n, float *min, float *max) {
  const long chunks = 64;
  Range part[chunks];
  Split(chunks, static_cast<long>(n), [&](long a, long b) {
    for (long c = a; c < b; ++c) part[c].Add(v + n * c / chunks, n * (c + 1) / chunks - n * c / chunks);
  });
  Range all;
  for (const Range &r : part) all.Merge(r);
  all.Result(min, max);
}

namespace {

// Without branches, so that a column's worth compiles to vector code.
inline int Ramp(float v, double low, double range, int size) {
  double h = (v - low) / range;
  double q = h > 0 ? h : 0.0;  // NaN fails h > 0
  q = q < 1 ? q : 1.0;
  int i = static_cast<int>(q * size);
  return i < size - 1 ? i : size - 1;
}

double RampRange(double low, double high) { return high - low == 0 ? 1 : high - low; }

}  // namespace

int RampIndex(float v, double low, double high, int size) { return Ramp(v, low, RampRange(low, high), size); }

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
  auto fill = [&] {
    for (int y = y0; y < y1; ++y) std::fill(out + (y - y0) * stride, out + (y - y0) * stride + (x1 - x0), none);
  };
  if (!v.data || v.height <= 0 || v.rows <= 0) return fill();
  int from = std::max(x0, -v.shownStart), to = std::min(x1, v.total - v.shownStart);
  bool labels = v.labels && v.grid && AnyActive(*v.labels);
  std::vector<long> element(static_cast<size_t>(y1 - y0));
  for (int y = y0; y < y1; ++y) element[y - y0] = static_cast<long>(v.height - y - 1) * v.rows / v.height;
  auto columnAt = [&](int x, long *c) {
    *c = FlatColumn(v, x);
    return *c >= 0 && *c < v.columns ? v.data + static_cast<size_t>(*c) * v.rows : nullptr;
  };
  auto entry = [&](const float *col, long c, long r) {
    int cls = labels ? ActiveClassAt(*v.labels, *v.grid, v.labelType, static_cast<int>(c), static_cast<int>(r)) : -1;
    return map(cls >= 0 ? v.rampSize + cls : RampIndex(col[r], v.low, v.high, v.rampSize));
  };
  // Columns taller than the window are read only where a row shows them.
  if (v.rows > 2 * (y1 - y0)) {
    fill();
    for (int x = std::max(from, x0); x < to; ++x) {
      long c;
      const float *col = columnAt(x, &c);
      if (!col) continue;
      T *px = out + (x - x0);
      for (int y = y0; y < y1; ++y, px += stride)
        if (element[y - y0] >= 0 && element[y - y0] < v.rows) *px = entry(col, c, element[y - y0]);
    }
    return;
  }
  // Each shown column's elements are mapped once, into a block of kBlock columns small
  // enough to stay in cache; each window row then takes the block's row of its element.
  constexpr int kBlock = 16;
  thread_local std::vector<T> block;
  thread_local std::vector<int> ramp;
  block.resize(static_cast<size_t>(v.rows) * kBlock);
  ramp.resize(static_cast<size_t>(v.rows));
  double range = RampRange(v.low, v.high);
  long last = -1;
  for (int bx = x0; bx < x1; bx += kBlock) {
    int bw = std::min(kBlock, x1 - bx);
    for (int j = 0; j < bw; ++j) {
      int x = bx + j;
      long c = -1;
      const float *col = x >= from && x < to ? columnAt(x, &c) : nullptr;
      if (!col) {
        for (long r = 0; r < v.rows; ++r) block[r * kBlock + j] = none;
        last = -1;
        continue;
      }
      // Columns are non-decreasing in x: the same one as last is the one just left of
      // x, still in the block (at its end when x starts a block).
      if (c == last) {
        int left = j > 0 ? j - 1 : kBlock - 1;
        for (long r = 0; r < v.rows; ++r) block[r * kBlock + j] = block[r * kBlock + left];
        continue;
      }
      for (long r = 0; r < v.rows; ++r) ramp[r] = Ramp(col[r], v.low, range, v.rampSize);
      if (labels)
        for (long r = 0; r < v.rows; ++r) {
          int cls = ActiveClassAt(*v.labels, *v.grid, v.labelType, static_cast<int>(c), static_cast<int>(r));
          if (cls >= 0) ramp[r] = v.rampSize + cls;
        }
      for (long r = 0; r < v.rows; ++r) block[r * kBlock + j] = map(ramp[r]);
      last = c;
    }
    for (int y = y0; y < y1; ++y) {
      long r = element[y - y0];
      T *row = out + (y - y0) * stride + (bx - x0);
      if (r >= 0 && r < v.rows)
        std::copy(block.begin() + r * kBlock, block.begin() + r * kBlock + bw, row);
      else
        std::fill(row, row + bw, none);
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
