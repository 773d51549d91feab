// The pronunciation model's build, symbols and packed lists.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>

#include "harness.h"
#include "model.h"

namespace {

// The base that the tests alter. Its 27 letters with blank and "#" make 29 alphabet symbols, and
// its nine phonemes follow the nine reserved ones as symbols 9 to 17. "E1" stands last so that a
// case can replace it through back().
Pronun_Spec Small() {
  Pronun_Spec s;
  s.language = 0;
  s.alphabet = "abcdefghijklmnopqrstuvwxyz'";
  s.phonemes = {"tc", "th", "tc th", "k", "ae", "ae1", "s", "E", "E1"};
  for (size_t i = 0; i < s.phonemes.size(); ++i) s.durations.push_back({60 + static_cast<long>(i), 20});
  s.data = {{"#cat#", "k ae1 tc th"}, {"a", "ae"}, {"s", "s"}};
  s.whiteSpace = " \t";
  s.lowercase = "abc";
  s.uppercase = "ABC";
  return s;
}

// Owns the model for the length of a scope and keeps the error code beside it, so that a refused
// build can be examined too.
struct Made {
  Pronun3_Constant *m = nullptr;
  int error = -1;
  explicit Made(const Pronun_Spec &s) { m = Pronun_Create(s, &error); }
  ~Made() { Pronun_Free(m); }
};

TEST(PronunCreate, Cases) {
  {
    Pronun_Spec s = Small();
    // ".pau" and "#" are reserved already, so only "tc" and "th" are added: 9 + 2 = 11 phonemes.
    // The durations of the repeated names must go with them, or "th" at symbol 10 would get a mean
    // other than 3.
    s.phonemes = {"tc", ".pau", "th", "#"};
    s.durations = {{1, 2}, {999, 999}, {3, 4}, {5, 6}};
    s.data = {{"a", "th"}};
    Made x(s);
    ASSERT_NE(x.m, nullptr);
    EXPECT_EQ(x.m->nphonemes, 11);
    EXPECT_STREQ(Pronun_PhonemeName(x.m, 7), ".pau");
    // The reserved pause keeps its built-in 250 and 50, not the 999 given above.
    EXPECT_EQ(x.m->means[7], 250);
    EXPECT_EQ(x.m->deviations[7], 50);
    EXPECT_EQ(x.m->means[0], 0xFFFF);
    EXPECT_STREQ(Pronun_PhonemeName(x.m, 10), "th");
    EXPECT_EQ(x.m->means[10], 3);
  }
  {
    Made x(Small());
    ASSERT_NE(x.m, nullptr);
    int e1 = Pronun_FindPhoneme(x.m, "E1"), e = Pronun_FindPhoneme(x.m, "E");
    // A stressed vowel points to its plain form. 255 marks a phoneme without one, and cannot clash
    // with a symbol because the largest inventory ends at 254.
    EXPECT_EQ(x.m->base[e1], e);
    EXPECT_EQ(x.m->base[e], 255);
    // E1 joins E's classes.
    for (int k = 0; k < PRONUN3_CLASSES; ++k) {
      // Counting both phonemes in the same pass shows that each class holds both or neither.
      int ine = 0, ine1 = 0;
      for (int i = 0; i < x.m->classSize[k]; ++i) ine += x.m->classes[k][i] == e, ine1 += x.m->classes[k][i] == e1;
      EXPECT_EQ(ine, ine1) << k;
    }
    EXPECT_EQ(x.m->classSize[PRONUN3_STOP], 1);  // "tc th"
    EXPECT_EQ(x.m->classSize[PRONUN3_CLOSURE], 1);
    EXPECT_EQ(x.m->classSize[PRONUN3_RELEASE], 2);  // th, k
  }
  {
    Pronun_Spec s = Small();
    // The blank and "#" inside the given alphabet are not added a second time, and they still take
    // symbols 0 and 1.
    s.alphabet = "ab #c";
    s.data = {{"a", "k"}};
    Made x(s);
    ASSERT_NE(x.m, nullptr);
    ASSERT_EQ(x.m->nalphabet, 5);
    int32_t want[] = {' ', '#', 'a', 'b', 'c'};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(x.m->alphabet[i], want[i]);
  }
  {
    // 40 phonemes in all, 30 alphabet symbols: 6 bits.
    Pronun_Spec s = Small();
    s.alphabet = "abcdefghijklmnopqrstuvwxyz'.";
    s.phonemes.clear();
    s.durations.clear();
    for (const char *p : {"b", "d", "g", "k", "p", "t", "D", "S", "T", "Z", "f", "h", "s", "v", "z", "m", "n", "N",
                          "l", "r", "w", "j", "aI", "aU", "oU", "ei", "A", "E", "I", "U", "i", "u", "@", "ae", "ax"}) {
      s.phonemes.push_back(p);
      s.durations.push_back({50, 10});
    }
    // The last name is replaced, not added, so the count stays at 35 + 9 = 44. That is more than 5
    // bits can number, hence 6.
    s.phonemes.back() = "^";
    s.data = {{"a", "A"}};
    Made x(s);
    ASSERT_NE(x.m, nullptr) << x.error;
    EXPECT_EQ(x.m->nphonemes, 44);
    EXPECT_EQ(x.m->nalphabet, 30);
    EXPECT_EQ(x.m->bits, 6);
  }
  // Each row changes a fresh Small() in one respect and names the code expected. The lambdas
  // capture nothing, which lets them be stored as plain function pointers.
  struct Refused {
    const char *why;
    void (*change)(Pronun_Spec &);
    int error;
  } refused[] = {
      {"language", [](Pronun_Spec &s) { s.language = 13; }, PRONUN_ELANGUAGE},
      {"no alphabet", [](Pronun_Spec &s) { s.alphabet = ""; }, PRONUN_EPARAM},
      {"no data", [](Pronun_Spec &s) { s.data.clear(); }, PRONUN_EPARAM},
      {"chunk outside the alphabet", [](Pronun_Spec &s) { s.data.push_back({"q9", "k"}); }, PRONUN_EINPUT},
      {"unknown phoneme in a chunk", [](Pronun_Spec &s) { s.data.push_back({"q", "zz"}); }, PRONUN_EPHONEME},
      {"the reserved boundary never parses", [](Pronun_Spec &s) { s.data.push_back({"q", "k *"}); }, PRONUN_EPHONEME},
      {"E1 with no E", [](Pronun_Spec &s) { s.phonemes.back() = "O1"; }, PRONUN_EUNKNOWN},
      {"phoneme in no class", [](Pronun_Spec &s) { s.phonemes[0] = "qq"; }, PRONUN_EUNKNOWN},
      {"case pair of unequal lengths", [](Pronun_Spec &s) { s.lowercase = "aé", s.uppercase = "AE"; }, PRONUN_EPARAM},
      {"chunk too long", [](Pronun_Spec &s) { s.data.push_back({std::string(126, 'a'), "k"}); }, PRONUN_EOVERFLOW},
      {"pronunciation too long", [](Pronun_Spec &s) {
         std::string p;
         for (int i = 0; i < 128; ++i) p += "k ";
         s.data.push_back({"q", p});
       }, PRONUN_EOVERFLOW},
      {"256 phonemes with the reserved nine", [](Pronun_Spec &s) {
         s.phonemes.clear(), s.durations.clear();
         for (int i = 0; i < 247; ++i) s.phonemes.push_back("k"), s.durations.push_back({1, 1});
       }, PRONUN_EPARAM},
      {"256 alphabet symbols", [](Pronun_Spec &s) {
         // These 254 characters with blank and "#" make 256, one more than fits. Starting at 0x100
         // keeps them apart from those two.
         s.alphabet.clear();
         char b[8];
         for (int32_t c = 0x100; c < 0x100 + 254; ++c) s.alphabet.append(b, Utf8_EncodeChar(c, b));
       }, PRONUN_EPARAM},
  };
  for (auto &r : refused) {
    Pronun_Spec s = Small();
    r.change(s);
    Made x(s);
    EXPECT_EQ(x.m, nullptr) << r.why;
    // The code is compared as well as the null model, so a row cannot pass by being refused for
    // some other reason.
    EXPECT_EQ(x.error, r.error) << r.why;
  }
  {
    // The largest inventories that fit: 255 phonemes, 255 alphabet symbols.
    Pronun_Spec s = Small();
    s.phonemes.clear(), s.durations.clear();
    // 246 names and the nine reserved make 255. Repeating "k" is accepted, and the first of them
    // is symbol 9, whose clamped durations are read below.
    for (int i = 0; i < 246; ++i) s.phonemes.push_back("k"), s.durations.push_back({-5, 70000});
    s.alphabet.clear();
    char b[8];
    for (int32_t c = 0x100; c < 0x100 + 253; ++c) s.alphabet.append(b, Utf8_EncodeChar(c, b));
    // The two bytes are U+0100, the first character of the alphabet built above.
    s.data = {{"\xC4\x80", "k"}};
    Made x(s);
    ASSERT_NE(x.m, nullptr) << x.error;
    EXPECT_EQ(x.m->nphonemes, 255);
    EXPECT_EQ(x.m->nalphabet, 255);
    EXPECT_EQ(x.m->bits, 8);
    EXPECT_EQ(x.m->means[9], 0);  // durations clamp to 16 bits
    EXPECT_EQ(x.m->deviations[9], 65535);
  }
}

TEST(PronunCreate, ChunkTableAndSymbols) {
  Made x(Small());
  ASSERT_NE(x.m, nullptr);
  const Pronun3_Constant *m = x.m;
  EXPECT_EQ(m->bits, 5);  // 29 alphabet symbols, 18 phonemes
  // The bits of all symbols rounded up to whole bytes: for 5 bits, adding one symbol before
  // dividing does the rounding.
  EXPECT_EQ(m->stats.length, m->bits * (m->stats.count + 1) / 8);
  Pronun3_Variable *rt = Pronun_NewVariable(x.m);
  ASSERT_EQ(Pronun_TextToSymbols(rt, "#cat#"), 0);
  uint8_t out[64];
  int n = Pronun_ListLookup(&m->stats, m->bits, rt->input, 5, out, sizeof out);
  int k = Pronun_FindPhoneme(m, "k"), ae1 = Pronun_FindPhoneme(m, "ae1"), tc = Pronun_FindPhoneme(m, "tc");
  // The value's four symbols are followed by two zeros and the end mark 31, the largest 5-bit
  // number. The text "tc th" was read as two phonemes, though "tc th" is also a name.
  std::vector<int> want = {k, ae1, tc, Pronun_FindPhoneme(m, "th"), 0, 0, 31};
  ASSERT_EQ(n, static_cast<int>(want.size()));
  for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], want[i]) << i;
  ASSERT_EQ(Pronun_TextToSymbols(rt, "ca"), 0);
  EXPECT_EQ(Pronun_ListLookup(&m->stats, m->bits, rt->input, 2, out, sizeof out), -1);
  // An unknown character is error 1 and skipped.
  EXPECT_EQ(Pronun_TextToSymbols(rt, "a9s"), PRONUN_EINPUT);
  // "a" is symbol 2 and "s" is 2 + 18 = 20, or 0x14. Nothing is left in place of the "9".
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rt->input)), "\x02\x14");
  EXPECT_EQ(Pronun_TakeError(rt), PRONUN_EINPUT);
  // Taking the error clears it, so the second call finds none.
  EXPECT_EQ(Pronun_TakeError(rt), 0);
  int count;
  EXPECT_EQ(Pronun_ParsePhonemes(rt, " [ k | ae1 ] (s) .pau", 2, &count), 0);
  std::vector<int> parsed(rt->hyp[2], rt->hyp[2] + count);
  // Brackets and the bar need no blanks around them, and "s" may stand directly before ")". The
  // third argument, 2, picks the slot hyp[2] that is read here.
  EXPECT_EQ(parsed, (std::vector<int>{2, k, 6, ae1, 3, 4, Pronun_FindPhoneme(m, "s"), 5, 7}));
  // No name matches the whole word, and "k" is not taken twice.
  EXPECT_EQ(Pronun_ParsePhonemes(rt, "kk", 0, &count), PRONUN_EPHONEME);
  EXPECT_EQ(Pronun_ParsePhonemes(rt, "* k", 0, &count), PRONUN_EPHONEME);
  // The runtime goes first; the model it was made from is freed when x leaves scope.
  Pronun_FreeVariable(rt);
}

