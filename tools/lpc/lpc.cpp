#include "lpc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace lpc {
namespace {

// Work storage that outlives a call: grown (and zeroed) only for a larger order.
struct WorkBuffer {
  double* data = nullptr;
  size_t size = 0;

  double* Ensure(size_t want) {
    if (want > size) {
      std::free(data);
      data = AllocDoubles(want);
      size = want;
    }
    return data;
  }
};

WorkBuffer lsp_sum, lsp_diff;        // Chebyshev halves of P and Q
WorkBuffer lpc_state;                // section delays
WorkBuffer lpc_cos;                  // -2 cos of each frequency

}  // namespace

void* CheckedCalloc(size_t count, size_t size) {
  void* p = std::calloc(count ? count : 1, size ? size : 1);
  if (!p) {
    std::fputs("Memory allocation error !\n", stderr);
    std::exit(3);
  }
  return p;
}

double* AllocDoubles(size_t count) { return static_cast<double*>(CheckedCalloc(count, sizeof(double))); }

void MoveElements(const void* src, void* dst, size_t size, size_t count) {
  std::memmove(dst, src, size * count);
}

void ZeroElements(void* buf, size_t size, size_t count) { std::memset(buf, 0, size * count); }

double ChebyshevEval(double x, const double* c, int m) {
  double b1 = 0, b2 = 0;
  for (int k = m; k >= 1; --k) {
    double b0 = c[k] + 2 * x * b1 - b2;
    b2 = b1;
    b1 = b0;
  }
  return c[0] + x * b1 - b2;
}

namespace {

typedef double Lanes4 __attribute__((vector_size(32)));

/// ChebyshevEval at the four points of `x` (lanes), each lane with its
/// operations; K sets of four side by side, their recurrences interleaved.
/// M, where not 0, is m known to the compiler (the steps then unrolled).
/// kLeadOne: c[M] is 1, so the first two steps are 1 and c[M - 1] + 2x exactly
/// (for finite x; a walk at a NaN point ends before its values are looked at).
template <int K, int M = 0, bool kLeadOne = false>
[[gnu::always_inline]] inline void ChebyshevLanes(const Lanes4* x, const double* c, int m, Lanes4* out) {
  Lanes4 b1[K], b2[K];
  int terms = M ? M : m;
  if constexpr (kLeadOne && M >= 2) {
    for (int u = 0; u < K; ++u) b2[u] = Lanes4{1, 1, 1, 1}, b1[u] = c[M - 1] + 2 * x[u];
    terms = M - 2;
  } else {
    for (int u = 0; u < K; ++u) b1[u] = b2[u] = Lanes4{0, 0, 0, 0};
  }
#pragma GCC unroll 16
  for (int k = terms; k >= 1; --k)
    for (int u = 0; u < K; ++u) {
      const Lanes4 b0 = c[k] + 2 * x[u] * b1[u] - b2[u];
      b2[u] = b1[u], b1[u] = b0;
    }
  for (int u = 0; u < K; ++u) out[u] = c[0] + x[u] * b1[u] - b2[u];
}

typedef long long Mask4 __attribute__((vector_size(32)));

/// The lanes' disjoint bits, ORed.
[[gnu::always_inline]] inline unsigned LaneBits(const Mask4& lanes) {
  Mask4 m = lanes | __builtin_shufflevector(lanes, lanes, 2, 3, 0, 1);
  m |= __builtin_shufflevector(m, m, 1, 0, 3, 2);
  return static_cast<unsigned>(m[0]);
}

}  // namespace

