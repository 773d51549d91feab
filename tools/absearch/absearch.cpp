#include "absearch/absearch.h"

#include <immintrin.h>

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>

namespace absearch {

namespace {
constexpr int N = kSub;
}  // namespace

namespace {

/// Steps n = from .. to - 1 of BackFilter's blocks 0 .. B - 1 of group g.
template <int B>
[[gnu::always_inline]] inline void BackFilterSteps(const double* x, const double* hr, int g, int from, int to,
                                                   Lanes4* lo, Lanes4* hi) {
  // A loop, not unrolled: unrolled whole, the build kept each of hr's loads for
  // the block that reads the same place eight steps later, and the broadcasts
  // too, far more than the registers hold, and moved them through the stack.
#pragma GCC unroll 1
  for (int n = from; n < to; ++n) {
    const double xn = x[n];
#pragma GCC unroll 4
    for (int b = 0; b < B; ++b) {
      const double* r = hr + (N - 1 - n) + g + 8 * b;  // r[l] = h[n - (g + 8b + l)]
      Lanes4 u, v;
      std::memcpy(&u, r, sizeof u);
      std::memcpy(&v, r + 4, sizeof v);
      lo[b] += xn * u;
      hi[b] += xn * v;
    }
  }
}

}  // namespace

ABS_WIDE void BackFilter(const double* x, const double* h, double* d) {
  // Eight outputs q0 .. q0 + 7 a block, each summed in order of n in a lane of
  // two registers, four blocks side by side (their sums do not wait on each
  // other). Lane q's terms for n < q take h at a negative index, 0 here, and
  // add 0 at the start of its sum, which leaves it at +0.
  double hr[N + 40] = {};  // hr[N - 1 - i] = h[i], zeros after
  for (int i = 0; i < N; ++i) hr[N - 1 - i] = h[i];
  for (int g = 0; g < N; g += 32) {
    Lanes4 lo[4], hi[4];
    for (int b = 0; b < 4; ++b) lo[b] = hi[b] = Lanes4{0, 0, 0, 0};
    // Block b joins at its own first output, n = g + 8b: the terms before
    // would all be those zeros.
    BackFilterSteps<1>(x, hr, g, g, g + 8, lo, hi);
    BackFilterSteps<2>(x, hr, g, g + 8, g + 16, lo, hi);
    BackFilterSteps<3>(x, hr, g, g + 16, g + 24, lo, hi);
    BackFilterSteps<4>(x, hr, g, g + 24, N, lo, hi);
    for (int b = 0; b < 4; ++b) {
      std::memcpy(d + g + 8 * b, &lo[b], sizeof lo[b]);
      std::memcpy(d + g + 8 * b + 4, &hi[b], sizeof hi[b]);
    }
  }
}

void SolveThreeTaps(const double R[3][3], const double p[3], double b[3]) {
  b[0] = b[1] = b[2] = 0;
  if (R[0][0] == 0) return;
  const double c00 = R[1][1] * R[2][2] - R[1][2] * R[2][1];
  const double c01 = R[1][2] * R[2][0] - R[1][0] * R[2][2];
  const double c02 = R[1][0] * R[2][1] - R[1][1] * R[2][0];
  const double det = R[0][0] * c00 + R[0][1] * c01 + R[0][2] * c02;
  if (det == 0) return;
  const double c10 = R[0][2] * R[2][1] - R[0][1] * R[2][2];
  const double c11 = R[0][0] * R[2][2] - R[0][2] * R[2][0];
  const double c12 = R[0][1] * R[2][0] - R[0][0] * R[2][1];
  const double c20 = R[0][1] * R[1][2] - R[0][2] * R[1][1];
  const double c21 = R[0][2] * R[1][0] - R[0][0] * R[1][2];
  const double c22 = R[0][0] * R[1][1] - R[0][1] * R[1][0];
  // Inverse = adjugate / det; adjugate is the transposed cofactor matrix.
  b[0] = (c00 * p[0] + c10 * p[1] + c20 * p[2]) / det;
  b[1] = (c01 * p[0] + c11 * p[1] + c21 * p[2]) / det;
  b[2] = (c02 * p[0] + c12 * p[1] + c22 * p[2]) / det;
  const double sum = b[0] + b[1] + b[2];
  if (sum > 4)
    for (int i = 0; i < 3; ++i) b[i] *= 4 / sum;
}

ABS_WIDE void FitThree(const double* v0, const double* v1, const double* v2, const double* target, int n, double b[3],
              double diagonal) {
  double R[3][3], p[3];
  // R is symmetric to the bit: Dot(a, b) and Dot(b, a) make the same products
  // in the same order.
  // All nine sums side by side: each is a chain of additions, and they do not
  // wait on each other. Dot's operations in Dot's order, the four vectors
  // loaded once a step for all nine.
  Lanes4 s[9];
  for (int m = 0; m < 9; ++m) s[m] = Lanes4{0, 0, 0, 0};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes4 t, a, b, c;
    std::memcpy(&t, target + i, sizeof t);
    std::memcpy(&a, v0 + i, sizeof a);
    std::memcpy(&b, v1 + i, sizeof b);
    std::memcpy(&c, v2 + i, sizeof c);
    s[0] += t * a, s[1] += t * b, s[2] += t * c;
    s[3] += a * a, s[4] += b * a, s[5] += b * b;
    s[6] += c * a, s[7] += c * b, s[8] += c * c;
  }
  const double* as[9] = {target, target, target, v0, v1, v1, v2, v2, v2};
  const double* bs[9] = {v0, v1, v2, v0, v0, v1, v0, v1, v2};
  // Laid out so r stays in registers: a wide load of r's entries just
  // stored one by one could not take them from the stores, and would wait for
  // the cache.
  double r[9];
#pragma GCC unroll 9
  for (int m = 0; m < 9; ++m) {
    double s0 = s[m][0];
    for (int k = i; k < n; ++k) s0 += as[m][k] * bs[m][k];
    r[m] = (s0 + s[m][1]) + (s[m][2] + s[m][3]);
  }
  for (int i = 0; i < 3; ++i) p[i] = r[i];
  for (int i = 0, t = 3; i < 3; ++i)
    for (int j = 0; j <= i; ++j) R[i][j] = R[j][i] = r[t++];
  for (int i = 0; i < 3; ++i) R[i][i] *= diagonal;
  SolveThreeTaps(R, p, b);
}

ABS_WIDE int NearestLevel(const double* levels, int n, double v, bool to_larger) {
  // What the scan from level 0 keeps, which moves on to a nearer level or
  // takes a tie by `to_larger`: the least distance first (four lanes), then
  // the scan's steps over the levels at that distance only. A distance that
  // is not a number is never nearer, nor tied; level 0's stays.
  const double d0 = std::fabs(v - levels[0]);
  const Lanes4 vs = {v, v, v, v};
  Lanes4 m = {d0, d0, d0, d0};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes4 l;
    std::memcpy(&l, levels + i, sizeof l);
    const Lanes4 d = vs - l, a = d < 0 ? -d : d;
    m = a < m ? a : m;
  }
  double least = m[0];
  for (int k = 1; k < 4; ++k) least = m[k] < least ? m[k] : least;
  for (int k = i; k < n; ++k) {
    const double d = std::fabs(v - levels[k]);
    least = d < least ? d : least;
  }
  if (!(least == least)) return 0;
  // Mostly one level stands at that distance: its place from a mask of the
  // places that do, with no branch a block (those mispredict); with several,
  // the scan's steps over them.
  const Lanes4 ls = {least, least, least, least};
  if (n <= 64) {
    typedef unsigned long long Bits4 __attribute__((vector_size(32)));
    const Bits4 bit = {1, 2, 4, 8};
    Bits4 at = {0, 0, 0, 0};
    for (i = 0; i + 4 <= n; i += 4) {
      Lanes4 l;
      std::memcpy(&l, levels + i, sizeof l);
      const Lanes4 d = vs - l, a = d < 0 ? -d : d;
      at |= reinterpret_cast<Bits4>(a == ls) & (bit << i);
    }
    unsigned long long places = (at[0] | at[1]) | (at[2] | at[3]);
    for (int k = i; k < n; ++k)
      if (std::fabs(v - levels[k]) == least) places |= 1ull << k;
    if (places != 0 && (places & (places - 1)) == 0) return __builtin_ctzll(places);
  }
  int best = -1;
  auto step = [&](int k) {
    if (std::fabs(v - levels[k]) == least && (best < 0 || (levels[k] > levels[best]) == to_larger)) best = k;
  };
  for (i = 0; i + 4 <= n; i += 4) {
    Lanes4 l;
    std::memcpy(&l, levels + i, sizeof l);
    const Lanes4 d = vs - l, a = d < 0 ? -d : d;
    const auto at = a == ls;
    if (at[0] | at[1] | at[2] | at[3])
      for (int k = i; k < i + 4; ++k) step(k);
  }
  for (int k = i; k < n; ++k) step(k);
  return best;
}

const double* Hamming192() {
  static const std::array<double, 192> w = [] {
    std::array<double, 192> h{};
    for (int i = 0; i < 96; ++i) h[i] = h[191 - i] = 0.54 - 0.46 * std::cos(2 * M_PI * i / 192);
    return h;
  }();
  return w.data();
}

ABS_WIDE void LagWindowedAutocorrelation(const double* y, double R[11]) {
  LagWindowedAutocorrelationEach<1>(&y, reinterpret_cast<double(*)[11]>(R));
}

bool Levinson(const double R[11], double alpha[10], double refl[10]) {
  double R4[4][11], a4[4][10], k4[4][10];
  bool ok[4];
  for (auto& r : R4) std::copy(R, R + 11, r);
  Levinson4(R4, a4, k4, ok);
  std::copy(a4[0], a4[0] + 10, alpha);
  std::copy(k4[0], k4[0] + 10, refl);
  return ok[0];
}

namespace {

[[gnu::always_inline]] inline void Levinson4Of(const Lanes4* r, double alpha[4][10], double refl[4][10], bool ok[4]) {
  typedef long long Mask4 __attribute__((vector_size(32)));
  const Lanes4 zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  // A set with R[0] = 0 is all 0 and succeeds; one whose reflection
  // coefficient reaches magnitude 1 stops there. Lanes that have stopped go on
  // computing, unread.
  const Mask4 silent = r[0] == zero;
  Mask4 live = ~silent;
  Lanes4 err = r[0], a[11] = {}, k_at[10] = {};
  // Written out, each order's own steps: as a loop the coefficients went
  // through the stack between orders, each load waiting on its store on the
  // recursion's own path.
#pragma GCC unroll 10
  for (int i = 1; i <= 10; ++i) {
    Lanes4 acc = r[i];
    for (int j = 1; j < i; ++j) acc -= a[j] * r[i - j];
    const Lanes4 k = acc / err;
    const Lanes4 mag = k < zero ? -k : k;
    live &= ~(mag >= one);
    if (!(live[0] | live[1] | live[2] | live[3])) break;
    Lanes4 tmp[11];
    std::copy(a, a + 11, tmp);
    a[i] = k;
    for (int j = 1; j < i; ++j) a[j] = tmp[j] - k * tmp[i - j];
    k_at[i - 1] = live ? k : zero;
    err *= 1 - k * k;
  }
  for (int u = 0; u < 4; ++u) {
    ok[u] = silent[u] || live[u];
    for (int i = 0; i < 10; ++i) {
      alpha[u][i] = live[u] ? a[i + 1][u] : 0;
      refl[u][i] = silent[u] ? 0 : k_at[i][u];
    }
  }
}

}  // namespace

ABS_WIDE void Levinson4(const double R[4][11], double alpha[4][10], double refl[4][10], bool ok[4]) {
  Lanes4 r[11];
  for (int i = 0; i <= 10; ++i) r[i] = Lanes4{R[0][i], R[1][i], R[2][i], R[3][i]};
  Levinson4Of(r, alpha, refl, ok);
}

ABS_WIDE void Levinson4Lanes(const Lanes4 R[11], double alpha[4][10], double refl[4][10], bool ok[4]) {
  Levinson4Of(R, alpha, refl, ok);
}

void WeightingTaps(const double* alpha, const double* numf, const double* denf, int taps, double* w) {
  const double* alphas[4] = {alpha, alpha, alpha, alpha};
  double w4[4][17];
  WeightingTaps4(alphas, numf, denf, taps, w4);
  std::copy(w4[0], w4[0] + taps, w);
}

ABS_WIDE void WeightingTaps4(const double* const alpha[4], const double* numf, const double* denf, int taps,
                             double w[4][17]) {
  const Lanes4 zero = {0, 0, 0, 0};
  Lanes4 num[11], den[11], v4[17];
  num[0] = den[0] = Lanes4{1, 1, 1, 1};
  for (int k = 0; k < 10; ++k) {
    const Lanes4 a = {alpha[0][k], alpha[1][k], alpha[2][k], alpha[3][k]};
    num[k + 1] = -a * numf[k], den[k + 1] = -a * denf[k];
  }
  // Written out to the most taps: as a loop each tap read the ones before it
  // back from memory, waiting on their stores.
#pragma GCC unroll 17
  for (int n = 0; n < 17; ++n) {
    if (n == taps) break;
    Lanes4 v = n <= 10 ? num[n] : zero;
    for (int k = 1; k <= 10 && k <= n; ++k) v -= den[k] * v4[n - k];
    v4[n] = v;
  }
  for (int u = 0; u < 4; ++u)
    for (int n = 0; n < taps; ++n) w[u][n] = v4[n][u];
}

