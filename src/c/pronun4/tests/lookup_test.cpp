// Word candidates: the chunk-covering search, the dictionary with references, spelling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lookup.h"
#include "model.h"

namespace {

struct Lookup : ::testing::Test {
  Pronun3_Constant *m = nullptr;
  Pronun3_Variable *rt = nullptr;

  void SetUp() override {
    Pronun_Spec s;
    s.language = 0;
    s.alphabet = "abcdefghijklmnopqrstuvwxyz'";
    s.phonemes = {"tc", "th", "tc th", "k", "ae", "ae1", "s", "E", "m", "i:"};
    s.durations.assign(s.phonemes.size(), {60, 20});
    std::string long70;
    for (int i = 0; i < 35; ++i) long70 += "ae m ";
    s.data = {{"#", "#"},      {"c", "k"},      {"ca", "k ae1"}, {"a", "ae"}, {"at", "ae tc th"},
              {"t", "tc th"}, {"s", "s"},      {"st", "s tc th"}, {"z", long70}, {"m", "m"}};
    s.whiteSpace = " \t";
    int e;
    m = Pronun_Create(s, &e);
    ASSERT_NE(m, nullptr) << e;
    rt = Pronun_NewVariable(m);
  }
  void TearDown() override {
    Pronun_FreeVariable(rt);
    Pronun_Free(m);
  }

  std::string Names(int slot) const {
    std::string out;
    for (const uint8_t *p = rt->hyp[slot]; *p; ++p) out += (out.empty() ? "" : " ") + std::string(Pronun_PhonemeName(m, *p));
    return out;
  }
  // The word's candidates as names, "|" between, and the accent.
  std::string Candidates(const char *word, int *accent = nullptr, int *error = nullptr) {
    int a = -1;
    int e = Pronun_WordCandidates(rt, word, 0, 0, &a);
    if (accent) *accent = a;
    if (error) *error = e;
    std::string out;
    for (int k = 0; k < rt->nhyp; ++k) out += (k ? " | " : "") + Names(k);
    return out;
  }
  std::string DictBytes() const {
    int n = (m->dict.count * m->bits + 7) / 8;
    return std::string(reinterpret_cast<const char *>(m->dict.bytes), n) + std::to_string(m->dict.length);
  }
};

TEST_F(Lookup, CoveringsFewerChunksFirstEachOnceAndOnlyWithANucleus) {
  int accent;
  // "#ca t#" (4 chunks) before "#c a t#" and "#c at#" (5 chunks, the same phonemes, listed once).
  EXPECT_EQ(Candidates("cat", &accent), "k ae1 tc th | k ae tc th");
  EXPECT_EQ(accent, 4);
  // Every covering of "st" lacks a vowel: none is a candidate, so the word is spelled.
  ASSERT_EQ(Pronun_AddException(rt, "s", "E s", nullptr), 0);
  ASSERT_EQ(Pronun_AddException(rt, "t", "tc th i:", nullptr), 0);
  EXPECT_EQ(Candidates("st", &accent), "E s tc th i:");
  EXPECT_EQ(accent, 2);
}

TEST_F(Lookup, ACoveringPastTheSlotIsSpelledAndSpellingStopsAtTheSlot) {
  // "z" alone covers with 70 phonemes; "zz" would need 140 and is spelled from the dictionary's "z".
  int accent, error;
  EXPECT_EQ(Candidates("z").size(), std::string("ae m ").size() * 35 - 1);
  ASSERT_EQ(Pronun_AddException(rt, "z", "s E", nullptr), 0);
  EXPECT_EQ(Candidates("zz", &accent, &error), "s E s E");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(accent, 2);
  // 64 letters of two phonemes pass 127 symbols: error 5, no candidate.
  EXPECT_EQ(Candidates(std::string(63, 'z').c_str(), nullptr, &error).size(), std::string("s E ").size() * 63 - 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Candidates(std::string(64, 'z').c_str(), nullptr, &error), "");
  EXPECT_EQ(error, PRONUN_EOVERFLOW);
  EXPECT_EQ(Pronun_TakeError(rt), PRONUN_EOVERFLOW);
}

TEST_F(Lookup, ExceptionsReferencesPartsOfSpeechAndRepeats) {
  // Equal to the best automatic candidate: stored as a reference (symbols 2, 1).
  ASSERT_EQ(Pronun_AddException(rt, "cat", "k ae1 tc th", nullptr), 0);
  uint8_t out[256];
  ASSERT_EQ(Pronun_TextToSymbols(rt, "cat"), 0);
  ASSERT_EQ(Pronun_ListLookup(&m->dict, m->bits, rt->input, 3, out, sizeof out), 5);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(Candidates("cat"), "k ae1 tc th | k ae1 tc th | k ae tc th");
  // The same exception again changes nothing.
  const std::string before = DictBytes();
  ASSERT_EQ(Pronun_AddException(rt, "cat", "k ae1 tc th", nullptr), 0);
  EXPECT_EQ(DictBytes(), before);
  // A new one goes first; the old reference stays a reference; the mark and its code never reach a candidate.
  ASSERT_EQ(Pronun_AddException(rt, "cat", "k E tc th", "noun"), 0);
  EXPECT_EQ(Candidates("cat"), "k E tc th | k ae1 tc th | k ae1 tc th | k ae tc th");
  ASSERT_EQ(Pronun_TextToSymbols(rt, "cat"), 0);
  int k = Pronun_ListLookup(&m->dict, m->bits, rt->input, 3, out, sizeof out);
  ASSERT_GT(k, 8);
  const int kk = Pronun_FindPhoneme(m, "k"), e = Pronun_FindPhoneme(m, "E"), tc = Pronun_FindPhoneme(m, "tc"),
            th = Pronun_FindPhoneme(m, "th");
  EXPECT_EQ(std::vector<int>(out, out + 9), (std::vector<int>{3, 3, kk, e, tc, th, 0, 2, 1}));
  // Without a pronunciation nothing is stored.
  const std::string after = DictBytes();
  EXPECT_EQ(Pronun_AddException(rt, "cat", nullptr, nullptr), 0);
  EXPECT_EQ(DictBytes(), after);
}

TEST_F(Lookup, Errors) {
  struct {
    const char *word, *pron;
    int error;
  } cases[] = {
      {"c9t", "k", PRONUN_EINPUT},
      {"cat", "k zz", PRONUN_EPHONEME},
      {"", "k", PRONUN_EINPUT},
  };
  for (auto &c : cases) {
    EXPECT_EQ(Pronun_AddException(rt, c.word, c.pron, nullptr), c.error) << c.word << " " << c.pron;
    EXPECT_EQ(Pronun_TakeError(rt), c.error);
  }
  std::string long127;
  for (int i = 0; i < 127; ++i) long127 += "k ";
  EXPECT_EQ(Pronun_AddException(rt, "cat", long127.c_str(), "verb"), PRONUN_EGROW);
  EXPECT_EQ(m->dict.count, 0);
  // An unknown character is skipped and reported; the rest is looked up.
  int error;
  EXPECT_EQ(Candidates("c\xc3\xa9" "at", nullptr, &error), "k ae1 tc th | k ae tc th");
  EXPECT_EQ(error, PRONUN_EINPUT);
}

}  // namespace
