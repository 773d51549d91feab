// The letter-to-sound engine on a small model: rules, rewrites, exceptions,
// parts of speech, errors, limits and damaged models.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "phonbuild.h"
#include "pronunx.h"
#include "xmalloc.h"

namespace {

// Graphemes ' - a b c k s x; "a" alone says @, "c" before "k" is silent, x is
// the pseudo-phoneme ks; one rewrite set reduces doubled consonants.
Pronunx_Spec SmallSpec() {
  Pronunx_Spec s;
  s.language = "en-us";
  s.writingSystem = "ASCII";
  s.graphemes = {"'", "-", "a", "b", "c", "k", "s", "x"};
  s.phonemes = {"A", ".", "b", "k", "s", "@"};
  s.pseudo = {{"ks", {"k", "s"}, "ks {k s}"}};
  s.letters = {{"'", {}},
               {"-", {{",-,", "_", ""}}},
               {"a", {{",a,", "A", ""}, {"#,a,#", "@", ""}}},
               {"b", {{",b,", "b", ""}}},
               {"c", {{",c,", "k", ""}, {",c,k", "_", ""}}},
               {"k", {{",k,", "k", ""}}},
               {"s", {{",s,", "s", ""}}},
               {"x", {{",x,", "ks", ""}}}};
  return s;
}

class Model : public ::testing::Test {
 protected:
  void SetUp() override { Make(SmallSpec(), "{double {{b k s} {$0}} {$0} rewrite} {off {{A}} {b} }"); }
  void TearDown() override { Drop(); }
  void Make(Pronunx_Spec spec, const char *rewrite) {
    Drop();
    std::string err;
    if (rewrite) {
      set_ = Phonology_Build(rewrite, &err);
      ASSERT_TRUE(set_) << err;
      spec.rewrites = {set_};
    }
    m_ = Pronunx_Build(spec, &err);
    ASSERT_TRUE(m_) << err;
    Pronunx_ReleaseRuntime(&rt_);
    rt_ = {m_, 0, nullptr, nullptr};
  }
  void Drop() {
    Pronunx_ReleaseRuntime(&rt_);
    Pronunx_Free(m_);
    m_ = nullptr;
    if (set_) Phonology_Free(set_);
    set_ = nullptr;
  }
  // The slots joined with "|", or "ERR <message>" (and the error cleared).
  std::string Get(const std::string &word, const char *pos = nullptr, bool complain = true) {
    std::vector<std::string> slots;
    if (Pronunx_Lookup(&rt_, word.data(), word.size(), pos, complain, &slots) < 0) return Take();
    std::string s;
    for (size_t i = 0; i < slots.size(); ++i) s += (i ? "|" : "") + slots[i];
    return s;
  }
  std::string Add(const std::string &word, const char *pron, const char *pos = nullptr, int order = 0) {
    std::string text;
    if (Pronunx_AddException(&rt_, word.data(), word.size(), pos, order, pron, &text) < 0) return Take();
    return text;
  }
  std::string Take() {
    std::string e = "ERR " + Pronunx_ErrorText(&rt_);
    Pronunx_ClearError(&rt_);
    return e;
  }
  PhonRules *set_ = nullptr;
  Pronunx_Model *m_ = nullptr;
  Pronunx_Runtime rt_{nullptr, 0, nullptr, nullptr};
};

TEST_F(Model, LetterAndRewriteRules) {
  EXPECT_EQ(m_->nsymbols, 7);
  EXPECT_EQ(m_->npseudo, 1);
  EXPECT_EQ(m_->nbuckets, 72);
  EXPECT_EQ(m_->nrewrites, 1);  // the inactive rule is left out
  EXPECT_STREQ(reinterpret_cast<const char *>(m_->pool), "en-us");
  struct Case {
    const char *word, *want;
  } cases[] = {
      {"", "."},                  // no graphemes
      {"'", "."},                 // no rule covers it
      {"--", "."},                // silent letters only
      {"a", ". @ ."},             // both boundaries in the context
      {"aa", ". A A ."},          // the special rule needs both boundaries
      {"ab", ". A b ."},
      {"x", ". k s ."},           // a pseudo-phoneme's expansion
      {"back", ". b A k ."},      // "c" silent before "k"
      {"cab", ". k A b ."},
      {"abb", ". A b ."},         // doubled consonant reduced
      {"kkk", ". k k ."},         // scanning goes on past each rewrite
      {"axs", ". A k s ."},       // the expansion's s doubles the next s
      {"a-b", ". A b ."},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Get(c.word), c.want) << c.word;
    // Trying every rule in turn finds what the index finds.
    std::vector<uint8_t> b;
    ASSERT_TRUE(Pronunx_ToGraphemes(&rt_, c.word, strlen(c.word), true, &b));
    EXPECT_EQ(Pronunx_ApplyRules(m_, b), c.want) << c.word;
  }
  // Stored order is the reverse of the text's: the special rule first.
  EXPECT_EQ(m_->rules[2].count, 2);
  EXPECT_EQ(m_->rules[2].output[0], 5);
  EXPECT_EQ(m_->rules[2].left[0], 1);
  EXPECT_EQ(m_->rules[2].length[0], 3);
}

