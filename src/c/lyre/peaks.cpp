#include "peaks.h"

#include <algorithm>
#include <cmath>

#include "split.h"

namespace lyre {

int PeakTable::Count(int line) const {
  if (line < 0 || line >= Lines()) return 0;
  return static_cast<int>(start[line + 1] - start[line]);
}

const Peak *PeakTable::Get(int line, int k) const {
  if (k < 1 || k > Count(line)) return nullptr;
  return &peaks[static_cast<size_t>(start[line] + k - 1)];
}

int PeakTable::NumberAt(int line, int e) const {
  int n = Count(line);
  if (n == 0 || e < 0) return 0;
  const Peak *p = peaks.get() + start[line];
  // The peaks of a line partition it, so the first one ending at or after e holds it.
  const Peak *q = std::lower_bound(p, p + n, e, [](const Peak &a, int x) { return a.last < x; });
  if (q == p + n || q->first > e) return 0;
  return static_cast<int>(q - p) + 1;
}

double PeakEnergy(const float *v, ptrdiff_t stride, int first, int last) {
  double s = 0;
  for (int e = first; e <= last; ++e) {
    double x = v[e * stride], x2 = x * x, x4 = x2 * x2, x8 = x4 * x4;
    s += x8 * x2;
  }
  return 0.1 * s;
}

namespace {

void Rank(const float *v, ptrdiff_t stride, Peak *p, int n) {
  // Largest energy first; equal energies keep their positions (a stable sort).
  struct Item {
    double energy;
    int index;
  };
  Item small[64];
  std::vector<Item> big;
  Item *items = small;
  if (n > 64) {
    big.resize(static_cast<size_t>(n));
    items = big.data();
  }
  for (int k = 0; k < n; ++k) {
    double e = PeakEnergy(v, stride, p[k].first, p[k].last);
    items[k] = {std::isnan(e) ? -INFINITY : e, k};
  }
  auto before = [](const Item &a, const Item &b) { return a.energy > b.energy; };
  if (n <= 64) {
    // Insertion sort: stable, and no allocation for the few peaks of a spectrum.
    for (int k = 1; k < n; ++k) {
      Item x = items[k];
      int m = k;
      for (; m > 0 && before(x, items[m - 1]); --m) items[m] = items[m - 1];
      items[m] = x;
    }
  } else {
    std::stable_sort(items, items + n, before);
  }
  for (int r = 0; r < n; ++r) p[items[r].index].order = r;
}

}  // namespace

int CountPeaks(const float *v, ptrdiff_t stride, int n) {
  if (n <= 0) return 0;
  float prev = -1e6f;
  bool rising = true;
  int count = 1;
  for (int i = 0; i < n; ++i) {
    float x = v[i * stride];
    if (rising && prev > x) {
      rising = false;
    } else if (!rising && prev <= x) {
      ++count;
      rising = true;
    }
    prev = x;
  }
  return count;
}

int SegmentLine(const float *v, ptrdiff_t stride, int n, Peak *out) {
  int count = 0;
  float prev = -1e6f;
  bool rising = true;
  int start = 0, topStart = 0, topEnd = 0;
  float value = 0;
  auto top = [&](int i) {
    // The run of values equal to prev that ends at i - 1.
    int s = std::max(i - 1, start);
    while (s > start && v[(s - 1) * stride] == prev) --s;
    topStart = s;
    topEnd = i;
    value = prev;
  };
  for (int i = 0; i < n; ++i) {
    float x = v[i * stride];
    if (rising && prev > x) {
      top(i);
      rising = false;
    } else if (!rising && prev <= x) {
      out[count++] = {start, i - 1, topStart, topEnd, value, 0};
      start = i;
      rising = true;
    }
    prev = x;
  }
  if (n > 0) {
    // A hill still rising at the end has its top at the last element.
    if (rising) top(n);
    out[count++] = {start, n - 1, topStart, topEnd, value, 0};
  }
  Rank(v, stride, out, count);
  return count;
}

namespace {

void Build(const float *data, int lines, int n, ptrdiff_t lineStep, ptrdiff_t stride, PeakTable *t,
           const int32_t *given) {
  t->start.assign(static_cast<size_t>(lines) + 1, 0);
  long elements = static_cast<long>(lines) * n;
  std::vector<int32_t> own;
  const int32_t *counts = given;
  if (!counts) {
    own.resize(static_cast<size_t>(lines));
    Split(lines, elements, [&](long a, long b) {
      for (long l = a; l < b; ++l) own[l] = CountPeaks(data + l * lineStep, stride, n);
    });
    counts = own.data();
  }
  for (int l = 0; l < lines; ++l) t->start[l + 1] = t->start[l] + counts[l];
  // Left uninitialised: the threads' first writes bring the pages in, side by side.
  t->peaks.reset(new Peak[static_cast<size_t>(std::max<int64_t>(t->start[lines], 1))]);
  Split(lines, elements, [&](long a, long b) {
    for (long l = a; l < b; ++l) SegmentLine(data + l * lineStep, stride, n, t->peaks.get() + t->start[l]);
  });
}

}  // namespace

void BuildColumnPeaks(const float *data, int lines, int n, PeakTable *t, const int32_t *counts) {
  Build(data, lines, n, n, 1, t, counts);
}

void BuildRowPeaks(const float *data, int lines, int n, PeakTable *t) { Build(data, n, lines, 1, n, t, nullptr); }

}  // namespace lyre