/// D halvings of [x, upper] (values v, v_prev), valued at once at every
/// midpoint they can reach (the first, the two that can follow it, ...), each
/// computed from the ends it would be computed from, then taken in order: each
/// takes the midpoint's side by the sign of its value. True when one ended them
/// (|value| <= tolerance).
template <int D, int M>
[[gnu::always_inline]] inline bool HalvingTree(const double* c, int terms, double tolerance, double* x, double* v,
                                               double* upper, double* v_prev) {
  constexpr int kPoints = (1 << D) - 1, kVectors = (kPoints + 3) / 4;
  // Level l's 2^l midpoints follow those of the levels before it; ends holds
  // the ends of the current level's intervals, lowest first.
  double pts[4 * kVectors], ends[(1 << D) + 1];
  ends[0] = *x, ends[1] = *upper;
#pragma GCC unroll 4
  for (int l = 0; l < D; ++l) {
    const int intervals = 1 << l;
#pragma GCC unroll 8
    for (int i = intervals - 1; i >= 0; --i) {
      const double mid = (ends[i] + ends[i + 1]) / 2;
      pts[intervals - 1 + i] = mid;
      ends[2 * i + 2] = ends[i + 1], ends[2 * i + 1] = mid, ends[2 * i] = ends[i];
    }
  }
  for (int i = kPoints; i < 4 * kVectors; ++i) pts[i] = pts[kPoints - 1];
  Lanes4 pv[kVectors], wv[kVectors];
  for (int u = 0; u < kVectors; ++u) pv[u] = Lanes4{pts[4 * u], pts[4 * u + 1], pts[4 * u + 2], pts[4 * u + 3]};
  ChebyshevLanes<kVectors, M>(pv, c, terms, wv);
  int i = 0;
#pragma GCC unroll 4
  for (int l = 0; l < D; ++l) {
    const int at = (1 << l) - 1 + i;
    const double u = pv[at / 4][at % 4], w = wv[at / 4][at % 4];
    const bool lower_half = w * *v_prev >= 0;
    if (lower_half) {
      *upper = u;
      *v_prev = w;
    } else {
      *x = u;
      *v = w;
    }
    if (std::fabs(w) <= tolerance) return true;
    i = lower_half ? 2 * i : 2 * i + 1;
  }
  return false;
}

/// The roots of P and Q (each series' highest index p_terms, q_terms) from
/// x = 1 down, alternately, as LpcToLsp finds them; gives how many. M, where
/// not 0, is both counts of terms known to the compiler.
template <int M>
[[gnu::always_inline]] inline int LspWalk(const double* P, const double* Q, int p_terms, int q_terms, double* roots,
                                          int n, int grid, int bisections, double tolerance) {
  const double step = 1.0 / grid, end = -1 - step;
  bool on_sum = true;
  int found = 0;
  // The value at x_prev is that of the polynomial now searched: at the start
  // and after each root it is not known yet, and is found in lane 0 of the
  // next points' valuation instead of on its own (each would wait on itself).
  double x_prev = 1.0, v_prev = 0;
  bool fresh = true;
  for (;;) {
    // The next grid points, each the one before minus a step, are valued at
    // once (the recurrences do not depend on one another; each lane is what
    // ChebyshevEval gives). When every one is inside the grid and of the sign
    // of the one before it, the walk moves past them all; else it looks at them
    // in order; values past a sign change or the grid's end are not looked at.
    constexpr int kVectors = 2, kLanes = 4 * kVectors;
    const int s0 = fresh ? 1 : 0;
    double xs[kLanes];
    xs[0] = fresh ? x_prev : x_prev - step;
    for (int m = 1; m < kLanes; ++m) xs[m] = xs[m - 1] - step;
    Lanes4 xv[kVectors], vv[kVectors];
    std::memcpy(xv, xs, sizeof xs);
    ChebyshevLanes<kVectors, M>(xv, on_sum ? P : Q, on_sum ? p_terms : q_terms, vv);
    if (fresh) v_prev = vv[0][0], fresh = false;
    const Lanes4 ends = {end, end, end, end};
    // (After a root, lane 0 is the root itself, not a step.)
    const Mask4 root_lane = {-s0, 0, 0, 0};
    Mask4 inside = root_lane | ((xv[0] > ends) & (Lanes4{v_prev, vv[0][0], vv[0][1], vv[0][2]} * vv[0] > 0));
    for (int u = 1; u < kVectors; ++u) {
      const Lanes4 before = {vv[u - 1][3], vv[u][0], vv[u][1], vv[u][2]};
      inside &= (xv[u] > ends) & (before * vv[u] > 0);
    }
    if (inside[0] & inside[1] & inside[2] & inside[3]) {
      x_prev = xs[kLanes - 1];
      v_prev = vv[kVectors - 1][3];
      continue;
    }
    double vs[kLanes];
    std::memcpy(vs, vv, sizeof vs);
    int m = s0;
    for (; m < kLanes; ++m) {
      if (!(xs[m] > end)) return found;
      if (!(v_prev * vs[m] > 0)) break;
      x_prev = xs[m];
      v_prev = vs[m];
    }
    if (m == kLanes) continue;
    double x = xs[m], v = vs[m];
    double upper = x_prev;
    // Each halving takes the midpoint's side by the sign of its value, and the
    // valuations would wait on one another: up to four halvings are valued at
    // once instead, at every midpoint they can reach (the first, the two that
    // can follow it, ...), each computed from the ends it would be computed
    // from, and then taken in order as before.
    for (int b = 0; b < bisections;) {
      const int depth = std::min(4, bisections - b);
      const double* c = on_sum ? P : Q;
      const int terms = on_sum ? p_terms : q_terms;
      bool close;
      switch (depth) {
        case 1: close = HalvingTree<1, M>(c, terms, tolerance, &x, &v, &upper, &v_prev); break;
        case 2: close = HalvingTree<2, M>(c, terms, tolerance, &x, &v, &upper, &v_prev); break;
        case 3: close = HalvingTree<3, M>(c, terms, tolerance, &x, &v, &upper, &v_prev); break;
        default: close = HalvingTree<4, M>(c, terms, tolerance, &x, &v, &upper, &v_prev); break;
      }
      if (close) break;
      b += depth;
    }
    double root = (v * upper - v_prev * x) / (v - v_prev);
    roots[found++] = root;
    if (found == n) return n;
    on_sum = !on_sum;
    x_prev = root;
    fresh = true;
  }
  return found;
}

