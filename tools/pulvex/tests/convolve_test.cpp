// The adaptive codebook search's convolutions give absearch's numbers, bit for bit.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "absearch/absearch.h"
#include "qzw_convolve.h"

namespace {

constexpr int N = absearch::kSub;

struct Rng {
  uint64_t s;
  double Next() {  // in [-1, 1)
    s = s * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(s >> 11) / 4503599627370496.0 - 1;
  }
};

bool SameBits(const double* a, const double* b) { return std::memcmp(a, b, N * sizeof(double)) == 0; }

TEST(QzwConvolve, EveryStartAndShareGivesAbsearchsOutputs) {
  Rng g{5};
  for (int trial = 0; trial < 24; ++trial) {
    double h[N], v[N], w[N];
    // Responses and vectors of very different sizes, with exact zeros (whose
    // products' signs must not show) and negative values.
    for (int k = 0; k < N; ++k) {
      h[k] = g.Next() * (trial % 2 ? 1e-4 : 3);
      v[k] = trial % 3 == 0 && g.Next() > 0.3 ? 0.0 : g.Next() * (trial % 4 < 2 ? 900 : 1e-6);
    }
    if (trial == 0) std::fill(v, v + N, 0.0);
    for (int from = 0; from <= N; ++from) {
      double want[N], got[N];
      std::fill(want, want + N, -7.0);
      std::fill(got, got + N, -7.0);
      absearch::ConvolveFrom(h, v, want, from);
      qzw::ConvolveBlocks(h, v, got, from);
      ASSERT_TRUE(SameBits(want, got)) << trial << " from " << from;
    }
    // A vector that is v one sample later over `shared` samples.
    double yv[N];
    absearch::Convolve(h, v, yv);
    for (int shared = 0; shared <= N; ++shared) {
      w[0] = g.Next();
      for (int n = 1; n < N; ++n) w[n] = n <= shared ? v[n - 1] : g.Next();
      double want[N], got[N];
      absearch::ConvolveShifted(h, w, yv, shared, want);
      qzw::ConvolveShiftedBlocks(h, w, yv, shared, got);
      ASSERT_TRUE(SameBits(want, got)) << trial << " shared " << shared;
    }
  }
}

}  // namespace