TEST(PronunCreate, KanaHangulAndPinyin) {
  Pronun_Spec s = Small();
  s.phonemes = {"k", "A"};
  s.durations = {{1, 1}, {1, 1}};
  s.data = {{"a", "A"}};
  s.language = 4;
  Made kana(s);
  ASSERT_NE(kana.m, nullptr);
  Pronun3_Variable *rt = Pronun_NewVariable(kana.m);
  EXPECT_EQ(Pronun_TextToSymbols(rt, "かっぱー"), 0);
  std::string got;
  // Symbols are turned back into letters through the alphabet. The small kana gives "xu" and the
  // long mark "x", between and after "ka" and "pa".
  for (uint8_t *p = rt->input; *p; ++p) got.push_back(static_cast<char>(kana.m->alphabet[*p]));
  EXPECT_EQ(got, "kaxupax");
  Pronun_FreeVariable(rt);

  s.language = 10;
  s.alphabet = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";  // U+1100 U+1161 U+11A8
  s.data = {{"\xE1\x84\x80", "k"}};
  Made ko(s);
  ASSERT_NE(ko.m, nullptr) << ko.error;
  rt = Pronun_NewVariable(ko.m);
  // The syllable is one past U+AC00, so it has the first lead, the first vowel and the first tail.
  // These are the three alphabet characters, symbols 2 to 4.
  EXPECT_EQ(Pronun_TextToSymbols(rt, "\xEA\xB0\x81"), 0);  // U+AC01: jamo 1100 1161 11A8
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rt->input)), "\x02\x03\x04");
  // One past the last Hangul syllable, U+D7A3, so it is not split into jamo.
  EXPECT_EQ(Pronun_TextToSymbols(rt, "\xED\x9E\xA4"), PRONUN_EINPUT);  // U+D7A4
  Pronun_FreeVariable(rt);

  s.language = 11;
  s.alphabet = "hao\xC3\xA0\xC3\xB2";
  s.data = {{"h", "k"}};
  Made zh(s);
  ASSERT_NE(zh.m, nullptr) << zh.error;
  rt = Pronun_NewVariable(zh.m);
  // The alphabet h, a, o, à, ò takes symbols 2 to 6. Tone 3 turns both vowels into their grave
  // forms, 5 and 6, and the digit itself leaves no symbol.
  EXPECT_EQ(Pronun_TextToSymbols(rt, "hao3"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rt->input)), "\x02\x05\x06");
  Pronun_FreeVariable(rt);
}

