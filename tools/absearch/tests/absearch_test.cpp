#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absearch/absearch.h"

namespace {

constexpr int N = absearch::kSub;

/// Deterministic values in -1..1.
struct Rng {
  uint32_t s;
  double Next() {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) / 8388608.0 - 1.0;
  }
};

/// A decaying impulse response like a synthesis filter's.
std::vector<double> Response(Rng& g) {
  std::vector<double> h(N);
  for (int n = 0; n < N; ++n) h[n] = std::pow(0.9, n) * (n == 0 ? 1.0 : g.Next());
  return h;
}

TEST(AbSearch, ConvolutionsSumEveryOutputInTapOrder) {
  Rng g{11};
  for (int trial = 0; trial < 40; ++trial) {
    const std::vector<double> h = Response(g);
    double v[4][N], y[4][N];
    for (auto& row : v)
      for (double& x : row) x = trial % 3 == 0 && g.Next() > 0 ? 0.0 : g.Next() * (trial % 2 ? 1e-3 : 50);
    // The plain sums, tap by tap from 0.
    double want[4][N];
    for (int u = 0; u < 4; ++u)
      for (int n = 0; n < N; ++n) {
        double s = 0;
        for (int j = 0; j <= n; ++j) s += h[j] * v[u][n - j];
        want[u][n] = s;
      }
    const int from = trial % 9 == 0 ? 0 : (trial * 7) % N;
    const double* vs[4] = {v[0], v[1], v[2], v[3]};
    double* ys[4] = {y[0], y[1], y[2], y[3]};
    for (auto& row : y) std::fill(row, row + N, -7.0);
    absearch::ConvolveFromEach<4>(h.data(), vs, ys, from);
    for (int u = 0; u < 4; ++u)
      for (int n = 0; n < N; ++n) ASSERT_EQ(y[u][n], n < from ? -7.0 : want[u][n]) << trial << " " << u << " " << n;
    // The padded layouts, four lanes and eight lanes a block: the same sums.
    double hz[N + 8] = {}, vz[8 + N + 8] = {}, yp[N + 8];
    std::copy(h.begin(), h.end(), hz);
    std::copy(v[0], v[0] + N, vz + 8);
    for (int wide = 0; wide < 2; ++wide) {
      std::fill(yp, yp + N + 8, -7.0);
      if (wide)
        absearch::ConvolveFromPadded8<true>(hz, vz + 8, yp, from);
      else
        absearch::ConvolveFromPadded<true>(hz, vz + 8, yp, from);
      for (int n = 0; n < N; ++n) ASSERT_EQ(yp[n], n < from ? -7.0 : want[0][n]) << trial << " " << wide << " " << n;
    }
    // A vector that is the one before moved one sample later, over `shared` samples.
    double w[N], yw[N];
    const int shared = (trial * 13) % N;
    w[0] = g.Next();
    for (int n = 1; n < N; ++n) w[n] = n <= shared ? v[0][n - 1] : g.Next();
    absearch::ConvolveShifted(h.data(), w, want[0], shared, yw);
    for (int n = 0; n < N; ++n) {
      double s = 0;
      for (int j = 0; j <= n; ++j) s += h[j] * w[n - j];
      ASSERT_EQ(yw[n], s) << trial << " " << n;
    }
  }
}

TEST(AbSearch, BackFilterSumsEveryOutputInOrder) {
  // d[q] = sum over n >= q of x[n] h[n - q], n in order, against the plain loop.
  Rng g{9};
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<double> h = Response(g), x(N);
    for (double& v : x) v = trial % 5 == 0 ? 0.0 : g.Next();
    if (trial % 7 == 0) h[N - 1] = -0.0, x[3] = -0.0;
    double d[N];
    absearch::BackFilter(x.data(), h.data(), d);
    for (int q = 0; q < N; ++q) {
      double want = 0;
      for (int n = q; n < N; ++n) want += x[n] * h[n - q];
      ASSERT_EQ(d[q], want) << trial << " " << q;
      ASSERT_EQ(std::signbit(d[q]), std::signbit(want)) << trial << " " << q;
    }
  }
}

TEST(AbSearch, ShiftedCodebookSearchFindsWhatFullFilteringFinds) {
  // A sparse codebook (quadrel's kind) and a dense one (pulvex's kind).
  for (bool dense : {false, true}) {
    SCOPED_TRACE(dense ? "dense" : "sparse");
    Rng g{dense ? 7u : 3u};
    std::vector<double> values(1087);
    for (double& v : values) v = dense ? std::round(g.Next() * 64) : (g.Next() > 0.6 ? std::round(g.Next() * 60) / 16 : 0);
    const absearch::ShiftedCodebook cb(values.data(), 1087, 1024);
    for (int trial = 0; trial < 20; ++trial) {
      const std::vector<double> h = Response(g);
      double x[N];
      for (double& v : x) v = g.Next();
      if (trial == 0) {
        // A target that is one filtered window exactly: it must win with gain 1.5.
        absearch::Convolve(h.data(), values.data() + 517, x);
        for (double& v : x) v *= 1.5;
      }
      double gain;
      const int got = absearch::SearchShiftedCodebook(cb, x, h.data(), &gain);
      int want = 0;
      double best = -1, want_gain = 0;
      for (int k = 0; k < 1024; ++k) {
        double y[N];
        absearch::Convolve(h.data(), values.data() + k, y);
        const double c = absearch::Dot(x, y), e = absearch::Dot(y, y);
        if (e > 0 && c * c / e > best) best = c * c / e, want = k, want_gain = c / e;
      }
      EXPECT_EQ(got, want) << trial;
      EXPECT_NEAR(gain, want_gain, 1e-9 * std::fabs(want_gain) + 1e-12) << trial;
      if (trial == 0) {
        EXPECT_EQ(got, 517);
        EXPECT_NEAR(gain, 1.5, 1e-9);
      }
    }
  }
}

/// The sparse search in its plain order: the filtered codebook built up from
/// the top by scattering each nonzero value; the energy of a vector that starts
/// on a nonzero value summed as Dot sums it, of one that starts on a zero the
/// energy above less the sample that drops out (never below 0); correlations
/// summed over the nonzero values in order; the first of the greatest scores.
int SparseReference(const std::vector<double>& values, int vectors, const double* x, const double* h, double* gain) {
  const int size = static_cast<int>(values.size());
  std::vector<double> B(size + N, 0.0), E(vectors), corr(vectors, 0.0);
  double e = 0;
  for (int k = size - 1; k >= 0; --k) {
    if (values[k] != 0)
      for (int n = 0; n < N; ++n) B[k + n] += h[n] * values[k];
    if (k >= vectors) continue;
    if (values[k] != 0 || k == vectors - 1) {
      e = absearch::Dot(&B[k], &B[k]);
    } else {
      e -= B[k + N] * B[k + N];
      if (e < 0) e = 0;
    }
    E[k] = e;
  }
  double dx[N];
  absearch::BackFilter(x, h, dx);
  for (int m = 0; m < size; ++m)
    if (values[m] != 0)
      for (int k = std::max(0, m - (N - 1)); k <= std::min(vectors - 1, m); ++k) corr[k] += dx[m - k] * values[m];
  int best = 0;
  double best_score = -1;
  for (int k = 0; k < vectors; ++k)
    if (E[k] > 0 && corr[k] * corr[k] / E[k] > best_score) best_score = corr[k] * corr[k] / E[k], best = k;
  *gain = E[best] > 0 && best_score >= 0 ? corr[best] / E[best] : 0;
  return best;
}

