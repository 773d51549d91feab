// The frame's predictors are each window's as one window at a time gives them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "absearch/absearch.h"
#include "lpc.h"
#include "qztables.h"
#include "qzw_encoder.h"

namespace {

// absearch's autocorrelation and recursion of each Hamming-windowed window,
// zeros for a quiet one, bit for bit: both bands and the low band alone, over
// frames of silence, near-silence, noise, tones and full scale.
TEST(FramePredictors, EachWindowGetsWhatItAloneGets) {
  constexpr int kFrames = 12, kLen = 64 + 256 * kFrames + 192;
  uint32_t seed = 5;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<int32_t>(seed)) / 2147483648.0;
  };
  std::vector<double> band[2] = {std::vector<double>(kLen), std::vector<double>(kLen)};
  for (int b = 0; b < 2; ++b)
    for (int i = 0; i < kLen; ++i) {
      const int block = (i / 64 + b) % 6;
      const double level[6] = {0, 0.05, 30, 4000, 32767, 900};
      band[b][i] = block == 5 ? level[5] * (i % 23 < 11 ? 1 : -1) + next() : level[block] * next();
    }
  const double* w = absearch::Hamming192();
  for (int bands = 1; bands <= 2; ++bands) {
    double prev[2][10] = {}, want_prev[2][10] = {};
    for (int fr = 0; fr < kFrames; ++fr) {
      const double* x[2] = {band[0].data() + 64, bands == 2 ? band[1].data() + 64 : nullptr};
      double* prevs[2] = {prev[0], prev[1]};
      double alpha[2][4][10];
      testing::internal::CaptureStdout();
      qzw::FramePredictors(x, fr, prevs, alpha);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      for (int b = 0; b < bands; ++b)
        for (int s = 0; s < 4; ++s) {
          const double* from = x[b] + 64 * (4 * fr + s) - 64;
          double y[192], e = 0;
          for (int n = 0; n < 192; ++n) y[n] = from[n] * w[n], e += y[n] * y[n];
          double R[11], want[10] = {}, refl[10];
          if (e >= 64) {
            absearch::LagWindowedAutocorrelation(y, R);
            ASSERT_TRUE(absearch::Levinson(R, want, refl));
          }
          std::memcpy(want_prev[b], want, sizeof want);
          EXPECT_EQ(std::memcmp(alpha[b][s], want, sizeof want), 0) << bands << " " << fr << " " << b << " " << s;
        }
      for (int b = 0; b < bands; ++b) EXPECT_EQ(std::memcmp(prev[b], want_prev[b], sizeof prev[b]), 0);
    }
  }
}

}  // namespace

namespace {

// The level of a root found from the halfway points' cosines is the level of
// its frequency: at each halfway cosine and a few units in the last place
// either side, at the margin where the frequency takes over, across the range
// and outside it.
TEST(LsfLevelOfCosine, IsTheLevelOfTheFrequency) {
  uint32_t seed = 17;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
  };
  int checked = 0;
  for (int i = 0; i < 10; ++i) {
    std::vector<double> xs = {-1.5, -1.0, -1.0 + 1e-13, 0.0, 1.0, 1.0 - 1e-13, 1.5, std::nan("")};
    for (int j = 0; j + 1 < (1 << qzt::kLsfBits[i]); ++j) {
      const double c = std::cos((qzt::kLsfLevels[i][j] + qzt::kLsfLevels[i][j + 1]) / 2.0 * M_PI / 16384);
      for (double d : {0.0, 5e-13, 1e-12, 2e-12, 1e-9, 1e-4})
        for (double x : {c - d, c + d}) {
          double y = x;
          for (int u = 0; u < 3; ++u) y = std::nextafter(y, 2.0);
          xs.insert(xs.end(), {x, y, std::nextafter(x, -2.0), std::nextafter(std::nextafter(x, -2.0), -2.0)});
        }
    }
    for (int k = 0; k < 4000; ++k) xs.push_back(2.02 * next() - 1.01);
    for (double x : xs) {
      ASSERT_EQ(qzw::LsfLevelOfCosine(i, x), qzw::NearestLsfLevel(i, lpc::LspFrequency(x, 16384))) << i << " " << x;
      ++checked;
    }
  }
  EXPECT_GT(checked, 40000);
}

}  // namespace