namespace {

// WeightedPitch's lag sums in blocks of eight lags (Lanes8).
constexpr int kLagBlocks = 15;  // lags 14 .. 133, those past 126 unused

/// dst[t] = src[3 - t], t = 0 .. 3, by one lane move.
[[gnu::always_inline]] inline void CopyReversed4(const double* src, double* dst) {
  Lanes4 v;
  std::memcpy(&v, src, sizeof v);
  v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
  std::memcpy(dst, &v, sizeof v);
}

/// A reversed copy of `wp` with room past its end for the unused lags: rev[255 - i] = wp[i].
[[gnu::always_inline]] inline void ReverseHistory(const double* wp, double rev[256 + 8]) {
  for (int i = 0; i < 256; i += 4) CopyReversed4(wp + 252 - i, rev + i);
  std::fill(rev + 256, rev + 264, 0.0);
}

/// Sample n (192 .. 255) of the newer-half sums: every lag's term at once,
/// over the reversed copy, where a lag's terms lie in a contiguous run.
[[gnu::always_inline]] inline void PitchSumStep(const double* rev, int n, double xn, Lanes8 acc[kLagBlocks]) {
  const double* r = rev + (255 - n) + 14;  // r[j] = wp[n - (14 + j)]
  for (int b = 0; b < kLagBlocks; ++b) {
    Lanes8 v;
    std::memcpy(&v, r + 8 * b, sizeof v);
    acc[b] += xn * v;
  }
}

/// WeightedPitch's energies, a lag at a time in order of lag: the window
/// delayed by L's, its product with the newest window's, and the product's
/// root. `e1` runs from lag to lag.
[[gnu::always_inline]] inline void PitchEnergyStep(const double* wp, int L, double e0, double* e1, PitchTerms* t) {
  if (L > 14) *e1 += wp[128 - L] * wp[128 - L] - wp[256 - L] * wp[256 - L];
  t->den[L] = e0 * *e1;
}

/// The roots of the energy products, as lanes.
[[gnu::always_inline]] inline void PitchRoots(PitchTerms* t) {
  for (int L = 14; L <= 126; ++L) t->root[L] = std::sqrt(t->den[L] != 0 ? t->den[L] : 1);
}

/// PitchRoots of lags L0 .. L0 + 7, of the products den.
[[gnu::always_inline]] inline void PitchRootBlock(const double* den, PitchTerms* t, int L0) {
  Lanes8 d;
  std::memcpy(&d, den + L0, sizeof d);
  const Lanes8 zero = {}, one = zero + 1, v = d != zero ? d : one;
#define ABS_R(i) std::sqrt(v[i])
  const Lanes8 r = {ABS_R(0), ABS_R(1), ABS_R(2), ABS_R(3), ABS_R(4), ABS_R(5), ABS_R(6), ABS_R(7)};
#undef ABS_R
  std::memcpy(t->root + L0, &r, sizeof r);
}

[[gnu::always_inline]] inline void StoreHalfSums(const Lanes8 acc[kLagBlocks], PitchTerms* t) {
  double all[8 * kLagBlocks];
  std::memcpy(all, acc, sizeof all);
  std::copy(all, all + 113, t->half + 14);
}

/// PitchSumStep over `wp` as it stands: block b's lanes hold lags 21 + 8b
/// down to 14 + 8b, each lane's terms those of PitchSumStep in its order.
[[gnu::always_inline]] inline void PitchSumStepDown(const double* wp, int n, Lanes8 acc[kLagBlocks]) {
  const double xn = wp[n];
  const double* r = wp + n - 21;  // r[l - 8b] = wp[n - (21 + 8b - l)]
  for (int b = 0; b < kLagBlocks; ++b) {
    Lanes8 v;
    std::memcpy(&v, r - 8 * b, sizeof v);
    acc[b] += xn * v;
  }
}

/// StoreHalfSums of PitchSumStepDown's sums, each block turned round.
[[gnu::always_inline]] inline void StoreHalfSumsDown(Lanes8 acc[kLagBlocks], PitchTerms* t) {
  for (int b = 0; b < kLagBlocks; ++b) acc[b] = __builtin_shufflevector(acc[b], acc[b], 7, 6, 5, 4, 3, 2, 1, 0);
  StoreHalfSums(acc, t);
}

// Without 512-bit registers the lag sums cannot stay in registers beside the
// recursion (fifteen of eight lanes are thirty of four): they are taken in
// units of eight samples, each unit loading its lags' sums and storing them
// once, a unit beside each sample of the recursion, in order of sample
// within each lag. Seven groups of sixteen lags, then lags 126 .. 129.
constexpr int kNarrowBlocks = 29;  // of four lags: 14 .. 129, those past 126 unused
constexpr int kNarrowChunk = 8;    // samples a unit takes
constexpr int kNarrowGroups = 7;   // of four blocks
static_assert(kNarrowGroups + 1 == kNarrowChunk && 4 * kNarrowGroups + 1 == kNarrowBlocks);

/// W blocks of the four-lane lag sums from block b (lags 14 + 4b ..) over
/// samples 192 + 8c .. 199 + 8c.
template <int W>
[[gnu::always_inline]] inline void PitchSumUnit(const double* rev, const double* wp, int b, int c,
                                                Lanes4 acc[kNarrowBlocks]) {
  const double* x = wp + 192 + kNarrowChunk * c;
  const double* r = rev + (255 - 192 + 14) - kNarrowChunk * c + 4 * b;  // r[4j - i] = wp[n - 14 - 4(b + j)], n = x + i
  Lanes4 s[W];
  for (int j = 0; j < W; ++j) s[j] = acc[b + j];
  for (int i = 0; i < kNarrowChunk; ++i)
    for (int j = 0; j < W; ++j) {
      Lanes4 v;
      std::memcpy(&v, r + 4 * j - i, sizeof v);
      s[j] += x[i] * v;
    }
  for (int j = 0; j < W; ++j) acc[b + j] = s[j];
}

[[gnu::always_inline]] inline void StoreNarrowHalfSums(const Lanes4 acc[kNarrowBlocks], PitchTerms* t) {
  double all[4 * kNarrowBlocks];
  std::memcpy(all, acc, sizeof all);
  std::copy(all, all + 113, t->half + 14);
}

// Where the lag sums take units, the running energy takes two steps a sample
// (lags 15 + 2n and 16 + 2n), steps past lag 126 adding 0 to values unread.
constexpr int kEnergyEnd = 17 + 2 * (N - 1);

/// The energies' steps from lag to lag, four lags to a register
/// (wp[128 - L] = rev[127 + L], wp[256 - L] = rev[L - 1]).
[[gnu::always_inline]] inline void PitchEnergySteps(const double* rev, double step[kEnergyEnd]) {
  for (int L = 15; L <= 126; L += 4) {
    Lanes4 u, v;
    std::memcpy(&u, rev + 127 + L, sizeof u);
    std::memcpy(&v, rev + L - 1, sizeof v);
    const Lanes4 d = u * u - v * v;
    std::memcpy(step + L, &d, sizeof d);
  }
  std::fill(step + 127, step + kEnergyEnd, 0.0);
}

/// PitchEnergySteps over `wp` as it stands, each block loaded from the
/// highest lag down and turned round.
[[gnu::always_inline]] inline void PitchEnergyStepsDown(const double* wp, double step[kEnergyEnd]) {
  for (int L = 15; L <= 126; L += 4) {
    Lanes4 u, v;
    std::memcpy(&u, wp + 125 - L, sizeof u);
    std::memcpy(&v, wp + 253 - L, sizeof v);
    Lanes4 d = u * u - v * v;
    d = __builtin_shufflevector(d, d, 3, 2, 1, 0);
    std::memcpy(step + L, &d, sizeof d);
  }
  std::fill(step + 127, step + kEnergyEnd, 0.0);
}

/// Sample n's two steps of the running energy, each lag's value kept.
[[gnu::always_inline]] inline void PitchEnergyPair(const double* step, int n, double* e1, double* ev) {
  for (int L = 15 + 2 * n; L <= 16 + 2 * n; ++L) *e1 += step[L], ev[L] = *e1;
}

/// The energy products of the kept values, as lanes.
[[gnu::always_inline]] inline void PitchEnergyProducts(const double* ev, double e0, PitchTerms* t) {
  for (int L = 14; L <= 126; ++L) t->den[L] = e0 * ev[L];
}

/// The newer-half sums in four-lane units alone, each group of lags' sums
/// staying in registers through its samples.
[[gnu::always_inline]] inline void NarrowHalfSums(const double* rev, const double* wp, PitchTerms* t) {
  Lanes4 acc4[kNarrowBlocks] = {};
  for (int b = 0; b < 4 * kNarrowGroups; b += 4)
    for (int c = 0; c < N / kNarrowChunk; ++c) PitchSumUnit<4>(rev, wp, b, c, acc4);
  for (int c = 0; c < N / kNarrowChunk; ++c) PitchSumUnit<1>(rev, wp, 4 * kNarrowGroups, c, acc4);
  StoreNarrowHalfSums(acc4, t);
}

/// The newer-half sums alone, over the reversed copy `rev` of `wp`.
[[gnu::always_inline]] inline void HalfSums(const double* rev, const double* wp, PitchTerms* t) {
  if (kWideLanes) {
    Lanes8 acc[kLagBlocks] = {};
    for (int n = 192; n < 256; ++n) PitchSumStep(rev, n, wp[n], acc);
    StoreHalfSums(acc, t);
  } else {
    NarrowHalfSums(rev, wp, t);
  }
}

}  // namespace

ABS_WIDE void WorkOutPitchTerms(const double* wp, PitchTerms* t) {
  double rev[264];
  ReverseHistory(wp, rev);
  HalfSums(rev, wp, t);
  const double e0 = Dot(wp + 128, wp + 128, 128);
  double e1 = Dot(wp + 128 - 14, wp + 128 - 14, 128);
  for (int L = 14; L <= 126; ++L) PitchEnergyStep(wp, L, e0, &e1, t);
  PitchRoots(t);
}

ABS_WIDE void KeepPitchHalves(const double* wp, double* half_cache) {
  double rev[264];
  ReverseHistory(wp, rev);
  PitchTerms t;
  HalfSums(rev, wp, &t);
  std::copy(t.half + 14, t.half + 127, half_cache + 14);
}

int WeightedPitch(const double* wp, double* half_cache, double* value) {
  PitchTerms t;
  WorkOutPitchTerms(wp, &t);
  return WeightedPitchFromTerms(t, half_cache, value);
}

ABS_WIDE int WeightedPitchFromTerms(const PitchTerms& t, double* half_cache, double* value) {
  // Correlation over the newest 128 = the older half (kept from the last
  // sub-block, when it was the newer half) + the newer half.
  double rho[128];
  {
    const double c = half_cache[14] + t.half[14];
    half_cache[14] = t.half[14];
    rho[14] = t.den[14] != 0 ? c / t.root[14] : 0;
  }
  // Lags 15 .. 126 as lanes: each quotient worked out, kept where the energy
  // is not 0 (its root is then 1).
  for (int L = 15; L <= 126; L += 4) {
    Lanes4 half, cache, root, den;
    std::memcpy(&half, t.half + L, sizeof half);
    std::memcpy(&cache, half_cache + L, sizeof cache);
    std::memcpy(&root, t.root + L, sizeof root);
    std::memcpy(&den, t.den + L, sizeof den);
    std::memcpy(half_cache + L, &half, sizeof half);
    const Lanes4 zero = {0, 0, 0, 0}, q = (cache + half) / root;
    const Lanes4 v = den != zero ? q : zero;
    std::memcpy(rho + L, &v, sizeof v);
  }
  // Without a branch: the best so far's value and 1.075 times it held in
  // registers (the same product the plain scan makes), the choice a select.
  // Four lags at a time: a block none of whose values reaches the best so far
  // or 1.075 times it takes no lag, so the scan passes it by.
  int best = 14;
  double rb = rho[14], t1 = 1.075 * rho[14];
  static_assert((126 - 15 + 1) % 4 == 0);
  for (int L0 = 15; L0 <= 126; L0 += 4) {
    Lanes4 v4;
    std::memcpy(&v4, rho + L0, sizeof v4);
    const Lanes4 rbs = {rb, rb, rb, rb}, t1s = {t1, t1, t1, t1};
    const auto reach = (v4 >= rbs) | (v4 >= t1s);
    if (!(reach[0] | reach[1] | reach[2] | reach[3])) continue;
    for (int L = L0; L < L0 + 4; ++L) {
      const double v = rho[L];
      const bool take = (v >= rb && L - best < 14) || v >= t1;
      best = take ? L : best;
      rb = take ? v : rb;
      t1 = take ? 1.075 * v : t1;
    }
  }
  *value = rho[best];
  return best;
}