/// LspWalk for the coders' case (five terms a series, a grid of 128): each
/// sign change is looked for among 4K points valued at once, and found by a
/// mask, not a branch a point (the branches wait on the valuations). The
/// points are the base minus whole steps, each taken from the base at once.
/// A walk goes a chunk at a time: `Points` gives the next chunk's points,
/// valued by the caller with `Series`, and `Take` moves on by their values
/// (through any sign change among them, to its root), so that two walks can
/// share their valuations.
template <int K>
struct WideWalk {
  static constexpr int kLanes = 4 * K;
  static constexpr double step = 1.0 / 128;
  const double *P, *Q;
  double* roots;
  int n, bisections;
  double tolerance;
  double end = -1 - step;
  Lanes4 offsets[K];
  bool on_sum = true, done = false;
  int found = 0;
  // The value at the base is that of the polynomial now searched; at the
  // start and after each root it is not known yet and comes in lane 0.
  double base = 1.0, v_base = 0;
  bool fresh = true;

  [[gnu::always_inline]] WideWalk(const double* p, const double* q, double* r, int count, int halvings, double tol)
      : P(p), Q(q), roots(r), n(count), bisections(halvings), tolerance(tol) {
    for (int u = 0; u < K; ++u)
      for (int l = 0; l < 4; ++l) offsets[u][l] = (4 * u + l) * step;
  }

  const double* Series() const { return on_sum ? P : Q; }

  [[gnu::always_inline]] void Points(Lanes4* xv) const {
    const double shift = fresh ? 0.0 : step;
    for (int u = 0; u < K; ++u) xv[u] = base - (offsets[u] + shift);
    // The plain walk's points are a chain of subtractions of the step, exact
    // until the chain's magnitude crosses a power of two (its unit doubles),
    // where it rounds a tie to even, and exact again after. Rounding b - k
    // step at once gives the same for up to two such crossings (the step is
    // a multiple of every unit involved); past that, the chain itself.
    uint64_t b_bits, t_bits;
    std::memcpy(&b_bits, &base, sizeof b_bits);
    std::memcpy(&t_bits, reinterpret_cast<const char*>(&xv[K - 1]) + 3 * sizeof(double), sizeof t_bits);
    const int b_exp = static_cast<int>(b_bits >> 52 & 0x7ff), t_exp = static_cast<int>(t_bits >> 52 & 0x7ff);
    if (b_exp == 0 || t_exp - b_exp > 2) {
      double xs[kLanes];
      xs[0] = fresh ? base : base - step;
      for (int m = 1; m < kLanes; ++m) xs[m] = xs[m - 1] - step;
      std::memcpy(xv, xs, sizeof xs);
    }
  }

