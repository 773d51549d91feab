// Lexicons: loading with pseudo-phonemes, statistics, alignment and training.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "lexicon.h"

namespace {

using Words = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Words are split at ";" and their parts at white space; the first part is the spelling, the rest
// are phonemes. "ox" alone therefore gives an empty pronunciation.
Words Parse(const std::string &text) {
  Words w;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line, ';')) {
    std::istringstream l(line);
    std::string word, p;
    l >> word;
    std::vector<std::string> phones;
    while (l >> p) phones.push_back(p);
    w.push_back({word, phones});
  }
  return w;
}

// Joins the phoneme names of word w with spaces, so that merged pseudo-phonemes and silent letters
// show in the comparison.
std::string Phones(const Lexicon &lex, size_t w) {
  std::string s;
  for (uint8_t p : lex.wordPhones[w]) s += (s.empty() ? "" : " ") + lex.phones[p];
  return s;
}

const Lexicon_Sink kQuiet = [](const std::string &) {};

TEST(Lexicon, LoadWithPseudoPhonemes) {
  Lexicon lex;
  std::string err;
  // The pair k s in "ox" merges into ks, while s k in "sky" is in the other order and stays.
  ASSERT_TRUE(Lexicon_Load(&lex, Parse("ox A k s;sky s k aI"), {{"ks", "ks {k s}", {"k", "s"}}}, &err)) << err;
  EXPECT_EQ(Phones(lex, 0), "A ks");
  EXPECT_EQ(Phones(lex, 1), "s k aI");
  // The null symbol, the four phonemes A, k, s, aI and the pseudo-phoneme make six.
  EXPECT_EQ(lex.phones.size(), 6u);
  EXPECT_EQ(lex.phones.back(), "ks");
  EXPECT_EQ(lex.letters[0], '_');
  // Each case loads into the lexicon filled above, so the last check can tell whether a failure
  // changed it. In the third case no word contains the "z" of the expansion.
  struct Case {
    Words words;
    std::vector<Lexicon_Pseudo> pseudo;
    const char *want;
  } cases[] = {
      {Parse("ox"), {}, "Empty pronunciation for ox: \"\""},
      {{{"o\xff", {"A"}}}, {}, "Error decoding UTF-8: \"o\xff\""},
      {Parse("ox A k s"), {{"ks", "", {"k", "z"}}}, "Phoneme: \"z\" does not exist"},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(Lexicon_Load(&lex, c.words, c.pseudo, &err));
    EXPECT_EQ(err, c.want);
  }
  Words many;
  // Indices are bytes and 0 is the null symbol, so p0 takes 1 and p254 takes 255; p255 is the
  // first without room.
  for (int i = 0; i < 300; ++i) many.push_back({"a", {"p" + std::to_string(i)}});
  EXPECT_FALSE(Lexicon_Load(&lex, many, {}, &err));
  EXPECT_EQ(err, "Too many phonemes in the lexicon at: \"p255\"");
  EXPECT_EQ(Phones(lex, 0), "A ks");  // a failed load leaves the lexicon
}

TEST(Lexicon, StatsAndAlignment) {
  Lexicon lex;
  std::string err;
  double avg = 0;
  ASSERT_TRUE(Lexicon_Load(&lex, Parse("cat k @ t;be b i;bee b i;abcdefgh x"), {}, &err));
  // Alignment needs the statistics, so it must fail until Lexicon_Stats has run.
  EXPECT_FALSE(Lexicon_Align(&lex, kQuiet, &avg, &err));
  EXPECT_EQ(err, "No stats to align with");
  Lexicon_Stats(&lex);
  // Letter c was seen once, with k: every other pair is ln(0.1 / 1).
  const int c = 1, k = 1;
  EXPECT_EQ(lex.letters[c], 'c');
  EXPECT_FLOAT_EQ(lex.Sub(c, k), 0.0f);
  EXPECT_FLOAT_EQ(lex.Sub(c, 2), std::log(0.1f));
  EXPECT_FLOAT_EQ(lex.Sil(c, 0), std::log(0.1f));
  // Eight letters cannot carry one phoneme: the lexicon stays as it was.
  EXPECT_FALSE(Lexicon_Align(&lex, kQuiet, &avg, &err));
  EXPECT_EQ(err, "abcdefgh -> No solution i=-1 Ng=8 Np=1\n");
  EXPECT_EQ(Phones(lex, 2), "b i");
  // Spellings and pronunciations are parallel arrays, so the word must leave both.
  lex.wordLetters.pop_back();
  lex.wordPhones.pop_back();
  std::string progress;
  ASSERT_TRUE(Lexicon_Align(&lex, [&](const std::string &s) { progress += s; }, &avg, &err)) << err;
  // Equal paths: the trailing null cell is looked at before the last phoneme.
  EXPECT_EQ(Phones(lex, 2), "b i _");
  EXPECT_EQ(Phones(lex, 0), "k @ t");
  // Indices follow first appearance after the null entry: letters c a t b e are 1 to 5, phonemes k
  // @ t b i likewise.
  const double be = lex.Sub(4, 4) + lex.Sub(5, 5);
  // The third letter of "bee" has no phoneme left, which adds the cost of e with null and of
  // silence after i.
  const double bee = be + lex.Sub(5, 0) + lex.Sil(5, 5);
  // The average is taken per word; "cat" adds 0 because each of its letters was seen with one
  // phoneme only.
  EXPECT_NEAR(avg, (0 + be + bee) / 3, 1e-6);
  // Statistics now count the aligned word: e is silent after i once.
  Lexicon_Stats(&lex);
  EXPECT_FLOAT_EQ(lex.Sil(5, 5), 0.0f);
  // The letter e now occurs three times, once in "be" and twice in "bee", and one of these is
  // silent.
  EXPECT_FLOAT_EQ(lex.Sub(5, 0), std::log(1.0f / 3));
}

