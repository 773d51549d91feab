#include "peaks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "split.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

namespace {

// The state machine value by value: the rules themselves, for the lines the bit form
// below does not take.
int CountSteps(const float *v, ptrdiff_t stride, int n) {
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

int SegmentSteps(const float *v, ptrdiff_t stride, int n, Peak *out) {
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

// The same machine over a line's bits. Its state after value i is "rising" exactly when
// v[i - 1] > v[i] fails (a descent ends a rise, anything else ends a fall), so a top is a
// descent after none and a new hill a non-descent after a descent; both are found from
// the descent bits with no branch per value. A NaN (for which both of the machine's
// tests fail and the state stays) and a first value below its start of -1e6 are left to
// the machine.
constexpr int kBitWords = 4, kBitLine = 64 * kBitWords;

struct LineBits {
  const float *x;  ///< the line's values, contiguous (own for a strided line)
  float own[kBitLine];
  uint64_t top[kBitWords], start[kBitWords];  ///< bit i: a top found at i, a hill starting at i
  int words;
};

bool Bits(const float *v, ptrdiff_t stride, int n, LineBits *b) {
  if (n <= 0 || n > kBitLine) return false;
  if (stride != 1) {
    for (int i = 0; i < n; ++i) b->own[i] = v[i * stride];
    v = b->own;
  }
  b->x = v;
  if (!(v[0] >= -1e6f)) return false;
  uint64_t d[kBitWords] = {};
  bool nan = false;
  int i = 1;
#ifdef __SSE2__
  // Four descents a step; NaNs gathered by the unordered test.
  __m128 unordered = _mm_setzero_ps();
  for (; i + 4 <= n; i += 4) {
    __m128 before = _mm_loadu_ps(v + i - 1), here = _mm_loadu_ps(v + i);
    unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(before, here));
    d[i >> 6] |= static_cast<uint64_t>(_mm_movemask_ps(_mm_cmpgt_ps(before, here))) << (i & 63);
    // Bits that cross into the next word.
    if ((i & 63) > 60) d[(i >> 6) + 1] |= static_cast<uint64_t>(_mm_movemask_ps(_mm_cmpgt_ps(before, here))) >> (64 - (i & 63));
  }
  nan = _mm_movemask_ps(unordered) != 0;
#endif
  for (; i < n; ++i) {
    nan |= v[i] != v[i];
    d[i >> 6] |= static_cast<uint64_t>(v[i - 1] > v[i]) << (i & 63);
  }
  if (nan) return false;
  b->words = (n + 63) / 64;
  for (int w = 0; w < b->words; ++w) {
    uint64_t before = d[w] << 1 | (w ? d[w - 1] >> 63 : 0);
    uint64_t in = w * 64 + 64 <= n ? ~uint64_t{0} : (uint64_t{1} << (n - w * 64)) - 1;
    b->top[w] = d[w] & ~before;
    b->start[w] = ~d[w] & before & in;
  }
  return true;
}

int SegmentBits(const LineBits &b, int n, Peak *out) {
  const float *x = b.x;
  int count = 0, start = 0, topStart = 0, topEnd = 0;
  float value = 0;
  bool rising = true;
  auto top = [&](int i) {
    int s = i - 1;
    while (s > start && x[s - 1] == x[i - 1]) --s;
    topStart = s;
    topEnd = i;
    value = x[i - 1];
  };
  for (int w = 0; w < b.words; ++w)
    for (uint64_t e = b.top[w] | b.start[w]; e; e &= e - 1) {
      int i = w * 64 + std::countr_zero(e);
      if (b.top[w] >> (i & 63) & 1) {
        top(i);
        rising = false;
      } else {
        out[count++] = {start, i - 1, topStart, topEnd, value, 0};
        start = i;
        rising = true;
      }
    }
  if (rising) top(n);
  out[count++] = {start, n - 1, topStart, topEnd, value, 0};
  // Energies as PeakEnergy sums them; ranks as the stable sort gives them.
  double p[kBitLine];
  for (int e = 0; e < n; ++e) {
    double v = x[e], v2 = v * v, v4 = v2 * v2, v8 = v4 * v4;
    p[e] = v8 * v2;
  }
  double energy[kBitLine];
  for (int k = 0; k < count; ++k) {
    double s = 0;
    for (int e = out[k].first; e <= out[k].last; ++e) s += p[e];
    energy[k] = 0.1 * s;
  }
  // A hill's rank: the hills of larger energy, then those of equal energy before it.
  int k = 0;
#ifdef __SSE2__
  if (count <= 64) {
    // Compared as floats four at a time (rounding keeps the order, so a larger float
    // means a larger energy); a float tie, rare, is settled by the energies themselves.
    // The padding's -inf is below every energy (none is negative or NaN here).
    alignas(16) float key[64];
    const int width = (count + 3) & ~3;
    for (int j = 0; j < width; ++j) key[j] = j < count ? static_cast<float>(energy[j]) : -INFINITY;
    for (; k < count; ++k) {
      __m128 kk = _mm_set1_ps(key[k]);
      __m128i above = _mm_setzero_si128(), same = _mm_setzero_si128();
      for (int j = 0; j < width; j += 4) {
        __m128 v = _mm_load_ps(key + j);
        above = _mm_sub_epi32(above, _mm_castps_si128(_mm_cmpgt_ps(v, kk)));
        same = _mm_sub_epi32(same, _mm_castps_si128(_mm_cmpeq_ps(v, kk)));
      }
      alignas(16) int32_t a[4], e[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(a), above);
      _mm_store_si128(reinterpret_cast<__m128i *>(e), same);
      int r = a[0] + a[1] + a[2] + a[3];
      if (e[0] + e[1] + e[2] + e[3] > 1)
        for (int j = 0; j < count; ++j)
          if (j != k && key[j] == key[k]) r += energy[j] > energy[k] || (energy[j] == energy[k] && j < k);
      out[k].order = r;
    }
  }
#endif
  for (; k < count; ++k) {
    int r = 0;
    for (int j = 0; j < k; ++j) r += energy[j] >= energy[k];
    for (int j = k + 1; j < count; ++j) r += energy[j] > energy[k];
    out[k].order = r;
  }
  return count;
}

}  // namespace

int CountPeaks(const float *v, ptrdiff_t stride, int n) {
  LineBits b;
  if (!Bits(v, stride, n, &b)) return CountSteps(v, stride, n);
  int count = 1;
  for (int w = 0; w < b.words; ++w) count += std::popcount(b.start[w]);
  return count;
}

int SegmentLine(const float *v, ptrdiff_t stride, int n, Peak *out) {
  LineBits b;
  return Bits(v, stride, n, &b) ? SegmentBits(b, n, out) : SegmentSteps(v, stride, n, out);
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
  // Left uninitialised (or a table that was there, when it fits): the threads' first
  // writes bring new pages in, side by side.
  RenewBig(&t->peaks, static_cast<size_t>(t->start[lines]));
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
