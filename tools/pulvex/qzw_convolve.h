// The truncated convolutions of the adaptive codebook search, side by side.
#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "absearch/absearch.h"
#include "absearch/wide.h"

namespace qzw {

/// Taps j0 .. j1 - 1 of the convolution into blocks F .. 3 of a half (the
/// blocks of eight outputs from `w`'s first on; `w` is the vector after 64 zeros).
template <int F>
[[gnu::always_inline]] inline void AddTaps(const double* h, const double* w, int j0, int j1, Lanes4 lo[4],
                                           Lanes4 hi[4]) {
  for (int j = j0; j < j1; ++j) {
    const double hj = h[j];
#pragma GCC unroll 4
    for (int b = F; b < 4; ++b) {
      Lanes4 u, v;
      std::memcpy(&u, w + 8 * b - j, sizeof u);
      std::memcpy(&v, w + 8 * b + 4 - j, sizeof v);
      lo[b] += hj * u;
      hi[b] += hj * v;
    }
  }
}

/// A vector as ConvolveBlocks takes it: 64 zeros, the vector, 8 zeros. A
/// caller that keeps one writes only the vector's part each time.
struct PaddedVector {
  double v[absearch::kSub + absearch::kSub + 8] = {};
  double* values() { return v + absearch::kSub; }
  const double* values() const { return v + absearch::kSub; }
};

/// Outputs `from` .. 63 of the truncated convolution y = h * v, each the same
/// number absearch::ConvolveFrom gives (its taps in order from +0, a tap past
/// an output's last adding a 0, which leaves it as it is). There each block of
/// eight outputs runs its taps alone, waiting on its own sums; here the four
/// blocks of each half take each tap together, a block joining the others'
/// taps only up to its own last: four times as many sums under way.
[[gnu::always_inline]] inline void ConvolveBlocks(const double* h, const PaddedVector& pv, double* y, int from) {
  if (from >= absearch::kSub) return;
  for (int half = from / 32; half < 2; ++half) {
    const int b0 = 4 * half;  // the half's first block of eight
    const double* w = pv.values() + 8 * b0;
    Lanes4 lo[4], hi[4];
    for (int b = 0; b < 4; ++b) lo[b] = hi[b] = Lanes4{0, 0, 0, 0};
    AddTaps<0>(h, w, 0, 8 * b0 + 8, lo, hi);
    AddTaps<1>(h, w, 8 * b0 + 8, 8 * b0 + 16, lo, hi);
    AddTaps<2>(h, w, 8 * b0 + 16, 8 * b0 + 24, lo, hi);
    AddTaps<3>(h, w, 8 * b0 + 24, 8 * b0 + 32, lo, hi);
    for (int b = 0; b < 4; ++b) {
      const int n0 = 8 * (b0 + b);
      if (n0 >= from) {
        std::memcpy(y + n0, &lo[b], sizeof lo[b]);
        std::memcpy(y + n0 + 4, &hi[b], sizeof hi[b]);
      } else {
        for (int l = from - n0; l < 8; ++l) y[n0 + l] = l < 4 ? lo[b][l] : hi[b][l - 4];
      }
    }
  }
}

[[gnu::always_inline]] inline void ConvolveBlocks(const double* h, const double* v, double* y, int from) {
  if (from >= absearch::kSub) return;
  PaddedVector pv;
  std::copy(v, v + absearch::kSub, pv.values());
  ConvolveBlocks(h, pv, y, from);
}

/// absearch::ConvolveShifted with ConvolveBlocks for the outputs it convolves.
template <typename V>
[[gnu::always_inline]] inline void ConvolveShiftedBlocks(const double* h, const V& v, const double* y_prev, int shared,
                                                         double* y) {
  const int upto = std::min(shared, absearch::kSub - 1);
  double v0;
  if constexpr (std::is_same_v<V, PaddedVector>)
    v0 = v.values()[0];
  else
    v0 = v[0];
  y[0] = 0.0 + h[0] * v0;
  for (int n = 1; n <= upto; ++n) y[n] = y_prev[n - 1] + h[n] * v0;
  ConvolveBlocks(h, v, y, upto + 1);
}

}  // namespace qzw
