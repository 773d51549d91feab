/*
 * Checks the text helpers for labels and addresses with tables of input and expected output. Label
 * text is reduced to letters, digits and underscores, and the result must pass the legality check.
 * Addresses are parsed from hex or decimal and written back in a form the hex parser reads again.
 * The parsers report failure through their return value and an error text, but some unusable input
 * still counts as success with a fixed value.
 */
#include "core/labels.h"

#include <gtest/gtest.h>

namespace builder {
namespace {

TEST(MakeLabel, ReplacesEveryOtherCharacterByOneUnderscore) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"Hello world-2.take", "Hello_world_2_take"},
      {"1st take", "1st_take"},
      {"MiXeD", "MiXeD"},
      {"", ""},
      {"a_b", "a_b"},
      {"caf\xC3\xA9 1", "caf__1"},  // one accented letter, one underscore
      {"$(rm -rf)", "__rm__rf_"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeLabel(c.in), c.out) << c.in;
}

TEST(IsLegalLabel, AllowsLettersDigitsAndUnderscoreOnly) {
  struct Case { const char* in; bool legal; } cases[] = {
      {"Hello_1", true}, {"9lives", true}, {"", true}, {"_", true},
      {"two words", false}, {"a-b", false}, {"caf\xC3\xA9", false}, {"a.b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLegalLabel(c.in), c.legal) << c.in;
  // A hex escape takes in every hex digit after it, so the character following \xA9 must not be
  // one; 'y' is not.
  for (const char* name : {"Hello world-2.take", "1st take", "x\xC3\xA9y"}) {
    EXPECT_TRUE(IsLegalLabel(MakeLabel(name))) << name;
  }
}

TEST(QuotedLabel, QuotesTheLabelAndItsSubLabel) {
  BuilderState st;
  SoundEntry a;
  a.LabelName = "Intro";
  st.Sounds.Append(a);
  a.SubLabel = 3;
  st.Sounds.Append(a);
  // Positions count from 1. One past the last entry gives an empty text, while 0 throws.
  EXPECT_EQ(QuotedLabel(st, 1), "'Intro'");
  EXPECT_EQ(QuotedLabel(st, 2), "'Intro (3)'");
  EXPECT_EQ(QuotedLabel(st, 3), "");
  EXPECT_THROW(QuotedLabel(st, 0), std::out_of_range);
}

TEST(HexToLong, ReadsHexDigitsSkippingBlanksAndH) {
  struct Case { const char* in; int32_t out; } cases[] = {
      {"8000h", 32768}, {"8000", 32768}, {"80 00 h", 32768}, {"8000H", 32768},
      {"1ffffh", 131071}, {"0A000h", 40960}, {"12G4", -1}, {"h", -1}, {"", -1},
      {"  ", -1}, {"7FFFFFFF", 2147483647}, {"0", 0}, {"-1", -1}, {"0x10", -1},
      {"h1h0h", 16}, {"00000000000000001", 1},
  };
  for (const auto& c : cases) {
    // The preset 12345 reveals an output left unwritten. Bad digits still return true with -1, so
    // "-1" yields -1 because of its minus sign, not its value. Only overflow returns false.
    int32_t v = 12345;
    std::string err;
    EXPECT_TRUE(HexToLong(c.in, &v, &err)) << c.in;
    EXPECT_EQ(v, c.out) << c.in;
  }
  int32_t v;
  std::string err;
  EXPECT_FALSE(HexToLong("80000000", &v, &err));
  EXPECT_EQ(err, "Overflow");
  EXPECT_FALSE(HexToLong("fffffffffffffffff", &v, &err));
}

TEST(AddressTextToLong, ReadsDecimalOrHexWithSuffix) {
  struct Case { const char* in; int32_t out; } cases[] = {
      {"1234", 1234}, {"4D2h", 1234}, {"4D2h ", 1234}, {"4d2H", 1234}, {"xyz", 0},
      {"", 0}, {" 31 ", 31}, {"zzh", 0}, {"32768", 32768}, {"2.5", 2}, {"3.5", 4},
      {"-7", -7}, {"ffffh", 65535},
  };
  // Halves round to even: 2.5 gives 2 and 3.5 gives 4.
  for (const auto& c : cases) {
    int32_t v = 12345;
    std::string err;
    EXPECT_TRUE(AddressTextToLong(c.in, &v, &err)) << c.in;
    EXPECT_EQ(v, c.out) << c.in;
  }
  struct Bad { const char* in; const char* err; } bad[] = {
      {"12abc", "Type mismatch"}, {"1 2", "Type mismatch"}, {"99999999999", "Overflow"},
      {"80000000h", "Overflow"},
  };
  for (const auto& b : bad) {
    int32_t v;
    std::string err;
    EXPECT_FALSE(AddressTextToLong(b.in, &v, &err)) << b.in;
    EXPECT_EQ(err, b.err) << b.in;
  }
}

TEST(FormatHexAddress, WritesTheCanonicalForm) {
  struct Case { int32_t in; const char* out; } cases[] = {
      {0, "0"}, {32768, "8000h"}, {36864, "09000h"}, {40960, "0a000h"}, {-1, "0ffffffffh"},
      {131071, "1ffffh"}, {15, "0fh"}, {1, "1h"}, {INT32_MIN, "80000000h"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatHexAddress(c.in), c.out) << c.in;
  // A leading 0 is added when the first digit is 9 or a letter, so 160 becomes "0a0h". Negative
  // values are left out because HexToLong overflows from 80000000h.
  for (int32_t v : {1, 9, 160, 36864, 0x7FFFFFFF}) {
    int32_t back;
    std::string err;
    ASSERT_TRUE(HexToLong(FormatHexAddress(v), &back, &err));
    EXPECT_EQ(back, v);
  }
}

TEST(IsOstrelTarget, IsTrueOnlyForTargetOne) {
  BuilderState st;
  for (int16_t t : {0, 1, 2, -1}) {
    st.Project.Target = t;
    EXPECT_EQ(IsOstrelTarget(st), t == 1) << t;
  }
}

}  // namespace
}  // namespace builder