namespace {

// W and H of a chain whose synthesis output for this sub-block stands in
// wb[m .. m + 63] after W's memory oldest first (m = nw - 1). W's outputs go
// to hb[128 ..], after H's memory oldest first (hb[0 .. 127]) as far back as
// H's taps reach (hl + 1): W and H's outputs do not depend on each other, so
// they run as independent lanes.

typedef double ChainBuffer[16 + N];

/// hb: the memory's own place, with room after it (moved back to the start
/// first where the room has run out), or for a memory that starts at 0,
/// `local`, cleared as far back as H's taps reach where H makes outputs.
[[gnu::always_inline]] inline double* HarmonicBuffer(const ChainFilters& f, HarmonicMemory* hmem, double* local,
                                                     bool outputs) {
  if (!hmem) {
    if (outputs) std::fill(local + 127 - f.hl, local + 128, 0.0);
    return local;
  }
  if (hmem->at + 128 + N > HarmonicMemory::kLength) {
    std::copy(hmem->v + hmem->at, hmem->v + hmem->at + 128, hmem->v);
    hmem->at = 0;
  }
  return hmem->v + hmem->at;
}

/// W's outputs n0 .. n0 + B lanes - 1 of V, each sum in its register through
/// the taps and stored once; NW, where not 0, is f.nw known to the compiler
/// (the coders' 12 and 17: the single chain's taps then unrolled).
template <class V, int B, int NW = 0>
[[gnu::always_inline]] inline void WeightBlock(const ChainFilters& f, const double* wb, int n0, double* hb) {
  constexpr int L = sizeof(V) / sizeof(double);
  const int nw = NW ? NW : f.nw, m = nw - 1;
  V s[B] = {};
  for (int k = 0; k < nw; ++k) {
    const double c = f.w[k];
    const double* src = wb + m - k + n0;
    for (int j = 0; j < B; ++j) {
      V u;
      std::memcpy(&u, src + L * j, sizeof u);
      s[j] += c * u;
    }
  }
  for (int j = 0; j < B; ++j) std::memcpy(hb + 128 + n0 + L * j, &s[j], sizeof(V));
}

/// W's outputs of a whole sub-block: eight registers of sums a pass.
[[gnu::always_inline]] inline void WeightSubBlock(const ChainFilters& f, const double* wb, double* hb) {
  if (kWideLanes) {
    WeightBlock<Lanes8, 8>(f, wb, 0, hb);
  } else {
    WeightBlock<Lanes4, 8>(f, wb, 0, hb);
    WeightBlock<Lanes4, 8>(f, wb, 32, hb);
  }
}

/// H's outputs n0 .. n0 + count - 1, from W's and H's memory in hb.
[[gnu::always_inline]] inline void HarmonicOutputs(const ChainFilters& f, const double* hb, int n0, int count,
                                                   double* y) {
  const double b0 = f.hb[0], b1 = f.hb[1], b2 = f.hb[2];
  const double* w = hb + 128;
  const double* h0 = hb + 128 - (f.hl - 1);
  const double* h1 = hb + 128 - f.hl;
  const double* h2 = hb + 128 - (f.hl + 1);
  for (int n = n0; n < n0 + count; ++n) y[n] = w[n] - 0.4 * (b0 * h0[n] + b1 * h1[n] + b2 * h2[n]);
}

/// W's new memory (newest first); H's takes W's outputs where they are.
[[gnu::always_inline]] inline void StoreWeightMemories(const ChainFilters& f, const double* wb, double* wmem,
                                                       HarmonicMemory* hmem) {
  const int m = f.nw - 1;
  if (wmem)
    for (int i = 0; i < m; ++i) wmem[i] = wb[m + N - 1 - i];
  if (hmem) hmem->at += N;
}

/// WeightAndHarmonic of C chains, each chain's the same operations: every W
/// first, then every H, whose loads of W's outputs then find them stored.
template <int C>
[[gnu::always_inline]] inline void FinishAll(const ChainFilters* const f[], const ChainBuffer* wb,
                                             const double* const weighted[], double* const y[],
                                             double* const wmem[], HarmonicMemory* const hmem[],
                                             const bool* leave) {
  double local[C][128 + N];
  double* hb[C];
  for (int c = 0; c < C; ++c) {
    hb[c] = nullptr;
    if (!y[c] && !(hmem[c] && !leave[c])) continue;
    hb[c] = HarmonicBuffer(*f[c], hmem[c], local[c], y[c] != nullptr);
    if (weighted[c])
      std::copy(weighted[c], weighted[c] + N, hb[c] + 128);
    else
      WeightSubBlock(*f[c], wb[c], hb[c]);
  }
  for (int c = 0; c < C; ++c)
    if (y[c]) HarmonicOutputs(*f[c], hb[c], 0, N, y[c]);
  for (int c = 0; c < C; ++c)
    if (!leave[c]) StoreWeightMemories(*f[c], wb[c], wmem[c], hmem[c]);
}

/// W and H of a whole sub-block: writes y (if given) and the new memories
/// (those given, unless `leave`); W's outputs only when H or its memory takes
/// them. (A chain that leaves H's memory may still write W's outputs into its
/// room, which holds nothing.)
[[gnu::always_inline]] inline void WeightAndHarmonic(const ChainFilters& f, const double* wb, const double* weighted,
                                                     double* y, double* wmem, HarmonicMemory* hmem,
                                                     bool leave = false) {
  if (y || (hmem && !leave)) {
    double local[128 + N];
    double* hb = HarmonicBuffer(f, hmem, local, y != nullptr);
    if (weighted)
      std::copy(weighted, weighted + N, hb + 128);
    else
      WeightSubBlock(f, wb, hb);
    if (y) HarmonicOutputs(f, hb, 0, N, y);
  }
  if (!leave) StoreWeightMemories(f, wb, wmem, hmem);
}

template <int NW>
[[gnu::always_inline]] inline void ChainBy(const ChainFilters& f, const double* e, double* y, double* syn,
                                           double* wmem, HarmonicMemory* hmem, double* synth) {
  // W's input oldest-first in a linear buffer so every sample is a plain indexed read.
  const int m = f.nw - 1;  // W's memory
  double wb[16 + N];
  for (int i = 0; i < m; ++i) wb[i] = wmem[m - 1 - i];
  double local[128 + N];
  double* hb = HarmonicBuffer(f, hmem, local, y != nullptr);
  // The last ten outputs in registers (r[k] is output n - 1 - k): read back
  // from memory, each block's first sample waited on its newest one's store.
  double a[10], r[10];
  for (int k = 0; k < 10; ++k) a[k] = f.a[k], r[k] = syn[k];
  // The recursion waits on every sample; W and H take each four outputs in
  // the units it leaves idle, a block after they are made (their stores then
  // long done; H reaches back at least as far).
  for (int n0 = 0; n0 < N; n0 += 4) {
    for (int n = n0; n < n0 + 4; ++n) {
      double s = e[n];
      for (int k = 0; k < 10; ++k) s += a[k] * r[k];
      for (int k = 9; k > 0; --k) r[k] = r[k - 1];
      r[0] = s;
      wb[m + n] = s;
    }
    if (n0 > 0) {
      WeightBlock<Lanes4, 1, NW>(f, wb, n0 - 4, hb);
      if (y) HarmonicOutputs(f, hb, n0 - 4, 4, y);
    }
  }
  WeightBlock<Lanes4, 1, NW>(f, wb, N - 4, hb);
  if (y) HarmonicOutputs(f, hb, N - 4, 4, y);
  StoreWeightMemories(f, wb, wmem, hmem);
  for (int i = 0; i < 10; ++i) syn[i] = r[i];
  if (synth) std::copy(wb + m, wb + m + N, synth);
}

}  // namespace

ABS_WIDE void Chain(const ChainFilters& f, const double* e, double* y, double* syn, double* wmem,
                    HarmonicMemory* hmem, double* synth) {
  if (f.nw == 12)
    ChainBy<12>(f, e, y, syn, wmem, hmem, synth);
  else if (f.nw == 17)
    ChainBy<17>(f, e, y, syn, wmem, hmem, synth);
  else
    ChainBy<0>(f, e, y, syn, wmem, hmem, synth);
}

namespace {

/// C (3 or 4) values, one a chain, as the lanes of one register.
#define ABS_CHAIN_LANES(C, v) (C > 3 ? Lanes4{v(0), v(1), v(2), v(3)} : Lanes4{v(0), v(1), v(2), 0})

/// Four chains from memories of zero beside the main ones, in the upper
/// lanes of the same registers: their 1/A^ outputs only.
struct SideChains {
  const ChainFilters* const* f;
  const double* const* e;
  ChainBuffer* wb;
};

/// The side chains' outputs as Chain4Synthesize without memories leaves them.
[[gnu::always_inline]] inline void StoreSideOutputs(const SideChains& side, const Lanes4* out) {
  for (int c = 0; c < 4; ++c) {
    const int m = side.f[c]->nw - 1;
    std::fill(side.wb[c], side.wb[c] + m, 0.0);
    for (int n = 0; n < N; ++n) side.wb[c][m + n] = out[n][c];
  }
}

template <int C, bool kSums, bool kWide, bool kSide = false>
[[gnu::always_inline]] inline void Synthesize(const ChainFilters* const f[], const double* const e[],
                                              double* const syn[], double* const wmem[], const double* wp,
                                              PitchTerms* pitch, ChainBuffer* wb, const bool* leave,
                                              const SideChains* side = nullptr) {
  static_assert(!kSide || (C == 4 && kSums && kWide));
  // The synthesis is a recursion whose every sample waits for the one before;
  // up to four of them side by side in one register cost the time of one.
  Lanes4 a[10];
#define ABS_A(c) f[c]->a[k]
  for (int k = 0; k < 10; ++k) a[k] = ABS_CHAIN_LANES(C, ABS_A);
#undef ABS_A
  int m[C];
  for (int c = 0; c < C; ++c) {
    m[c] = f[c]->nw - 1;
    for (int i = 0; i < m[c]; ++i) wb[c][i] = wmem[c] ? wmem[c][m[c] - 1 - i] : 0;
  }
  double rev[kSums && !kWide ? 264 : 1];
  Lanes8 acc[kSums && kWide ? kLagBlocks : 1] = {};
  Lanes4 acc4[kSums && !kWide ? kNarrowBlocks : 1] = {};
  double e0 = 0, e1 = 0;
  if (kSums) {
    if (!kWide) ReverseHistory(wp, rev);
    // Side by side: each is a chain of additions the other need not wait on.
    const double* ends[2] = {wp + 128, wp + 128 - 14};
    double es[2];
    DotEach<2>(ends, ends, 128, es);
    e0 = es[0], e1 = es[1];
  }
  Lanes4 y[10];
  const auto start = [&](int c, int k) { return syn[c] ? syn[c][k] : 0; };
#define ABS_START(c) start(c, k)
  for (int k = 0; k < 10; ++k) y[k] = ABS_CHAIN_LANES(C, ABS_START);
#undef ABS_START
  if (kSums && !kWide) {
    // Only the newest output in a register, the older ones read back from
    // memory long after their stores, so that the lag sums have registers.
    Lanes4 hist[10 + N];
    for (int k = 0; k < 10; ++k) hist[9 - k] = y[k];
    Lanes4 y0 = y[0];
    double step[kEnergyEnd], ev[kEnergyEnd];
    PitchEnergySteps(rev, step);
    ev[14] = e1;
#define ABS_E(q) e[q][n]
    const auto sample = [&](int n) __attribute__((always_inline)) {
      Lanes4 s = ABS_CHAIN_LANES(C, ABS_E);
      s += a[0] * y0;
      for (int k = 1; k < 10; ++k) s += a[k] * hist[9 + n - k];
      hist[10 + n] = s;
      y0 = s;
      for (int q = 0; q < C; ++q) wb[q][m[q] + n] = s[q];
      PitchEnergyPair(step, n, &e1, ev);
    };
    // Eight samples to a chunk, each beside one unit: groups 0 .. 6 of chunk
    // c, then the last block's. The groups are a loop, not written out: the
    // rest of the sub-block's work evicts this code between calls, and eight
    // samples' worth of it took longer to fetch again than the loop costs.
#pragma GCC unroll 1
    for (int c = 0; c < N / kNarrowChunk; ++c) {
#pragma GCC unroll 1
      for (int j = 0; j < kNarrowGroups; ++j) {
        sample(kNarrowChunk * c + j);
        PitchSumUnit<4>(rev, wp, 4 * j, c, acc4);
      }
      sample(kNarrowChunk * c + kNarrowGroups);
      PitchSumUnit<1>(rev, wp, 4 * kNarrowGroups, c, acc4);
    }
    for (int k = 0; k < 10; ++k) y[k] = hist[N + 9 - k];
    StoreNarrowHalfSums(acc4, pitch);
    PitchEnergyProducts(ev, e0, pitch);
    PitchRoots(pitch);
  } else {
    // The last ten outputs in registers (y[k] is output n - 1 - k): the newest
    // is read right after it is made, and through memory it would wait on its
    // own store.
    double step[kSums ? kEnergyEnd : 1], den[kSums ? kEnergyEnd : 1];
    if (kSums) {
      PitchEnergyStepsDown(wp, step);
      den[14] = e0 * e1;
    }
    // The side chains in the upper lanes: a step of eight lanes waits as long
    // as one of four, and the lag sums' work already fills the gaps.
    Lanes8 a8[kSide ? 10 : 1], y8[kSide ? 10 : 1];
    Lanes4 side_out[kSide ? N : 1];
    if (kSide) {
      for (int k = 0; k < 10; ++k) {
        const Lanes4 u = {side->f[0]->a[k], side->f[1]->a[k], side->f[2]->a[k], side->f[3]->a[k]}, z = {};
        a8[k] = __builtin_shufflevector(a[k], u, 0, 1, 2, 3, 4, 5, 6, 7);
        y8[k] = __builtin_shufflevector(y[k], z, 0, 1, 2, 3, 4, 5, 6, 7);
      }
    }
    for (int n = 0; n < N; ++n) {
      Lanes4 s;
      if (kSide) {
        const Lanes4 u = ABS_CHAIN_LANES(C, ABS_E);
        const Lanes4 v = {side->e[0][n], side->e[1][n], side->e[2][n], side->e[3][n]};
        Lanes8 s8 = __builtin_shufflevector(u, v, 0, 1, 2, 3, 4, 5, 6, 7);
        for (int k = 0; k < 10; ++k) s8 += a8[k] * y8[k];
        for (int k = 9; k > 0; --k) y8[k] = y8[k - 1];
        y8[0] = s8;
        s = __builtin_shufflevector(s8, s8, 0, 1, 2, 3);
        side_out[n] = __builtin_shufflevector(s8, s8, 4, 5, 6, 7);
      } else {
        s = ABS_CHAIN_LANES(C, ABS_E);
        for (int k = 0; k < 10; ++k) s += a[k] * y[k];
        for (int k = 9; k > 0; --k) y[k] = y[k - 1];
        y[0] = s;
      }
      for (int c = 0; c < C; ++c) wb[c][m[c] + n] = s[c];
#undef ABS_E
      if (kSums) {
        PitchSumStepDown(wp, 192 + n, acc);
        for (int L = 15 + 2 * n; L <= 16 + 2 * n; ++L) e1 += step[L], den[L] = e0 * e1;
        // The roots of the eight products made four to seven samples before,
        // in the root unit the recursion leaves idle (after the loop they
        // would wait on its last samples).
        if ((n & 3) == 3 && n >= 7 && n < N - 1) PitchRootBlock(den, pitch, 14 + 2 * (n - 7));
      }
    }
    if (kSide) {
      for (int k = 0; k < 10; ++k) y[k] = __builtin_shufflevector(y8[k], y8[k], 0, 1, 2, 3);
      StoreSideOutputs(*side, side_out);
    }
    if (kSums) {
      StoreHalfSumsDown(acc, pitch);
      std::copy(den + 14, den + 127, pitch->den + 14);
      pitch->root[126] = std::sqrt(den[126] != 0 ? den[126] : 1);
    }
  }
  for (int c = 0; c < C; ++c)
    if (syn[c] && !leave[c])
      for (int i = 0; i < 10; ++i) syn[c][i] = y[i][c];
}

template <int C>
[[gnu::always_inline]] inline void SynthesizeAll(const ChainFilters* const f[], const double* const e[],
                                                 double* const syn[], double* const wmem[], const double* wp,
                                                 PitchTerms* pitch, ChainBuffer* wb, const bool* leave) {
  if (!wp)
    Synthesize<C, false, false>(f, e, syn, wmem, wp, pitch, wb, leave);
  else if (kWideLanes)
    Synthesize<C, true, true>(f, e, syn, wmem, wp, pitch, wb, leave);
  else
    Synthesize<C, true, false>(f, e, syn, wmem, wp, pitch, wb, leave);
}

}  // namespace