TEST(AbSearch, SparseSearchKeepsItsPlainOrder) {
  // quadrel's shape and one whose vector count is no multiple of the blocks;
  // random values, values that repeat every 100 (exact ties: the earliest
  // window wins), values that repeat every 100 scaled by 1 + 2^-44 (scores a
  // few units in the last place apart), and long runs of zeros (vectors
  // without energy). Scores near 2^-1000, energies and squared correlations
  // below the normal range, and squares that overflow test the bound by
  // which blocks of scores go undivided.
  struct Shape {
    int size, vectors;
    const char* kind;
  };
  for (const Shape& sh : {Shape{1087, 1024, "random"}, Shape{1087, 1024, "periodic"}, Shape{1087, 1024, "scaled"},
                          Shape{1087, 1024, "gaps"}, Shape{700, 603, "random"}, Shape{200, 137, "gaps"}}) {
    SCOPED_TRACE(std::to_string(sh.size) + "/" + std::to_string(sh.vectors) + " " + sh.kind);
    const std::string kind = sh.kind;
    Rng g{static_cast<uint32_t>(sh.size + kind.size())};
    std::vector<double> values(sh.size);
    for (int i = 0; i < sh.size; ++i) {
      const double v = g.Next() > 0.55 ? std::round(g.Next() * 60) / 16 : 0;
      values[i] = kind == "periodic" && i >= 100 ? values[i - 100]
                  : kind == "scaled" && i >= 100  ? values[i - 100] * (1 + 0x1p-44)
                  : kind == "gaps" && (i / 90) % 2 ? 0
                                                   : v;
    }
    const absearch::ShiftedCodebook cb(values.data(), sh.size, sh.vectors);
    for (int trial = 0; trial < 150; ++trial) {
      std::vector<double> h = Response(g);
      double x[N];
      const double scale = std::pow(10.0, 3 * g.Next());
      for (double& v : x) v = g.Next() * scale;
      if (trial % 5 == 0) absearch::Convolve(h.data(), values.data() + (trial * 37) % sh.vectors, x);
      // Scores near 2^-1000; energies and squared correlations below the
      // normal range; squared correlations that overflow.
      const double xs = trial % 7 == 3 ? 1e-151 : trial % 7 == 5 ? 1e160 : 1, hs = trial % 7 == 4 ? 1e-155 : 1;
      for (double& v : x) v *= xs;
      for (double& v : h) v *= hs;
      if (trial == 1) std::fill(x, x + N, 0.0);  // every score 0: the first vector with energy
      double gain, want_gain;
      const int got = absearch::SearchShiftedCodebook(cb, x, h.data(), &gain);
      const int want = SparseReference(values, sh.vectors, x, h.data(), &want_gain);
      ASSERT_EQ(got, want) << trial;
      ASSERT_EQ(gain, want_gain) << trial;
      if (kind == "periodic" && trial % 5 == 0) {
        EXPECT_LT(got, 100) << trial;
      }
    }
  }
}

/// The dense search worked one window at a time in the single-precision order
/// it is defined by: the filtered codebook built up from the top, lane l of a
/// window's energy and correlation the sum over samples 8j + l in order of j,
/// the lanes added pairwise; an equal score moves the choice to the earlier window.
int DenseReference(const std::vector<double>& values, int vectors, const double* x, const double* h, double* gain) {
  const int size = static_cast<int>(values.size());
  std::vector<float> B(size + N, 0.0f);
  float best_score = -1;
  int best = 0;
  for (int k = size - 1; k >= 0; --k) {
    const float c = static_cast<float>(values[k]);
    for (int n = 0; n < N; ++n) B[k + n] += static_cast<float>(h[n]) * c;
    if (k >= vectors) continue;
    float e[8] = {}, r[8] = {};
    for (int j = 0; j < 8; ++j)
      for (int l = 0; l < 8; ++l) {
        const float b = B[k + 8 * j + l];
        e[l] += b * b;
        r[l] += static_cast<float>(x[8 * j + l]) * b;
      }
    const float en = ((e[0] + e[1]) + (e[2] + e[3])) + ((e[4] + e[5]) + (e[6] + e[7]));
    const float co = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    if (en > 0 && co * co / en >= best_score) best_score = co * co / en, best = k;
  }
  double y[N];
  absearch::Convolve(h, values.data() + best, y);
  const double e = absearch::Dot(y, y);
  *gain = e > 0 ? absearch::Dot(x, y) / e : 0;
  return best;
}

TEST(AbSearch, DenseSearchKeepsItsSinglePrecisionOrder) {
  // Random values, and a codebook that repeats every 100 values so that equal
  // windows tie exactly; what runs is whichever build the machine selects.
  // Where the machine has 512-bit registers the strips run as two passes in
  // the halves of each register, split by the count of windows (a single
  // window: the lower pass feeds none).
  // Books of whole values in -64 .. 63 (pulvex's) may skip windows by an
  // integer bound on their correlations: targets of many sizes (the tiny and
  // the huge ones outside the bound's range), and a book of period 4 whose
  // many equal windows are more than the bound scores one by one.
  for (int vectors : {1024, 1023, 200, 37, 9, 8, 1})
  for (int period : {0, 100, 4})
  for (bool bytes : {false, true}) {
    if (period == 4 && !bytes) continue;
    SCOPED_TRACE("period " + std::to_string(period) + (bytes ? " bytes " : " whole ") + std::to_string(vectors));
    Rng g{period ? 17u : 13u};
    std::vector<double> values(vectors + 63);
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = period && static_cast<int>(i) >= period ? values[i - period]
                  : bytes                                 ? std::floor(g.Next() * 64)
                                                          : std::round(g.Next() * 64);
    const absearch::ShiftedCodebook cb(values.data(), vectors + 63, vectors);
    // Copies search as the original does, whatever their storage's alignment.
    const std::vector<absearch::ShiftedCodebook> copies(3, cb);
    for (int trial = 0; trial < 40; ++trial) {
      const std::vector<double> h = Response(g);
      double x[N];
      const double size = trial % 10 == 5 ? 1e-14 : trial % 10 == 7 ? 1e9 : trial % 2 ? 3000 : 1;
      for (double& v : x) v = g.Next() * size;
      if (period && trial % 4 == 0) absearch::Convolve(h.data(), values.data() + (650 + trial) % vectors, x);
      if (trial == 2) std::fill(x, x + N, 0.0);  // every score 0: the first window
      double gain, want_gain;
      const int got = absearch::SearchShiftedCodebook(cb, x, h.data(), &gain);
      const int want = DenseReference(values, vectors, x, h.data(), &want_gain);
      EXPECT_EQ(got, want) << trial;
      EXPECT_EQ(gain, want_gain) << trial;
      double copy_gain;
      EXPECT_EQ(absearch::SearchShiftedCodebook(copies[trial % 3], x, h.data(), &copy_gain), got) << trial;
      EXPECT_EQ(copy_gain, gain) << trial;
      if (period) {
        EXPECT_LT(got, period) << trial;  // the earliest of equal windows
      }
    }
  }
}