TEST_F(Model, Exceptions) {
  // One-letter words go to bucket (G+1)*l1 + G.
  EXPECT_EQ(Add("b", ". b A .", "noun"), ". b A .");
  EXPECT_EQ(m_->buckets[9 * 3 + 8].count, 1);
  EXPECT_EQ(Get("b"), ". b .");  // code 0 was asked: the rules
  EXPECT_EQ(Get("b", "noun"), ". b A .");
  // The text is the first record of the part of speech, whatever its order.
  EXPECT_EQ(Add("abs", ". A . b s .", nullptr, 1), ". A . b s .");
  EXPECT_EQ(Add("abs", ". @ . b s .", nullptr, 2), ". @ . b s .");
  // Orders 1 and 2 only: slot 0 from the rules.
  EXPECT_EQ(Get("abs"), ". A b s .|. A . b s .|. @ . b s .");
  // A noun asked of a word with code-0 records only gets those.
  EXPECT_EQ(Get("abs", "noun"), ". A b s .|. A . b s .|. @ . b s .");
  EXPECT_EQ(Add("abs", ". A b .", "v"), ". A b .");
  EXPECT_EQ(Add("abs", ". s .", "v"), "ERR exception for: \"abs\"  is already inthe table for that p-o-s and order");
  EXPECT_EQ(Add("abs", ". s .", "v", 9), ". s .");  // order 9 is order 1, the newer record first
  EXPECT_EQ(Get("abs", "verb"), ". A b .|. s .");
  EXPECT_EQ(Add("abs", ". k .", "v", 1), "ERR exception for: \"abs\"  is already inthe table for that p-o-s and order");
  EXPECT_EQ(Add("abs", nullptr, "v"), ". s .");  // no pronunciation: the first record only
  EXPECT_EQ(Add("sab", nullptr), "");
  EXPECT_EQ(Add("ab", ". .", "adj"), ". .");  // an empty record
  EXPECT_EQ(Get("ab", "adjective"), ". .");
  // Unknown characters are dropped when adding; the word is "ab".
  EXPECT_EQ(Add("azb", ". A .", "adv"), ". A .");
  EXPECT_EQ(Get("ab", "adverb"), ". A .");
  // Parts of speech, earliest stored in the low bits: verb before noun.
  EXPECT_EQ(Add("kab", ". k .", "verb"), ". k .");
  EXPECT_EQ(Add("kab", ". k A .", "noun"), ". k A .");
  int32_t codes = Pronunx_PartsOfSpeech(&rt_, "kab", 3, true);
  EXPECT_EQ(codes, (2 << 28) | 0x31);
  EXPECT_EQ(Pronunx_PartsOfSpeech(&rt_, "bab", 3, true), 0);
  EXPECT_EQ(Pronunx_PosName(codes & 15), std::string("verb"));
  EXPECT_EQ(Pronunx_PosCode("determiner"), 8);
  EXPECT_EQ(Pronunx_PosCode("pronoun"), 6);
  EXPECT_EQ(Pronunx_PosCode("Noun"), 0);
}