ABS_WIDE void Chain3Synthesize(const ChainFilters* const f[3], const double* const e[3], double* const syn[3],
                               double* const wmem[3], const double* wp, PitchTerms* pitch, Chain3Synthesis* out) {
  SynthesizeAll<3>(f, e, syn, wmem, wp, pitch, out->wb, out->leave);
}

ABS_WIDE void Chain3Finish(const ChainFilters* const f[3], const Chain3Synthesis& s, double* const y[3],
                           double* const wmem[3], HarmonicMemory* const hmem[3]) {
  FinishAll<3>(f, s.wb, s.weighted, y, wmem, hmem, s.leave);
}

ABS_WIDE void Chain4Synthesize(const ChainFilters* const f[4], const double* const e[4], double* const syn[4],
                               double* const wmem[4], const double* wp, PitchTerms* pitch, Chain4Synthesis* out) {
  SynthesizeAll<4>(f, e, syn, wmem, wp, pitch, out->wb, out->leave);
}

ABS_WIDE void Chain4SynthesizeBeside(const ChainFilters* const f[4], const double* const e[4], double* const syn[4],
                                    double* const wmem[4], const double* wp, PitchTerms* pitch, Chain4Synthesis* out,
                                    const ChainFilters* const side_f[4], const double* const side_e[4],
                                    Chain4Synthesis* side_out) {
  if (wp && kWideLanes) {
    const SideChains side = {side_f, side_e, side_out->wb};
    Synthesize<4, true, true, true>(f, e, syn, wmem, wp, pitch, out->wb, out->leave, &side);
    return;
  }
  double* none[4] = {};
  SynthesizeAll<4>(f, e, syn, wmem, wp, pitch, out->wb, out->leave);
  SynthesizeAll<4>(side_f, side_e, none, none, nullptr, nullptr, side_out->wb, side_out->leave);
}

ABS_WIDE void Chain4Finish(const ChainFilters* const f[4], const Chain4Synthesis& s, double* const y[4],
                           double* const wmem[4], HarmonicMemory* const hmem[4]) {
  FinishAll<4>(f, s.wb, s.weighted, y, wmem, hmem, s.leave);
}

ABS_WIDE void Harmonic(const ChainFilters& f, const double* w, double* y, HarmonicMemory* hmem) {
  WeightAndHarmonic(f, nullptr, w, y, nullptr, hmem);
}

void Chain3(const ChainFilters* const f[3], const double* const e[3], double* const y[3], double* const syn[3],
            double* const wmem[3], HarmonicMemory* const hmem[3]) {
  Chain3Synthesis s;
  Chain3Synthesize(f, e, syn, wmem, nullptr, nullptr, &s);
  Chain3Finish(f, s, y, wmem, hmem);
}

namespace {

/// The pulse search's lag sums psi[r][d] = sum over m = 0 .. 63 - r of
/// h[m + d] h[m], in order of m, for d <= r: each block of eight lanes of d
/// holds its sums in a register through the steps of m and stores every row
/// once. Steps m of segment S leave rows whose sums lie in blocks 0 .. 7 - S;
/// the lanes past a row's end get sums of the zeros after h, never read. Row
/// r's lag 0, plus eps, is also energy[r], taken from the register as the row
/// is stored.
/// BackFilter's steps n = m go beside them: its blocks of eight outputs,
/// group 0 in f[0 .. 3] and group 32 in f[4 .. 7], each lane summed in order
/// of n as BackFilter sums it. The rows' many stores leave the arithmetic
/// idle, and the filter's sums take that time.
template <int S>
[[gnu::always_inline]] inline void LagRowFilterSegment(const double* hp, const double* x, const double* hr,
                                                       Lanes8* acc, Lanes8* f, double (*psi)[N], double* energy,
                                                       double eps) {
  constexpr int T = 7 - S;                                 // the rows' last block
  constexpr int F0 = S + 1 < 4 ? S + 1 : 4;                // group 0's blocks that have joined
  constexpr int F1 = S < 4 ? 0 : (S - 3 < 4 ? S - 3 : 4);  // group 32's
  for (int m = 8 * S; m < 8 * (S + 1); ++m) {
    const double hm = hp[m];
    for (int b = 0; b <= T; ++b) {
      Lanes8 v;
      std::memcpy(&v, hp + m + 8 * b, sizeof v);
      acc[b] += v * hm;
      std::memcpy(psi[N - 1 - m] + 8 * b, &acc[b], sizeof v);
    }
    energy[N - 1 - m] = acc[0][0] + eps;
    const double xn = x[m];
    for (int b = 0; b < F0; ++b) {
      Lanes8 u;
      std::memcpy(&u, hr + (N - 1 - m) + 8 * b, sizeof u);  // u[l] = h[m - (8b + l)]
      f[b] += xn * u;
    }
    for (int b = 0; b < F1; ++b) {
      Lanes8 u;
      std::memcpy(&u, hr + (N - 1 - m) + 32 + 8 * b, sizeof u);
      f[4 + b] += xn * u;
    }
  }
}

/// The lag rows, and BackFilter(x, h, d), where registers hold eight lanes.
template <std::size_t... S>
[[gnu::always_inline]] inline void LagRowsFilterBy(const double* h, const double* x, double (*psi)[N],
                                                   double* energy, double eps, double* d, std::index_sequence<S...>) {
  double hp[N + 8] = {};
  std::copy(h, h + N, hp);
  double hr[N + 40] = {};  // hr[N - 1 - i] = h[i], zeros after, as BackFilter's
  for (int i = 0; i < N; ++i) hr[N - 1 - i] = h[i];
  Lanes8 acc[8] = {}, f[8] = {};
  (LagRowFilterSegment<static_cast<int>(S)>(hp, x, hr, acc, f, psi, energy, eps), ...);
  for (int b = 0; b < 4; ++b) {
    std::memcpy(d + 8 * b, &f[b], sizeof f[b]);
    std::memcpy(d + 32 + 8 * b, &f[4 + b], sizeof f[b]);
  }
}

/// Steps m_from .. m_to of the blocks of four lags b0 .. b0 + K - 1, the ones
/// whose rows those steps reach, each row's first lane (plus eps) into
/// energy.
template <int K>
[[gnu::always_inline]] inline void LagGroupSteps(const double* hp, int b0, int m_from, int m_to, Lanes4* acc,
                                                 double (*psi)[N], double* energy, double eps) {
  for (int m = m_from; m <= m_to; ++m) {
    const double hm = hp[m];
#pragma GCC unroll 8
    for (int g = 0; g < K; ++g) {
      Lanes4 v;
      std::memcpy(&v, hp + m + 4 * (b0 + g), sizeof v);
      acc[g] += v * hm;
      std::memcpy(psi[N - 1 - m] + 4 * (b0 + g), &acc[g], sizeof v);
    }
    energy[N - 1 - m] = acc[0][0] + eps;
  }
}

/// Eight blocks of four lags from block b0: block b's sums reach row 4b at
/// step 63 - 4b, and a block leaves the group's steps there.
template <int K>
[[gnu::always_inline]] inline void LagGroupFrom(const double* hp, int b0, Lanes4* acc, double (*psi)[N],
                                                double* energy, double eps) {
  const int last = N - 1 - 4 * (b0 + K - 1);  // the last step of block b0 + K - 1
  LagGroupSteps<K>(hp, b0, K == 8 ? 0 : last - 3, last, acc, psi, energy, eps);
  if constexpr (K > 1) LagGroupFrom<K - 1>(hp, b0, acc, psi, energy, eps);
}

/// The lag rows where registers hold four lanes (sixteen of them): the blocks
/// of lags in two groups of eight, each group's sums in registers through its
/// steps (all sixteen at once would not leave room for the operands). Every
/// sum is the eight-lane rows', in the same order of m.
[[gnu::always_inline]] inline void LagRows4(const double* h, double (*psi)[N], double* energy, double eps) {
  double hp[N + 4] = {};
  std::copy(h, h + N, hp);
  // The first group's first lane is lag 0; the second group's goes nowhere
  // (a test in the steps would cost more than the stores).
  double unused[N];
  for (int b0 = 0; b0 < N / 4; b0 += 8) {
    Lanes4 acc[8] = {};
    LagGroupFrom<8>(hp, b0, acc, psi, b0 == 0 ? energy : unused, eps);
  }
}

/// RefitPulses for a count the compiler knows, the same sums in the same
/// order, every loop laid out so that the factors stay in registers and the
/// order is found on copies. Through memory, the solve's and the order's wide
/// loads of values just stored one by one could not take them from the
/// stores and waited for those to reach the cache, far longer than the solve.
template <int M, class PhiAt>
[[gnu::always_inline]] inline void RefitKnown(const int* picked, const double* picked_amp, std::vector<Pulse>* p,
                                              const PhiAt& Phi, const double* d0) {
  Pulse* const pulses = p->data();
  int pos[M];
  double L[M][M] = {}, D[M], amp[M];
  for (int i = 0; i < M; ++i) pos[i] = picked[i], amp[i] = picked_amp[i];
  // Every column even after one that fails (what follows it is not used):
  // one test at the end instead of one a column.
  bool ok = true;
#pragma GCC unroll 16
  for (int j = 0; j < M; ++j) {
    const double pjj = Phi(pos[j], pos[j]);
    double s = pjj;
#pragma GCC unroll 16
    for (int k = 0; k < j; ++k) s -= L[j][k] * L[j][k] * D[k];
    D[j] = s;
    ok &= s > 1e-30 * (pjj + 1e-300);
#pragma GCC unroll 16
    for (int i = j + 1; i < M; ++i) {
      double t = Phi(pos[i], pos[j]);
#pragma GCC unroll 16
      for (int k = 0; k < j; ++k) t -= L[i][k] * L[j][k] * D[k];
      L[i][j] = t / D[j];
    }
  }
  if (ok) {
    double y[M];
#pragma GCC unroll 16
    for (int i = 0; i < M; ++i) {
      double s = d0[pos[i]];
#pragma GCC unroll 16
      for (int k = 0; k < i; ++k) s -= L[i][k] * y[k];
      y[i] = s;
    }
#pragma GCC unroll 16
    for (int i = M - 1; i >= 0; --i) {
      double s = y[i] / D[i];
#pragma GCC unroll 16
      for (int k = i + 1; k < M; ++k) s -= L[k][i] * amp[k];
      amp[i] = s;
    }
  }
  bool number = true;
  for (int i = 0; i < M; ++i) number &= amp[i] == amp[i];
  if (!number) {
    for (int i = 0; i < M; ++i) pulses[i] = {pos[i], amp[i]};
    OrderPulses(p);
    return;
  }
  // OrderPulses' insertion sort.
#pragma GCC unroll 16
  for (int i = 1; i < M; ++i) {
    const int vp = pos[i];
    const double va = amp[i];
    int j = i;
    for (; j > 0 && std::fabs(va) > std::fabs(amp[j - 1]); --j) pos[j] = pos[j - 1], amp[j] = amp[j - 1];
    pos[j] = vp, amp[j] = va;
  }
  for (int i = 0; i < M; ++i) pulses[i] = {pos[i], amp[i]};
}

}  // namespace