// Seeded entries into a list, then out again; the bytes are read by a Python model of the packing.
TEST(PackedList, AgainstAPythonModelOfThePacking) {
  for (int bits : {5, 6}) {
    std::mt19937 rng(20261219 + bits);
    // For 5 bits these are 29 and 30, so keys use symbols 2 to 28 and values 1 to 29. The
    // separator 0 and the end mark 31 thus never occur inside a key or value.
    const int alphabet = (1 << bits) - 3, phonemes = (1 << bits) - 2;
    std::map<std::string, std::vector<std::string>> keys;
    Pronun3_CString list{0, 0, nullptr};
    std::ostringstream ops;
    while (keys.size() < 10000) {
      std::string key;
      for (int n = 1 + rng() % 6; n > 0; --n) key.push_back(static_cast<char>(2 + rng() % (alphabet - 2)));
      if (keys.count(key)) continue;
      std::vector<std::string> values;
      // One to three values, each of zero to four symbols, so empty values are covered too.
      for (int a = rng() % 3; a >= 0; --a) {
        std::string v;
        for (int n = rng() % 5; n > 0; --n) v.push_back(static_cast<char>(1 + rng() % (phonemes - 1)));
        values.push_back(v);
      }
      ASSERT_EQ(Pronun_ListInsert(&list, bits, reinterpret_cast<const uint8_t *>(key.data()),
                                  static_cast<int>(key.size()), values, keys.size() % 2 ? 1024 : -1),
                PRONUN_OK);
      keys[key] = values;
    }
    auto hex = [](const std::string &s) {
      std::string h;
      char b[3];
      for (unsigned char c : s) snprintf(b, sizeof b, "%02x", c), h += b;
      // An empty string is written as "-" so that it still fills a field of the blank-separated
      // line.
      return h.empty() ? "-" : h;
    };
    auto dump = [&](const char *tag) {
      ops << tag << " " << bits << " " << list.count << " " << list.length << " "
          << hex(std::string(reinterpret_cast<char *>(list.bytes), list.length)) << "\n";
    };
    // The map lists the keys in sorted order, not in the order they were inserted.
    for (auto &[k, v] : keys) {
      ops << "I " << hex(k);
      for (auto &x : v) ops << " " << hex(x);
      ops << "\n";
    }
    dump("L");
    int removed = 0;
    std::vector<std::string> order;
    for (auto &kv : keys) order.push_back(kv.first);
    // Removal in a random order takes entries from the front, middle and end of the list, not from
    // one side only.
    std::shuffle(order.begin(), order.end(), rng);
    for (const std::string &k : order) {
      // The list is dumped full, half emptied and empty, which makes the three lists the Python
      // side reports.
      if (removed == 5000) dump("L");
      const auto *kp = reinterpret_cast<const uint8_t *>(k.data());
      uint8_t out[128];
      ASSERT_GE(Pronun_ListLookup(&list, bits, kp, static_cast<int>(k.size()), out, sizeof out), 2);
      ASSERT_EQ(Pronun_ListRemove(&list, bits, kp, static_cast<int>(k.size())), 1);
      ASSERT_EQ(Pronun_ListLookup(&list, bits, kp, static_cast<int>(k.size()), out, sizeof out), -1);
      // Removing a key that is gone returns 0 and must leave the list as it was, since the next
      // dump is compared with a single removal per key.
      ASSERT_EQ(Pronun_ListRemove(&list, bits, kp, static_cast<int>(k.size())), 0);
      ops << "R " << hex(k) << "\n";
      ++removed;
    }
    dump("L");
    EXPECT_EQ(list.count, 0);
    free(list.bytes);
    th::TempDir dir;
    th::RunResult py = th::Run(PYTHON3, {PACKED_ORACLE}, dir.path(), ops.str());
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "3 lists agree\n") << bits;
  }
}

