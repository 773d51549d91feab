// The searches of the analysis-by-synthesis coders (quadrel's QZ, pulvex's QZW):
// one sub-block of 64 samples at a time, in double precision. The coders differ
// only in the constants they pass.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "absearch/wide.h"

namespace absearch {

inline constexpr int kSub = 64;  ///< samples per sub-block

/// Four running sums, one per lane, added pairwise at the end. Inlined, so that
/// each caller's own build of it serves.
[[gnu::always_inline]] inline double Dot(const double* a, const double* b, int n = kSub) {
  Lanes4 s = {0, 0, 0, 0};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes4 u, v;
    std::memcpy(&u, a + i, sizeof u);
    std::memcpy(&v, b + i, sizeof v);
    s += u * v;
  }
  double s0 = s[0];
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s[1]) + (s[2] + s[3]);
}

/// K of Dot's products at once, each with Dot's operations in Dot's order: K
/// running sums that need not wait for one another.
template <int K>
[[gnu::always_inline]] inline void DotEach(const double* const a[K], const double* const b[K], int n, double r[K]) {
  Lanes4 s[K];
  for (int m = 0; m < K; ++m) s[m] = Lanes4{0, 0, 0, 0};
  int i = 0;
  for (; i + 4 <= n; i += 4)
    for (int m = 0; m < K; ++m) {
      Lanes4 u, v;
      std::memcpy(&u, a[m] + i, sizeof u);
      std::memcpy(&v, b[m] + i, sizeof v);
      s[m] += u * v;
    }
  for (int m = 0; m < K; ++m) {
    double s0 = s[m][0];
    for (int t = i; t < n; ++t) s0 += a[m][t] * b[m][t];
    r[m] = (s0 + s[m][1]) + (s[m][2] + s[m][3]);
  }
}

/// Outputs `from` .. 63 of the truncated convolutions y[u] = h * v[u] of K
/// vectors, each output summed in tap order; the K run side by side, so that
/// their sums do not wait on each other.
template <int K>
[[gnu::always_inline]] inline void ConvolveFromEach(const double* h, const double* const v[K], double* const y[K],
                                                    int from) {
  constexpr int N = kSub;
  if (from >= N) return;
  // Each vector after 64 zeros: eight outputs take their taps together, up to
  // the last one's, and a tap past an output's own last adds a 0 at the end
  // of its sum, which leaves it as it is (a sum that starts at +0 is never -0).
  double vp[K][N + N + 8];
  for (int u = 0; u < K; ++u) {
    std::fill(vp[u], vp[u] + N, 0.0);
    std::copy(v[u], v[u] + N, vp[u] + N);
    std::fill(vp[u] + 2 * N, vp[u] + 2 * N + 8, 0.0);
  }
  for (int n0 = from; n0 < N; n0 += 8) {
    Lanes4 lo[K], hi[K];
    for (int u = 0; u < K; ++u) lo[u] = hi[u] = Lanes4{0, 0, 0, 0};
    const int last = std::min(n0 + 7, N - 1);
    for (int j = 0; j <= last; ++j) {
      const double hj = h[j];
      for (int u = 0; u < K; ++u) {
        Lanes4 a, b;
        std::memcpy(&a, vp[u] + N + n0 - j, sizeof a);
        std::memcpy(&b, vp[u] + N + n0 + 4 - j, sizeof b);
        lo[u] += hj * a;
        hi[u] += hj * b;
      }
    }
    for (int u = 0; u < K; ++u)
      for (int l = 0; l < 8 && n0 + l < N; ++l) y[u][n0 + l] = l < 4 ? lo[u][l] : hi[u][l - 4];
  }
}

/// Steps of ConvolveFrom's group of B blocks of eight outputs, n0_k = nf + 8k:
/// the window of v after its zeros that starts at w serves block k at tap
/// n0_k - w, so the blocks take each window together, block k from w = n0_k
/// down (its taps in order from 0). Segment S holds the windows that blocks
/// S .. B - 1 take.
template <int B, int S>
[[gnu::always_inline]] inline void WindowSteps(const double* hz, const double* vz, int nf, Lanes4* lo, Lanes4* hi) {
  const int top = nf + 8 * S, bottom = S == 0 ? -8 : top - 8;
  // A loop: the eight windows of a segment written out, in every group and
  // at every call, made the coder's hot code too large to stay fetched.
#pragma GCC unroll 1
  for (int w = top; w > bottom; --w) {
    Lanes4 a, b;
    std::memcpy(&a, vz + w, sizeof a);
    std::memcpy(&b, vz + w + 4, sizeof b);
    // An index, not a pointer: hz + nf - w lies before hz for the later blocks.
    const int j0 = nf - w;  // hz[j0 + 8k] = h[n0_k - w]
#pragma GCC unroll 4
    for (int k = S; k < B; ++k) {
      const double hj = hz[j0 + 8 * k];
      lo[k] += hj * a;
      hi[k] += hj * b;
    }
  }
  if constexpr (S > 0) WindowSteps<B, S - 1>(hz, vz, nf, lo, hi);
}

