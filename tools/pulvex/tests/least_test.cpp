// The coder's nearest rows in lanes give the scan's index.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "absearch/absearch.h"
#include "qzw_least.h"

namespace {

template <typename T, int kN>
void ExpectScansIndex(const std::vector<T>& v) {
  ASSERT_EQ(v.size(), static_cast<size_t>(kN));
  EXPECT_EQ(qzw::FirstOfLeastRow<kN>(v.data()), absearch::FirstOfLeast(v.data(), kN));
}

TEST(QzwLeast, RowsGiveTheScansIndex) {
  uint64_t r = 3;
  auto next = [&r](int range) {
    r = r * 6364136223846793005u + 1442695040888963407u;
    return static_cast<int>((r >> 33) % static_cast<uint64_t>(range));
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  for (int trial = 0; trial < 3000; ++trial) {
    // Few distinct values, so the least comes many times and in several lanes.
    const int range = trial % 3 == 0 ? 3 : trial % 3 == 1 ? 40 : 1 << 20;
    std::vector<int> ints(128);
    for (int& x : ints) x = next(range);
    ExpectScansIndex<int, 128>(ints);
    std::vector<double> d(64);
    for (double& x : d) x = next(range) * 0.25;
    if (trial % 7 == 0) d[next(64)] = -0.0;  // equal to 0, the first of them wins
    if (trial % 11 == 0) d[next(64)] = inf;
    if (trial % 13 == 0) d[next(64)] = nan;  // anywhere, the first included
    ExpectScansIndex<double, 64>(d);
  }
  // The least last, first, and all equal.
  std::vector<int> ints(128, 9);
  ExpectScansIndex<int, 128>(ints);
  ints[127] = -1;
  ExpectScansIndex<int, 128>(ints);
  ints[0] = -1;
  ExpectScansIndex<int, 128>(ints);
  std::vector<double> d(64, inf);
  ExpectScansIndex<double, 64>(d);
  d[0] = nan, d[40] = 1;
  ExpectScansIndex<double, 64>(d);
  d[0] = 0.0, d[3] = -0.0;
  ExpectScansIndex<double, 64>(d);
}

}  // namespace