/// The joint re-fit in its plain order: LDL^T row by row, each entry's terms
/// in order of k; the pulses then as a stable sort by magnitude orders them.
template <class PhiAt>
void PlainRefit(std::vector<absearch::Pulse>* p, const PhiAt& Phi, const double* d0) {
  std::vector<absearch::Pulse>& pulses = *p;
  const int m = static_cast<int>(pulses.size());
  std::vector<double> L(static_cast<size_t>(m) * m), D(m), y(m), a(m);
  bool ok = true;
  for (int i = 0; i < m && ok; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = Phi(pulses[i].pos, pulses[j].pos);
      for (int k = 0; k < j; ++k) s -= L[i * m + k] * L[j * m + k] * D[k];
      if (i == j) {
        D[i] = s;
        if (!(s > 1e-30 * (Phi(pulses[i].pos, pulses[i].pos) + 1e-300))) ok = false;
      } else {
        L[i * m + j] = s / D[j];
      }
    }
  }
  if (ok) {
    for (int i = 0; i < m; ++i) {
      double s = d0[pulses[i].pos];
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
  std::stable_sort(pulses.begin(), pulses.end(),
                   [](const absearch::Pulse& u, const absearch::Pulse& v) { return std::fabs(u.amp) > std::fabs(v.amp); });
}

/// The pulse search in its plain order: Phi from sums over m in order, each
/// free position's score compared with > in order of position; then the
/// joint re-fit in its plain order.
std::vector<absearch::Pulse> PulseReference(const double* x, const double* h, int count, double eps) {
  auto Phi = [&](int q, int r) {
    const int d = std::abs(q - r), top = std::max(q, r);
    double s = 0;
    for (int m = 0; m + top < N; ++m) s += h[m + d] * h[m];
    return s;
  };
  double energy[N], pre[N + 1] = {}, d0[N], d[N];
  for (int n = 0; n < N; ++n) pre[n + 1] = pre[n] + h[n] * h[n];
  for (int q = 0; q < N; ++q) energy[q] = pre[N - q] + eps;
  absearch::BackFilter(x, h, d0);
  std::copy(d0, d0 + N, d);
  std::vector<bool> used(N);
  std::vector<absearch::Pulse> p;
  for (int k = 0; k < count; ++k) {
    int best = -1;
    double bs = -1;
    for (int q = 0; q < N; ++q)
      if (!used[q] && d[q] * d[q] / energy[q] > bs) bs = d[q] * d[q] / energy[q], best = q;
    if (best < 0) best = static_cast<int>(std::find(used.begin(), used.end(), false) - used.begin());
    used[best] = true;
    const double amp = d[best] / energy[best];
    p.push_back({best, amp});
    for (int q = 0; q < N; ++q) d[q] -= amp * Phi(best, q);
  }
  PlainRefit(&p, Phi, d0);
  return p;
}

// Every pulse of the search, position and amplitude, as the plain search finds it.
void ExpectPlainPulses(const double* x, const double* h, int count, double eps, int trial) {
  const std::vector<absearch::Pulse> got = absearch::SearchPulses(x, h, count, eps);
  const std::vector<absearch::Pulse> want = PulseReference(x, h, count, eps);
  ASSERT_EQ(got.size(), want.size()) << trial;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].pos, want[i].pos) << trial << " " << i;
    ASSERT_TRUE(got[i].amp == want[i].amp || (std::isnan(got[i].amp) && std::isnan(want[i].amp)))
        << trial << " " << i << ": " << got[i].amp << " " << want[i].amp;
  }
}

TEST(AbSearch, PulseSearchKeepsItsPlainOrder) {
  // Random responses and targets, and an impulse response with targets of a
  // few levels, whose scores tie exactly: the earliest free position wins.
  Rng g{23};
  for (int trial = 0; trial < 120; ++trial) {
    const bool ties = trial % 4 == 0;
    std::vector<double> h = Response(g);
    if (ties) std::fill(h.begin() + 1, h.end(), 0.0);
    double x[N];
    for (double& v : x) v = ties ? std::round(g.Next() * 2) : g.Next() * (trial % 3 ? 1 : 1e4);
    const int count = 1 + trial % 12;
    const double eps = trial % 2 ? 0.001 : 0.0;
    ExpectPlainPulses(x, h.data(), count, eps, trial);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(AbSearch, PulseSearchOnManyTargetsKeepsThePlainChoice) {
  // Many random targets, targets made so that two or three positions'
  // quotients agree to their last bits, very small and very large ones, and
  // silence: every pulse against the plain search.
  Rng g{41};
  for (int trial = 0; trial < 4000; ++trial) {
    const int kind = trial % 5;
    const std::vector<double> h = Response(g);
    double x[N];
    if (kind == 1) {
      // d = the backward-filtered target chosen, x solved from it: d[q] is
      // the sum over n >= q of x[n] h[n - q], and h[0] is 1.
      double E[N], d[N];
      for (int q = 0; q < N; ++q) {
        E[q] = 0;
        for (int n = 0; n < N - q; ++n) E[q] += h[n] * h[n];
        d[q] = 0.01 * g.Next();
      }
      const int a = static_cast<int>((g.Next() + 1) * 31.9), b = (a + 1 + static_cast<int>((g.Next() + 1) * 31)) % N;
      d[a] = 1 + 0.1 * g.Next();
      d[b] = d[a] * std::sqrt(E[b] / E[a]);
      d[(b + 7) % N] = d[a] * std::sqrt(E[(b + 7) % N] / E[a]) * (1 + 1e-16 * g.Next());
      for (int q = N - 1; q >= 0; --q) {
        double v = d[q];
        for (int n = q + 1; n < N; ++n) v -= x[n] * h[n - q];
        x[q] = v;
      }
      // And so small that the squares lose bits (below the normal range).
      if (trial % 10 == 6)
        for (double& v : x) v *= 1e-158;
    } else {
      const double scale = kind == 2 ? 1e-160 : kind == 3 ? 1e160 : 1;
      for (double& v : x) v = kind == 4 && trial % 10 == 4 ? 0.0 : scale * g.Next();
    }
    const int count = 1 + trial % 16;
    const double eps = trial % 7 == 0 ? 0.001 : 0.0;
    ExpectPlainPulses(x, h.data(), count, eps, trial);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(AbSearch, PulseSearchWithoutAScoreTakesTheFirstFreePositions) {
  // A response of zeros makes every quotient 0/0, one that is not a number
  // everywhere NaN: each pulse takes the first free position, and the search
  // stays inside its rows.
  Rng g{7};
  double x[N];
  for (double& v : x) v = g.Next();
  for (const double fill : {0.0, static_cast<double>(NAN)}) {
    const std::vector<double> h(N, fill);
    for (const int count : {1, 6, 16}) {
      const std::vector<absearch::Pulse> got = absearch::SearchPulses(x, h.data(), count);
      ASSERT_EQ(got.size(), static_cast<size_t>(count));
      std::vector<int> pos;
      for (const absearch::Pulse& p : got) pos.push_back(p.pos);
      std::sort(pos.begin(), pos.end());
      for (int i = 0; i < count; ++i) EXPECT_EQ(pos[i], i) << fill << " " << count;
      ExpectPlainPulses(x, h.data(), count, 0.0, count);
    }
  }
  // NaN in part of the response: positions whose quotient is a number are
  // chosen as before.
  std::vector<double> h = Response(g);
  h[N - 1] = NAN;
  ExpectPlainPulses(x, h.data(), 6, 0.0, 0);
}

TEST(AbSearch, PulsesAreOrderedAsAStableSortOrdersThem) {
  // Magnitudes from a few levels (ties of equal and opposite amplitudes),
  // random ones, zeros and a NaN now and then, 1 to 40 pulses.
  Rng g{31};
  for (int trial = 0; trial < 2000; ++trial) {
    const int m = 1 + trial % 40;
    std::vector<absearch::Pulse> p(m);
    for (int i = 0; i < m; ++i) {
      const double r = g.Next();
      p[i].pos = i;
      p[i].amp = trial % 3 == 0 ? std::round(3 * r) / 2 : trial % 3 == 1 ? r : (r > 0.8 ? NAN : std::round(2 * r));
    }
    std::vector<absearch::Pulse> want = p;
    std::stable_sort(want.begin(), want.end(),
                     [](const absearch::Pulse& u, const absearch::Pulse& v) { return std::fabs(u.amp) > std::fabs(v.amp); });
    absearch::OrderPulses(&p);
    for (int i = 0; i < m; ++i) ASSERT_EQ(p[i].pos, want[i].pos) << trial << " " << i;
  }
}

TEST(AbSearch, PulseSearchRecoversPulsesThatMakeTheTarget) {
  Rng g{11};
  const std::vector<double> h = Response(g);
  double x[N] = {};
  const absearch::Pulse made[3] = {{5, 2.0}, {23, -1.25}, {40, 0.5}};
  for (const absearch::Pulse& p : made)
    for (int n = p.pos; n < N; ++n) x[n] += p.amp * h[n - p.pos];
  const std::vector<absearch::Pulse> got = absearch::SearchPulses(x, h.data(), 3);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].pos, made[i].pos) << i;  // largest first
    EXPECT_NEAR(got[i].amp, made[i].amp, 1e-9) << i;
  }
  // The small bias in the denominator moves amplitudes only a little.
  const std::vector<absearch::Pulse> biased = absearch::SearchPulses(x, h.data(), 3, 0.001);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(biased[i].pos, made[i].pos);
}

TEST(AbSearch, FourProductsAtOnceAreEachDotsOwn) {
  // Every length's tail, values of very different sizes so that another order
  // of the additions would show in the last bits.
  Rng g{23};
  std::vector<double> v(400);
  for (size_t i = 0; i < v.size(); ++i) v[i] = g.Next() * std::pow(10.0, static_cast<int>(i % 7) - 3);
  for (int n : {1, 3, 4, 5, 63, 64, 67, 100, 150, 153}) {
    const double* a[4] = {&v[0], &v[9], &v[17], &v[30]};
    const double* b[4] = {&v[40], &v[41], &v[99], &v[200]};
    double r[4];
    absearch::DotEach<4>(a, b, n, r);
    for (int m = 0; m < 4; ++m) EXPECT_EQ(r[m], absearch::Dot(a[m], b[m], n)) << n << " " << m;
  }
}

TEST(AbSearch, FirstOfTheLeastIsWhatTheScanKeeps) {
  // The scan from value 0 that moves on only to a smaller one, against the
  // shared choice: ties, values that are not numbers anywhere (value 0 among
  // them: the scan stays there, and nothing may be read past the end).
  auto scan = [](const std::vector<double>& v) {
    int row = 0;
    for (int k = 1; k < static_cast<int>(v.size()); ++k)
      if (v[k] < v[row]) row = k;
    return row;
  };
  const std::vector<std::vector<double>> cases = {
      {3}, {2, 1, 1, 5}, {0, -0.0, 4}, {NAN, 1, 0}, {4, NAN, 2, NAN, 2}, {NAN, NAN}, {1, 2, 3, -INFINITY}};
  for (const auto& v : cases) EXPECT_EQ(absearch::FirstOfLeast(v.data(), static_cast<int>(v.size())), scan(v));
  Rng g{77};
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<double> v(1 + trial % 37);
    for (double& x : v) x = trial % 3 ? std::round(3 * g.Next()) : g.Next();
    if (trial % 5 == 0) v[trial % v.size()] = NAN;
    ASSERT_EQ(absearch::FirstOfLeast(v.data(), static_cast<int>(v.size())), scan(v)) << trial;
  }
  const int rows[] = {7, 3, 9, 3};
  EXPECT_EQ(absearch::FirstOfLeast(rows, 4), 1);
}