/// kRoom: y has room for 8 values after its 64, so a block past the end is
/// stored whole (its lanes past 63 are not kept).
template <int B, bool kRoom>
[[gnu::always_inline]] inline void WindowGroup(const double* hz, const double* vz, int nf, double* y) {
  Lanes4 lo[B], hi[B];
  for (int k = 0; k < B; ++k) lo[k] = hi[k] = Lanes4{0, 0, 0, 0};
  WindowSteps<B, B - 1>(hz, vz, nf, lo, hi);
  for (int k = 0; k < B; ++k) {
    const int n0 = nf + 8 * k;
    if (kRoom || n0 + 8 <= kSub) {
      std::memcpy(y + n0, &lo[k], sizeof lo[k]);
      std::memcpy(y + n0 + 4, &hi[k], sizeof hi[k]);
    } else {
      for (int l = 0; n0 + l < kSub; ++l) y[n0 + l] = l < 4 ? lo[k][l] : hi[k][l - 4];
    }
  }
}

/// Outputs `from` .. 63 of the truncated convolution y = h * v, each summed in
/// tap order from +0: ConvolveFromEach<1>'s sums (every block's taps run on
/// to its last lane's, and a tap past an output's own last, from the zeros
/// around v and after h, adds a 0 at the end, which leaves it as it is), the
/// blocks in groups of four that share each window of v they load. `hz` is h
/// with 8 zeros after it, `vz` v with 8 zeros before it and 8 values of any
/// kind after it (the outputs they reach are not kept); with kRoom, y has
/// room for 8 values after its 64, written with values not kept. The groups
/// of four come first, from the top, so that one copy of their code serves.
template <bool kRoom = false>
[[gnu::always_inline]] inline void ConvolveFromPadded(const double* hz, const double* vz, double* y, int from) {
  constexpr int N = kSub;
  if (from >= N) return;
  int blocks = (N - from + 7) / 8;
  for (; blocks >= 4; blocks -= 4) WindowGroup<4, kRoom>(hz, vz, from + 8 * (blocks - 4), y);
  switch (blocks) {
    case 3: WindowGroup<3, kRoom>(hz, vz, from, y); break;
    case 2: WindowGroup<2, kRoom>(hz, vz, from, y); break;
    case 1: WindowGroup<1, kRoom>(hz, vz, from, y); break;
    default: break;
  }
}

/// WindowSteps with a block of eight in one register (where registers are
/// 512 bits): the same windows, taps and lanes.
template <int B, int S>
[[gnu::always_inline]] inline void WindowSteps8(const double* hz, const double* vz, int nf, Lanes8* y) {
  const int top = nf + 8 * S, bottom = S == 0 ? -8 : top - 8;
#pragma GCC unroll 1
  for (int w = top; w > bottom; --w) {
    Lanes8 a;
    std::memcpy(&a, vz + w, sizeof a);
    const int j0 = nf - w;  // hz[j0 + 8k] = h[n0_k - w]
#pragma GCC unroll 8
    for (int k = S; k < B; ++k) y[k] += hz[j0 + 8 * k] * a;
  }
  if constexpr (S > 0) WindowSteps8<B, S - 1>(hz, vz, nf, y);
}

template <int B, bool kRoom>
[[gnu::always_inline]] inline void WindowGroup8(const double* hz, const double* vz, int nf, double* y) {
  Lanes8 acc[B];
  for (int k = 0; k < B; ++k) acc[k] = Lanes8{0, 0, 0, 0, 0, 0, 0, 0};
  WindowSteps8<B, B - 1>(hz, vz, nf, acc);
  for (int k = 0; k < B; ++k) {
    const int n0 = nf + 8 * k;
    if (kRoom || n0 + 8 <= kSub)
      std::memcpy(y + n0, &acc[k], sizeof acc[k]);
    else
      for (int l = 0; n0 + l < kSub; ++l) y[n0 + l] = acc[k][l];
  }
}

