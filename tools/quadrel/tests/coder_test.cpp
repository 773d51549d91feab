// The coder's own searches and sums against their plain forms.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "absearch/absearch.h"
#include "analysis.h"
#include "lpc.h"
#include "prepass.h"
#include "qz_coder.h"
#include "qztables.h"

namespace {

constexpr int N = absearch::kSub;

/// Each vector filtered in tap order and scored by Dot, first of the greatest.
int PlainNoiseSearch(const double* h, const double* x, double* corr) {
  int best = 0;
  double bs = -1, bc = 0;
  for (int u = 0; u < qzt::kNoiseVectors; ++u) {
    double y[N];
    for (int n = 0; n < N; ++n) {
      double s = 0;
      for (int j = 0; j <= n; ++j) s += h[j] * (qzt::kNoise[u][n - j] / 64);
      y[n] = s;
    }
    const double c = absearch::Dot(x, y), e = absearch::Dot(y, y);
    const double score = e > 0 ? c * c / e : 0;
    if (score > bs) bs = score, best = u, bc = c;
  }
  *corr = bc;
  return best;
}

TEST(QzCoder, NoiseSearchKeepsItsPlainChoice) {
  // Decaying and flat responses, an impulse (the vectors themselves), random
  // targets at ordinary, tiny and huge scales, targets that are a filtered
  // vector (that one scores highest) and silence (vector 0, no correlation);
  // eight and four lanes.
  std::mt19937 g(17);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 600; ++trial) {
    const int kind = trial % 6;
    double h[N], x[N];
    for (int n = 0; n < N; ++n)
      h[n] = n == 0 ? 1 : kind == 1 ? 0 : kind == 2 ? u(g) : std::pow(0.85, n) * u(g);
    const double scale = kind == 3 ? 1e-160 : kind == 4 ? 1e150 : 0.01;
    for (double& v : x) v = kind == 5 && trial % 12 == 5 ? 0.0 : scale * u(g);
    if (kind == 5 && trial % 12 == 11) {
      const int pick = trial % qzt::kNoiseVectors;
      for (int n = 0; n < N; ++n) {
        double s = 0;
        for (int j = 0; j <= n; ++j) s += h[j] * qzt::kNoise[pick][n - j];
        x[n] = -0.5 * s;
      }
    }
    double want_c;
    const int want = PlainNoiseSearch(h, x, &want_c);
    for (const bool wide : {false, true}) {
      double c;
      const int got = qz::SearchNoise(h, x, &c, wide);
      ASSERT_EQ(got, want) << trial << " " << wide;
      ASSERT_EQ(std::memcmp(&c, &want_c, sizeof c), 0) << trial << " " << wide << ": " << c << " " << want_c;
    }
    if (kind == 5 && trial % 12 == 5) {
      EXPECT_EQ(want, 0);
    }
    if (kind == 5 && trial % 12 == 11) {
      EXPECT_EQ(want, trial % qzt::kNoiseVectors);
    }
  }
}

TEST(QzCoder, SubBlockPeakIsThePlainOne) {
  // The plain loop: each magnitude truncated, above 32767 held there and
  // counted. Values around the limit on both sides and signs, tiny and huge,
  // infinite, and ordinary decoded levels at both of the coder's scales.
  auto plain = [](const double* y, double scale, long long* over) {
    unsigned peak = 0;
    for (int n = 0; n < N; ++n) {
      const double pv = std::trunc(y[n] * scale);
      unsigned mag;
      if (std::fabs(pv) > 32767) {
        ++*over;
        mag = 32767;
      } else {
        mag = static_cast<unsigned>(std::fabs(pv));
      }
      peak = std::max(peak, mag);
    }
    return peak;
  };
  const double edges[] = {32767.0, 32767.999, 32768.0, -32767.5, -32768.0, -32768.01, 0.999, -0.0,
                          1e-300,  1e300,     -1e300,  INFINITY, -INFINITY, 40000.5,  12345.6};
  std::mt19937 g(23);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 400; ++trial) {
    double y[N];
    const double scale = trial % 2 ? 16384.0 : 65536.0;
    const double spread = trial % 3 == 0 ? 0.1 : trial % 3 == 1 ? 1.9 : 3.0;
    for (int n = 0; n < N; ++n) y[n] = spread * u(g);
    if (trial % 4 == 0)
      for (int k = 0; k < 5; ++k) y[(trial + 13 * k) % N] = edges[(trial + k) % std::size(edges)] / scale;
    long long want_over = 3, got_over = 3;
    const unsigned want = plain(y, scale, &want_over);
    ASSERT_EQ(qz::SubBlockPeak(y, scale, &got_over), want) << trial;
    ASSERT_EQ(got_over, want_over) << trial;
  }
}