TEST(AbSearch, NearestLevelIsWhatTheScanKeeps) {
  // The scan from level 0 that moves on to a nearer level or takes a tie by
  // the rule, against the shared choice: ties between neighbours and among
  // repeated levels, both rules, infinite and not-a-number values and levels
  // (level 0 among them), every count up to 37 (the lanes' tails).
  auto scan = [](const std::vector<double>& levels, double v, bool to_larger) {
    int best = 0;
    double bd = std::fabs(v - levels[0]);
    for (int i = 1; i < static_cast<int>(levels.size()); ++i) {
      const double d = std::fabs(v - levels[i]);
      if (d < bd || (d == bd && (levels[i] > levels[best]) == to_larger)) bd = d, best = i;
    }
    return best;
  };
  Rng g{31};
  for (int trial = 0; trial < 4000; ++trial) {
    std::vector<double> levels(1 + trial % 37);
    for (double& x : levels) x = trial % 4 ? std::round(8 * g.Next()) / 4 : g.Next();
    if (trial % 3 == 0) std::sort(levels.begin(), levels.end());
    if (trial % 11 == 0) levels[trial % levels.size()] = NAN;
    const int a = static_cast<int>((g.Next() + 1) * 1e6) % static_cast<int>(levels.size());
    const int b = static_cast<int>((g.Next() + 1) * 1e6) % static_cast<int>(levels.size());
    double v = trial % 5 == 0 ? (levels[a] + levels[b]) / 2 : trial % 5 == 1 ? levels[a] : 3 * g.Next();
    if (trial % 97 == 0) v = trial % 2 ? INFINITY : -INFINITY;
    if (trial % 89 == 0) v = NAN;
    for (const bool to_larger : {false, true})
      ASSERT_EQ(absearch::NearestLevel(levels.data(), static_cast<int>(levels.size()), v, to_larger),
                scan(levels, v, to_larger))
          << trial << " " << to_larger;
  }
}

TEST(AbSearch, ThreeTapFitAndItsLimits) {
  Rng g{5};
  double v[3][N], t[N];
  for (auto& row : v)
    for (double& x : row) x = g.Next();
  const double want[3] = {0.3, -0.7, 1.1};
  for (int n = 0; n < N; ++n) t[n] = want[0] * v[0][n] + want[1] * v[1][n] + want[2] * v[2][n];
  double b[3];
  absearch::FitThree(v[0], v[1], v[2], t, N, b);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], want[i], 1e-9);
  // Taps whose sum exceeds 4 are scaled down to sum 4.
  for (double& x : t) x *= 10;
  absearch::FitThree(v[0], v[1], v[2], t, N, b);
  EXPECT_NEAR(b[0] + b[1] + b[2], 4.0, 1e-9);
  EXPECT_NEAR(b[2] / b[1], want[2] / want[1], 1e-9);
  // A raised diagonal shrinks the fit; a zero vector gives no taps.
  for (double& x : t) x /= 10;
  absearch::FitThree(v[0], v[1], v[2], t, N, b, 1.001);
  EXPECT_LT(std::fabs(b[0] + b[1] + b[2]), std::fabs(want[0] + want[1] + want[2]));
  double zero[N] = {};
  absearch::FitThree(zero, v[1], v[2], t, N, b);
  EXPECT_EQ(b[0], 0.0);
  EXPECT_EQ(b[1], 0.0);
}

TEST(AbSearch, ThreeTapFitTakesDotsSums) {
  // Lengths with and without a tail past the last four, vectors apart and
  // overlapping windows of one signal (as the weighting's taps take them):
  // the taps are those of SolveThreeTaps on Dot's sums, to the bit.
  Rng g{11};
  double sig[N + 80];
  for (double& x : sig) x = g.Next();
  for (const int n : {0, 3, 5, 16, 63, 64, 66}) {
    for (const bool windows : {false, true}) {
      const double* v0 = windows ? sig + 11 : sig;
      const double* v1 = windows ? sig + 10 : sig + 70;
      const double* v2 = windows ? sig + 9 : sig + 5;
      const double* t = windows ? sig + 12 : sig + 3;
      for (const double diagonal : {1.0, 1.001}) {
        const double* vs[3] = {v0, v1, v2};
        double R[3][3], p[3], want[3], got[3];
        for (int i = 0; i < 3; ++i) {
          p[i] = absearch::Dot(t, vs[i], n);
          for (int j = 0; j < 3; ++j) R[i][j] = absearch::Dot(vs[std::max(i, j)], vs[std::min(i, j)], n);
          R[i][i] *= diagonal;
        }
        absearch::SolveThreeTaps(R, p, want);
        absearch::FitThree(v0, v1, v2, t, n, got, diagonal);
        EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << n << " " << windows << " " << diagonal;
      }
    }
  }
}