TEST_F(Model, ErrorsAndTheirClearing) {
  struct Case {
    const char *word, *pron, *want;
  } cases[] = {
      {"a\xff", nullptr, "ERR Error decoding UTF-8 at: \"\xff\""},
      {"a", ". q .", "ERR Phoneme at start of \"q .\" does not exist in the pronunciation model"},
      {"a", "A .", "ERR pronunciation has to be framed by syllable boundaries, not: \"A .\""},
      {"a", ".", "ERR pronunciation has to be framed by syllable boundaries, not: \".\""},
      {"a", ".A .", "ERR Phoneme at start of \".A .\" does not exist in the pronunciation model"},
      {"a", ". A A", "ERR pronunciation has to be framed by syllable boundaries, not: \". A A\""},
      {"", ". A .", "ERR exception does not fit the table: \"\""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Add(c.word, c.pron), c.want) << c.word << c.pron;
    EXPECT_EQ(rt_.error, 0);
    EXPECT_EQ(Add("a", nullptr), "");
  }
  EXPECT_EQ(Get("azb"), "ERR Grapheme \"z\" does not exist in the pronunciation model");
  EXPECT_EQ(Get("azb", nullptr, false), ". A b .");
  EXPECT_EQ(Get("\xc3"), "ERR Error decoding UTF-8 at: \"\xc3\"");
  EXPECT_EQ(Pronunx_PartsOfSpeech(&rt_, "z", 1, true), -1);
  EXPECT_EQ(rt_.error, PRONUNX_ERR_GRAPHEME);
}

