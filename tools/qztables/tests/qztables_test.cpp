/*
 * Checks the generator, the built-in arrays and the parser against each other and against fixed
 * rows. The first test runs the generator and compares its output with the shipped file byte for
 * byte. The second reads the built-in arrays for range, order and known values, which also covers
 * their scaling from stored integers. The last damages the shipped text in one spot at a time and
 * expects the exact message.
 */
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "harness.h"
#include "qztables.h"

namespace {

TEST(QzTables, GeneratorReproducesTheShippedFileBitForBit) {
  th::TempDir dir;
  th::RunResult r = th::Run(GEN_QZTABLES, {(dir / "t.txt").string()}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.Read("t.txt") == th::ReadFile(QZ_TABLES_FILE))
      << "qz_tables.txt differs from what gen_qztables writes";
}

TEST(QzTables, BuiltInTablesHaveTheCoderShapesAndShownRows) {
  // Noise codebook range, three decimals, both ends present.
  double lo = 1, hi = -1;
  for (auto& v : qzt::kNoise)
    for (double x : v) lo = std::min(lo, x), hi = std::max(hi, x);
  EXPECT_DOUBLE_EQ(lo, -0.994);
  EXPECT_DOUBLE_EQ(hi, 0.988);

  // Ratio rows in 0..0.97 and non-increasing (pulses come largest first).
  for (auto* cb : {qzt::kRatioLtpOff, qzt::kRatioLtpOn})
    for (int r = 0; r < qzt::kRatioRows; ++r)
      for (int c = 0; c < qzt::kRatioColumns; ++c) {
        EXPECT_GE(cb[r][c], 0.0);
        EXPECT_LE(cb[r][c], 0.97);
        if (c) {
          EXPECT_LE(cb[r][c], cb[r][c - 1]) << r;
        }
      }

  // CELP: 839 zeros, magnitudes n/16 for n = 19..63 in three decimals, first twelve as shown.
  int zeros = 0;
  double mlo = 9, mhi = 0;
  for (int i = 0; i < qzt::kCelpSize; ++i) {
    double m = std::fabs(qzt::kCelp[i]);
    if (m == 0) {
      ++zeros;
      continue;
    }
    mlo = std::min(mlo, m), mhi = std::max(mhi, m);
    double n = m * 16;
    // Rounding to thousandths is off by up to 0.0005, or 0.008 after the multiplication by 16:
    // 19/16 = 1.1875 is stored as 1.188 and gives 19.008.
    EXPECT_NEAR(n, std::round(n), 0.5 * 16 / 1000.0 + 1e-9) << i;
  }
  // 1087 values less the one at position 0 and the 247 scattered ones.
  EXPECT_EQ(zeros, 839);
  EXPECT_DOUBLE_EQ(mlo, 1.188);
  EXPECT_DOUBLE_EQ(mhi, 3.938);
  EXPECT_DOUBLE_EQ(qzt::kCelp[0], -1.313);
  for (int i = 1; i < 12; ++i) EXPECT_EQ(qzt::kCelp[i], 0.0);

  // Adaptive codebook rows shown for either coder, and the range ends.
  struct Shown { int row, a, b, c; };
  for (Shown s : {Shown{0, 0, 0, 0}, {1, 10, 11, 7}, {2, 354, -82, 35}, {3, 68, 100, 91}, {16, 93, -44, 214},
                  {48, -190, 575, -131}}) {
    EXPECT_EQ(qzt::kLtpGain[s.row][0], s.a) << s.row;
    EXPECT_EQ(qzt::kLtpGain[s.row][1], s.b) << s.row;
    EXPECT_EQ(qzt::kLtpGain[s.row][2], s.c) << s.row;
  }
  int tlo = 0, thi = 0;
  for (auto& r : qzt::kLtpGain)
    for (int t : r) tlo = std::min(tlo, t), thi = std::max(thi, t);
  EXPECT_EQ(tlo, -2843);
  EXPECT_EQ(thi, 3321);

  // QZW noise codebook: whole numbers -64..63, opening as shown.
  const int first[8] = {-64, 8, -39, 40, 11, -3, -19, 51};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(qzt::kQzwNoise[i], first[i]) << i;
  for (int x : qzt::kQzwNoise) {
    EXPECT_GE(x, -64);
    EXPECT_LE(x, 63);
  }

  // QZW relative amplitudes: rows 0, 1 and 63 as shown, every row falling, rows
  // in decreasing order (the first is the largest ratio set).
  const double r0[5] = {0.9643, 0.9255, 0.8782, 0.8027, 0.5556}, r1[5] = {0.9616, 0.9159, 0.854, 0.6309, 0.5298};
  for (int c = 0; c < 5; ++c) {
    EXPECT_DOUBLE_EQ(qzt::kQzwRatio[0][c], r0[c]);
    EXPECT_DOUBLE_EQ(qzt::kQzwRatio[1][c], r1[c]);
    EXPECT_EQ(qzt::kQzwRatio[63][c], 0.0);
  }
  for (int r = 0; r < qzt::kQzwRatioRows; ++r) {
    for (int c = 1; c < 5; ++c) EXPECT_LE(qzt::kQzwRatio[r][c], qzt::kQzwRatio[r][c - 1]) << r;
    // Rows are sorted by their first ratio, and later columns only break ties. So just column 0
    // must not rise from row to row.
    if (r) {
      EXPECT_LE(qzt::kQzwRatio[r][0], qzt::kQzwRatio[r - 1][0]) << r;
    }
  }
}

TEST(QzTables, ParserRefusesMisshapenFiles) {
  std::string good = th::ReadFile(QZ_TABLES_FILE);
  qzt::RawTables t;
  std::string err;
  ASSERT_TRUE(qzt::ParseTables(good, &t, &err)) << err;

  struct Case { std::string from, to, msg; };
  // The third case inserts a value instead of replacing one; the range check meets it first,
  // before the count can matter.
  const Case cases[] = {
      {"table ltp 128 3", "table ltp 127 3", "table ltp must be 128 x 3"},
      {"table celp 1087 1", "table celps 1087 1", "unknown table celps"},
      {"table noise 16 64", "table noise 16 64\n-1000", "table noise value -1000 out of range"},
      {"table qzw_noise 1087 1\n-64", "table qzw_noise 1087 1\n-65", "table qzw_noise value -65 out of range"},
      {"table qzw_ratio 64 5\n9643", "table qzw_ratio 64 5\n10001", "table qzw_ratio value 10001 out of range"},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    // Edits the first match only. A `from` text that is not in the file would make replace throw
    // std::out_of_range.
    bad.replace(bad.find(c.from), c.from.size(), c.to);
    EXPECT_FALSE(qzt::ParseTables(bad, &t, &err)) << c.to;
    EXPECT_EQ(err, c.msg);
  }
  // Drops the whole ltp section, which sits right before qzw_noise. The search cannot stop at the
  // ratio tables, as their headings read "table ratio_ltp_...".
  std::string cut = good.substr(0, good.find("table ltp")) + good.substr(good.find("table qzw_noise"));
  EXPECT_FALSE(qzt::ParseTables(cut, &t, &err));
  EXPECT_EQ(err, "table ltp missing");
  // The file ends with the row "0 0 0 0 0" and its newline, 10 characters, so the cut leaves
  // qzw_ratio five values short.
  EXPECT_FALSE(qzt::ParseTables(good.substr(0, good.size() - 10), &t, &err));
  EXPECT_EQ(err, "table qzw_ratio has too few values");
}

}  // namespace