TEST(AbSearch, WeightedPitchFindsThePeriod) {
  double wp[256], cache[127] = {};
  for (int n = 0; n < 256; ++n) wp[n] = std::sin(2 * M_PI * n / 37.0) + 0.3 * std::sin(2 * M_PI * 3 * n / 37.0);
  double rho;
  // The first call has no older half from before; the second has it from the first.
  absearch::WeightedPitch(wp, cache, &rho);
  const int lag = absearch::WeightedPitch(wp, cache, &rho);
  EXPECT_EQ(lag % 37, 0) << lag;
  EXPECT_GT(rho, 0.95);
}


/// The weighting lag's choice, one lag at a time: the reference.
int PlainPitchChoice(const double* rho) {
  int best = 14;
  for (int L = 15; L <= 126; ++L)
    if ((rho[L] >= rho[best] && L - best < 14) || rho[L] >= 1.075 * rho[best]) best = L;
  return best;
}

/// WeightedPitch in its plain order, one lag and one sample at a time: the reference.
int PlainWeightedPitch(const double* wp, double* half_cache, double* value) {
  double rho[127] = {};
  const double e0 = absearch::Dot(wp + 128, wp + 128, 128);
  double e1 = absearch::Dot(wp + 128 - 14, wp + 128 - 14, 128);
  for (int L = 14; L <= 126; ++L) {
    if (L > 14) e1 += wp[128 - L] * wp[128 - L] - wp[256 - L] * wp[256 - L];
    double half = 0;
    for (int n = 192; n < 256; ++n) half += wp[n] * wp[n - L];
    const double c = half_cache[L] + half;
    half_cache[L] = half;
    const double den = e0 * e1;
    rho[L] = den != 0 ? c / std::sqrt(den) : 0;
  }
  *value = rho[PlainPitchChoice(rho)];
  return PlainPitchChoice(rho);
}

TEST(AbSearch, WeightedPitchChoiceIsThePlainScans) {
  // Made-up correlations (the terms' roots 1, the older halves 0, so that each
  // lag's value is its sum): runs that fall below the best so far but reach
  // 1.075 times it when that is negative, ties, equal values, NaN.
  Rng g{23};
  for (int trial = 0; trial < 3000; ++trial) {
    absearch::PitchTerms t;
    for (int L = 0; L < 127; ++L) {
      const double r = g.Next();
      t.den[L] = t.root[L] = 1;
      t.half[L] = trial % 4 == 0   ? -0.5 - 0.03 * (r + 1)       // a little below a negative best
                  : trial % 4 == 1 ? std::round(4 * r) / 4        // many equal values
                  : trial % 4 == 2 ? (r > 0.9 ? NAN : r)
                                   : (L % 20 < 10 ? -0.3 : 0.3) * (1 + 0.1 * r);
    }
    double cache[127] = {}, v;
    const int lag = absearch::WeightedPitchFromTerms(t, cache, &v);
    double rho[127] = {};
    for (int L = 14; L <= 126; ++L) rho[L] = t.half[L];
    ASSERT_EQ(lag, PlainPitchChoice(rho)) << trial;
  }
}

TEST(AbSearch, WeightedPitchKeepsItsPlainChoice) {
  // Histories moved 64 samples at a time: noise, periods (whose lag
  // multiples tie or nearly tie), a constant (every lag ties), silence.
  Rng g{5};
  for (int kind = 0; kind < 5; ++kind) {
    std::vector<double> wp(256 + 64 * 400);
    double cache[127] = {}, plain_cache[127] = {};
    for (int n = 0; n < 256 + 64 * 400; ++n) {
      const double noise = g.Next();
      wp[n] = kind == 0   ? noise
              : kind == 1 ? std::sin(2 * M_PI * n / 23.0) + 0.05 * noise
              : kind == 2 ? std::sin(2 * M_PI * n / (20.0 + n / 200)) * (n % 700 < 500 ? 1 : 0.1)
              : kind == 3 ? 0.5
                          : 0.0;
    }
    for (int step = 0; step < 400; ++step) {
      double v, want_v;
      const int want = PlainWeightedPitch(wp.data() + 64 * step, plain_cache, &want_v);
      // Runs of sub-blocks whose lag nothing reads keep only the sums.
      if (step % 7 >= 5) {
        absearch::KeepPitchHalves(wp.data() + 64 * step, cache);
        continue;
      }
      const int lag = absearch::WeightedPitch(wp.data() + 64 * step, cache, &v);
      ASSERT_EQ(lag, want) << kind << " " << step;
      ASSERT_EQ(v, want_v) << kind << " " << step;
    }
    ASSERT_EQ(std::memcmp(cache + 14, plain_cache + 14, 113 * sizeof(double)), 0) << kind;
  }
}

/// One chain in its plain order, sample by sample from the memories (newest
/// first): the reference for Chain. `w_out`, when given, receives W's outputs.
void PlainChain(const absearch::ChainFilters& f, const double* e, double* y, double* syn, double* wmem,
                double* hmem, double* w_out = nullptr) {
  double s[64], w[64];
  for (int n = 0; n < 64; ++n) {
    double v = e[n];
    for (int k = 0; k < 10; ++k) v += f.a[k] * (k < n ? s[n - 1 - k] : syn[k - n]);
    s[n] = v;
  }
  for (int n = 0; n < 64; ++n) {
    double v = 0;
    for (int k = 0; k < f.nw; ++k) v += f.w[k] * (k <= n ? s[n - k] : wmem[k - n - 1]);
    w[n] = v;
  }
  auto past = [&](int j) { return j >= 0 ? w[j] : hmem[-j - 1]; };
  for (int n = 0; n < 64; ++n)
    y[n] = w[n] - 0.4 * (f.hb[0] * past(n - f.hl + 1) + f.hb[1] * past(n - f.hl) + f.hb[2] * past(n - f.hl - 1));
  if (w_out) std::copy(w, w + 64, w_out);
  for (int i = 0; i < 10; ++i) syn[i] = s[63 - i];
  for (int i = 0; i < f.nw - 1; ++i) wmem[i] = s[63 - i];
  std::memmove(hmem + 64, hmem, 64 * sizeof(double));
  for (int i = 0; i < 64; ++i) hmem[i] = w[63 - i];
}

/// A harmonic memory holding the plain chain's (newest first), placed at `at`
/// in its room.
absearch::HarmonicMemory RingOf(const double* newest_first, int at = 0) {
  absearch::HarmonicMemory h;
  h.at = at;
  for (int n = 0; n < 128; ++n) h.v[at + 127 - n] = newest_first[n];
  return h;
}

/// Whether it holds the plain chain's, to the bit.
bool Holds(const absearch::HarmonicMemory& h, const double* newest_first) {
  for (int n = 0; n < 128; ++n) {
    const double v = h.Back(n);
    if (std::memcmp(&v, newest_first + n, sizeof v) != 0) return false;
  }
  return true;
}

void NewestFirst(const absearch::HarmonicMemory& h, double* out) {
  for (int n = 0; n < 128; ++n) out[n] = h.Back(n);
}