TEST(Lexicon, Training) {
  Lexicon lex;
  std::string err;
  // Each word has as many phonemes as letters, so training can start without an alignment.
  ASSERT_TRUE(Lexicon_Load(&lex, Parse("cat k @ t;cent s E n t;city s I t i;cot k A t;ox A ks"), {}, &err));
  Lexicon_TrainResult r;
  std::string log;
  int updates = 0;
  auto update = [&](int, long, long, long, const std::vector<std::string> &rules) {
    ++updates;
    return !rules.empty();
  };
  ASSERT_TRUE(Lexicon_Train(lex, "c", 1, 1000, nullptr, [&](const std::string &s) { log += s; }, update, &r, &err));
  // The general rule gets "cat" and "cot" right; the two longer contexts then correct "cent" and
  // "city".
  EXPECT_EQ(r.rules, (std::vector<std::string>{",c, k", ",c,e s", ",c,i s"}));
  EXPECT_EQ(r.right, 4);
  EXPECT_EQ(r.wrong, 0);
  EXPECT_EQ(updates, 3);
  EXPECT_NE(log.find("Max substring: 6\nNew: 4\n"), std::string::npos) << log;
  EXPECT_NE(log.find("   0      0      4 ( 1)     2 -> ,c, -> k  "), std::string::npos) << log;
  EXPECT_NE(log.find(" Giving up"), std::string::npos);
  // The same input gives the same rules.
  Lexicon_TrainResult again;
  // The update callback may be null.
  ASSERT_TRUE(Lexicon_Train(lex, "c", 1, 1000, nullptr, kQuiet, nullptr, &again, &err));
  EXPECT_EQ(again.rules, r.rules);
  // A letter with one sound: one rule, the letter alone.
  ASSERT_TRUE(Lexicon_Train(lex, "t", 1, 1000, nullptr, kQuiet, nullptr, &r, &err));
  EXPECT_EQ(r.rules, (std::vector<std::string>{",t, t"}));
  // Starting rules come first and are matched as given.
  std::vector<std::pair<std::string, std::string>> init = {{",c,", "s"}, {"#,c,a", "k"}};
  // The given rules already settle "cent", "city" and "cat". Only "cot" would still get s, so one
  // rule for c before o is added.
  ASSERT_TRUE(Lexicon_Train(lex, "c", 1, 1000, &init, kQuiet, nullptr, &r, &err));
  EXPECT_EQ(r.rules, (std::vector<std::string>{",c, s", "#,c,a k", ",c,o k"}));
  EXPECT_EQ(r.right, 4);
  // The first two cases fail on the grapheme asked for, which must be a single known letter; the
  // others fail on a starting rule's phoneme, context letter or encoding.
  struct Case {
    std::vector<std::pair<std::string, std::string>> init;
    const char *grapheme, *want;
  } cases[] = {
      {{}, "q", "Grapheme \"q\" not found in lexicon"},
      {{}, "ca", "Grapheme \"ca\" not found in lexicon"},
      {{{",c,", "zz"}}, "c", "The phoneme: \"zz\" does not exists in the lexicon"},
      {{{",q,", "k"}}, "c", "A grapheme in: \",q,\" does not exists in the lexicon"},
      {{{",\xff,", "k"}}, "c", "Error decoding UTF-8: \",\xff,\""},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(Lexicon_Train(lex, c.grapheme, 1, 1000, &c.init, kQuiet, nullptr, &r, &err));
    EXPECT_EQ(err, c.want);
  }
}

}  // namespace