  [[gnu::always_inline]] void Take(const Lanes4* xv, const Lanes4* vv) {
    const double* c = Series();
    const Lanes4 ends = {end, end, end, end};
    if (fresh) v_base = vv[0][0];
    Mask4 stop[K];
    stop[0] = ~((xv[0] > ends) & (Lanes4{v_base, vv[0][0], vv[0][1], vv[0][2]} * vv[0] > 0));
    if (fresh) stop[0][0] = 0;
    for (int u = 1; u < K; ++u)
      stop[u] = ~((xv[u] > ends) & (Lanes4{vv[u - 1][3], vv[u][0], vv[u][1], vv[u][2]} * vv[u] > 0));
    Mask4 any = stop[0] & Mask4{1, 2, 4, 8};
    for (int u = 1; u < K; ++u) any |= stop[u] & (Mask4{1, 2, 4, 8} << (4 * u));
    const unsigned lanes = LaneBits(any);
    if (lanes == 0) {
      base = xv[K - 1][3];
      v_base = vv[K - 1][3];
      fresh = false;
      return;
    }
    const int m = __builtin_ctz(lanes);
    // xa[0], va[0]: the base; xa[1 + m], va[1 + m]: lane m.
    double xa[kLanes + 1], va[kLanes + 1];
    xa[0] = base, va[0] = v_base;
    std::memcpy(xa + 1, xv, K * sizeof *xv);
    std::memcpy(va + 1, vv, K * sizeof *vv);
    double x = xa[m + 1], v = va[m + 1];
    if (!(x > end)) {
      done = true;
      return;
    }
    double upper = xa[m], v_prev = va[m];
    uint64_t bx, bu;
    std::memcpy(&bx, &x, sizeof bx);
    std::memcpy(&bu, &upper, sizeof bu);
    if (bisections == 4 && ((bx ^ bu) >> 52) == 0 && upper - x == step && (bx & 0x7ff0000000000000ull) != 0) {
      // The ends one step apart with one sign and binade: every midpoint the
      // halvings can reach is x + k step / 16 (k = 1 .. 15), which is what
      // each (lo + hi) / 2 gives, no sum rounding. All are valued at once, in
      // that order; point k's halving keeps the lower half when its value
      // times that at the upper end of its interval, k + (k & -k), is >= 0,
      // and ends them when |value| <= tolerance.
      constexpr double d = step / 16;
      Lanes4 pv[4], wv[4];
      for (int u = 0; u < 4; ++u) pv[u] = x + Lanes4{(4 * u) * d, (4 * u + 1) * d, (4 * u + 2) * d, (4 * u + 3) * d};
      ChebyshevLanes<4, 5, true>(pv, c, 5, wv);
      const Lanes4 vp = {v_prev, v_prev, v_prev, v_prev};
      Lanes4 up[4];
      up[0] = __builtin_shufflevector(wv[0], wv[1], 0, 2, 4, 4);
      up[1] = __builtin_shufflevector(wv[1], wv[2], 4, 2, 4, 4);
      up[2] = __builtin_shufflevector(wv[2], wv[3], 0, 2, 4, 4);
      up[2][0] = v_prev;
      up[3] = __builtin_shufflevector(wv[3], vp, 4, 2, 4, 4);
      const Lanes4 tol = {tolerance, tolerance, tolerance, tolerance};
      // Point k's two tests as bits k and 16 + k.
      Mask4 tests = {0, 0, 0, 0};
      for (int u = 0; u < 4; ++u) {
        const Mask4 bit = Mask4{1, 2, 4, 8} << (4 * u);
        tests |= ((wv[u] * up[u] >= 0) & bit) | (((wv[u] <= tol) & (wv[u] >= -tol)) & (bit << 16));
      }
      const unsigned both = LaneBits(tests), lower = both & 0xffff, near = both >> 16;
      int lo = 0, span = 16;
      for (int l = 0; l < 4; ++l) {
        span >>= 1;
        const int mid = lo + span;
        lo += (lower >> mid & 1) ? 0 : span;
        if (near >> mid & 1) break;
      }
      double pts[17], vals[17];
      std::memcpy(pts, pv, sizeof pv);
      std::memcpy(vals, wv, sizeof wv);
      pts[0] = x, vals[0] = v, pts[16] = upper, vals[16] = v_prev;
      x = pts[lo], v = vals[lo], upper = pts[lo + span], v_prev = vals[lo + span];
    } else {
      for (int b = 0; b < bisections;) {
        const int depth = std::min(4, bisections - b);
        bool close;
        switch (depth) {
          case 1: close = HalvingTree<1, 5>(c, 5, tolerance, &x, &v, &upper, &v_prev); break;
          case 2: close = HalvingTree<2, 5>(c, 5, tolerance, &x, &v, &upper, &v_prev); break;
          case 3: close = HalvingTree<3, 5>(c, 5, tolerance, &x, &v, &upper, &v_prev); break;
          default: close = HalvingTree<4, 5>(c, 5, tolerance, &x, &v, &upper, &v_prev); break;
        }
        if (close) break;
        b += depth;
      }
    }
    const double root = (v * upper - v_prev * x) / (v - v_prev);
    roots[found++] = root;
    if (found == n) {
      done = true;
      return;
    }
    on_sum = !on_sum;
    base = root;
    fresh = true;
  }