// The runtime's copy of the chunk table answers every key as the packed list does: keys asked one
// symbol longer at a time (as the search asks) and in any order, past the eight symbols kept
// together, with a 0 or a symbol past the alphabet, with too little room; on tables with two entries
// for one key, and after the runtime is given another table.
TEST(PackedList, TheRuntimesChunkTableAnswersAsTheListDoes) {
  std::mt19937 rng(20261220);
  auto spec = [&](bool repeats) {
    Pronun_Spec s = Small();
    s.alphabet = "abcd";
    std::map<std::string, std::string> chunks;
    while (chunks.size() < 700) {
      std::string c, p;
      // Seven draws in eight allow up to 5 symbols and the eighth up to 11, so some chunks pass
      // the eight symbols kept together.
      for (int n = 1 + rng() % (rng() % 8 ? 5 : 11); n > 0; --n) c.push_back("#abcd"[rng() % 5]);
      for (int n = rng() % 4; n > 0; --n) p += std::string(p.empty() ? "" : " ") + s.phonemes[rng() % s.phonemes.size()];
      chunks[c] = p;
    }
    s.data.assign(chunks.begin(), chunks.end());
    // Added after the map's distinct chunks, because a map would keep only one entry for "ab".
    if (repeats) s.data.push_back({"ab", "k"}), s.data.push_back({"ab", "s E"});
    return s;
  };
  Made plain(spec(false)), repeated(spec(true)), other(spec(false));
  ASSERT_TRUE(plain.m && repeated.m && other.m);
  std::vector<std::vector<uint8_t>> keys;
  std::vector<uint8_t> k;
  // This gives 5 + 25 + 125 + 625 + 3125 = 3905 keys.
  auto walk = [&](auto &&self, int depth) -> void {  // every key of 1 to 5 symbols, each after its prefix
    if (!k.empty()) keys.push_back(k);
    if (depth == 5) return;
    for (uint8_t c = 1; c <= 5; ++c) k.push_back(c), self(self, depth + 1), k.pop_back();
  };
  walk(walk, 0);
  for (int i = 0; i < 3000; ++i) {
    k.assign(1 + rng() % 12, 0);
    for (uint8_t &c : k) c = static_cast<uint8_t>(1 + rng() % 5);
    keys.push_back(k);
  }
  keys.push_back({2, 0, 3}), keys.push_back({200}), keys.push_back({2, 200}), keys.push_back({2, 3, 200});
  for (const Made *x : {&plain, &repeated, &other}) {
    Pronun3_Variable *rt = Pronun_NewVariable(plain.m);
    // The runtime was made for plain, so for the other two this already swaps the model before the
    // first lookup.
    rt->model = x->m;
    int found = 0;
    for (const auto &key : keys)
      for (int room : {64, 4}) {
        uint8_t a[64], b[64];
        const int n = static_cast<int>(key.size());
        // The list's own prefix lookup sets the expected answer. The return value must agree even
        // with room for only 4 symbols; the contents are compared only when something was found.
        const int want = Pronun_ListLookupPrefix(&x->m->stats, x->m->bits, key.data(), n, a, room);
        ASSERT_EQ(Pronun_ChunkLookup(rt, key.data(), n, b, room), want) << n << " " << int(key[0]);
        if (want > 0) {
          EXPECT_EQ(std::vector<uint8_t>(a, a + want), std::vector<uint8_t>(b, b + want));
          ++found;
        }
      }
    // Guards against a run in which both sides agree merely because they find nothing.
    EXPECT_GT(found, 700);
    // Another model's table under the same runtime is read afresh.
    rt->model = x == &plain ? other.m : plain.m;
    uint8_t a[64], b[64];
    for (const auto &key : keys) {
      const int n = static_cast<int>(key.size());
      ASSERT_EQ(Pronun_ChunkLookup(rt, key.data(), n, b, 64),
                Pronun_ListLookupPrefix(&rt->model->stats, rt->model->bits, key.data(), n, a, 64));
    }
    Pronun_FreeVariable(rt);
  }
}