TEST_F(Model, Limits) {
  auto start = std::chrono::steady_clock::now();
  std::string huge(70000, 'a');
  EXPECT_EQ(Get(huge), "ERR Error decoding UTF-8 at: \"" + std::string(64, 'a') + "\"");
  std::string longest;
  for (int i = 0; i < 32766; ++i) longest += "ab";
  std::string got = Get(longest + "a");
  EXPECT_EQ(got.size(), 2 * (65533 + 2) - 1);
  EXPECT_EQ(got.substr(0, 10), ". A b A b ");
  // A rule without a comma never matches, however long the word.
  Pronunx_Spec s = SmallSpec();
  s.letters[2].rules.push_back({"a", "@", ""});
  Make(s, "{grow {{A}} {A A} rewrite}");
  EXPECT_EQ(m_->rules[2].left[0], PRONUNX_NO_COMMA);
  std::string word(300, 'a');
  got = Get(word);
  EXPECT_EQ(got.find('@'), std::string::npos);
  // A growing rewrite stops at the output limit.
  EXPECT_EQ(got.size(), 2 * PRONUNX_MAX_OUTPUT - 1) << got.substr(0, 40);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(PronunxBuild, RefusedSpecs) {
  struct Case {
    std::function<void(Pronunx_Spec &)> change;
    const char *want;
  } cases[] = {
      {[](Pronunx_Spec &s) { s.graphemes[1] = "ab"; }, "Error decoding UTF-8 grapheme: \"ab\""},
      {[](Pronunx_Spec &s) { s.graphemes[1] = "\xff"; }, "Error decoding UTF-8 grapheme: \"\xff\""},
      {[](Pronunx_Spec &s) { s.phonemes[1] = "x"; }, "No syllable boundary symbol provided"},
      {[](Pronunx_Spec &s) { s.pseudo[0].expansion[1] = "ks"; },
       "Phoneme: \"ks\" in pseudo-phoneme specification \"ks {k s}\" does not exist."},
      {[](Pronunx_Spec &s) { s.letters.pop_back(); }, "There should be rules for each grapheme"},
      {[](Pronunx_Spec &s) { s.letters[0].grapheme = "z"; }, "No such grapheme: \"z\""},
      {[](Pronunx_Spec &s) { s.letters[0].grapheme = "''"; }, "Error decoding UTF-8 grapheme: \"''\""},
      {[](Pronunx_Spec &s) { s.letters[0].rules = {{",z,", "A", ""}}; }, "A grapheme in: \",z,\" does not exist"},
      {[](Pronunx_Spec &s) { s.letters[0].rules = {{",\xe0,", "A", ""}}; }, "Error decoding UTF-8: \",\xe0,\""},
      {[](Pronunx_Spec &s) { s.letters[0].rules = {{",',", "Q", ""}}; }, "The phoneme: \"Q\" does not exist"},
      {[](Pronunx_Spec &s) { s.letters[0].rules = {{"," + std::string(300, 'a'), "A", ""}}; },
       "Rule context too long: \","},
      {[](Pronunx_Spec &s) {
         s.graphemes.clear();
         s.letters.clear();
         for (int i = 0; i < 300; ++i) s.graphemes.push_back(std::string(1, 'a' + i % 26));
       },
       "Too many graphemes"},
      {[](Pronunx_Spec &s) {
         for (int i = 0; i < 250; ++i) s.phonemes.push_back("p" + std::to_string(i));
       },
       "Too many phonemes"},
  };
  for (const Case &c : cases) {
    Pronunx_Spec s = SmallSpec();
    c.change(s);
    std::string err;
    Pronunx_Model *m = Pronunx_Build(s, &err);
    EXPECT_EQ(m, nullptr);
    Pronunx_Free(m);
    EXPECT_EQ(err.substr(0, strlen(c.want)), c.want);
  }
  std::string err;
  PhonRules *set = Phonology_Build("{r {{A} {zz}} {$0} rewrite}", &err);
  ASSERT_TRUE(set);
  Pronunx_Spec s = SmallSpec();
  s.rewrites = {set};
  EXPECT_EQ(Pronunx_Build(s, &err), nullptr);
  EXPECT_EQ(err, "Rewrite symbol \"zz\" does not exist in phoneme set!");
  Phonology_Free(set);
  // "." need not come first: it trades places with the first name.
  s = SmallSpec();
  Pronunx_Model *m = Pronunx_Build(s, &err);
  ASSERT_TRUE(m);
  EXPECT_STREQ(reinterpret_cast<const char *>(m->pool) + m->names[0], ".");
  EXPECT_STREQ(reinterpret_cast<const char *>(m->pool) + m->names[1], "A");
  EXPECT_EQ(Pronunx_Check(m), nullptr);
  Pronunx_Free(m);
}

// Models from outside are checked once; each damage is named.
TEST_F(Model, DamagedModels) {
  ASSERT_EQ(Add("ab", ". A b .", "noun"), ". A b .");
  ASSERT_EQ(Add("ab", ". b .", "verb"), ". b .");
  ASSERT_EQ(Pronunx_Check(m_), nullptr);
  Pronunx_Bucket &k = m_->buckets[9 * 2 + 3];
  ASSERT_EQ(k.count, 1);
  const int32_t head = k.heads[0];
  // Each damage returns what puts it right again.
  using Undo = std::function<void()>;
  auto set8 = [](uint8_t *p, uint8_t v) -> Undo { uint8_t o = *p; *p = v; return [=] { *p = o; }; };
  auto set32 = [](int32_t *p, int32_t v) -> Undo { int32_t o = *p; *p = v; return [=] { *p = o; }; };
  auto set16 = [](uint16_t *p, uint16_t v) -> Undo { uint16_t o = *p; *p = v; return [=] { *p = o; }; };
  int32_t big = m_->poolSize + 10, next;
  memcpy(&next, m_->pool + head + 3, 4);
  struct Case {
    std::function<Undo()> damage;
    const char *want;
  } cases[] = {
      {[&] { memcpy(m_->pool + head + 3, &big, 4); return [&] { memcpy(m_->pool + head + 3, &next, 4); }; },
       "exception record outside the pool"},
      {[&] { return set32(&k.heads[0], big); }, "exception record outside the pool"},
      {[&] { return set8(&m_->pool[head + 2], 77); }, "exception record holds no symbol"},
      {[&] { return set32(&m_->names[3], m_->poolSize); }, "symbol name outside the pool"},
      {[&] { return set8(&m_->rules[3].output[0], 9); }, "rule output out of range"},
      {[&] { return set32(&m_->rules[3].context[0], 5); }, "rule context outside its pool"},
      {[&] { return set16(&m_->rewrites[0].sets[1], 4); }, "rewrite rule names no element set"},
      {[&] { return set16(&m_->rewrites[0].items[0], PRONUNX_COPY | 2); }, "rewrite item out of range"},
      {[&] { return set16(&m_->nbuckets, 71); }, "bucket count is not G*(G+1)"},
      {[&] { return set8(&m_->pool[m_->pseudo[0] + 1], 6); }, "pseudo-phoneme expansion holds no plain symbol"},
      {[&] { return set8(&m_->pool[m_->names[0]], 'x'); }, "symbol 0 is not \".\""},
  };
  for (const Case &c : cases) {
    Undo undo = c.damage();
    const char *why = Pronunx_Check(m_);
    EXPECT_STREQ(why ? why : "sound", c.want);
    undo();
    ASSERT_EQ(Pronunx_Check(m_), nullptr) << c.want;
  }
  // A cycle through a record's own offset: the head record points at itself.
  memcpy(m_->pool + head + 3, &head, 4);
  EXPECT_STREQ(Pronunx_Check(m_), "exception chain does not end");
  // Unchecked, the walks stay bounded.
  EXPECT_EQ(Get("ab", "adj"), ". A b .");
  EXPECT_EQ(Pronunx_PartsOfSpeech(&rt_, "ab", 2, true), (1 << 28) | 1);
  memcpy(m_->pool + head + 3, &next, 4);
}

}  // namespace