  /// The walk to its end alone; gives how many roots it found.
  [[gnu::always_inline]] int Run() {
    while (!done) {
      Lanes4 xv[K], vv[K];
      Points(xv);
      ChebyshevLanes<K, 5, true>(xv, Series(), 5, vv);
      Take(xv, vv);
    }
    return found;
  }
};

/// ChebyshevLanes<K, 5, true> of two walks' points at once, their recurrences
/// interleaved: each lane with its own operations.
template <int K>
[[gnu::always_inline]] inline void ChebyshevTwo(const Lanes4* x0, const double* c0, const Lanes4* x1, const double* c1,
                                                Lanes4* out0, Lanes4* out1) {
  Lanes4 b1[2][K], b2[2][K];
  const Lanes4* x[2] = {x0, x1};
  const double* c[2] = {c0, c1};
  for (int w = 0; w < 2; ++w)
    for (int u = 0; u < K; ++u) b2[w][u] = Lanes4{1, 1, 1, 1}, b1[w][u] = c[w][4] + 2 * x[w][u];
#pragma GCC unroll 3
  for (int k = 3; k >= 1; --k)
    for (int w = 0; w < 2; ++w)
      for (int u = 0; u < K; ++u) {
        const Lanes4 b0 = c[w][k] + 2 * x[w][u] * b1[w][u] - b2[w][u];
        b2[w][u] = b1[w][u], b1[w][u] = b0;
      }
  for (int u = 0; u < K; ++u) out0[u] = c0[0] + x0[u] * b1[0][u] - b2[0][u];
  for (int u = 0; u < K; ++u) out1[u] = c1[0] + x1[u] * b1[1][u] - b2[1][u];
}

#if defined(__clang__)
// As ABS_WIDE: clang would build the first target alone; the fuzz tree takes
// the portable code.
#define LPC_WIDE
#else
#define LPC_WIDE __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif

double LspFrequency(double x, double scale) { return std::acos(x) * scale / M_PI; }

HalfwayCosines MakeHalfwayCosines(const double* levels, int n, double scale) {
  HalfwayCosines h;
  std::fill(h.c, h.c + 17, HUGE_VAL);
  h.c[0] = -HUGE_VAL;
  for (int j = 0; j + 1 < n; ++j) h.c[j + 1] = std::cos((levels[j] + levels[j + 1]) / 2.0 * M_PI / scale);
  return h;
}

int LpcToLsp(const double* a, double* freq, int n, int grid, int bisections, double tolerance, double scale) {
  if (n <= 0) return 0;
  const int found = LpcToLspCosines(a, freq, n, grid, bisections, tolerance);
  for (int i = 0; i < found; ++i) freq[i] = LspFrequency(freq[i], scale);
  return found == n ? 0 : -1;
}

