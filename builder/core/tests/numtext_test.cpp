/*
 * Checks the conversions between text and numbers with tables of inputs and expected results. They
 * fall into three groups: rounding, which sends ties to the even neighbour and refuses what the
 * integer type cannot hold; reading, which is either lenient (a number at the start is enough) or
 * strict (the whole text must be a number); and writing a float so that the strict reader returns
 * the same value.
 */
#include "core/numtext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace builder {
namespace {

// The last case is an exact tie too: near 1e15 doubles are 0.125 apart, so the .5 is really
// stored.
TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  struct Case { double in, out; } cases[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
      {7.6, 8}, {7.4, 7}, {2.5000001, 3}, {-7.6, -8}, {0, 0}, {1e15 + 0.5, 1e15},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
}

// Blanks and tabs in front are skipped and reading stops at the first character that does not fit.
// "1e" gives 1, because an exponent without digits is not part of the number; no number at all
// gives 0.
TEST(LeadingNumber, TakesTheNumberTheTextBeginsWith) {
  struct Case { const char* in; double out; } cases[] = {
      {"255", 255}, {"7.6", 7.6}, {"  12abc", 12}, {"COM3", 0}, {"", 0},
      {"-3.5x", -3.5}, {"+4", 4}, {".5", 0.5}, {"1e3", 1000}, {"1e", 1},
      {"2E-1rest", 0.2}, {"-", 0}, {".", 0}, {"\t9", 9},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(LeadingNumber(c.in), c.out) << c.in;
}

TEST(ParseDecimal, AcceptsOnlyAWholeNumber) {
  struct Case { const char* in; bool ok; double out; } cases[] = {
      {"1234", true, 1234}, {" 1234 ", true, 1234}, {"-5", true, -5}, {"2.5", true, 2.5},
      {".25", true, 0.25}, {"1.5E+3", true, 1500}, {"3e-2", true, 0.03},
      {"12abc", false, 0}, {"", false, 0}, {"1 2", false, 0}, {"E5", false, 0},
      {"1.2.3", false, 0}, {"0x10", false, 0}, {"+", false, 0},
  };
  for (const auto& c : cases) {
    double v = -99;
    // The value is compared just for accepted texts; nothing is asked of it after a refusal.
    EXPECT_EQ(ParseDecimal(c.in, &v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.out) << c.in;
    }
  }
}

TEST(RoundToInt, RoundsHalfEvenAndChecksTheRange) {
  int32_t v32;
  int16_t v16;
  std::string err;
  EXPECT_TRUE(RoundToInt32(2.5, &v32, &err));
  EXPECT_EQ(v32, 2);
  // The range is checked after rounding: .4 goes down to the largest 32-bit value and passes,
  // while .5 below is a tie that goes up to 2147483648 and overflows.
  EXPECT_TRUE(RoundToInt32(2147483647.4, &v32, &err));
  EXPECT_EQ(v32, 2147483647);
  EXPECT_TRUE(RoundToInt32(-2147483648.0, &v32, &err));
  EXPECT_EQ(v32, INT32_MIN);
  EXPECT_FALSE(RoundToInt32(2147483647.5, &v32, &err));
  EXPECT_EQ(err, "Overflow");
  EXPECT_TRUE(RoundToInt16(32767, &v16, &err));
  EXPECT_TRUE(RoundToInt16(-32768.5, &v16, &err));  // half to even: -32768
  EXPECT_EQ(v16, -32768);
  EXPECT_FALSE(RoundToInt16(32768, &v16, &err));
  EXPECT_FALSE(RoundToInt16(NAN, &v16, &err));
}

TEST(FormatFloat, WritesTheShortestFormThatReadsBack) {
  struct Case { float in; const char* out; } cases[] = {
      {0.0f, "0"}, {-0.0f, "0"}, {2.5f, "2.5"}, {0.1f, "0.1"}, {-1.25f, "-1.25"},
      {12000.f, "12000"}, {1e20f, "1E+20"}, {1.5e-7f, "1.5E-07"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.in), c.out) << c.in;

  // Every float of a spread of magnitudes comes back bit for bit.
  for (float f : {3.14159265f, 1.0f / 3.0f, 123456.789f, 9.87654e-12f, 3.4e38f, 1.17549435e-38f}) {
    float back = 0;
    ASSERT_TRUE(ParseFloat(FormatFloat(f), &back)) << FormatFloat(f);
    EXPECT_EQ(back, f);
  }
}

TEST(ParseFloat, RefusesTextThatIsNoFloat) {
  float f;
  EXPECT_TRUE(ParseFloat(".5", &f));
  EXPECT_EQ(f, 0.5f);
  EXPECT_TRUE(ParseFloat("-2.5E+01", &f));
  EXPECT_EQ(f, -25.0f);
  // 1e39 is a valid number but lies above the float range of about 3.4e38.
  EXPECT_FALSE(ParseFloat("1e39", &f));
  EXPECT_FALSE(ParseFloat("2,5", &f));
  EXPECT_FALSE(ParseFloat("", &f));
}

}  // namespace
}  // namespace builder