TEST(AbSearch, ChainsWithThePitchTermsBesideThemGiveWhatEachGivesAlone) {
  // Three or four chains of random filters and memories, their syntheses with the
  // weighting lag's terms of a moving history worked out beside them (or
  // without them): each chain's output and memories, and Chain's alone,
  // against the plain chain; the lag and its value against the plain
  // reference, and the terms worked out alone against those beside the
  // syntheses, over many sub-blocks.
  Rng g{11};
  std::vector<double> wp(256 + 64 * 300);
  for (size_t n = 0; n < wp.size(); ++n)
    wp[n] = n % 900 < 300 ? g.Next() : std::sin(2 * M_PI * n / (25.0 + n / 400)) + 0.1 * g.Next();
  double cache[127] = {}, plain_cache[127] = {};
  double syn[4][10] = {}, wmem[4][16] = {};
  absearch::HarmonicMemory hmem[4];
  for (int step = 0; step < 300; ++step) {
    const int chains = step / 2 % 2 ? 4 : 3;
    absearch::ChainFilters f[4];
    double e[4][64];
    for (auto& fc : f) {
      for (int k = 0; k < 10; ++k) fc.a[k] = 0.35 * std::pow(0.8, k) * g.Next();
      fc.nw = step % 2 ? 12 : 17;
      fc.w[0] = 1;
      for (int k = 1; k < fc.nw; ++k) fc.w[k] = 0.5 * g.Next();
    }
    for (auto& row : e)
      for (double& v : row) v = g.Next();
    double ref_syn[4][10], ref_wmem[4][16], ref_hmem[4][128];
    std::memcpy(ref_syn, syn, sizeof syn), std::memcpy(ref_wmem, wmem, sizeof wmem);
    for (int c = 0; c < 4; ++c) NewestFirst(hmem[c], ref_hmem[c]);
    const absearch::ChainFilters* fs[4] = {&f[0], &f[1], &f[2], &f[3]};
    const double* es[4] = {e[0], e[1], e[2], e[3]};
    double y[4][64], want[4][64];
    double* ys[4] = {y[0], y[1], y[2], y[3]};
    double* syns[4] = {syn[0], syn[1], syn[2], syn[3]};
    double* wms[4] = {wmem[0], wmem[1], wmem[2], wmem[3]};
    absearch::HarmonicMemory* hms[4] = {&hmem[0], &hmem[1], &hmem[2], &hmem[3]};
    const double* h = wp.data() + 64 * step;
    absearch::Chain3Synthesis synth;
    absearch::Chain4Synthesis synth4;
    absearch::PitchTerms terms;
    // Every third sub-block without the terms, its lag taken from the step.
    const bool with_terms = step % 3 != 2;
    // Four chains with four more beside them, from copies of the memories:
    // everything as the four alone, the side's as they give alone.
    absearch::Chain4Synthesis beside, side, side_alone;
    absearch::PitchTerms beside_terms;
    double beside_syn[4][10], beside_wmem[4][16];
    absearch::ChainFilters sf[4];
    double se[4][64];
    if (chains == 4) {
      std::memcpy(beside_syn, syn, sizeof syn), std::memcpy(beside_wmem, wmem, sizeof wmem);
      double* bs[4] = {beside_syn[0], beside_syn[1], beside_syn[2], beside_syn[3]};
      double* bw[4] = {beside_wmem[0], beside_wmem[1], beside_wmem[2], beside_wmem[3]};
      for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 10; ++k) sf[c].a[k] = 0.35 * std::pow(0.8, k) * g.Next();
        sf[c].nw = c % 2 ? 1 : 17;
        for (int n = 0; n < 64; ++n) se[c][n] = c == step % 4 ? n == 0 : g.Next();
      }
      const absearch::ChainFilters* sfs[4] = {&sf[0], &sf[1], &sf[2], &sf[3]};
      const double* ses[4] = {se[0], se[1], se[2], se[3]};
      double* none[4] = {};
      absearch::Chain4SynthesizeBeside(fs, es, bs, bw, with_terms ? h : nullptr, &beside_terms, &beside, sfs, ses,
                                       &side);
      absearch::Chain4Synthesize(sfs, ses, none, none, nullptr, nullptr, &side_alone);
    }
    if (chains == 3)
      absearch::Chain3Synthesize(fs, es, syns, wms, with_terms ? h : nullptr, &terms, &synth);
    else
      absearch::Chain4Synthesize(fs, es, syns, wms, with_terms ? h : nullptr, &terms, &synth4);
    if (chains == 4) {
      for (int c = 0; c < 4; ++c) {
        const size_t n = (f[c].nw - 1 + 64) * sizeof(double), sn = (sf[c].nw - 1 + 64) * sizeof(double);
        ASSERT_EQ(std::memcmp(beside.wb[c], synth4.wb[c], n), 0) << step << " " << c;
        ASSERT_EQ(std::memcmp(side.wb[c], side_alone.wb[c], sn), 0) << step << " " << c;
        ASSERT_EQ(std::memcmp(beside_syn[c], syn[c], sizeof syn[c]), 0) << step << " " << c;
        ASSERT_EQ(std::memcmp(beside_wmem[c], wmem[c], sizeof wmem[c]), 0) << step << " " << c;
      }
      if (with_terms) {
        const size_t n = 113 * sizeof(double);
        ASSERT_EQ(std::memcmp(beside_terms.half + 14, terms.half + 14, n), 0) << step;
        ASSERT_EQ(std::memcmp(beside_terms.den + 14, terms.den + 14, n), 0) << step;
        ASSERT_EQ(std::memcmp(beside_terms.root + 14, terms.root + 14, n), 0) << step;
      }
    }
    int lag = 14 + step % 113;
    if (with_terms) {
      double v, want_v;
      lag = absearch::WeightedPitchFromTerms(terms, cache, &v);
      ASSERT_EQ(lag, PlainWeightedPitch(h, plain_cache, &want_v)) << step;
      ASSERT_EQ(v, want_v) << step;
    }
    for (auto& fc : f) {
      fc.hl = lag;
      for (double& b : fc.hb) b = 0.3 * g.Next();
    }
    if (chains == 3)
      absearch::Chain3Finish(fs, synth, ys, wms, hms);
    else
      absearch::Chain4Finish(fs, synth4, ys, wms, hms);
    // The terms worked out alone.
    absearch::PitchTerms alone_terms;
    absearch::WorkOutPitchTerms(h, &alone_terms);
    auto same_terms = [](const absearch::PitchTerms& a, const absearch::PitchTerms& b) {
      const size_t n = 113 * sizeof(double);
      return std::memcmp(a.half + 14, b.half + 14, n) == 0 && std::memcmp(a.den + 14, b.den + 14, n) == 0 &&
             std::memcmp(a.root + 14, b.root + 14, n) == 0;
    };
    if (with_terms) {
      ASSERT_TRUE(same_terms(alone_terms, terms)) << step;
    }
    for (int c = 0; c < chains; ++c) {
      double alone[64], alone_syn[10], alone_wmem[16];
      std::memcpy(alone_syn, ref_syn[c], sizeof alone_syn), std::memcpy(alone_wmem, ref_wmem[c], sizeof alone_wmem);
      // Placed anywhere in its room, the last place moving back first.
      absearch::HarmonicMemory alone_hmem = RingOf(ref_hmem[c], 64 * ((step + c) % 5));
      absearch::Chain(f[c], e[c], alone, alone_syn, alone_wmem, &alone_hmem);
      PlainChain(f[c], e[c], want[c], ref_syn[c], ref_wmem[c], ref_hmem[c]);
      ASSERT_EQ(std::memcmp(alone, want[c], sizeof alone), 0) << step << " " << c;
      ASSERT_EQ(std::memcmp(alone_syn, ref_syn[c], sizeof alone_syn), 0) << step << " " << c;
      ASSERT_EQ(std::memcmp(alone_wmem, ref_wmem[c], (f[c].nw - 1) * sizeof(double)), 0) << step << " " << c;
      ASSERT_TRUE(Holds(alone_hmem, ref_hmem[c])) << step << " " << c;
      ASSERT_EQ(std::memcmp(y[c], want[c], sizeof y[c]), 0) << step << " " << c;
      ASSERT_EQ(std::memcmp(syn[c], ref_syn[c], sizeof syn[c]), 0) << step << " " << c;
      ASSERT_EQ(std::memcmp(wmem[c], ref_wmem[c], (f[c].nw - 1) * sizeof(double)), 0) << step << " " << c;
      ASSERT_TRUE(Holds(hmem[c], ref_hmem[c])) << step << " " << c;
    }
  }
}