/// ConvolveFromPadded's outputs where registers are 512 bits: a block of
/// eight outputs in one register, all the blocks in one group (their sums in
/// registers through the whole pass, the windows loaded once for all), the
/// same sums.
template <bool kRoom = false>
[[gnu::always_inline]] inline void ConvolveFromPadded8(const double* hz, const double* vz, double* y, int from) {
  switch ((kSub - from + 7) / 8) {
    case 8: WindowGroup8<8, kRoom>(hz, vz, from, y); break;
    case 7: WindowGroup8<7, kRoom>(hz, vz, from, y); break;
    case 6: WindowGroup8<6, kRoom>(hz, vz, from, y); break;
    case 5: WindowGroup8<5, kRoom>(hz, vz, from, y); break;
    case 4: WindowGroup8<4, kRoom>(hz, vz, from, y); break;
    case 3: WindowGroup8<3, kRoom>(hz, vz, from, y); break;
    case 2: WindowGroup8<2, kRoom>(hz, vz, from, y); break;
    case 1: WindowGroup8<1, kRoom>(hz, vz, from, y); break;
    default: break;
  }
}

/// ConvolveFromPadded on copies of h and v with their zeros.
[[gnu::always_inline]] inline void ConvolveFrom(const double* h, const double* v, double* y, int from) {
  constexpr int N = kSub;
  if (from >= N) return;
  double vp[N + N + 8], hz[N + 8];
  std::fill(vp, vp + N, 0.0);
  std::copy(v, v + N, vp + N);
  std::fill(vp + 2 * N, vp + 2 * N + 8, 0.0);
  std::copy(h, h + N, hz);
  std::fill(hz + N, hz + N + 8, 0.0);
  ConvolveFromPadded(hz, vp + N, y, from);
}

/// Truncated convolution y = h * v over one sub-block.
[[gnu::always_inline]] inline void Convolve(const double* h, const double* v, double* y) { ConvolveFrom(h, v, y, 0); }

/// ConvolveShifted's outputs 0 .. min(shared, 63), from y_prev; returns the
/// first output left to convolve.
[[gnu::always_inline]] inline int ShiftedOutputs(const double* h, double v0, const double* y_prev, int shared,
                                                 double* y) {
  const int upto = std::min(shared, kSub - 1);
  y[0] = 0.0 + h[0] * v0;
  for (int n = 1; n <= upto; ++n) y[n] = y_prev[n - 1] + h[n] * v0;
  return upto + 1;
}

/// h * v given y_prev = h * u, where v[n] = u[n - 1] for 1 <= n <= `shared`:
/// those outputs are y_prev moved one sample later plus the one new term, which
/// is the last of the sum in tap order, so every output is the same number the
/// full convolution gives.
[[gnu::always_inline]] inline void ConvolveShifted(const double* h, const double* v, const double* y_prev, int shared,
                                                   double* y) {
  ConvolveFrom(h, v, y, ShiftedOutputs(h, v[0], y_prev, shared, y));
}

/// Backward-filtered target d[q] = sum over n >= q of x[n] h[n - q].
void BackFilter(const double* x, const double* h, double* d);

/// Solves the 3x3 normal equations R b = p by cofactors; taps 0 when R[0][0] or
/// the determinant is 0; taps scaled to sum 4 when their sum exceeds 4.
void SolveThreeTaps(const double R[3][3], const double p[3], double b[3]);

/// Least-squares three taps for `target` from three vectors of `n` samples, the
/// diagonal of the normal equations multiplied by `diagonal` first.
void FitThree(const double* v0, const double* v1, const double* v2, const double* target, int n, double b[3],
              double diagonal = 1.0);

/// Index of the level nearest `v`; a tie goes to the larger level when `to_larger`.
int NearestLevel(const double* levels, int n, double v, bool to_larger);

/// Index of the first of the least of v[0..n) (n at least 1), as a scan from
/// value 0 that moves on only to a smaller one keeps: the least first, in one
/// pass that does not wait on the index, then its place. A value that is not a
/// number is never smaller; when value 0 is one, the scan stays there.
template <typename T>
int FirstOfLeast(const T* v, int n) {
  T least = v[0];
  for (int k = 1; k < n; ++k) least = std::min(least, v[k]);
  if (!(least == least)) return 0;
  int k = 0;
  while (v[k] != least) ++k;
  return k;
}

/// The 192-sample Hamming window (0.54 - 0.46 cos) of the LPC analysis.
const double* Hamming192();

inline constexpr double kLagWindow[11] = {1.0,       0.9994438, 0.9977772, 0.9950056, 0.9911382, 0.986188,
                                          0.9801714, 0.9731081, 0.9650213, 0.9559375, 0.9458861};