ABS_WIDE void SearchPulses(const double* x0, const double* h, int count, double eps, std::vector<Pulse>* out) {
  // Phi(q, r) = sum over n of h[n-q] h[n-r], for q <= r the first 64-r terms of
  // the lag-(r-q) autocorrelation of h: one prefix sum per lag gives them all.
  // All lags advance together, each still summing in order of m; row r of
  // psi holds every lag's sum after m = 63 - r terms.
  // energy[q] = sum of h[n]^2 over n < 64 - q, in order of n from +0: lag 0's
  // sum in row q.
  double psi[N][N], energy[N + 1];
  energy[N] = 0;
  double d0[N], d[N];
  if (kWideLanes) {
    LagRowsFilterBy(h, x0, psi, energy, eps, d0, std::make_index_sequence<8>{});
  } else {
    LagRows4(h, psi, energy, eps);
    BackFilter(x0, h, d0);
  }
  // Symmetric: Phi(q, r) = psi[max][|q - r|].
  auto Phi = [&](int q, int r) { return q >= r ? psi[q][q - r] : psi[r][r - q]; };
  std::copy(d0, d0 + N, d);
  typedef long long Mask4 __attribute__((vector_size(32)));
  long long used[N] = {};  // -1 where a pulse stands: a lane mask
  // Written in place: a push_back tests the room and moves the end each time.
  std::vector<Pulse>& p = *out;
  p.resize(count > 0 ? count : 0);
  Pulse* const placed = p.data();
  // The coders' counts keep their picks as plain values for the re-fit: the
  // pulses' pairs of stores do not feed its loads.
  const bool known = count == 4 || count == 6;
  int picked[6];
  double picked_amp[6];
  for (int k = 0; k < count; ++k) {
    // Every quotient as lanes, a taken position's (or one that is not a
    // number) as -1; each lane keeps its greatest and the first position
    // that reached it, so the first of the greatest, which is what a scan
    // with > keeps, is the least of the positions of the lanes that hold it.
    Lanes4 tops = {-1, -1, -1, -1};
    Mask4 at = {0, 0, 0, 0};
    for (int q = 0; q < N; q += 4) {
      Lanes4 dq, eq;
      Mask4 taken;
      std::memcpy(&dq, d + q, sizeof dq);
      std::memcpy(&eq, energy + q, sizeof eq);
      std::memcpy(&taken, used + q, sizeof taken);
      const Lanes4 none = {-1, -1, -1, -1}, quotient = dq * dq / eq;
      const Lanes4 sc = ((quotient == quotient) & ~taken) ? quotient : none;
      const Mask4 here = {q, q + 1, q + 2, q + 3}, higher = sc > tops;
      tops = higher ? sc : tops;
      at = higher ? here : at;
    }
    const double bs = std::max(std::max(tops[0], tops[1]), std::max(tops[2], tops[3]));
    // When no free position has a quotient that is a number (a response of
    // zeros or of NaN), the first free one takes the pulse, as a scan from it
    // that moves on only to a greater one keeps.
    int best = 0;
    if (bs >= 0) {
      best = N;
      for (int l = 0; l < 4; ++l) best = tops[l] == bs && at[l] < best ? static_cast<int>(at[l]) : best;
    } else {
      while (used[best]) ++best;
    }
    used[best] = -1;
    const double amp = d[best] / energy[best];
    if (known)
      picked[k] = best, picked_amp[k] = amp;
    else
      placed[k] = {best, amp};
    if (k + 1 == count) break;  // the re-fit starts from d0
    for (int q = 0; q <= best; ++q) d[q] -= amp * psi[best][best - q];
    for (int q = best + 1; q < N; ++q) d[q] -= amp * psi[q][q - best];
  }
  // The coders' counts with their loops' bounds known: the small solve's
  // steps wait on each other, and a known bound lets them be laid out.
  if (count == 4)
    RefitKnown<4>(picked, picked_amp, &p, Phi, d0);
  else if (count == 6)
    RefitKnown<6>(picked, picked_amp, &p, Phi, d0);
  else
    RefitPulses(&p, Phi, d0);
}

std::vector<Pulse> SearchPulses(const double* x0, const double* h, int count, double eps) {
  std::vector<Pulse> p;
  SearchPulses(x0, h, count, eps, &p);
  return p;
}

namespace {

/// Whether the machine has the 512-bit byte dot products the dense search's
/// bound takes.
const bool kByteDots = [] {
  __builtin_cpu_init();
  return kWideLanes && __builtin_cpu_supports("avx512vnni");
}();

}  // namespace

ShiftedCodebook::ShiftedCodebook(const double* v, int n, int k) : values(v), size(n), vectors(k) {
  for (int i = 0; i < n; ++i)
    if (v[i] != 0) nonzero.push_back(i);
  if (2 * nonzero.size() > static_cast<size_t>(n)) {
    dense_values.assign(kDenseFront + std::max(n, k + 72) + 8, 0.0f);
    for (int i = 0; i < n; ++i) dense_values[kDenseFront + i] = static_cast<float>(v[i]);
    // Only where the bound runs: elsewhere nothing reads its rows.
    bool bytes = kByteDots && k >= 1;
    for (int i = 0; i < n; ++i) bytes = bytes && v[i] == std::floor(v[i]) && v[i] >= -64 && v[i] <= 63;
    if (bytes) {
      // Rows of whole 64-byte lines, one line of room to align them.
      const int windows = (k + 15) / 16 * 16;
      dense_quad_row = windows + 48;
      dense_quads.assign(kDenseQuads * dense_quad_row + 16, 0);
      dense_quad_at = static_cast<int>((64 - reinterpret_cast<std::uintptr_t>(dense_quads.data()) % 64) % 64 / 4);
      for (int r = 0; r < kDenseQuads; ++r)
        for (int i = 0; i < dense_quad_row; ++i) {
          std::uint32_t q = 0;
          for (int b = 0; b < 4; ++b) {
            const int at = i + 4 * r + b;
            q |= static_cast<std::uint32_t>((at < n ? static_cast<int>(v[at]) : 0) + 64) << (8 * b);
          }
          dense_quads[dense_quad_at + r * dense_quad_row + i] = q;
        }
      dense_abs_sums.assign(windows, 0.0f);
      for (int i = 0; i < k; ++i) {
        int s = 0;
        for (int m = i; m < std::min(n, i + N); ++m) s += std::abs(static_cast<int>(v[m]));
        dense_abs_sums[i] = static_cast<float>(s);
      }
    }
  }
  // The runs of vectors that start on a zero, below the top vector and below
  // each vector that starts on a nonzero value: longest first, eight side by
  // side, a lane whose run has ended (or that has none) stepping on the
  // spare slot k, past the last vector.
  std::vector<std::pair<int, int>> runs;  // (length, top)
  int top = k - 1, j = static_cast<int>(nonzero.size()) - 1;
  while (j >= 0 && nonzero[j] >= k - 1) --j;
  for (;;) {
    const int stop = j >= 0 ? nonzero[j] : -1;
    if (top - 1 > stop) runs.push_back({top - 1 - stop, top});
    if (j < 0) break;
    top = stop;
    --j;
  }
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t g = 0; g < runs.size(); g += kRunLanes) {
    const int steps = runs[g].first;
    run_steps.push_back(steps);
    for (int l = 0; l < kRunLanes; ++l) run_steps.push_back(g + l < runs.size() ? runs[g + l].second : k);
    for (int s = 0; s < steps; ++s)
      for (int l = 0; l < kRunLanes; ++l)
        run_steps.push_back(g + l < runs.size() && s < runs[g + l].first ? runs[g + l].second - 1 - s : k);
  }
  if (!dense_values.empty()) return;
  // The four-lane sparse search's correlations, bottom up: the window of blocks
  // of four moves up to the block of place m + 1 and value m goes in.
  int ub = 0;
  for (const int m : nonzero) {
    corr_steps.push_back({v[m], (m + 1) % 4, (m + 1) / 4 - ub});
    ub = (m + 1) / 4;
  }
  if (n < 1 || k < 1) return;
  // The window of blocks of four, as the sparse search moves it.
  const int spare = k + 1, nnz = static_cast<int>(nonzero.size());
  int wb = (n - 1) / 4;
  auto step = [&](int to, double value, int row, int at, int lane) {
    scatter_steps.push_back({value, row, wb - to, at, lane});
    wb = to;
  };
  int i = nnz - 1;
  for (; i >= 0 && nonzero[i] >= k - 1; --i) step(nonzero[i] / 4, v[nonzero[i]], nonzero[i] % 4, spare, 0);
  step(std::min(wb, (k - 1) / 4), 0, 4, k - 1, (k - 1) % 4);
  for (; i >= 0; --i) step(nonzero[i] / 4, v[nonzero[i]], nonzero[i] % 4, nonzero[i], nonzero[i] % 4);
}