namespace {

/// The sum and difference series of A(z) (order n, h = n / 2) into P and Q
/// (h + 2 each), halved at 0; gives each one's highest index.
void LspSeries(const double* a, int n, double* P, double* Q, int* p_terms, int* q_terms) {
  const int h = n / 2;
  if (n % 2 == 0) {
    P[h] = 1.0;
    Q[h] = 1.0;
    for (int k = 0; k < h; ++k) {
      int i = h - 1 - k;
      P[i] = a[k] + a[n - 1 - k] - P[i + 1];
      Q[i] = a[k] - a[n - 1 - k] + Q[i + 1];
    }
    *p_terms = *q_terms = h;
  } else {
    const int m = (n - 1) / 2;
    P[m + 1] = 1.0;
    Q[m] = 1.0;
    Q[m + 1] = 0.0;
    for (int k = 0; k < m; ++k) {
      int i = m - 1 - k;
      P[i + 1] = a[k] + a[n - 1 - k];
      Q[i] = a[k] - a[n - 1 - k] + Q[i + 2];
    }
    P[0] = 2 * a[m];
    *p_terms = m + 1;
    *q_terms = m;
  }
  P[0] /= 2;
  Q[0] /= 2;
}

/// Whether registers hold 32 vectors: the two walks' recurrences and points
/// then stay in them.
bool ThirtyTwoVectors() {
  static const bool wide = __builtin_cpu_supports("avx512f");
  return wide;
}

}  // namespace

LPC_WIDE int LpcToLspCosines(const double* a, double* x, int n, int grid, int bisections, double tolerance) {
  if (n <= 0) return 0;
  const int h = n / 2;
  double* P = lsp_sum.Ensure(static_cast<size_t>(h) + 2);
  double* Q = lsp_diff.Ensure(static_cast<size_t>(h) + 2);
  int p_terms, q_terms;  // highest index of each series
  LspSeries(a, n, P, Q, &p_terms, &q_terms);
  if (p_terms == 5 && q_terms == 5 && grid == 128) return WideWalk<4>(P, Q, x, n, bisections, tolerance).Run();
  if (p_terms == 5 && q_terms == 5) return LspWalk<5>(P, Q, p_terms, q_terms, x, n, grid, bisections, tolerance);
  return LspWalk<0>(P, Q, p_terms, q_terms, x, n, grid, bisections, tolerance);
}

// Each walk waits on its valuations' recurrences and leaves most of the units
// idle: two walks' valuations at once fill them.
LPC_WIDE void LpcToLspCosinesTwo(const double* const a[2], double* const x[2], int n, int grid, int bisections,
                                 double tolerance, int found[2]) {
  if (n != 10 || grid != 128 || !ThirtyTwoVectors()) {
    for (int w = 0; w < 2; ++w) found[w] = LpcToLspCosines(a[w], x[w], n, grid, bisections, tolerance);
    return;
  }
  double P[2][7], Q[2][7];
  int p_terms, q_terms;
  for (int w = 0; w < 2; ++w) LspSeries(a[w], n, P[w], Q[w], &p_terms, &q_terms);
  WideWalk<4> one(P[0], Q[0], x[0], n, bisections, tolerance), two(P[1], Q[1], x[1], n, bisections, tolerance);
  while (!one.done && !two.done) {
    Lanes4 x0[4], x1[4], v0[4], v1[4];
    one.Points(x0);
    two.Points(x1);
    ChebyshevTwo<4>(x0, one.Series(), x1, two.Series(), v0, v1);
    one.Take(x0, v0);
    two.Take(x1, v1);
  }
  found[0] = one.Run();
  found[1] = two.Run();
}

void LspToLpc(const double* freq, double* alpha, int n, double scale) {
  if (n <= 0) return;
  double* c2 = lpc_cos.Ensure(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) c2[i] = -2 * std::cos(freq[i] * M_PI / scale);
  LspToLpcFromCosines(c2, alpha, n);
}