inline constexpr double kNoiseWindow[11] = {0.002, 0.0015, 0.001, 0.0005, 0, 0, 0, 0.0005, 0.001, 0.0015, 0.002};

/// Autocorrelation at lags 0..10 of 192 windowed samples, times the lag window,
/// plus the noise floor times the lag-0 value.
void LagWindowedAutocorrelation(const double* y, double R[11]);

/// LagWindowedAutocorrelation of K windows side by side: each sum is a long
/// chain of additions, and K of them need not wait on each other. Each window
/// gets what it alone gets.
/// The lanes of *v in the other order.
template <class V>
[[gnu::always_inline]] inline void TurnLanes(V* v) {
  if constexpr (sizeof(V) == 8 * sizeof(double))
    *v = __builtin_shufflevector(*v, *v, 7, 6, 5, 4, 3, 2, 1, 0);
  else
    *v = __builtin_shufflevector(*v, *v, 3, 2, 1, 0);
}

/// The twelve lag sums of LagWindowedAutocorrelationEach from n = 11 on, as
/// lanes: lags 0 .. 7 in `lo` and 8 .. 11 in `hi` (V of eight lanes), or
/// four lanes in each of lo[0], lo[1] and hi (V of four). A group's samples
/// are loaded as they stand, which holds its lags in descending order (the
/// sums turned round once, at either end).
template <int K, class V>
[[gnu::always_inline]] inline void LagSumsFrom11(const double* const y[K], double r12[][12]) {
  constexpr int W = sizeof(V) / sizeof(double), G = 8 / W;
  V lo[K][G];
  Lanes4 hi[K];
  for (int u = 0; u < K; ++u) {
    for (int g = 0; g < G; ++g) {
      std::memcpy(&lo[u][g], r12[u] + W * g, sizeof lo[u][g]);
      TurnLanes(&lo[u][g]);
    }
    std::memcpy(&hi[u], r12[u] + 8, sizeof hi[u]);
    TurnLanes(&hi[u]);
  }
  for (int n = 11; n < 192; ++n)
    for (int u = 0; u < K; ++u) {
      // Lane l of group g holds lag W g + W - 1 - l: y[n - W g - W + 1 + l].
      for (int g = 0; g < G; ++g) {
        V v;
        std::memcpy(&v, y[u] + n - W * g - (W - 1), sizeof v);
        lo[u][g] += y[u][n] * v;
      }
      Lanes4 v;
      std::memcpy(&v, y[u] + n - 11, sizeof v);
      hi[u] += y[u][n] * v;
    }
  for (int u = 0; u < K; ++u) {
    for (int g = 0; g < G; ++g) {
      TurnLanes(&lo[u][g]);
      std::memcpy(r12[u] + W * g, &lo[u][g], sizeof lo[u][g]);
    }
    TurnLanes(&hi[u]);
    std::memcpy(r12[u] + 8, &hi[u], sizeof hi[u]);
  }
}

/// Four windows of 192 samples turned to lanes for LagSumsOfLanes4, each
/// sample times scale's (when given) as it is turned: t[11 + n] holds sample
/// n of each, t[0 .. 10] zeros.
[[gnu::always_inline]] inline void WindowsToLanes4(const double* const y[4], const double* scale, Lanes4* t) {
  constexpr int kLead = 11, kLen = 192;
  for (int n = 0; n < kLead; ++n) t[n] = Lanes4{0, 0, 0, 0};
  for (int n = 0; n < kLen; n += 4) {
    Lanes4 a, b, c, d;
    std::memcpy(&a, y[0] + n, sizeof a);
    std::memcpy(&b, y[1] + n, sizeof b);
    std::memcpy(&c, y[2] + n, sizeof c);
    std::memcpy(&d, y[3] + n, sizeof d);
    if (scale) {
      Lanes4 s;
      std::memcpy(&s, scale + n, sizeof s);
      a *= s, b *= s, c *= s, d *= s;
    }
    const Lanes4 ab0 = __builtin_shufflevector(a, b, 0, 4, 2, 6), ab1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const Lanes4 cd0 = __builtin_shufflevector(c, d, 0, 4, 2, 6), cd1 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    t[kLead + n] = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
    t[kLead + n + 1] = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
    t[kLead + n + 2] = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
    t[kLead + n + 3] = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
  }
}

