// The truncated convolutions of the adaptive codebook search, side by side.
#pragma once

#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <type_traits>
#include <utility>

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

/// The window of eight samples r before block `up` (`lo` the block before it).
template <int R>
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d Window8(__m512d lo, __m512d up) {
  if constexpr (R == 0) {
    return up;
  } else {
    __m512d v;  // (GCC 12's _mm512_alignr_epi64 warns of an uninitialised value)
    asm("valignq %[n], %[lo], %[up], %[v]" : [v] "=v"(v) : [n] "i"(8 - R), [lo] "v"(lo), [up] "v"(up));
    return v;
  }
}

/// Block b's taps 8 g .. 8 g + 7 on the windows w: each product, then its sum,
/// in tap order (written out, as GCC otherwise kept each tap's broadcast in a
/// register of its own and spilled them).
[[gnu::target("avx512f"), gnu::always_inline]] inline void AddTaps8(const double* hg, const __m512d w[8],
                                                                    __m512d& acc) {
  __m512d t;
  asm("vmulpd (%[h])%{1to8%}, %[w0], %[t]\n\t"
      "vaddpd %[t], %[acc], %[acc]\n\t"
      "vmulpd 8(%[h])%{1to8%}, %[w1], %[t]\n\t"
      "vaddpd %[t], %[acc], %[acc]\n\t"
      "vmulpd 16(%[h])%{1to8%}, %[w2], %[t]\n\t"
      "vaddpd %[t], %[acc], %[acc]\n\t"
      "vmulpd 24(%[h])%{1to8%}, %[w3], %[t]\n\t"
      "vaddpd %[t], %[acc], %[acc]\n\t"
      "vmulpd 32(%[h])%{1to8%}, %[w4], %[t]\n\t"
      "vaddpd %[t], %[acc], %[acc]\n\t"
      "vmulpd 40(%[h])%{1to8%}, %[w5], %[t]\n\t"
      "vaddpd %[t], %[acc], %[acc]\n\t"
      "vmulpd 48(%[h])%{1to8%}, %[w6], %[t]\n\t"
      "vaddpd %[t], %[acc], %[acc]\n\t"
      "vmulpd 56(%[h])%{1to8%}, %[w7], %[t]\n\t"
      "vaddpd %[t], %[acc], %[acc]"
      : [acc] "+v"(acc), [t] "=&v"(t)
      : [h] "r"(hg), "m"(*(const double(*)[8])hg), [w0] "v"(w[0]), [w1] "v"(w[1]), [w2] "v"(w[2]), [w3] "v"(w[3]),
        [w4] "v"(w[4]), [w5] "v"(w[5]), [w6] "v"(w[6]), [w7] "v"(w[7]));
}

/// ConvolveBlocks (blocks kFirst on) with a block of eight outputs to a register, where registers
/// hold eight doubles. Block b takes tap 8 g + r on the vector's samples from
/// 8 (b - g) - r on: the same eight samples as block b + 1 at tap 8 (g + 1) + r.
/// So each set of eight shifted windows is made once, in registers, from two
/// aligned blocks of the vector, and every block that takes it takes it then
/// (those with the most taps first): loads of the shifted windows had bound
/// the loop, twice as many as its products. Each block's taps still run in
/// order from the first.
template <int kFirst>
[[gnu::target("avx512f"), gnu::noinline]] inline void ConvolveBlocks8From(const double* h, const PaddedVector& pv,
                                                                          double* y, int from) {
  const double* w = pv.values();
  __m512d acc[8];
  for (int b = 0; b < 8; ++b) acc[b] = _mm512_setzero_pd();
  __m512d upper = _mm512_loadu_pd(w + 56);
#pragma GCC unroll 8
  for (int k = 7; k >= 0; --k) {
    __m512d lower = _mm512_loadu_pd(w + 8 * k - 8);
    asm volatile("" : "+v"(lower), "+v"(upper));  // else GCC makes every window first, and spills them
    const __m512d win[8] = {Window8<0>(lower, upper), Window8<1>(lower, upper), Window8<2>(lower, upper),
                            Window8<3>(lower, upper), Window8<4>(lower, upper), Window8<5>(lower, upper),
                            Window8<6>(lower, upper), Window8<7>(lower, upper)};
#pragma GCC unroll 8
    for (int b = 7; b >= k; --b) {
      if (b < kFirst) break;
      AddTaps8(h + 8 * (b - k), win, acc[b]);
    }
    upper = lower;
  }
  for (int b = from / 8; b < 8; ++b) {
    if (8 * b >= from) {
      _mm512_storeu_pd(y + 8 * b, acc[b]);
    } else {
      double v[8];
      _mm512_storeu_pd(v, acc[b]);
      for (int l = from - 8 * b; l < 8; ++l) y[8 * b + l] = v[l];
    }
  }
}

/// The blocks below `from`'s are left out two at a time.
inline void ConvolveBlocks8(const double* h, const PaddedVector& pv, double* y, int from) {
  switch (from / 16) {
    case 0: return ConvolveBlocks8From<0>(h, pv, y, from);
    case 1: return ConvolveBlocks8From<2>(h, pv, y, from);
    case 2: return ConvolveBlocks8From<4>(h, pv, y, from);
    default: return ConvolveBlocks8From<6>(h, pv, y, from);
  }
}

/// Outputs `from` .. 63 of the truncated convolution y = h * v, each the same
/// number absearch::ConvolveFrom gives (its taps in order from +0, a tap past
/// an output's last adding a 0, which leaves it as it is). There each block of
/// eight outputs runs its taps alone, waiting on its own sums; here the four
/// blocks of each half take each tap together, a block joining the others'
/// taps only up to its own last: four times as many sums under way.
[[gnu::always_inline]] inline void ConvolveBlocks(const double* h, const PaddedVector& pv, double* y, int from) {
  if (from >= absearch::kSub) return;
  if (absearch::kWideLanes) {
    ConvolveBlocks8(h, pv, y, from);
    return;
  }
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