TEST(AbSearch, ChainsMakeOnlyWhatTheyAreGivenRoomFor) {
  // Per sub-block, three chains and a single one against the plain chain: one
  // keeps its memories from sub-block to sub-block but makes no output; one
  // starts from zero memories, keeps none and makes its output; one is given
  // nothing but its synthesis, which must still stand in wb. The single
  // chain keeps its memories, makes no output and gives its synthesis.
  Rng g{12};
  double syn[10] = {}, wmem[16] = {};
  absearch::HarmonicMemory hmem, one_hmem;
  double one_syn[10] = {}, one_wmem[16] = {};
  double ref_syn[10] = {}, ref_wmem[16] = {}, ref_hmem[128] = {};
  for (int step = 0; step < 60; ++step) {
    absearch::ChainFilters f[3];
    double e[3][64];
    for (auto& fc : f) {
      for (int k = 0; k < 10; ++k) fc.a[k] = 0.35 * std::pow(0.8, k) * g.Next();
      fc.nw = step % 2 ? 12 : 17;
      fc.w[0] = 1;
      for (int k = 1; k < fc.nw; ++k) fc.w[k] = 0.5 * g.Next();
      fc.hl = 14 + (step * 7) % 113;
      for (double& b : fc.hb) b = 0.3 * g.Next();
    }
    for (auto& row : e)
      for (double& v : row) v = g.Next();
    const absearch::ChainFilters* fs[3] = {&f[0], &f[1], &f[2]};
    const double* es[3] = {e[0], e[1], e[2]};
    double y1[64];
    double* ys[3] = {nullptr, y1, nullptr};
    double* syns[3] = {syn, nullptr, nullptr};
    double* wms[3] = {wmem, nullptr, nullptr};
    absearch::HarmonicMemory* hms[3] = {&hmem, nullptr, nullptr};
    absearch::Chain3Synthesis synth;
    absearch::Chain3Synthesize(fs, es, syns, wms, nullptr, nullptr, &synth);
    absearch::Chain3Finish(fs, synth, ys, wms, hms);
    double want[64];
    PlainChain(f[0], e[0], want, ref_syn, ref_wmem, ref_hmem);
    ASSERT_EQ(std::memcmp(syn, ref_syn, sizeof syn), 0) << step;
    ASSERT_EQ(std::memcmp(wmem, ref_wmem, (f[0].nw - 1) * sizeof(double)), 0) << step;
    ASSERT_TRUE(Holds(hmem, ref_hmem)) << step;
    {
      double zs[10] = {}, zw[16] = {}, zh[128] = {};
      PlainChain(f[1], e[1], want, zs, zw, zh);
      ASSERT_EQ(std::memcmp(y1, want, sizeof y1), 0) << step;
    }
    // The third chain's synthesis, from zero memories, as the first two chains give it.
    double zs[10] = {}, zw[16] = {};
    const absearch::ChainFilters* fs2[3] = {&f[2], &f[2], &f[2]};
    const double* es2[3] = {e[2], e[2], e[2]};
    double* syns2[3] = {zs, zs, zs};
    double* wms2[3] = {zw, zw, zw};
    absearch::Chain3Synthesis full;
    absearch::Chain3Synthesize(fs2, es2, syns2, wms2, nullptr, nullptr, &full);
    const int m = f[2].nw - 1;
    ASSERT_EQ(std::memcmp(synth.wb[2] + m, full.wb[0] + m, 64 * sizeof(double)), 0) << step;
    // H alone over the plain chain's W outputs, with and without its outputs.
    {
      double zs2[10] = {}, zw2[16] = {}, zh2[128] = {}, w[64], want_y[64];
      for (int i = 0; i < 128; ++i) zh2[i] = g.Next();
      absearch::HarmonicMemory h_y = RingOf(zh2, 64 * (step % 5)), h_only = RingOf(zh2, 256);
      PlainChain(f[1], e[1], want_y, zs2, zw2, zh2, w);
      double got[64];
      absearch::Harmonic(f[1], w, got, &h_y);
      absearch::Harmonic(f[1], w, nullptr, &h_only);
      ASSERT_EQ(std::memcmp(got, want_y, sizeof got), 0) << step;
      ASSERT_TRUE(Holds(h_y, zh2)) << step;
      ASSERT_TRUE(Holds(h_only, zh2)) << step;
    }
    // A chain told to leave its memories: the plain chain's output from them,
    // and they stay as they were (three chains and four alike).
    {
      double ls[10], lw[16], lh[128];
      for (double& v : ls) v = g.Next();
      for (double& v : lw) v = g.Next();
      for (double& v : lh) v = g.Next();
      double ps[10], pw[16], ph[128], want_y[64];
      std::memcpy(ps, ls, sizeof ps), std::memcpy(pw, lw, sizeof pw), std::memcpy(ph, lh, sizeof ph);
      PlainChain(f[1], e[1], want_y, ps, pw, ph);
      double ks[10], kw[16];
      std::memcpy(ks, ls, sizeof ks), std::memcpy(kw, lw, sizeof kw);
      absearch::HarmonicMemory kh = RingOf(lh, 64 * (step % 5));
      for (int lanes = 3; lanes <= 4; ++lanes) {
        double got[64];
        const absearch::ChainFilters* fl[4] = {&f[0], &f[1], &f[2], &f[1]};
        const double* el[4] = {e[0], e[1], e[2], e[1]};
        double* yl[4] = {nullptr, nullptr, nullptr, nullptr};
        double* sl[4] = {nullptr, nullptr, nullptr, nullptr};
        double* wl[4] = {nullptr, nullptr, nullptr, nullptr};
        absearch::HarmonicMemory* hl[4] = {nullptr, nullptr, nullptr, nullptr};
        const int at = lanes == 3 ? 1 : 3;  // chain 1 of three, the fourth of four
        yl[at] = got, sl[at] = ls, wl[at] = lw, hl[at] = &kh;
        if (lanes == 3) {
          absearch::Chain3Synthesis s3;
          s3.leave[1] = true;
          absearch::Chain3Synthesize(fl, el, sl, wl, nullptr, nullptr, &s3);
          absearch::Chain3Finish(fl, s3, yl, wl, hl);
        } else {
          absearch::Chain4Synthesis s4;
          s4.leave[3] = true;
          absearch::Chain4Synthesize(fl, el, sl, wl, nullptr, nullptr, &s4);
          absearch::Chain4Finish(fl, s4, yl, wl, hl);
        }
        ASSERT_EQ(std::memcmp(got, want_y, sizeof got), 0) << step << " " << lanes;
        ASSERT_EQ(std::memcmp(ls, ks, sizeof ls), 0) << step << " " << lanes;
        ASSERT_EQ(std::memcmp(lw, kw, sizeof lw), 0) << step << " " << lanes;
        ASSERT_TRUE(Holds(kh, lh)) << step << " " << lanes;
      }
    }
    // The single chain, its output not made.
    double synth1[64];
    absearch::Chain(f[0], e[0], nullptr, one_syn, one_wmem, &one_hmem, synth1);
    ASSERT_EQ(std::memcmp(one_syn, ref_syn, sizeof one_syn), 0) << step;
    ASSERT_EQ(std::memcmp(one_wmem, ref_wmem, (f[0].nw - 1) * sizeof(double)), 0) << step;
    ASSERT_TRUE(Holds(one_hmem, ref_hmem)) << step;
    ASSERT_EQ(std::memcmp(synth1, synth.wb[0] + f[0].nw - 1, sizeof synth1), 0) << step;
  }
}