/// Lag sums 0 .. 10 of four windows of finite samples turned to lanes
/// (WindowsToLanes4), r[k] holding lag k's four, so that the loop broadcasts
/// no sample (a lag's lanes are the windows' lanes, in step). Each sum is
/// LagSumsFrom11's with its start: n from the lag up, in order, from +0; the
/// zeros before the windows add products of 0 first, which leave a sum that
/// starts at +0 as it is.
[[gnu::always_inline]] inline void LagSumsOfLanes4(const Lanes4* t, Lanes4 r[11]) {
  constexpr int kLead = 11, kLen = 192;
  if (kWideLanes) {
    // Two lags to a register: lag k + 1 low, k high (lag 11 unused).
    Lanes8 acc[6];
    for (int p = 0; p < 6; ++p) acc[p] = Lanes8{};
    for (int n = 0; n < kLen; ++n) {
      const Lanes4 x = t[kLead + n];
      const Lanes8 xx = __builtin_shufflevector(x, x, 0, 1, 2, 3, 0, 1, 2, 3);
      for (int p = 0; p < 6; ++p) {
        Lanes8 v;
        std::memcpy(&v, t + kLead + n - 2 * p - 1, sizeof v);
        acc[p] += xx * v;
      }
    }
    for (int p = 0; p < 6; ++p) {
      r[2 * p] = __builtin_shufflevector(acc[p], acc[p], 4, 5, 6, 7);
      if (2 * p + 1 <= 10) r[2 * p + 1] = __builtin_shufflevector(acc[p], acc[p], 0, 1, 2, 3);
    }
    return;
  }
  Lanes4 acc[11];
  for (int k = 0; k <= 10; ++k) acc[k] = Lanes4{0, 0, 0, 0};
  for (int n = 0; n < kLen; ++n) {
    // Each row loaded afresh: carried from one sample to the next in
    // registers, the rows left the sums none and pushed them to memory.
    const Lanes4* row = t + kLead + n;
    asm("" : "+r"(row));
    const Lanes4 x = row[0];
    for (int k = 0; k <= 10; ++k) acc[k] += x * row[-k];
  }
  for (int k = 0; k <= 10; ++k) r[k] = acc[k];
}

/// LagWindowedAutocorrelationEach<4> of windows turned to lanes: R[k] holds
/// lag k's four (as Levinson4Lanes takes them).
[[gnu::always_inline]] inline void LagWindowedAutocorrelationLanes4(const Lanes4* t, Lanes4 R[11]) {
  Lanes4 r[11];
  LagSumsOfLanes4(t, r);
  for (int k = 0; k <= 10; ++k) R[k] = r[k] * kLagWindow[k] + r[0] * kNoiseWindow[k];
}

template <int K>
[[gnu::always_inline]] inline void LagWindowedAutocorrelationEach(const double* const y[K], double R[][11]) {
  if constexpr (K == 4) {
    Lanes4 t[11 + 192], r[11];
    WindowsToLanes4(y, nullptr, t);
    LagWindowedAutocorrelationLanes4(t, r);
    for (int u = 0; u < 4; ++u)
      for (int k = 0; k <= 10; ++k) R[u][k] = r[k][u];
    return;
  }
  double sums[K][12];
  for (int u = 0; u < K; ++u) {
    // Up to n = 10 a lag's sum has fewer terms than the others.
    double* r12 = sums[u];
    std::fill(r12, r12 + 12, 0.0);
    for (int n = 0; n <= 10; ++n)
      for (int k = 0; k <= n; ++k) r12[k] += y[u][n] * y[u][n - k];
  }
  // From n = 11 on every lag has its term: lanes, lag 11 riding along unused;
  // eight lanes where the 512-bit build runs.
  if (kWideLanes)
    LagSumsFrom11<K, Lanes8>(y, sums);
  else
    LagSumsFrom11<K, Lanes4>(y, sums);
  for (int u = 0; u < K; ++u) {
    const double* r12 = sums[u];
    const double r0 = r12[0];
    for (int k = 0; k <= 10; ++k) R[u][k] = r12[k] * kLagWindow[k] + r0 * kNoiseWindow[k];
  }
}

/// Levinson-Durbin to order 10: predictor alpha (x^ = sum alpha_k x[n-k]) and
/// reflection coefficients; all 0 when R[0] is 0. False when a reflection
/// coefficient reaches magnitude 1 (the outputs are then unusable).
bool Levinson(const double R[11], double alpha[10], double refl[10]);

/// Levinson of four sets at once, as lanes (the recursion waits on each of its
/// divisions): each set gets what Levinson gives it alone, `ok` its result.
void Levinson4(const double R[4][11], double alpha[4][10], double refl[4][10], bool ok[4]);
/// Levinson4 with R as lanes: R[k] holds lag k of the four sets.
void Levinson4Lanes(const Lanes4 R[11], double alpha[4][10], double refl[4][10], bool ok[4]);