namespace {

/// LspToLpcFromCosines of K sets side by side: each set's sections wait on
/// one another, the sets' do not. Each set gets the operations it alone gets.
template <int K>
void CascadesToLpc(const double* const c2[K], double* const alpha[K], int n) {
  const int sum_sections = (n + 1) / 2, diff_sections = n / 2;
  const size_t per = 2 * static_cast<size_t>(n) + 4;
  double* state = lpc_state.Ensure(K * per);
  ZeroElements(state, sizeof(double), K * per);
  for (int k = 0; k <= n; ++k) {
    const double x = k == 0 ? 1.0 : 0.0;
    double ysum[K], ydiff[K];
    for (int u = 0; u < K; ++u) {
      double* ds = state + u * per;              // two delays per sum section
      double* dd = ds + 2 * sum_sections;        // two per difference section
      double* xin = dd + 2 * diff_sections;      // x[k-1], x[k-2]
      if (n % 2 == 0) {
        ysum[u] = x + xin[0];
        ydiff[u] = x - xin[0];
      } else {
        ysum[u] = x;
        ydiff[u] = x - xin[1];
      }
      xin[1] = xin[0];
      xin[0] = x;
    }
    // Each section is the FIR 1 + c z^-1 + z^-2 on its input.
    for (int i = 0; i < sum_sections; ++i)
      for (int u = 0; u < K; ++u) {
        double* d = state + u * per + 2 * i;
        const double y = ysum[u], out = y + c2[u][2 * i] * d[0] + d[1];
        d[1] = d[0];
        d[0] = y;
        ysum[u] = out;
      }
    for (int i = 0; i < diff_sections; ++i)
      for (int u = 0; u < K; ++u) {
        double* d = state + u * per + 2 * sum_sections + 2 * i;
        const double y = ydiff[u], out = y + c2[u][2 * i + 1] * d[0] + d[1];
        d[1] = d[0];
        d[0] = y;
        ydiff[u] = out;
      }
    if (k >= 1)
      for (int u = 0; u < K; ++u) alpha[u][k - 1] = -(ysum[u] + ydiff[u]) / 2;
  }
}

}  // namespace

void LspToLpcFromCosines(const double* c2, double* alpha, int n) {
  if (n <= 0) return;
  CascadesToLpc<1>(&c2, &alpha, n);
}

namespace {

/// CascadesToLpc<4> of order N with the four sets as the lanes of a register:
/// the same operations on each lane, the delays in registers.
template <int N>
[[gnu::always_inline]] inline void CascadeLanes(const double* const c2[4], double* const alpha[4]) {
  constexpr int kSum = (N + 1) / 2, kDiff = N / 2;
  Lanes4 c[N], ds[kSum][2] = {}, dd[kDiff > 0 ? kDiff : 1][2] = {}, xin[2] = {};
  for (int i = 0; i < N; ++i) c[i] = Lanes4{c2[0][i], c2[1][i], c2[2][i], c2[3][i]};
  for (int k = 0; k <= N; ++k) {
    const double xs = k == 0 ? 1.0 : 0.0;
    const Lanes4 x = {xs, xs, xs, xs};
    Lanes4 ysum, ydiff;
    if (N % 2 == 0) {
      ysum = x + xin[0];
      ydiff = x - xin[0];
    } else {
      ysum = x;
      ydiff = x - xin[1];
    }
    xin[1] = xin[0];
    xin[0] = x;
    for (int i = 0; i < kSum; ++i) {
      const Lanes4 y = ysum, out = y + c[2 * i] * ds[i][0] + ds[i][1];
      ds[i][1] = ds[i][0];
      ds[i][0] = y;
      ysum = out;
    }
    for (int i = 0; i < kDiff; ++i) {
      const Lanes4 y = ydiff, out = y + c[2 * i + 1] * dd[i][0] + dd[i][1];
      dd[i][1] = dd[i][0];
      dd[i][0] = y;
      ydiff = out;
    }
    if (k >= 1) {
      const Lanes4 a = -(ysum + ydiff) / 2;
      for (int u = 0; u < 4; ++u) alpha[u][k - 1] = a[u];
    }
  }
}

}  // namespace

LPC_WIDE void LspToLpcFromCosines4(const double* const c2[4], double* const alpha[4], int n) {
  if (n <= 0) return;
  if (n == 10)
    CascadeLanes<10>(c2, alpha);
  else
    CascadesToLpc<4>(c2, alpha, n);
}

}  // namespace lpc