namespace {

// The energy of a vector the sparse search holds in its window of blocks, in
// Dot's order without moving a lane: lane l of an aligned block of four holds
// the samples whose place less r = k % 4 is l mod 4, in order of place, so
// lane (l + r) mod 4 sums Dot's lane l, and Dot's end
// (s[0] + s[1]) + (s[2] + s[3]) is, from those lanes t, the sum of the pairs
// t[0] + t[1] and t[2] + t[3] for r even, of t[1] + t[2] and t[3] + t[0] for
// r odd (the two terms of an addition in either order give the same number).
// The places before the vector are +0 in the window (nothing scattered there
// yet) and add +0 to sums that start at +0; those past it are masked to +0.

/// The energy from the four lane sums e of vector k's places.
[[gnu::always_inline]] inline double EndFrom(const Lanes4& e, int k) {
  const Lanes4 q = e + __builtin_shufflevector(e, e, 1, 2, 3, 0);
  const Lanes4 ends = q + __builtin_shufflevector(q, q, 2, 3, 0, 1);
  // (A lane picked by a constant: one picked by k would go through memory.)
  return k & 1 ? ends[1] : ends[0];
}

/// The energy of vector k from its window of 17 blocks of four (block 0
/// holding place 4 (k / 4)).
[[gnu::always_inline]] inline double WindowEnergy(const Lanes4* w, int k) {
  Lanes4 e = {0, 0, 0, 0};
  for (int g = 0; g < 16; ++g) e += w[g] * w[g];
  const Lanes4 place = {0, 1, 2, 3}, last = w[16] * w[16];
  e += place < static_cast<double>(k % 4) ? last : Lanes4{};
  return EndFrom(e, k);
}

/// The kW blocks of L from `p` (kL zeros, the samples, zeros after them)
/// moved r = 0 .. kL - 1 samples later, each r's blocks aligned: a block read
/// at any offset is then one aligned load, never one that straddles lines.
template <typename L, int kW>
[[gnu::always_inline]] inline void MovedBlocks(const double* p, L (*out)[kW]) {
  constexpr int kL = sizeof(L) / sizeof(double);
  // (Through a register: a copy of the bytes moves them in halves.)
  for (int r = 0; r < kL; ++r)
    for (int j = 0; j < kW; ++j) {
      L b;
      std::memcpy(&b, p + kL - r + kL * j, sizeof b);
      out[r][j] = b;
    }
}

// The four-lane sparse search's window is 17 registers, more than there are,
// and each energy a chain of 17 additions: in one pass a chain waits on the
// one before for room. The filtered vectors are made in two parts, blocks 0-7
// and 8-16, a chunk of steps at a time: the lower part hands the upper the
// blocks that cross between them as the window moves (in the order they
// cross) and its lane sums of each energy, which the upper part goes on with.
// (The upper part's chains are the shorter for the energies' ends it leaves
// to after the chunk, so it takes the ninth block.)
constexpr int kSparseBlocks = 17, kSparseSplit = 8, kSparseChunk = 64;

/// The steps for blocks J0 .. J1 - 1 of the window (`state`); `hand`: the
/// crossing blocks, `part`: the lane sums so far, `tail`: the upper part's
/// last block's squares masked to the vector's places, a step each.
template <int J0, int J1>
[[gnu::always_inline]] inline void ScatterPart(const ShiftedCodebook::SparseStep* st, int count,
                                               const Lanes4 (*hz)[kSparseBlocks], Lanes4* state, Lanes4* hand,
                                               Lanes4* part, Lanes4* tail, Lanes4* blocks, int* base, double* E) {
  typedef long long Mask4 __attribute__((vector_size(32)));
  constexpr int M = J1 - J0;
  Lanes4 w[M];
  for (int j = 0; j < M; ++j) w[j] = state[j];
  const Lanes4* rows[5];
  for (int r = 0; r < 5; ++r) rows[r] = hz[r] + J0;
  int wb = *base;
  for (int s = 0; s < count; ++s) {
    const ShiftedCodebook::SparseStep& t = st[s];
    auto move = [&] {
      if constexpr (J1 == kSparseBlocks) {
        blocks[wb + kSparseBlocks - 1] = w[M - 1];
        --wb;
      } else {
        *hand++ = w[M - 1];
      }
      for (int j = M - 1; j > 0; --j) w[j] = w[j - 1];
      if constexpr (J0 == 0)
        w[0] = Lanes4{};
      else
        w[0] = *hand++;
    };
    // One or two moves, most steps' count, as straight code (a loop of that
    // many turns ran slower).
    if (t.moves == 1) {
      move();
    } else if (t.moves == 2) {
      move();
      move();
    } else {
      for (int m = 0; m < t.moves; ++m) move();
    }
    // (No value is -0, so a broadcast is the +0 + value it stands for.)
    const Lanes4 c = {t.value, t.value, t.value, t.value};
    const Lanes4* hr = rows[t.row];
    for (int j = 0; j < M; ++j) w[j] += hr[j] * c;
    // WindowEnergy's sum (a square is never -0: its first +0 can go).
    Lanes4 e;
    if constexpr (J0 > 0)
      e = part[s];
    else
      e = w[0] * w[0];
    for (int j = J0 > 0 ? 0 : 1; j < M && J0 + j < 16; ++j) e += w[j] * w[j];
    part[s] = e;
    if constexpr (J1 == kSparseBlocks) {
      static constexpr Mask4 kBefore[4] = {{0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}};
      const Lanes4 last = w[M - 1] * w[M - 1];
      tail[s] = reinterpret_cast<Lanes4>(reinterpret_cast<Mask4>(last) & kBefore[t.lane]);
    }
  }
  for (int j = 0; j < M; ++j) state[j] = w[j];
  *base = wb;
  // The energies' last additions and lane ends after the chunk's steps, off
  // the chains the steps wait on: the same operations in the same order.
  if constexpr (J1 == kSparseBlocks)
    for (int s = 0; s < count; ++s) E[st[s].at] = EndFrom(part[s] + tail[s], st[s].lane);
}

/// The sparse search's filtered vectors and their energies by the codebook's
/// steps (the same scatters, energies and stores as one pass).
[[gnu::always_inline]] inline void ScheduledScatter(const std::vector<ShiftedCodebook::SparseStep>& steps,
                                                    const Lanes4 (*hz)[kSparseBlocks], Lanes4* w, Lanes4* blocks,
                                                    int* wb, double* E) {
  // (The window moves at most (size - 1) / 4 blocks in all.)
  Lanes4 hand[kSparseChunk + kMaxCodebook / 4 + 2], part[kSparseChunk], tail[kSparseChunk];
  const int n = static_cast<int>(steps.size());
  for (int s = 0; s < n; s += kSparseChunk) {
    const int count = std::min(kSparseChunk, n - s);
    ScatterPart<0, kSparseSplit>(steps.data() + s, count, hz, w, hand, part, tail, blocks, wb, E);
    ScatterPart<kSparseSplit, kSparseBlocks>(steps.data() + s, count, hz, w + kSparseSplit, hand, part, tail, blocks,
                                             wb, E);
  }
}

/// The sparse search with blocks of four lanes (eight, where registers are
/// 512 bits wide, were no faster on a machine that runs them as two halves).
template <int S, int V>
[[gnu::always_inline]] inline int SearchShifted(const ShiftedCodebook& cb, const double* x, const double* h,
                                                double* gain) {
  typedef Lanes4 L;
  const double* C = cb.values;
  // Fixed shapes give the loops constant bounds.
  const int size = S ? S : cb.size, vectors = V ? V : cb.vectors;
  const std::vector<int>& nz = cb.nonzero;
  const int nnz = static_cast<int>(nz.size());
  // Filtered vectors y_k = h * C[k..k+63] for all k at once: y_k[n] sits at B[k + n]
  // once every position from k upward has been scattered in.
  // (Room past the end for the blocks the scatter below stores.)
  alignas(64) static thread_local double B[(S ? S : kMaxCodebook) + N + 8];
  static thread_local double E[(V ? V : kMaxCodebook) + 16];
  // h between zeros, and its blocks moved r samples later (ht[r]).
  constexpr int kL = sizeof(L) / sizeof(double), kW = N / kL + 1;
  double hp[kL + N + kL] = {};
  std::copy(h, h + N, hp + kL);
  // (A row of zeros after them for the top vector's step.)
  L ht[kL + 1][kW];
  MovedBlocks<L, kW>(hp, ht);
  for (int j = 0; j < kW; ++j) ht[kL][j] = L{};
  // The vectors that start on a nonzero value, top down, each energy taken
  // right after that value is scattered in (and the top vector's). The
  // blocks wb .. wb + kW - 1 of B, which a value from kL wb up scatters into,
  // are held in registers (lanes outside the vector add 0, which leaves a sum
  // that started at +0 as it is); a block is stored once, final, when the
  // window moves below it, so no scatter waits on the stores of the one
  // before.
  L w[kW];
  for (int j = 0; j < kW; ++j) w[j] = L{};
  L* blocks = reinterpret_cast<L*>(B);
  int wb = (size - 1) / kL;
  auto down_to = [&](int to) {
    for (; wb > to; --wb) {
      blocks[wb + kW - 1] = w[kW - 1];
      for (int j = kW - 1; j > 0; --j) w[j] = w[j - 1];
      w[0] = L{};
    }
  };
  auto scatter = [&](int k) {
    down_to(k / kL);
    const L c = L{} + C[k];
    const L* hr = ht[k % kL];
    for (int j = 0; j < kW; ++j) w[j] += hr[j] * c;
  };
  auto energy = [&](int k) { return WindowEnergy(w, k); };
  if (!cb.scatter_steps.empty()) {
    ScheduledScatter(cb.scatter_steps, ht, w, blocks, &wb, E);
  } else {
    int i = nnz - 1;
    for (; i >= 0 && nz[i] >= vectors - 1; --i) scatter(nz[i]);
    down_to((vectors - 1) / kL);
    E[vectors - 1] = energy(vectors - 1);
    for (; i >= 0; --i) {
      const int k = nz[i];
      scatter(k);
      E[k] = energy(k);
    }
  }
  down_to(0);
  for (int j = 0; j < kW; ++j) blocks[j] = w[j];
  // Below each of those, a vector that starts on a zero is the one above it
  // moved one sample later: that one's last sample, final in B by now, drops
  // out of the energy. The runs between nonzero values do not wait on each
  // other: eight at a time step side by side as lanes (the codebook's own
  // schedule), so no run's end is a branch.
  {
    E[vectors] = 0;
    constexpr int kR = ShiftedCodebook::kRunLanes;
    const int* st = cb.run_steps.data();
    const int* const end = st + cb.run_steps.size();
    const double* const Bn = B + N;
    while (st < end) {
      const int steps = *st++;
      double first[kR];
      for (int l = 0; l < kR; ++l) first[l] = E[st[l]];
      L e[kR / kL];
      std::memcpy(e, first, sizeof e);
      st += kR;
      for (int s = 0; s < steps; ++s, st += kR)
        for (int b = 0; b < kR / kL; ++b) {
          L q;
          for (int l = 0; l < kL; ++l) q[l] = Bn[st[b * kL + l]];
          const L u = e[b] - q * q;
          e[b] = 0.0 > u ? L{} : u;
          for (int l = 0; l < kL; ++l) E[st[b * kL + l]] = e[b][l];
        }
    }
  }
  // Correlation through the backward-filtered target touches only nonzero
  // values: corr[kO + k] for vector k. Each nonzero value m, in order, adds
  // its products to the 64 vectors that hold it, in a window of blocks held
  // in registers as the filtered vectors' are (dx reversed between zeros and
  // moved r = (m + 1) % kL samples; a lane that does not hold m adds 0, which
  // leaves its sum as it is); a block is stored once, final, when the window
  // moves above it.
  double dx[N];
  BackFilter(x, h, dx);
  constexpr int kO = N;
  alignas(64) static thread_local double corr[(S ? S : kMaxCodebook) + 2 * N + 2 * kL];
  {
    double dp[kL + N + kL] = {};
    for (int i = 0; i < N; ++i) dp[kL + i] = dx[N - 1 - i];
    L dt[kL][kW];
    MovedBlocks<L, kW>(dp, dt);
    L* cblocks = reinterpret_cast<L*>(corr);
    L u[kW];
    for (int j = 0; j < kW; ++j) u[j] = L{};
    int ub = 0;
    auto up_to = [&](int to) {
      for (; ub < to; ++ub) {
        cblocks[ub] = u[0];
        for (int j = 0; j < kW - 1; ++j) u[j] = u[j + 1];
        u[kW - 1] = L{};
      }
    };
    auto up = [&] {
      cblocks[ub++] = u[0];
      for (int j = 0; j < kW - 1; ++j) u[j] = u[j + 1];
      u[kW - 1] = L{};
    };
    auto scatter_in = [&](int moves, const L& c, const L* dr) {
      // (As the filtered vectors' moves.)
      if (moves == 1) {
        up();
      } else if (moves == 2) {
        up();
        up();
      } else {
        up_to(ub + moves);
      }
      for (int j = 0; j < kW; ++j) u[j] += dr[j] * c;
    };
    // The codebook's own steps (the same moves and values; a broadcast as the
    // filtered vectors' is).
    const L* rows[kL];
    for (int r = 0; r < kL; ++r) rows[r] = dt[r];
    for (const ShiftedCodebook::CorrStep& t : cb.corr_steps)
      scatter_in(t.moves, L{t.value, t.value, t.value, t.value}, rows[t.row]);
    up_to(std::max(ub, (vectors + kO) / kL));
    for (int j = 0; j < kW; ++j) cblocks[ub + j] = u[j];
  }
  // The first of the greatest scores in order of vector (one without energy,
  // or whose quotient is not a number, scores -1 and never wins). A block of
  // 16 goes undivided when every c^2 < e fl(top (1 - 2^-50)): that bound is
  // below e top however the two products round (a margin of 2^-50 against
  // their two roundings of 2^-53 at most, and a product in the subnormal
  // range rounds by less than a step of the grid c^2 lies on), so every
  // quotient rounds to at most top and the scan, which keeps the first of
  // equals, would pass over each of them. Below 2^-1000 (and at -1, before
  // any score) the bound is 0, which no c^2 is below.
  constexpr int kBlock = 16;
  std::fill(E + vectors, E + vectors + kBlock, 0.0);
  typedef long long Mask4 __attribute__((vector_size(32)));
  double top = -1, bound = 0;
  int best = 0;
  for (int k = 0; k < vectors; k += kBlock) {
    Mask4 under = ~Mask4{};
    for (int t = 0; t < 4; ++t) {
      Lanes4 e, c;
      std::memcpy(&e, E + k + 4 * t, sizeof e);
      std::memcpy(&c, corr + kO + k + 4 * t, sizeof c);
      under &= c * c < e * bound;
    }
    if ((under[0] & under[1] & under[2] & under[3]) != 0) continue;
    double sc[kBlock];
    Lanes4 most = {-1, -1, -1, -1};
    for (int t = 0; t < 4; ++t) {
      Lanes4 e, c;
      std::memcpy(&e, E + k + 4 * t, sizeof e);
      std::memcpy(&c, corr + kO + k + 4 * t, sizeof c);
      const Lanes4 one = {1, 1, 1, 1}, none = {-1, -1, -1, -1};
      const Lanes4 q = c * c / (e > 0 ? e : one), s = ((e > 0) & (q == q)) ? q : none;
      most = s > most ? s : most;
      std::memcpy(sc + 4 * t, &s, sizeof s);
    }
    const double m = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
    if (m > top) {
      top = m;
      best = k;
      while (sc[best - k] != m) ++best;
    }
    bound = top >= 0x1p-1000 ? top * (1 - 0x1p-50) : 0;
  }
  const double best_corr = top >= 0 ? corr[kO + best] : 0;
  *gain = E[best] > 0 ? best_corr / E[best] : 0;
  return best;
}

typedef float Lanes8f __attribute__((vector_size(32)));
typedef float Lanes4f __attribute__((vector_size(16)));

/// Whether the build that runs has eight single-precision lanes to a register
/// (the AVX2 clones and wider; the baseline's are four).
const bool kEightFloats = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}();