/// The first `taps` samples of the impulse response of A(z/g1)/A(z/g2), with
/// A(z) = 1 - sum alpha_k z^-k; `num` and `den` hold g1^k and g2^k for k = 1..10.
void WeightingTaps(const double* alpha, const double* num, const double* den, int taps, double* w);

/// WeightingTaps of four predictors at once, as lanes (each tap waits on the
/// ones before it): each gets what it alone gets. At most 17 taps.
void WeightingTaps4(const double* const alpha[4], const double* num, const double* den, int taps, double w[4][17]);

/// Long-term weighting lag over a 256-sample weighted history `wp`: the normalised
/// correlation of its newest 128 samples with themselves delayed by L, L = 14..126;
/// a lag takes over from the best so far when its value is at least the best and
/// it lies less than 14 above, or when it reaches 1.075 times the best.
/// `half_cache` (127 values) carries the newer half's sums to the next call, when
/// the history has moved by 64. Gives the lag and its correlation.
int WeightedPitch(const double* wp, double* half_cache, double* value);

/// What WeightedPitch works out over `wp` before its choice, lags L = 14 .. 126:
/// the newer-half sums (over n = 192 .. 255, in order of n, of wp[n] wp[n - L]),
/// the energy products of the two windows, and their square roots (of 1 where
/// the product is 0).
struct PitchTerms {
  double half[127];
  double den[127];
  double root[127];
};
void WorkOutPitchTerms(const double* wp, PitchTerms* t);

/// Of those terms only the newer-half sums, into `half_cache` as
/// WeightedPitchFromTerms leaves it: for a sub-block whose lag nothing reads.
void KeepPitchHalves(const double* wp, double* half_cache);

/// WeightedPitch given its terms (WorkOutPitchTerms or Chain3Synthesize).
int WeightedPitchFromTerms(const PitchTerms& t, double* half_cache, double* value);

/// Filters of one sub-block: synthesis 1/A^, weighting FIR W, long-term weighting H.
struct ChainFilters {
  double a[10] = {};   ///< A^ predictor
  double w[17] = {};   ///< W taps, w[0] = 1
  int nw = 12;         ///< taps of W in use
  int hl = 14;         ///< H lag
  double hb[3] = {};   ///< H taps at hl - 1, hl, hl + 1 (times 0.4 in the filter)
};

/// H's memory, W's last 128 outputs, oldest first with room after them: a
/// chain writes W's outputs where they are, after the memory, and H reads them
/// there, so the memory is neither reversed for H nor moved on by a copy (only
/// back to the start, when the room runs out).
struct HarmonicMemory {
  static constexpr int kLength = 128 + 4 * kSub;
  double v[kLength] = {};
  int at = 0;  ///< v[at .. at + 127] is the memory
  /// W's output n sub-block samples back (0 the newest).
  double Back(int n) const { return v[at + 127 - n]; }
};

/// y = H(W(1/A^(e))) over one sub-block, advancing the memories: syn 10 and
/// wmem nw - 1 newest first, hmem. `synth`, when given, receives 1/A^(e). With
/// `y` null, H's outputs are not made (its memory, W's outputs, still is).
void Chain(const ChainFilters& f, const double* e, double* y, double* syn, double* wmem, HarmonicMemory* hmem,
           double* synth = nullptr);

/// Three chains at once, each with its own filters, input, output and memories:
/// each gives what Chain gives it alone.
void Chain3(const ChainFilters* const f[3], const double* const e[3], double* const y[3], double* const syn[3],
            double* const wmem[3], HarmonicMemory* const hmem[3]);

/// Chain3 in two steps, so that what H needs can be found between them: the
/// syntheses (1/A^, whose recursions wait on every sample) with, when `wp` is
/// given, WeightedPitch's terms over it worked out beside them, in the units
/// the recursions leave idle; then W and H once the filters' H is known. The
/// two give what Chain3 gives. A chain's memory given as null starts at 0 and
/// is not kept; a null y[c] leaves H's outputs unmade, and with hmem[c] null
/// too, W's (the chain's 1/A^ output stays in wb).
struct Chain3Synthesis {
  double wb[3][16 + kSub];  ///< each chain's W memory oldest first, then its 1/A^ output
  /// W's outputs for a chain where the caller has them already (what W gives,
  /// to the bit), so that the finish takes them instead: null elsewhere.
  const double* weighted[3] = {};
  /// Chains whose memories are read and left as they stand (set before the
  /// synthesis): a ringing whose next memories the caller does not want.
  bool leave[3] = {};
};
void Chain3Synthesize(const ChainFilters* const f[3], const double* const e[3], double* const syn[3],
                      double* const wmem[3], const double* wp, PitchTerms* pitch, Chain3Synthesis* out);
