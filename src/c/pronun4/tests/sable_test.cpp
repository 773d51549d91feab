// Markup taken out of texts, as a table, and the queries on its records.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "sable.h"

namespace {

// Checks how markup is lifted out of a text and looked up afterwards. Text_Set removes the tags it
// knows and leaves the cleaned text in the state together with a table of records, whose offsets
// are byte positions in that cleaned text. The first two tests compare text and table with what is
// expected, the second with altered case folding; the last asks for pronunciations, durations,
// pitch and rate by offset. A state needs Text_Init with a model first and Text_Clear at the end.
struct Rec {
  int kind, start, end;
  float first, second;
};

// Records stand in the order of the opening tags, so an outer element precedes the one inside it,
// and an element left open reaches to the end of the text. Speeds become a factor on length:
// "+50%" gives 100 / 150, "-50%" gives 100 / 50 = 2, and "-100%", which would divide by zero,
// gives 0. A bare number such as "1.5" goes into the second value instead.
TEST(Sable, Extraction) {
  TextModel tm;
  struct {
    const char *in, *out;
    std::vector<Rec> records;
  } cases[] = {
      {"a <break level=\"large\"/> b", "a  b", {{0, 2, 2, 3, 0}}},
      {"a <BREAK msec=\"250\" type=\"?\"> b", "a  b", {{0, 2, 2, 250, 1}}},
      {"a </emph> b", "a </emph> b", {}},
      {"<emph>a <emph level=\"strong\">b</emph> c</emph> d", "a b c d", {{6, 0, 5, 0, 0}, {6, 2, 3, 2, 0}}},
      {"<sable>x</sable> <break>y", "x <break>y", {}},
      {"<sable>x <break></sable>", "x ", {{0, 2, 2, 0, 0}}},
      {"a<break/>b", "ab", {}},  // a name must end at a blank or ">": another tag
      {"<rate speed=\"+50%\">a</rate>", "a", {{8, 0, 1, 100.0f / 150, 0}}},
      {"<rate speed=\"-50%\">a</rate>", "a", {{8, 0, 1, 2, 0}}},
      {"<rate speed=\"-100%\">a</rate>", "a", {{8, 0, 1, 0, 0}}},
      {"<rate speed=\"fast\">a</rate>", "a", {{8, 0, 1, 1 / 1.2f, 0}}},
      {"<rate speed=\"1.5\">a</rate>", "a", {{8, 0, 1, 0, 1.5f}}},
      {"<sayas mode=\"date\">7/4</sayas> x", "7/4 x", {{5, 0, 3, 1, 0}}},
      {"<sayas mode=\"math\">1</sayas>", "1", {{5, 0, 1, 12, 0}}},
      {"<div type=\"paragraph\">a</div>", "a", {{13, 0, 1, 2, 0}}},
      {"<emph>open", "open", {{6, 0, 4, 0, 0}}},
      {"x<foo a=\"1\">y<x-wb>z<audio src=\"s.wav\">", "xyz", {}},
      {"<marker mark=\"m1\"/>a<pitch base=\"high\">b</pitch>", "ab", {{2, 0, 0, 0, 0}, {7, 1, 2, 0, 0}}},
      {"a < b", "a < b", {}},
      // Elements left open: each one's end is looked for to the text's end (fuzz input, shortened).
      {"<pron>a <pron>b </pr <div ty><pron>c", "a b </pr c", {{4, 0, 10, 0, 0}, {4, 2, 10, 0, 0}, {13, 9, 10, 0, 0}, {4, 9, 10, 0, 0}}},
  };
  for (auto &c : cases) {
    Text_State s;
    Text_Init(&s, &tm.m);
    Text_Set(&s, c.in);
    EXPECT_STREQ(s.text, c.out) << c.in;
    // Stops the test here on a mismatch, because the loop below indexes the table by the expected
    // count.
    ASSERT_EQ(s.ntags, c.records.size()) << c.in;
    for (size_t i = 0; i < c.records.size(); ++i) {
      const Sable_Tag &t = s.tags[i];
      const Rec &r = c.records[i];
      EXPECT_EQ(t.kind, r.kind) << c.in;
      EXPECT_EQ(t.start, r.start) << c.in;
      EXPECT_EQ(t.end, r.end) << c.in;
      EXPECT_FLOAT_EQ(t.first, r.first) << c.in;
      EXPECT_FLOAT_EQ(t.second, r.second) << c.in;
    }
    Text_Clear(&s);
  }
}

// The case table decides what a tag's characters match: "[" folding onto "<" makes "[/emph>" an
// end tag; "~" folding onto "e" and "|" onto "/" make "<~mph>" a nested start and "<|emph>" the end.
TEST(Sable, FoldedAngleBracket) {
  // In the second case the inner start must be matched by "</emph>", so the element ends only at
  // "<|emph>". Both inner tags stay in the text: 4 bytes of "a b ", 6 of "<~mph>", "c", 7 of
  // "</emph>" and " d" make the end 20.
  struct {
    std::vector<std::pair<int32_t, int32_t>> folds;
    const char *text, *cleaned;
    int end;
  } cases[] = {
      {{{'[', '<'}}, "a <emph>b[/emph> c", "a b c", 3},
      {{{'~', 'e'}, {'|', '/'}}, "a <emph>b <~mph>c</emph> d<|emph> e", "a b <~mph>c</emph> d e", 20},
  };
  for (auto &c : cases) {
    // A new model for each case, since the folds are added to its tables.
    TextModel tm;
    for (auto [from, to] : c.folds) tm.upper.push_back(from), tm.lower.push_back(to);
    // The model holds bare pointers into the two vectors. They must be set again after the
    // additions, which may have moved the storage.
    tm.m.ncase = static_cast<uint16_t>(tm.upper.size());
    tm.m.upper = tm.upper.data();
    tm.m.lower = tm.lower.data();
    Text_State s;
    Text_Init(&s, &tm.m);
    Text_Set(&s, c.text);
    EXPECT_STREQ(s.text, c.cleaned);
    ASSERT_EQ(s.ntags, 1) << c.text;
    EXPECT_EQ(s.tags[0].kind, 6);
    EXPECT_EQ(s.tags[0].start, 2);
    EXPECT_EQ(s.tags[0].end, c.end) << c.text;
    Text_Clear(&s);
  }
}

TEST(Sable, Queries) {
  TextModel tm({}, "ph o k");
  Text_State s;
  Text_Init(&s, &tm.m);
  Text_Set(&s, "go <pron x-wb=\"ph o\" x-dur=\"80 120.5 x\" x-pitch=\"0:100 50:120, 10:90.5\">pho</pron> "
               "<sayas mode=\"ordinal\">21</sayas> <rate speed=\"slow\">a b</rate> <pron x-wb=\"zz\">q</pron>");
  // The offsets used below count in this text: "pho" is 3 to 6, "21" is 7 to 9, "a b" is 10 to 13
  // and "q" is 14 to 15.
  ASSERT_STREQ(s.text, "go pho 21 a b q");
  int length = 0;
  EXPECT_EQ(Sable_TypeAt(&s, 3, &length), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(Sable_TypeAt(&s, 7, &length), 7);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(Sable_TypeAt(&s, 0, &length), -1);
  char pron[128];
  ASSERT_TRUE(Sable_Pronunciation(&s, 3, 6, pron, sizeof pron));
  EXPECT_EQ(std::string(pron), std::string("\x09\x0A", 2));
  // A pronunciation belongs to the whole element, so a range covering only part of it finds none.
  EXPECT_FALSE(Sable_Pronunciation(&s, 3, 5, pron, sizeof pron));
  EXPECT_FALSE(Sable_Pronunciation(&s, 14, 15, pron, sizeof pron));  // "zz" is no phoneme
  EXPECT_EQ(Sable_Duration(&s, 3, 6, 0), 80);
  // 120.5 is rounded up to 121. The third entry is no number and the fourth does not exist; both
  // give -1, as does a range without a record.
  EXPECT_EQ(Sable_Duration(&s, 3, 6, 1), 121);
  EXPECT_EQ(Sable_Duration(&s, 3, 6, 2), -1);
  EXPECT_EQ(Sable_Duration(&s, 3, 6, 3), -1);
  EXPECT_EQ(Sable_Duration(&s, 0, 2, 0), -1);
  float pitch[8];
  // The comma separates one list of targets from the next, and the fourth argument picks the list.
  // Each target takes two floats, so the second pair "50:120" lands in elements 2 and 3. Here a
  // range inside the element is enough.
  ASSERT_EQ(Sable_PitchTargets(&s, 4, 5, 0, pitch, 4), 2);
  EXPECT_FLOAT_EQ(pitch[2], 50);
  EXPECT_FLOAT_EQ(pitch[3], 120);
  ASSERT_EQ(Sable_PitchTargets(&s, 4, 5, 1, pitch, 4), 1);
  EXPECT_FLOAT_EQ(pitch[1], 90.5f);
  EXPECT_EQ(Sable_PitchTargets(&s, 4, 5, 2, pitch, 4), -1);
  // The given rate is scaled by the record's factor, 1 / 0.7 for "slow"; where no record applies
  // the answer is 0.
  EXPECT_FLOAT_EQ(Sable_Rate(&s, 12, 13, 2.0f), 2.0f / 0.7f);
  EXPECT_FLOAT_EQ(Sable_Rate(&s, 0, 1, 2.0f), 0);
  // A rewrite of "21" into "twenty first" moves the records after it.
  Sable_Shift(&s, 7, 10);
  // The shift of 10 is 12 bytes less 2. The later element moves from 10 to 20, while the one
  // starting at 7 keeps its start and grows from 2 to 12 bytes.
  EXPECT_FLOAT_EQ(Sable_Rate(&s, 20, 23, 1.0f), 1 / 0.7f);
  EXPECT_EQ(Sable_TypeAt(&s, 7, &length), 7);
  EXPECT_EQ(length, 12);
  // Offsets are relative to the sentence base.
  s.sentenceBase = 3;
  // With a base of 3, the range 0 to 3 means 3 to 6 in the text, which is "pho" again.
  EXPECT_TRUE(Sable_Pronunciation(&s, 0, 3, pron, sizeof pron));
  Text_Clear(&s);
  EXPECT_EQ(s.ntags, 0);
}

}  // namespace
