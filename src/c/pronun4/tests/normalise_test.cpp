// The normalisers' bounds on the text state: a rewrite never takes the text
// past 32,766 bytes, and the token table and markup follow each rewrite.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "normalise.h"
#include "sable.h"

namespace {

// Joins strings in the packed form, a NUL after each, the last included. The NUL is built as a
// one-character string because a literal would append nothing.
std::string Packed(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &x : v) s += x + std::string(1, '\0');
  return s;
}

// Only the number expression is filled in, so digits are the only tokens found.
struct NumberModel : TextModel {
  NumberModel()
      : TextModel({"", "", "", Packed({}), Packed({"", "", "", "", "[0-9]+", ""}), Words()}) {
    m.language = 0;
  }
  // Static because it is called for the base's constructor argument, before the object exists.
  static std::string Words() {
    // Every word but the ten digits is "x", so an "x" in a result shows a word taken from
    // elsewhere in the list.
    std::vector<std::string> w(71, "x");
    const char *digits[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    for (int d = 0; d < 10; ++d) w[7 + d] = digits[d];
    return Packed(w);
  }
};

TEST(Normalise, RewritesStayInsideTheTextLimit) {
  NumberModel tm;
  Text_State s;
  Text_Init(&s, &tm.m);
  // The text has 32762 bytes, and "seven " in place of "7" adds 5, giving 32767, one past the
  // limit. The token is kept with its digit. With five letters fewer, below, the rewrite ends at
  // 32762 and is made.
  std::string text = std::string(32760, 'a') + " 7";
  EnUs_Normalise(&s, text.c_str());
  EXPECT_EQ(s.length, 32762);
  EXPECT_EQ(std::string(s.text + 32761), "7");  // "seven " would pass the limit
  ASSERT_EQ(s.ntokens, 1);
  EXPECT_EQ(s.tokens[0].type, TOKEN_NUMBER);
  EXPECT_EQ(s.tokens[0].length, 1);
  text = std::string(32755, 'a') + " 7";
  EnUs_Normalise(&s, text.c_str());
  EXPECT_EQ(std::string(s.text + 32756), "seven ");
  EXPECT_EQ(s.length, 32762);
  EXPECT_EQ(s.tokens[0].length, 6);
  Text_Clear(&s);
}

TEST(Normalise, TokensAndMarkupFollowTheRewrites) {
  NumberModel tm;
  Text_State s;
  Text_Init(&s, &tm.m);
  EnUs_Normalise(&s, "a 7 <emph>b 3</emph> c");
  EXPECT_STREQ(s.text, "a seven  b three  c");
  ASSERT_EQ(s.ntokens, 2);
  EXPECT_EQ(s.tokens[0].start, 2);
  EXPECT_EQ(s.tokens[0].length, 6);
  EXPECT_EQ(s.tokens[1].start, 11);
  ASSERT_EQ(s.ntags, 1);
  EXPECT_EQ(s.tags[0].start, 9);
  // Without its tags the text has the markup at 4 to 7. The first rewrite moves both ends by 5,
  // the second only the end, giving 9 and 17.
  EXPECT_EQ(s.tags[0].end, 17);
  Text_Clear(&s);
}

// A model's phone expression may match what its handler drops entirely.
TEST(Normalise, ATokenReadAsNothingLeavesNoUnit) {
  TextModel tm({"", "", "", Packed({}), Packed({"", "", "", "[()]+", "", ""}), NumberModel::Words()});
  tm.m.language = 0;
  Text_State s;
  Text_Init(&s, &tm.m);
  EnUs_Normalise(&s, "a () b");
  EXPECT_STREQ(s.text, "a  b");
  EXPECT_EQ(s.ntokens, 0);
  Text_Clear(&s);
}

TEST(Normalise, NumberWordsAndParsing) {
  NumberModel tm;
  Norm_Number n;
  // The comma and the blank between digits are skipped, so 1, 2 and 3 join to 123.
  EXPECT_TRUE(EnUs_ParseNumber(&tm.m, "-1,2 3.045", 10, &n));
  EXPECT_TRUE(n.negative);
  EXPECT_EQ(n.value, 123);
  EXPECT_EQ(n.decimals, "045");  // leading zeros kept
  // Ten digits are refused, nine are accepted.
  EXPECT_FALSE(EnUs_ParseNumber(&tm.m, "1234567890", 10, &n));
  EXPECT_TRUE(EnUs_ParseNumber(&tm.m, "123456789", 9, &n));
  EXPECT_FALSE(EnUs_ParseNumber(&tm.m, "12a", 3, &n));
  std::string w;
  // Reset so that no sign or decimals from the parsing above enter the words.
  n = Norm_Number();
  n.value = 1000000000;
  EXPECT_FALSE(EnUs_NumberWords(&tm.m, n, false, &w));
  n.value = 7;
  n.decimals = "05";
  ASSERT_TRUE(EnUs_NumberWords(&tm.m, n, true, &w));
  EXPECT_EQ(w, "seven x zero five");  // an ordinal with decimals reads as the cardinal
}

}  // namespace