void Chain3Finish(const ChainFilters* const f[3], const Chain3Synthesis& s, double* const y[3], double* const wmem[3],
                  HarmonicMemory* const hmem[3]);

/// The same for four chains (the fourth a lane the three leave idle).
struct Chain4Synthesis {
  double wb[4][16 + kSub];
  const double* weighted[4] = {};
  bool leave[4] = {};
};
void Chain4Synthesize(const ChainFilters* const f[4], const double* const e[4], double* const syn[4],
                      double* const wmem[4], const double* wp, PitchTerms* pitch, Chain4Synthesis* out);
/// Chain4Synthesize, and what Chain4Synthesize(side_f, side_e, no memories,
/// no lag sums) writes into side_out: where 512-bit registers hold both
/// sets' lanes, in one recursion, the side's steps riding in the same
/// operations (for chains whose outputs are wanted only after these).
void Chain4SynthesizeBeside(const ChainFilters* const f[4], const double* const e[4], double* const syn[4],
                            double* const wmem[4], const double* wp, PitchTerms* pitch, Chain4Synthesis* out,
                            const ChainFilters* const side_f[4], const double* const side_e[4],
                            Chain4Synthesis* side_out);
void Chain4Finish(const ChainFilters* const f[4], const Chain4Synthesis& s, double* const y[4], double* const wmem[4],
                  HarmonicMemory* const hmem[4]);

/// H alone over W's outputs `w` (what W gives, to the bit), with its memory
/// moved on; `y`, when given, receives H's outputs.
void Harmonic(const ChainFilters& f, const double* w, double* y, HarmonicMemory* hmem);

/// One pulse of a multi-pulse excitation.
struct Pulse {
  int pos;
  double amp;
};

/// Multi-pulse search on target x with response h: `count` times the free position
/// with the greatest c^2 / (E + eps) takes a pulse of amplitude c / (E + eps),
/// which is subtracted; then the amplitudes are re-solved jointly (LDL^T) and the
/// pulses ordered by decreasing magnitude (selection order among equals).
std::vector<Pulse> SearchPulses(const double* x, const double* h, int count, double eps = 0.0);
/// SearchPulses into `out`, whose storage a caller can keep from one search to
/// the next (no allocation a sub-block).
void SearchPulses(const double* x, const double* h, int count, double eps, std::vector<Pulse>* out);

/// The pulses by decreasing magnitude, selection order among equals: what
/// std::stable_sort gives. Without a magnitude that is not a number, the
/// order is a strict weak one and that result is the only stable one, which an
/// insertion sort gives without the sort's buffer (an allocation a
/// sub-block); with one, std::stable_sort itself.
inline void OrderPulses(std::vector<Pulse>* p) {
  std::vector<Pulse>& pulses = *p;
  const auto larger = [](const Pulse& u, const Pulse& v) { return std::fabs(u.amp) > std::fabs(v.amp); };
  for (const Pulse& q : pulses)
    if (q.amp != q.amp) {
      std::stable_sort(pulses.begin(), pulses.end(), larger);
      return;
    }
  for (size_t i = 1; i < pulses.size(); ++i) {
    const Pulse v = pulses[i];
    size_t j = i;
    for (; j > 0 && larger(v, pulses[j - 1]); --j) pulses[j] = pulses[j - 1];
    pulses[j] = v;
  }
}

