// The pitch search scores each lag as one inner product at a time would.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "absearch/absearch.h"
#include "qzw_encoder.h"

namespace {

/// The search one lag at a time, each correlation absearch::Dot's.
void OneLagAtATime(const double* s, int centre, int lo, int hi, int n, int* lag, double* corr) {
  int i = centre - (hi + n) / 2, j = i + hi;
  double e1 = 0, e2 = 0;
  for (int t = 0; t < n; ++t) e1 += s[i + t] * s[i + t], e2 += s[j + t] * s[j + t];
  double best = 0;
  *lag = hi;
  for (int k = hi; k >= lo; --k) {
    const double c = absearch::Dot(s + i, s + j, n);
    const double R = c > 0.01 ? c * c / (e1 * e2) : 0;
    if (R > best) best = R, *lag = k;
    if (k & 1) {
      e2 += s[j - 1] * s[j - 1] - s[j - 1 + n] * s[j - 1 + n];
      --j;
    } else {
      e1 += s[i + n] * s[i + n] - s[i] * s[i];
      ++i;
    }
  }
  *corr = std::sqrt(best);
}

TEST(QzwPitch, EveryLagScoresAsOneInnerProductAtATime) {
  // A voiced-like signal (a period of 57 samples under noise) of very
  // different loudness along its length, with a stretch of exact zeros.
  std::vector<double> s(4000);
  uint64_t r = 11;
  for (size_t t = 0; t < s.size(); ++t) {
    r = r * 6364136223846793005u + 1442695040888963407u;
    const double noise = static_cast<double>(r >> 11) / 4503599627370496.0 - 1;
    const double level = t < 1300 ? 3000.0 : t < 2600 ? 1e-3 : 40.0;
    s[t] = t >= 1900 && t < 2200 ? 0.0 : level * (std::sin(2 * M_PI * static_cast<double>(t) / 57) + 0.4 * noise);
  }
  int cases = 0;
  for (int centre : {400, 1290, 2050, 2600, 3500})
    for (int lo : {10, 40, 57})
      for (int lags : {1, 3, 4, 7, 8, 9, 15, 16, 17, 40, 111, 140})
        for (int n : {1, 3, 4, 6, 67, 100, 150}) {
          const int hi = lo + lags - 1;
          for (int parity = 0; parity < 2; ++parity) {
            const int h = hi + parity;  // both parities of the first lag
            int want_lag, got_lag;
            double want, got;
            OneLagAtATime(s.data(), centre, lo, h, n, &want_lag, &want);
            qzw::FindIntegerPitch(s.data(), centre, lo, h, n, &got_lag, &got);
            ASSERT_EQ(got_lag, want_lag) << centre << " " << lo << ".." << h << " n " << n;
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << centre << " " << lo << ".." << h << " n " << n;
            ++cases;
          }
        }
  EXPECT_EQ(cases, 5 * 3 * 12 * 7 * 2);
}

}  // namespace
