#include "peaks.h"

#include <algorithm>
#include <cmath>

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
  const Peak *p = &peaks[static_cast<size_t>(start[line])];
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
  std::stable_sort(items, items + n, [](const Item &a, const Item &b) { return a.energy > b.energy; });
  for (int r = 0; r < n; ++r) p[items[r].index].order = r;
}

}  // namespace

void SegmentLine(const float *v, ptrdiff_t stride, int n, std::vector<Peak> *out) {
  size_t first = out->size();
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
      out->push_back({start, i - 1, topStart, topEnd, value, 0});
      start = i;
      rising = true;
    }
    prev = x;
  }
  if (n > 0) {
    // A hill still rising at the end has its top at the last element.
    if (rising) top(n);
    out->push_back({start, n - 1, topStart, topEnd, value, 0});
  }
  Rank(v, stride, out->data() + first, static_cast<int>(out->size() - first));
}

namespace {

void Build(const float *data, int lines, int n, ptrdiff_t lineStep, ptrdiff_t stride, PeakTable *t) {
  t->peaks.clear();
  t->start.assign(static_cast<size_t>(lines) + 1, 0);
  for (int l = 0; l < lines; ++l) {
    t->start[l] = static_cast<int64_t>(t->peaks.size());
    SegmentLine(data + l * lineStep, stride, n, &t->peaks);
  }
  t->start[lines] = static_cast<int64_t>(t->peaks.size());
  t->peaks.shrink_to_fit();
}

}  // namespace

void BuildColumnPeaks(const float *data, int lines, int n, PeakTable *t) { Build(data, lines, n, n, 1, t); }

void BuildRowPeaks(const float *data, int lines, int n, PeakTable *t) { Build(data, n, lines, 1, n, t); }

}  // namespace lyre