/// Levinson one set at a time, in its plain order: the reference.
bool PlainLevinson(const double R[11], double alpha[10], double refl[10]) {
  std::fill(alpha, alpha + 10, 0.0);
  std::fill(refl, refl + 10, 0.0);
  if (R[0] == 0) return true;
  double err = R[0], a[11] = {}, tmp[11];
  for (int i = 1; i <= 10; ++i) {
    double acc = R[i];
    for (int j = 1; j < i; ++j) acc -= a[j] * R[i - j];
    const double k = acc / err;
    if (std::fabs(k) >= 1) return false;
    std::copy(a, a + 11, tmp);
    a[i] = k;
    for (int j = 1; j < i; ++j) a[j] = tmp[j] - k * tmp[i - j];
    refl[i - 1] = k;
    err *= 1 - k * k;
  }
  for (int i = 0; i < 10; ++i) alpha[i] = a[i + 1];
  return true;
}

/// WeightingTaps one predictor at a time, in its plain order: the reference.
void PlainWeightingTaps(const double* alpha, const double* numf, const double* denf, int taps, double* w) {
  double num[11] = {1}, den[11] = {1};
  for (int k = 0; k < 10; ++k) num[k + 1] = -alpha[k] * numf[k], den[k + 1] = -alpha[k] * denf[k];
  for (int n = 0; n < taps; ++n) {
    double v = n <= 10 ? num[n] : 0;
    for (int k = 1; k <= 10 && k <= n; ++k) v -= den[k] * w[n - k];
    w[n] = v;
  }
}

TEST(AbSearch, FourAnalysesAtOnceAreEachTheirOwn) {
  // Windows of noise, of a resonance, of silence, and sets whose recursion
  // fails at different orders, mixed across the lanes: each lane must give
  // exactly what the plain one-at-a-time order gives, success or not.
  Rng g{11};
  int failed = 0, silent = 0;
  for (int trial = 0; trial < 200; ++trial) {
    double y[4][192];
    for (int u = 0; u < 4; ++u) {
      const int kind = (trial + u) % 4;
      for (int i = 0; i < 192; ++i)
        y[u][i] = kind == 0 ? g.Next() : kind == 1 ? std::sin(0.3 * i + u) + 0.01 * g.Next() : kind == 2 ? 0.0 : g.Next() * 1e-3;
    }
    const double* ys[4] = {y[0], y[1], y[2], y[3]};
    double R[4][11];
    absearch::LagWindowedAutocorrelationEach<4>(ys, R);
    for (int u = 0; u < 4; ++u) {
      double want[11];  // what the window gets alone
      absearch::LagWindowedAutocorrelation(y[u], want);
      // and what each lag's sum in order of n from +0 gives, windowed
      double plain[11];
      for (int k = 0; k <= 10; ++k) {
        plain[k] = 0;
        for (int n = k; n < 192; ++n) plain[k] += y[u][n] * y[u][n - k];
      }
      for (int k = 0; k <= 10; ++k) {
        ASSERT_EQ(R[u][k], want[k]) << trial << " " << u << " " << k;
        ASSERT_EQ(want[k], plain[k] * absearch::kLagWindow[k] + plain[0] * absearch::kNoiseWindow[k]) << trial << " " << k;
      }
    }
    {
      // Windowed as they are turned to lanes: what each windowed window gets alone.
      const double* ham = absearch::Hamming192();
      Lanes4 t[11 + 192], RL[11];
      absearch::WindowsToLanes4(ys, ham, t);
      absearch::LagWindowedAutocorrelationLanes4(t, RL);
      for (int u = 0; u < 4; ++u) {
        double yw[192], want[11];
        for (int i = 0; i < 192; ++i) yw[i] = y[u][i] * ham[i];
        absearch::LagWindowedAutocorrelation(yw, want);
        for (int k = 0; k <= 10; ++k) ASSERT_EQ(RL[k][u], want[k]) << trial << " " << u << " " << k;
      }
    }
    if (trial % 4 == 3) {
      // A reflection coefficient reaches 1 at order 1 + trial % 10.
      for (int k = 1 + trial % 10; k <= 10; ++k) R[(trial / 4) % 4][k] = R[(trial / 4) % 4][0];
    }
    double alpha[4][10], refl[4][10];
    bool ok[4];
    absearch::Levinson4(R, alpha, refl, ok);
    {
      // The same from R as lanes.
      Lanes4 RL[11];
      for (int k = 0; k <= 10; ++k) RL[k] = Lanes4{R[0][k], R[1][k], R[2][k], R[3][k]};
      double alpha_l[4][10], refl_l[4][10];
      bool ok_l[4];
      absearch::Levinson4Lanes(RL, alpha_l, refl_l, ok_l);
      for (int u = 0; u < 4; ++u) {
        ASSERT_EQ(ok_l[u], ok[u]) << trial << " " << u;
        for (int i = 0; i < 10; ++i) {
          ASSERT_EQ(alpha_l[u][i], alpha[u][i]) << trial << " " << u << " " << i;
          ASSERT_EQ(refl_l[u][i], refl[u][i]) << trial << " " << u << " " << i;
        }
      }
    }
    for (int u = 0; u < 4; ++u) {
      double a[10], k[10];
      const bool plain = PlainLevinson(R[u], a, k);
      ASSERT_EQ(ok[u], plain) << trial << " " << u;
      failed += !plain;
      silent += R[u][0] == 0;
      for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(alpha[u][i], a[i]) << trial << " " << u << " " << i;
        ASSERT_EQ(refl[u][i], k[i]) << trial << " " << u << " " << i;
      }
    }
    // The weighting filters of the four predictors (zero ones among them).
    const double num[10] = {0.9, 0.81, 0.729, 0.6561, 0.59049, 0.531441, 0.4782969, 0.43046721, 0.387420489, 0.3486784401};
    const double den[10] = {0.4, 0.16, 0.064, 0.0256, 0.01024, 0.004096, 0.0016384, 0.00065536, 0.000262144, 0.0001048576};
    const double* alphas[4] = {alpha[0], alpha[1], alpha[2], alpha[3]};
    for (int taps : {12, 17}) {
      double w[4][17];
      absearch::WeightingTaps4(alphas, num, den, taps, w);
      for (int u = 0; u < 4; ++u) {
        double want[17];
        PlainWeightingTaps(alpha[u], num, den, taps, want);
        for (int n = 0; n < taps; ++n) ASSERT_EQ(w[u][n], want[n]) << trial << " " << u << " " << n;
      }
    }
  }
  EXPECT_GT(failed, 20);
  EXPECT_GT(silent, 20);
}

TEST(AbSearch, LevinsonFindsAnAllPoleModel) {
  // Autocorrelation of a first-order process x[n] = 0.8 x[n-1] + e: R[k] = 0.8^k.
  double R[11], alpha[10], refl[10];
  for (int k = 0; k <= 10; ++k) R[k] = std::pow(0.8, k);
  ASSERT_TRUE(absearch::Levinson(R, alpha, refl));
  EXPECT_NEAR(alpha[0], 0.8, 1e-12);
  for (int k = 1; k < 10; ++k) EXPECT_NEAR(alpha[k], 0.0, 1e-12);
  // A reflection coefficient of magnitude 1 is refused.
  for (double& r : R) r = 1;
  EXPECT_FALSE(absearch::Levinson(R, alpha, refl));
}

}  // namespace
