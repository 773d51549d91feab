// The coder's own searches against their plain forms.
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "absearch/absearch.h"
#include "analysis.h"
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

}  // namespace