template <typename V>
[[gnu::always_inline]] inline void Broadcast(float v, V* out) {
  for (int l = 0; l < static_cast<int>(sizeof(V) / sizeof(float)); ++l) (*out)[l] = v;
}

/// For a codebook with few zeros: each filtered window's energy and
/// correlation in single precision, lane class l (its samples 8g + l, in
/// order of g) summed apart and the eight classes added pairwise; the gain of
/// the winner is worked out again in double. Lanes are neighbouring
/// diagonals d = k + n of the filtered
/// book, whose samples y_k[n] = y_{k+1}[n-1] + h[n] C[k] each sum on their
/// own, with no lane moved. Diagonals 8t .. 8t + 7 form strip t; the strips
/// s .. s + 7 at steps 8g + l (strip s + g) hold sample 8g + l of windows
/// 8s - l .. 8s - l + 7, so lane class l of those windows' energy and
/// correlation is one register summed over g in order while the strips step,
/// stored once. (Four lanes: each half of the strips in a pass of its own.)
/// Lanes of windows below 0 or past the last read zeros around the book and
/// are never read back. Lane class l of window k's sums go to [l][kSumFront + k].
/// Classes l and l + 1 of a strip loop's step: the eight strips d take steps
/// 8g + l and 8g + l + 1 with values c0 and c1, and the two classes' energies
/// and correlations are summed over g. Each sum starts at its first term, not
/// at +0 + it: a square is never -0, and a correlation of zeros whose sign
/// this leaves at -0 is squared before it is used.
template <typename V>
[[gnu::always_inline]] inline void ClassPair(V* d, const V* hb, const V* xb, int l, const V& c0, const V& c1, V* e0,
                                             V* r0, V* e1, V* r1) {
#pragma GCC unroll 8
  for (int g = 0; g < 8; ++g) {
    const V d0 = d[g] + hb[8 * g + l] * c0;
    *e0 = g ? *e0 + d0 * d0 : d0 * d0;
    *r0 = g ? *r0 + xb[8 * g + l] * d0 : xb[8 * g + l] * d0;
    d[g] = d0 + hb[8 * g + l + 1] * c1;
    *e1 = g ? *e1 + d[g] * d[g] : d[g] * d[g];
    *r1 = g ? *r1 + xb[8 * g + l + 1] * d[g] : xb[8 * g + l + 1] * d[g];
  }
}

/// The energies alone of classes l .. l + 3, c[i] class l + i's values (four
/// chains a step: two left the machine idle on the chains' additions).
template <typename V>
[[gnu::always_inline]] inline void ClassEnergies(V* d, const V* hb, int l, const V* c, V* e) {
#pragma GCC unroll 8
  for (int g = 0; g < 8; ++g) {
    V s = d[g];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      s = s + hb[8 * g + l + i] * c[i];
      e[i] = g ? e[i] + s * s : s * s;
    }
    d[g] = s;
  }
}

/// Where the strips' sums of window 0 stand in their rows: a whole line in,
/// so that 16 windows from a multiple of 16 on are one aligned load.
constexpr int kSumFront = 16;

template <typename V>
[[gnu::always_inline]] inline void DiagonalStrips(const float* C, const double* x, const double* h, int top,
                                                  float (*esum)[kMaxCodebook + 96],
                                                  float (*rsum)[kMaxCodebook + 96]) {
  constexpr int L = sizeof(V) / sizeof(float);
  V hb[N], xb[N];
  for (int n = 0; n < N; ++n) Broadcast(static_cast<float>(h[n]), &hb[n]), Broadcast(static_cast<float>(x[n]), &xb[n]);
  // Strip top + 1 and those above it feed only windows past the last.
  const int last = top - 7;
  for (int off = 0; off < 8; off += L) {
    V d[8];
    for (int g = 0; g < 8; ++g) d[g] = V{};
    auto next_strip = [&] {
      for (int g = 7; g > 0; --g) d[g] = d[g - 1];
      d[0] = V{};
    };
    // Above the last windows' strips the strips only step.
    for (int s = top; s > last; --s) {
      for (int l = 0; l < 8; ++l) {
        V c;
        std::memcpy(&c, C + 8 * s + off - l, sizeof c);
#pragma GCC unroll 8
        for (int g = 0; g < 8; ++g)
          if (g <= top - s) d[g] = d[g] + hb[8 * g + l] * c;
      }
      next_strip();
    }
    for (int s = last; s >= 0; --s) {
      const int at = kSumFront + 8 * s + off;
      // Two classes at a time: four sums that do not wait on each other.
#pragma GCC unroll 4
      for (int l = 0; l < 8; l += 2) {
        V c0, c1, e0, r0, e1, r1;
        std::memcpy(&c0, C + 8 * s + off - l, sizeof c0);
        std::memcpy(&c1, C + 8 * s + off - l - 1, sizeof c1);
        ClassPair(d, hb, xb, l, c0, c1, &e0, &r0, &e1, &r1);
        std::memcpy(&esum[l][at - l], &e0, sizeof e0);
        std::memcpy(&rsum[l][at - l], &r0, sizeof r0);
        std::memcpy(&esum[l + 1][at - l - 1], &e1, sizeof e1);
        std::memcpy(&rsum[l + 1][at - l - 1], &r1, sizeof r1);
      }
      next_strip();
    }
  }
}

typedef float Lanes16f __attribute__((vector_size(64)));

/// DiagonalStrips' eight-lane loop as two passes at once, the halves of
/// 16-lane registers at the same steps (one broadcast of h and of x and one
/// instruction serve both; the loop with eight lanes was bound by its
/// instructions, not its arithmetic): the upper half takes strips top down
/// to `split`, the lower one from split + 6 or above down to 0. Each starts
/// from zeros and does every step: the strips that start mid-way feed only
/// windows past the last (the upper pass's first seven) or windows the upper
/// pass writes again later (the lower one's above split - 1), so every sum
/// kept is DiagonalStrips' own.
/// Without kCorr only the energies (rsum is not touched).
template <bool kCorr = true>
[[gnu::always_inline]] inline void DualStrips(const float* C, const double* x, const double* h, int top,
                                              float (*esum)[kMaxCodebook + 96], float (*rsum)[kMaxCodebook + 96]) {
  typedef Lanes16f W;
  W hb[N], xb[N];
  for (int n = 0; n < N; ++n) Broadcast(static_cast<float>(h[n]), &hb[n]), Broadcast(static_cast<float>(x[n]), &xb[n]);
  // As many turns for each (top >= 7).
  const int split = (top - 6) / 2, turns = top - split + 1;
  W d[8];
  for (int g = 0; g < 8; ++g) d[g] = W{};
  auto strip_c = [&](int lo, int hi, int at, W* c) {
    Lanes8f a, b;
    std::memcpy(&a, C + 8 * lo - at, sizeof a);
    std::memcpy(&b, C + 8 * hi - at, sizeof b);
    *c = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  };
  // The first seven turns store nothing kept (the upper half's windows lie
  // past the last, the lower one's the upper half writes again), and a
  // register g > i holds a strip no kept window reads: only the others step.
  for (int i = 0; i < 7; ++i) {
    const int lo = turns - 1 - i, hi = top - i;
    for (int l = 0; l < 8; ++l) {
      W c;
      strip_c(lo, hi, l, &c);
#pragma GCC unroll 8
      for (int g = 0; g < 8; ++g)
        if (g <= i) d[g] = d[g] + hb[8 * g + l] * c;
    }
    for (int g = 7; g > 0; --g) d[g] = d[g - 1];
    d[0] = W{};
  }
  for (int i = 7; i < turns; ++i) {
    const int lo = turns - 1 - i, hi = top - i, at_lo = kSumFront + 8 * lo, at_hi = kSumFront + 8 * hi;
    constexpr int kStep = kCorr ? 2 : 4;
#pragma GCC unroll 4
    for (int l = 0; l < 8; l += kStep) {
      W c[kStep];
      for (int i = 0; i < kStep; ++i) strip_c(lo, hi, l + i, &c[i]);
      W e[kStep], r[2];
      if constexpr (kCorr)
        ClassPair(d, hb, xb, l, c[0], c[1], &e[0], &r[0], &e[1], &r[1]);
      else
        ClassEnergies(d, hb, l, c, e);
      // The lower half first: a window both write keeps the upper's.
      auto put = [](float* to_lo, float* to_hi, const W& v) {
        const Lanes8f a = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
        const Lanes8f b = __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
        std::memcpy(to_lo, &a, sizeof a);
        std::memcpy(to_hi, &b, sizeof b);
      };
      for (int i = 0; i < kStep; ++i) put(&esum[l + i][at_lo - l - i], &esum[l + i][at_hi - l - i], e[i]);
      if constexpr (kCorr)
        for (int i = 0; i < 2; ++i) put(&rsum[l + i][at_lo - l - i], &rsum[l + i][at_hi - l - i], r[i]);
    }
    for (int g = 7; g > 0; --g) d[g] = d[g - 1];
    d[0] = W{};
  }
}

/// The winning window's gain, in double precision from its exact filtered samples.
[[gnu::always_inline]] inline double DenseGain(const ShiftedCodebook& cb, const double* x, const double* h, int win) {
  double y[N];
  Convolve(h, cb.values + win, y);
  const double e = Dot(y, y);
  return e > 0 ? Dot(x, y) / e : 0;
}

/// The dense search with DiagonalStrips<V>, or with DualStrips.
template <typename V, bool kDual = false>
[[gnu::always_inline]] inline int SearchDenseDiagonals(const ShiftedCodebook& cb, const double* x, const double* h,
                                                       double* gain) {
  const int vectors = cb.vectors;
  const float* C = cb.dense_values.data() + ShiftedCodebook::kDenseFront;
  alignas(64) static thread_local float esum[8][kMaxCodebook + 96], rsum[8][kMaxCodebook + 96];
  const int top = (vectors + 6) / 8 + 7;
  if constexpr (kDual)
    DualStrips(C, x, h, top, esum, rsum);
  else
    DiagonalStrips<V>(C, x, h, top, esum, rsum);
  // The lanes added pairwise; a window without energy, whose quotient is not
  // a number, or past the last scores -1 and never wins; each lane keeps its
  // greatest and the first window that reached it.
  Lanes8f tops = Lanes8f{} - 1, firsts = {};
  const Lanes8f lane = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int k = 0; k < vectors; k += 8) {
    auto pairs = [&](float (*sum)[kMaxCodebook + 96], int l, Lanes8f* out) {
      Lanes8f a, b;
      std::memcpy(&a, &sum[l][kSumFront + k], sizeof a);
      std::memcpy(&b, &sum[l + 1][kSumFront + k], sizeof b);
      *out = a + b;
    };
    Lanes8f e01, e23, e45, e67, r01, r23, r45, r67;
    pairs(esum, 0, &e01), pairs(esum, 2, &e23), pairs(esum, 4, &e45), pairs(esum, 6, &e67);
    pairs(rsum, 0, &r01), pairs(rsum, 2, &r23), pairs(rsum, 4, &r45), pairs(rsum, 6, &r67);
    const Lanes8f en = (e01 + e23) + (e45 + e67), co = (r01 + r23) + (r45 + r67);
    const Lanes8f q = (co * co) / en, at = lane + static_cast<float>(k), none = Lanes8f{} - 1;
    const Lanes8f sc = ((en > 0) & (q == q) & (at < static_cast<float>(vectors))) ? q : none;
    const auto more = sc > tops;
    tops = more ? sc : tops;
    firsts = more ? at : firsts;
  }
  float best = -1;
  for (int l = 0; l < 8; ++l) best = std::max(best, tops[l]);
  int win = 0;
  if (best >= 0) {
    float first = static_cast<float>(vectors);
    for (int l = 0; l < 8; ++l)
      if (tops[l] == best) first = std::min(first, firsts[l]);
    win = static_cast<int>(first);
  }
  *gain = DenseGain(cb, x, h, win);
  return win;
}

typedef std::int32_t Lanes16i __attribute__((vector_size(64)));

#define ABS_BYTE_DOTS __attribute__((target("arch=x86-64-v4,avx512vnni")))

/// Taps 16P .. 16P + 15 of DenseCorrelation's samples: block P takes each
/// from its own sample on, the blocks above it whole.
template <int P>
[[gnu::always_inline]] ABS_BYTE_DOTS inline void CorrelationTaps(const float* C, const float* hf, int k, __m512* y) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    const int j = 16 * P + i;
    const __m512 hj = _mm512_set1_ps(hf[j]);
    const __mmask16 on = static_cast<__mmask16>(0xFFFF << i);
    y[P] = _mm512_mask_add_ps(y[P], on, y[P], _mm512_mul_ps(hj, _mm512_maskz_loadu_ps(on, C + k + 16 * P - j)));