TEST(PackedList, GrowthAndErrors) {
  Pronun3_CString list{0, 0, nullptr};
  const uint8_t key[] = {3, 4};
  // A growth of 0 forbids enlarging the empty list. The refused entry leaves nothing behind, as
  // the count of 5 after the next insertion shows.
  EXPECT_EQ(Pronun_ListInsert(&list, 6, key, 2, {"\x01"}, 0), PRONUN_EGROW);
  EXPECT_EQ(Pronun_ListInsert(&list, 6, key, 2, {"\x01"}, 10), PRONUN_OK);
  // The five symbols 3 4 0 1 63 need only 30 bits, but the list grows by the 10 bytes asked for.
  EXPECT_EQ(list.length, 10);
  EXPECT_EQ(list.count, 5);
  const uint8_t key2[] = {3};
  // The empty value adds no symbol of its own, so the entry is 3 0 2 3 63 and the count becomes
  // 10.
  EXPECT_EQ(Pronun_ListInsert(&list, 6, key2, 1, {"", "\x02\x03"}, -1), PRONUN_OK);
  EXPECT_EQ(list.length, 10);  // 10 symbols of 6 bits still fit
  EXPECT_EQ(Pronun_ListInsert(&list, 6, key2, 1, {"\x05"}, -1), PRONUN_OK);
  EXPECT_EQ(list.count, 14);
  // 14 symbols of 6 bits are 84 bits, which need 11 bytes. A growth of -1 adds just what is
  // missing.
  EXPECT_EQ(list.length, 11);
  // Equal keys stay in the order they came; the prefix sorts first.
  std::vector<int> syms;
  for (int i = 0; i < list.count; ++i) syms.push_back(Pronun_ListSymbol(&list, 6, i));
  EXPECT_EQ(syms, (std::vector<int>{3, 0, 2, 3, 63, 3, 0, 5, 63, 3, 4, 0, 1, 63}));
  free(list.bytes);
}

}  // namespace