TEST(QzCoder, LsfQuantizationKeepsItsPlainChoice) {
  // Frequencies anywhere on the scale and beyond it, on the levels, halfway
  // between two neighbours (a tie: the later, lower level), infinite and not
  // a number (level 0): each index as the plain scan finds it.
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-200, 4300);
  for (int trial = 0; trial < 3000; ++trial) {
    double freq[10];
    int want[10];
    for (int i = 0; i < 10; ++i) {
      const int n = 1 << qzt::kLsfBits[i], j = static_cast<int>(g() % n), k = (j + 1) % n;
      const double a = qzt::kLsfLevels[i][j] / 4, b = qzt::kLsfLevels[i][k] / 4;
      switch ((trial + i) % 6) {
        case 0: freq[i] = a; break;
        case 1: freq[i] = (a + b) / 2; break;
        case 2: freq[i] = trial % 12 == 2 ? INFINITY : -INFINITY; break;
        case 3: freq[i] = trial % 18 == 3 ? NAN : u(g); break;
        default: freq[i] = u(g); break;
      }
      int best = 0;
      double bd = std::fabs(freq[i] - qzt::kLsfLevels[i][0] / 4);
      for (int m = 1; m < n; ++m) {
        const double d = std::fabs(freq[i] - qzt::kLsfLevels[i][m] / 4);
        if (d <= bd) bd = d, best = m;
      }
      want[i] = best;
    }
    int index[10], level[10];
    qz::QuantizeLsf(freq, index, level);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(index[i], want[i]) << trial << " " << i << " " << freq[i];
  }
}