#pragma GCC unroll 4
    for (int b = P + 1; b < 4; ++b) y[b] = _mm512_add_ps(y[b], _mm512_mul_ps(hj, _mm512_loadu_ps(C + k + 16 * b - j)));
  }
}

/// Window k's correlation as DualStrips sums it: each sample n of the filtered
/// window in order of the filter's taps from +0 (a lane past its own taps left
/// as it is), then lane class l of x . y over g in order and the classes
/// added pairwise.
ABS_BYTE_DOTS float DenseCorrelation(const float* C, const float* xf, const float* hf, int k) {
  __m512 y[4];
  for (int b = 0; b < 4; ++b) y[b] = _mm512_setzero_ps();
  CorrelationTaps<0>(C, hf, k, y);
  CorrelationTaps<1>(C, hf, k, y);
  CorrelationTaps<2>(C, hf, k, y);
  CorrelationTaps<3>(C, hf, k, y);
  Lanes8f r = {};
  for (int b = 0; b < 4; ++b) {
    const Lanes16f p = reinterpret_cast<Lanes16f>(_mm512_mul_ps(_mm512_loadu_ps(xf + 16 * b), y[b]));
    const Lanes8f lo = __builtin_shufflevector(p, p, 0, 1, 2, 3, 4, 5, 6, 7),
                  hi = __builtin_shufflevector(p, p, 8, 9, 10, 11, 12, 13, 14, 15);
    r = b ? (r + lo) + hi : lo + hi;
  }
  return ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
}

/// The float after a positive finite v (nextafter's, without its call,
/// which spills every vector register).
inline float NextUp(float v) { return v < FLT_MAX ? std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) + 1) : HUGE_VALF; }

/// The dense search with the correlations left out of the strips: each
/// window's correlation is bounded from whole-number dot products of its
/// bytes with the backward-filtered target rounded to 8 bits, and only the
/// windows whose bounded score reaches the exact score of the most likely
/// one are scored exactly. -1 where the bound's assumptions fail (the caller
/// then searches in full).
ABS_BYTE_DOTS int SearchDenseBounded(const ShiftedCodebook& cb, const double* x, const double* h, double* gain) {
  const int vectors = cb.vectors;
  // The bound holds where nothing overflows in single precision (|y| <= 64
  // sum |h| <= 2^30, energies <= 2^66, correlations <= 2^60) and the target
  // is far from the smallest numbers.
  typedef double Lanes8d __attribute__((vector_size(64)));
  typedef std::int64_t Lanes8l __attribute__((vector_size(64)));
  const Lanes8l magnitude = Lanes8l{} + INT64_MAX;
  Lanes8d xm = {}, hs = {};
  Lanes8l wide = {};
  for (int n = 0; n < N; n += 8) {
    Lanes8d a, b;
    std::memcpy(&a, x + n, sizeof a);
    std::memcpy(&b, h + n, sizeof b);
    a = reinterpret_cast<Lanes8d>(reinterpret_cast<Lanes8l>(a) & magnitude);
    wide |= !(a <= 0x1p24);
    xm = a > xm ? a : xm;
    hs += reinterpret_cast<Lanes8d>(reinterpret_cast<Lanes8l>(b) & magnitude);
  }
  // (Any order: the allowance below takes sum |h| with a margin far above a
  // double sum's rounding.)
  double xmax = 0, hsum = 0;
  for (int l = 0; l < 8; ++l) {
    if (wide[l]) return -1;
    xmax = std::max(xmax, xm[l]);
    hsum += hs[l];
  }
  if (!(hsum <= 0x1p24)) return -1;
  // The backward-filtered target from the single-precision x and h, any
  // order (fused, four sums a block): within 64 u x h of its exact value.
  alignas(64) float xf[N], hf[N], hr[2 * N + 16] = {};
  for (int n = 0; n < N; ++n) xf[n] = static_cast<float>(x[n]), hf[n] = static_cast<float>(h[n]), hr[N - 1 - n] = hf[n];
  __m512 dx[4];
#pragma GCC unroll 4
  for (int b = 0; b < 4; ++b) {
    // Block b's terms start at sample 16 b.
    __m512 part[4];
    for (int m = 0; m < 4; ++m) part[m] = _mm512_setzero_ps();
#pragma GCC unroll 16
    for (int n = 16 * b; n < N; n += 4)
#pragma GCC unroll 4
      for (int m = 0; m < 4; ++m)
        part[m] = _mm512_fmadd_ps(_mm512_set1_ps(xf[n + m]), _mm512_loadu_ps(hr + N - 1 - n - m + 16 * b), part[m]);
    dx[b] = _mm512_add_ps(_mm512_add_ps(part[0], part[1]), _mm512_add_ps(part[2], part[3]));
  }
  Lanes16f widest = {};
  for (int b = 0; b < 4; ++b) {
    const Lanes16f a = reinterpret_cast<Lanes16f>(_mm512_abs_ps(dx[b]));
    widest = a > widest ? a : widest;
  }
  float dmax = 0;
  for (int l = 0; l < 16; ++l) dmax = std::max(dmax, widest[l]);
  if (!(dmax >= 0x1p-40f)) return -1;
  // Rounded to 8 bits: within (1/2 + 2^-16) / scale of dx.
  const float scale = 127 / dmax;
  alignas(64) std::int8_t dq[N];
  for (int b = 0; b < 4; ++b)
    _mm_store_si128(reinterpret_cast<__m128i*>(dq + 16 * b),
                    _mm512_maskz_cvtsepi32_epi8(0xFFFF, _mm512_maskz_cvtps_epi32(0xFFFF, _mm512_mul_ps(dx[b], _mm512_set1_ps(scale)))));
  int dq_sum = 0;
  for (int n = 0; n < N; ++n) dq_sum += dq[n];
  // |correlation - I / scale| <= tap * (sum of the window's |values|): dx's
  // rounding and error, and the single-precision sums' own (at most 76
  // roundings of u = 2^-24 each on a term's way, |x| |h| |value| a term).
  const double u = 0x1p-24, tap = (0.5 + 0x1p-16) / scale + 160 * u * xmax * hsum * (1 + 0x1p-20) + 0x1p-100;
  const float tap_f = NextUp(static_cast<float>(tap)), inv_f = NextUp(static_cast<float>(1 / static_cast<double>(scale)));
  const float* C = cb.dense_values.data() + ShiftedCodebook::kDenseFront;
  alignas(64) static thread_local float esum[8][kMaxCodebook + 96];
  DualStrips<false>(C, x, h, (vectors + 6) / 8 + 7, esum, nullptr);
  // Each window's bound on its score, U = (|I| / scale + tap S)^2 (1 + 2^-17)
  // / energy in single precision (a window without energy: -1): each of its
  // eight roundings is below 2^-24 relative where the result is a normal
  // number, and the margin covers them and the score's own two, so U is at
  // least the score wherever the score could reach 2^-120.
  const std::uint32_t* Q = cb.dense_quads.data() + cb.dense_quad_at;
  const int row = cb.dense_quad_row;
  __m512i dw[N / 4];
  for (int t = 0; t < N / 4; ++t) {
    std::int32_t w;
    std::memcpy(&w, dq + 4 * t, sizeof w);
    dw[t] = _mm512_set1_epi32(w);
  }
  alignas(64) static thread_local float bound[kMaxCodebook + 16];
  const __m512i offset = _mm512_set1_epi32(64 * dq_sum);
  const __m512 margin = _mm512_set1_ps(1 + 0x1p-17f), tapv = _mm512_set1_ps(tap_f), invv = _mm512_set1_ps(inv_f);
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m512 tops = _mm512_set1_ps(-1);
  __m512i firsts = _mm512_setzero_si512();
  for (int k = 0; k < vectors; k += 16) {
    // (Four short chains: long ones filled the queues.)
    __m512i acc[4];
#pragma GCC unroll 16
    for (int t = 0; t < N / 4; ++t) {
      // Unaligned loads: a copy of the book keeps the original's offset.
      const __m512i q = _mm512_loadu_si512(Q + (t % 4) * row + k + 16 * (t / 4));
      acc[t % 4] = _mm512_dpbusd_epi32(t < 4 ? _mm512_setzero_si512() : acc[t % 4], q, dw[t]);
    }
    const __m512i dot =
        _mm512_sub_epi32(_mm512_add_epi32(_mm512_add_epi32(acc[0], acc[1]), _mm512_add_epi32(acc[2], acc[3])), offset);
    __m512 e[8];
    for (int l = 0; l < 8; ++l) e[l] = _mm512_loadu_ps(&esum[l][kSumFront + k]);
    const __m512 en = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(e[0], e[1]), _mm512_add_ps(e[2], e[3])),
                                    _mm512_add_ps(_mm512_add_ps(e[4], e[5]), _mm512_add_ps(e[6], e[7])));
    const __m512 a = _mm512_add_ps(_mm512_mul_ps(_mm512_abs_ps(reinterpret_cast<__m512>(__builtin_convertvector(reinterpret_cast<Lanes16i>(dot), Lanes16f))), invv),
                                   _mm512_mul_ps(tapv, _mm512_loadu_ps(cb.dense_abs_sums.data() + k)));
    const __m512i at = _mm512_add_epi32(lane, _mm512_set1_epi32(k));
    const __mmask16 live = _mm512_cmp_ps_mask(en, _mm512_setzero_ps(), _CMP_GT_OQ) &
                           _mm512_cmplt_epi32_mask(at, _mm512_set1_epi32(vectors));
    const __m512 ub = _mm512_mask_div_ps(_mm512_set1_ps(-1), live, _mm512_mul_ps(_mm512_mul_ps(a, a), margin), en);
    _mm512_storeu_ps(bound + k, ub);
    const __mmask16 more = _mm512_cmp_ps_mask(ub, tops, _CMP_GT_OQ);
    tops = _mm512_mask_mov_ps(tops, more, ub);
    firsts = _mm512_mask_mov_epi32(firsts, more, at);
  }
  // The window with the greatest bound, scored exactly.
  alignas(64) float tv[16];
  alignas(64) std::int32_t fv[16];
  _mm512_store_ps(tv, tops);
  _mm512_store_si512(fv, firsts);
  int likely = -1;
  float most = -1;
  for (int l = 0; l < 16; ++l)
    if (tv[l] > most) most = tv[l], likely = fv[l];
  if (likely < 0) return -1;
  auto energy = [&](int k) {
    const int at = kSumFront + k;
    return ((esum[0][at] + esum[1][at]) + (esum[2][at] + esum[3][at])) +
           ((esum[4][at] + esum[5][at]) + (esum[6][at] + esum[7][at]));
  };
  auto score = [&](int k) {
    const float en = energy(k), co = DenseCorrelation(C, xf, hf, k), q = (co * co) / en;
    return en > 0 && q == q ? q : -1.0f;
  };
  // The likely window wins most searches: its gain is worked out beside its
  // score, whose chains leave room for it.
  const double likely_gain = DenseGain(cb, x, h, likely);
  const float sure = score(likely);
  if (!(sure >= 0x1p-120f && sure <= FLT_MAX)) return -1;
  // Every window whose score reaches `sure` has a bound that does: the first
  // of the greatest scores is among them.
  constexpr int kMost = 32;
  int won = -1, found = 0;
  float best = -1;
  const __m512 fl = _mm512_set1_ps(sure);
  for (int k = 0; k < vectors; k += 16) {
    unsigned m = _mm512_cmp_ps_mask(_mm512_loadu_ps(bound + k), fl, _CMP_GE_OQ);
    for (; m; m &= m - 1) {
      const int w = k + __builtin_ctz(m);
      if (++found > kMost) return -1;
      const float q = w == likely ? sure : score(w);
      if (q > best) best = q, won = w;
    }
  }
  if (won < 0) return -1;
  *gain = won == likely ? likely_gain : DenseGain(cb, x, h, won);
  return won;
}

}  // namespace

ABS_WIDE int SearchShiftedCodebook(const ShiftedCodebook& cb, const double* x, const double* h, double* gain) {
  // Where registers are 512 bits wide the dense search runs its 256-bit
  // layout twice over in the two halves (no lane moves); the sparse one keeps
  // its 256-bit layout. The machine we run on splits a 512-bit operation
  // into two halves, and the wider layouts that move lanes (the dense
  // search's two streams moved a lane a window, the sparse one's blocks of
  // eight in one pass) were the slower there.
  if (2 * cb.nonzero.size() > static_cast<size_t>(cb.size)) {
    if (kByteDots && !cb.dense_quads.empty()) {
      const int k = SearchDenseBounded(cb, x, h, gain);
      if (k >= 0) return k;
    }
    return kWideLanes     ? SearchDenseDiagonals<Lanes8f, true>(cb, x, h, gain)
           : kEightFloats ? SearchDenseDiagonals<Lanes8f>(cb, x, h, gain)
                          : SearchDenseDiagonals<Lanes4f>(cb, x, h, gain);
  }
  // Both coders' codebooks have this shape.
  if (cb.size == 1087 && cb.vectors == 1024) return SearchShifted<1087, 1024>(cb, x, h, gain);
  return SearchShifted<0, 0>(cb, x, h, gain);
}

}  // namespace absearch