/// The joint amplitudes of the pulses `p` found (LDL^T of their normal
/// equations; kept as they are when those are singular), then the pulses
/// ordered by decreasing magnitude (selection order among equals). `phi(q, r)`
/// is the response's correlation between positions q and r, `d0` the
/// backward-filtered target. Inlined, so that each caller's own build of it
/// serves.
template <class PhiAt>
[[gnu::always_inline]] inline void RefitPulses(std::vector<Pulse>* p, const PhiAt& Phi, const double* d0) {
  std::vector<Pulse>& pulses = *p;
  const int m = static_cast<int>(pulses.size());
  // On the stack for the pulse counts the coders use: no allocation a sub-block.
  constexpr int kLocal = 32;
  double local[kLocal * kLocal + 3 * kLocal];
  int local_pos[kLocal];
  std::vector<double> heap;
  std::vector<int> heap_pos;
  double* L = local;
  int* pos = local_pos;
  if (m > kLocal) {
    heap.resize(static_cast<size_t>(m) * m + 3 * m);
    heap_pos.resize(m);
    L = heap.data();
    pos = heap_pos.data();
  }
  double *D = L + m * m, *y = D + m, *a = y + m;
  for (int i = 0; i < m; ++i) pos[i] = pulses[i].pos;
  // Column by column: D[j], then the column's entries below it, which do not
  // wait on each other (row by row each entry waited on the one before).
  // Every entry is the row order's, its terms in order of k.
  bool ok = true;
  for (int j = 0; j < m && ok; ++j) {
    const double pjj = Phi(pos[j], pos[j]);
    double s = pjj;
    for (int k = 0; k < j; ++k) s -= L[j * m + k] * L[j * m + k] * D[k];
    D[j] = s;
    if (!(s > 1e-30 * (pjj + 1e-300))) {
      ok = false;
      break;
    }
    for (int i = j + 1; i < m; ++i) {
      double t = Phi(pos[i], pos[j]);
      for (int k = 0; k < j; ++k) t -= L[i * m + k] * L[j * m + k] * D[k];
      L[i * m + j] = t / D[j];
    }
  }
  if (ok) {
    for (int i = 0; i < m; ++i) {
      double s = d0[pos[i]];
      for (int k = 0; k < i; ++k) s -= L[i * m + k] * y[k];
      y[i] = s;
    }
    for (int i = m - 1; i >= 0; --i) {
      double s = y[i] / D[i];
      for (int k = i + 1; k < m; ++k) s -= L[k * m + i] * a[k];
      a[i] = s;
    }
    for (int i = 0; i < m; ++i) pulses[i].amp = a[i];
  }
  OrderPulses(&pulses);
}

/// A shifted codebook: vector k is values[k .. k + 63], k below `vectors`.
struct ShiftedCodebook {
  const double* values = nullptr;
  int size = 0, vectors = 0;
  std::vector<int> nonzero;  ///< positions of the values that are not 0
  /// The sparse search's runs of vectors that start on a zero, as groups of
  /// kRunLanes run side by side: a group's step count, the vectors whose
  /// energies its lanes start from, then a vector per lane and step.
  static constexpr int kRunLanes = 8;
  std::vector<int> run_steps;
  /// For a book with few zeros, the dense search's steps in single precision:
  /// value k at kDenseFront + k between zeros (the front's and past the last
  /// vector's are read by lanes outside any window).
  static constexpr int kDenseFront = 8;
  std::vector<float> dense_values;
  /// For a dense book of whole values in -64 .. 63, on a machine whose dense
  /// search takes the integer bound on each window's correlation (else
  /// empty): kDenseQuads rows, row r holding at i the bytes value + 64 of
  /// places i + 4r .. i + 4r + 3 (past the book: 64), the rows dense_quad_row
  /// apart; and each window's sum of |values| (0 past the last). Row 0 starts
  /// at dense_quad_at, on a line (in a copy of the book, anywhere).
  static constexpr int kDenseQuads = 4;
  int dense_quad_row = 0, dense_quad_at = 0;
  std::vector<std::uint32_t> dense_quads;
  std::vector<float> dense_abs_sums;
  /// The four-lane sparse search's filtered vectors, top down, as steps: its
  /// window of blocks of four moves, a value is scattered in, and a vector's
  /// energy is taken.
  struct SparseStep {
    double value;  ///< the value scattered in (0 on the top vector's step)
    int row;       ///< the filter moved this many places; 4: zeros
    int moves;     ///< blocks the window moves down first
    int at;        ///< where the step's energy goes (a spare slot if none)
    int lane;      ///< the place of that vector in its block of four
  };
  std::vector<SparseStep> scatter_steps;
  /// Its correlations, bottom up, as steps: the window moves up, then a value
  /// is scattered in through the filtered target moved `row` places.
  struct CorrStep {
    double value;
    int row;
    int moves;
  };
  std::vector<CorrStep> corr_steps;

  ShiftedCodebook(const double* v, int size, int vectors);
};

/// Longest codebook ShiftedCodebook searches.
inline constexpr int kMaxCodebook = 2048;

/// The vector with the greatest (x . (h * c_k))^2 / energy (first of equals);
/// `gain` = correlation / energy of it (0 when no vector has energy).
/// Each filtered vector comes from the one after it (the codebook is shifted),
/// not from a filtering of its own.
int SearchShiftedCodebook(const ShiftedCodebook& cb, const double* x, const double* h, double* gain);

}  // namespace absearch