// The levels found from the roots are those of their frequencies: at each
// halfway point's cosine and a few units in the last place either side, at
// the margin where the frequency takes over, across the range and off it.
TEST(QzCoder, LsfQuantizationOfRootsIsThatOfTheirFrequencies) {
  std::mt19937 g(11);
  std::uniform_real_distribution<double> u(-1.01, 1.01);
  int checked = 0;
  for (int i = 0; i < 10; ++i) {
    std::vector<double> xs = {-1.5, -1.0, -1.0 + 1e-13, 0.0, 1.0, 1.0 - 1e-13, 1.5, NAN, INFINITY};
    const int n = 1 << qzt::kLsfBits[i];
    for (int j = 0; j + 1 < n; ++j) {
      const double c = std::cos((qzt::kLsfLevels[i][j] / 4 + qzt::kLsfLevels[i][j + 1] / 4) / 2.0 * M_PI / 4096);
      for (double d : {0.0, 5e-13, 1e-12, 2e-12, 1e-9, 1e-4})
        for (double x : {c - d, c + d}) {
          double y = x;
          for (int k = 0; k < 3; ++k) y = std::nextafter(y, 2.0);
          xs.insert(xs.end(), {x, y, std::nextafter(x, -2.0), std::nextafter(std::nextafter(x, -2.0), -2.0)});
        }
    }
    for (int k = 0; k < 4000; ++k) xs.push_back(u(g));
    for (double x : xs) {
      // The others on a level's cosine, so that only this one is near a halfway.
      double roots[10], freq[10];
      for (int k = 0; k < 10; ++k) roots[k] = std::cos(qzt::kLsfLevels[k][0] / 4 * M_PI / 4096);
      roots[i] = x;
      for (int k = 0; k < 10; ++k) freq[k] = lpc::LspFrequency(roots[k], 4096.0);
      int want_index[10], want_level[10], index[10], level[10];
      qz::QuantizeLsf(freq, want_index, want_level);
      qz::QuantizeLsfCosines(roots, index, level);
      for (int k = 0; k < 10; ++k) {
        ASSERT_EQ(index[k], want_index[k]) << i << " " << x;
        ASSERT_EQ(level[k], want_level[k]) << i << " " << x;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 40000);
}

TEST(QzCoder, NoiseFloorKeepsItsPlainSums) {
  // Lengths with no whole block, fewer than four, a whole number of groups
  // of four and leftovers.
  std::mt19937 g(8);
  std::uniform_int_distribution<int> u(-32768, 32767);
  for (const size_t n : {0, 100, 128, 300, 512, 640, 1000, 2048, 5000 + 7}) {
    std::vector<int16_t> s(n);
    // Levels that vary from block to block, so that the quietest four fall
    // anywhere in a group.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(u(g) >> (i / 128 * 7 % 13));
    double low[4] = {1, 1, 1, 1};
    for (size_t i = 0; i + 128 <= n; i += 128) {
      double e = 0;
      for (size_t j = i; j < i + 128; ++j) {
        const double x = s[j] / 32768.0 * 1.7;
        e += x * x;
      }
      const double rms = std::sqrt(e / 128);
      if (rms < low[3]) {
        int p = 3;
        while (p > 0 && low[p - 1] > rms) low[p] = low[p - 1], --p;
        low[p] = rms;
      }
    }
    const double want = (low[0] + low[1] + low[2] + low[3]) / 4, got = qz::NoiseFloor(s, 1.7);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << n << ": " << got << " " << want;
  }
}

/// Open-loop pitch one lag at a time: each lag's two half sums in time order,
/// the running energy, the smoothing kernels, and scans for the first of the
/// greatest.
void PlainOpenLoopPitch(const double* x, int a, int* lag, double* value) {
  const int lo = 64 * a + 64, hi = 64 * a + 191;
  double e0 = 0, e1 = 0;
  for (int t = lo; t <= hi; ++t) e0 += x[t] * x[t];
  for (int t = lo; t <= hi; ++t) e1 += x[t - 12] * x[t - 12];
  double c[129] = {};
  for (int L = 12; L <= 128; ++L) {
    if (L > 12) e1 += x[lo - L] * x[lo - L] - x[hi + 1 - L] * x[hi + 1 - L];
    double older = 0, newer = 0;
    for (int t = lo; t < lo + 64; ++t) older += x[t] * x[t - L];
    for (int t = lo + 64; t <= hi; ++t) newer += x[t] * x[t - L];
    const double s = older + newer;
    c[L] = s != 0 ? s / std::sqrt(e0 * e1) : 0;
  }
  static const double k[4][5] = {{0.10003515, -0.18006326, 0.90031632, 0.30010544, -0.12861662},
                                 {0, 0, 1, 0, 0},
                                 {-0.12861662, 0.30010544, 0.90031632, -0.18006326, 0.10003515},
                                 {-0.21220659, 0.63661977, 0.63661977, -0.21220659, 0.12732395}};
  double v[127] = {};
  for (int L = 14; L <= 126; ++L) {
    double best = -1e300;
    for (const auto& km : k) {
      double s = 0;
      for (int i = 0; i < 5; ++i) s += km[i] * c[L + 2 - i];
      best = std::max(best, s);
    }
    v[L] = best;
  }
  auto range = [&](int from, int to) {
    int b = from;
    for (int L = from + 1; L <= to; ++L)
      if (v[L] > v[b]) b = L;
    return b;
  };
  int cur = range(80, 126);
  const int mid = range(40, 79), shrt = range(14, 39);
  if (!(0.85 * v[cur] > v[mid])) cur = mid;
  if (!(0.85 * v[cur] > v[shrt])) cur = shrt;
  *lag = cur;
  *value = v[cur];
}

TEST(QzCoder, OpenLoopPitchKeepsItsPlainChoice) {
  // Noise, periods short and long, silence (every value ties), a lone
  // impulse, values that are not numbers; every sub-block, each with the
  // older half from the call before it and without.
  std::mt19937 g(21);
  std::normal_distribution<double> u(0, 0.05);
  for (int trial = 0; trial < 60; ++trial) {
    double buf[128 + 384];
    double* x = buf + 128;
    const int kind = trial % 6;
    for (int i = 0; i < 512; ++i) {
      const int t = i - 128;
      switch (kind) {
        case 0: buf[i] = u(g); break;
        case 1: buf[i] = 0.1 * std::sin(2 * M_PI * t / (20.0 + trial)) + 0.01 * u(g); break;
        case 2: buf[i] = 0.1 * std::sin(2 * M_PI * t / (70.0 + trial)); break;
        case 3: buf[i] = 0; break;
        case 4: buf[i] = t == 150 + trial ? 0.1 : 0; break;
        default: buf[i] = u(g); break;
      }
    }
    if (kind == 5) buf[128 + 200 + trial] = trial % 12 == 5 ? NAN : INFINITY;
    qz::PitchHalves cache;
    for (int a = 0; a < 4; ++a) {
      int want_lag, lag, cached_lag;
      double want, got, cached;
      PlainOpenLoopPitch(x, a, &want_lag, &want);
      qz::OpenLoopPitch(x, a, &lag, &got);
      qz::OpenLoopPitch(x, a, &cached_lag, &cached, &cache);
      EXPECT_EQ(lag, want_lag) << trial << " " << a;
      EXPECT_EQ(cached_lag, want_lag) << trial << " " << a;
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << trial << " " << a << ": " << got << " " << want;
      EXPECT_EQ(std::memcmp(&cached, &want, sizeof got), 0) << trial << " " << a;
    }
  }
}

}  // namespace
