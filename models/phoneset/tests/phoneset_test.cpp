// The phone set against what reads it: the letter-to-sound inventory, the
// coarticulation keys the aligner's phones reach, and the phones festival's
// and espeak-ng's voices say.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "coart.h"
#include "harness.h"

namespace {

// One line of phones.tsv. The text columns hold "-" where a phone has no target or no
// letter-to-sound symbol, so the tests compare with "-" and not with an empty string.
struct Row {
  std::string phone, cls, target, lts, lexicon;
  int units = 0, minMs = 0, maxMs = 0;
};

// std::getline gives no field after a final separator: "a\tb\t" yields two fields, and an empty
// string yields none. A row whose last column is empty therefore counts one field short.
std::vector<std::string> Split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(s);
  while (std::getline(in, field, sep)) out.push_back(field);
  return out;
}

std::vector<Row> ReadPhones() {
  std::ifstream in(std::string(PHONESET_DIR) + "/phones.tsv");
  std::string line;
  // The columns are read by position below, so the header is pinned word for word; a moved or
  // added column fails here first.
  std::getline(in, line);
  EXPECT_EQ(line, "phone\tclass\ttarget\tlts\tlexicon\tunits\tmin_ms\tmax_ms");
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    auto f = Split(line, '\t');
    EXPECT_EQ(f.size(), 8u) << line;
    // EXPECT_EQ only records the failure and goes on, so this skip is what keeps f[7] from being
    // read out of a short row.
    if (f.size() != 8) continue;
    rows.push_back({f[0], f[1], f[2], f[3], f[4], std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7])});
  }
  return rows;
}

// synthesiser phone -> our phones; comments and blank lines skipped.
std::map<std::string, std::vector<std::string>> ReadMap(const std::string &name) {
  std::ifstream in(std::string(PHONESET_DIR) + "/" + name);
  std::map<std::string, std::vector<std::string>> m;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto f = Split(line, '\t');
    EXPECT_EQ(f.size(), 2u) << name << ": " << line;
    if (f.size() == 2) {
      // emplace keeps the first entry of a repeated key and returns false in second, which turns a
      // duplicate into a failure.
      EXPECT_TRUE(m.emplace(f[0], Split(f[1], ' ')).second) << name << ": twice " << f[0];
    }
  }
  return m;
}

// The phones that are net units or that phonology makes: what an alignment can name.
bool Emitted(const Row &r) { return r.units > 0 || r.cls == "flap" || r.cls == "syllabic" || r.cls == "garbage"; }

TEST(PhoneSet, RowsAreConsistent) {
  auto rows = ReadPhones();
  std::map<std::string, const Row *> byName;
  for (const Row &r : rows) EXPECT_TRUE(byName.emplace(r.phone, &r).second) << "twice: " << r.phone;
  // This is a second pass because a target may stand in a later row than the phone that names it;
  // byName has to be full first. Its pointers go into rows, which must not grow or move meanwhile.
  for (const Row &r : rows) {
    EXPECT_LE(r.minMs, r.maxMs) << r.phone;
    if (r.cls == "mapped") {
      // A mapped phone names a phone, never another mapped phone.
      ASSERT_TRUE(byName.count(r.target)) << r.phone;
      EXPECT_NE(byName[r.target]->cls, "mapped") << r.phone;
      EXPECT_EQ(r.units, 0) << r.phone;
    } else if (r.cls == "pseudo") {
      // Expanded into letter-to-sound symbols.
      for (const std::string &p : Split(r.target, ' ')) {
        // Each part has to be the row named after its own symbol and must not be a pseudo itself,
        // so one round of expansion is enough.
        EXPECT_TRUE(byName.count(p) && byName[p]->lts == p && byName[p]->cls != "pseudo") << r.phone;
      }
    } else {
      EXPECT_EQ(r.target, "-") << r.phone;
    }
  }
}

TEST(PhoneSet, EveryLetterToSoundSymbolIsAPhoneOrMappedPhone) {
  // The shipped English letter-to-sound inventory, pseudo-phonemes last.
  const std::string symbols =
      ". & 3r 3r1 3r2 9 > >1 >2 >I >I1 >I2 @ @1 @2 A A1 A2 D E E1 E2 I I1 I2 S T U U1 U2 Z ^ ^1 ^2 aI aI1 aI2 aU "
      "aU1 aU2 b d dZ eI eI1 eI2 f g h i i1 i2 ix j k l m n ng oU oU1 oU2 p s t tS u u1 u2 v w z .pau ; ks j& ju jU "
      "&m";
  auto rows = ReadPhones();
  std::map<std::string, std::string> lts;
  for (const Row &r : rows)
    if (r.lts != "-") lts[r.lts] = r.phone;
  auto list = Split(symbols, ' ');
  // The literal is made of joined pieces, and each piece but the last ends in a space. Losing one
  // would fuse two symbols and give 78.
  EXPECT_EQ(list.size(), 79u);
  for (const std::string &s : list) {
    ASSERT_TRUE(lts.count(s)) << s;
    EXPECT_EQ(lts[s], s) << "the row of symbol " << s << " is named after it";
  }
  // By now each listed symbol has been found as a key, so equal sizes leave no room for a symbol
  // outside the list.
  EXPECT_EQ(lts.size(), list.size()) << "rows claim symbols the inventory does not have";
}

TEST(PhoneSet, EveryAlignedPhoneIsACoarticulationKey) {
  for (const Row &r : ReadPhones()) {
    if (!Emitted(r)) continue;
    // The aligner's renames before the mouth sees them.
    std::string name = r.phone == ".pau" || r.phone == ".garbage" ? "pau" : r.phone == "d_(" ? "dc" : r.phone;
    // Both lookups return a negative number for an unknown name, and a hit in either one is
    // enough.
    EXPECT_TRUE(Coart_FindPhone(name.c_str()) >= 0 || Coart_FindSplit(name.c_str()) >= 0) << r.phone;
  }
}

void CheckTargets(const std::map<std::string, std::vector<std::string>> &m, const std::string &what) {
  std::map<std::string, Row> phones;
  // The rows are copied because the vector is a temporary that ends with this loop.
  for (const Row &r : ReadPhones()) phones[r.phone] = r;
  for (const auto &[from, to] : m) {
    EXPECT_FALSE(to.empty()) << what << " " << from;
    for (const std::string &p : to) {
      // count comes first, so that an unknown phone fails the check and operator[] does not add an
      // empty row for it.
      EXPECT_TRUE(phones.count(p) && Emitted(phones[p])) << what << " " << from << " -> " << p;
    }
  }
}

TEST(PhoneSet, FestivalMapCoversTheDiphoneVoices) {
  auto m = ReadMap("festival.tsv");
  CheckTargets(m, "festival");
  for (const char *voice : {"kal_diphone", "ked_diphone"}) {
    th::TempDir dir;
    th::RunResult r = th::Run("festival",
                              {"--batch", std::string("(voice_") + voice + ")",
                               "(print (mapcar car (car (cdr (assoc 'phones (PhoneSet.description '(phones)))))))"},
                              dir.path());
    ASSERT_EQ(r.status, 0) << "festival, festvox-kallpc16k and festvox-kdlpc16k are needed: " << r.err;
    // The printed list is flat, so the last "(" opens it and the next ")" closes it: "(a b c)"
    // becomes "a b c", and whatever festival printed earlier is dropped.
    std::string list = r.out.substr(r.out.rfind('(') + 1);
    list = list.substr(0, list.find(')'));
    auto phones = Split(list, ' ');
    // Without this floor an empty or garbled list would pass, as the loop below would check next
    // to nothing.
    EXPECT_GT(phones.size(), 40u) << voice;
    for (const std::string &p : phones) EXPECT_TRUE(m.count(p)) << voice << " says " << p;
  }
}

TEST(PhoneSet, EspeakMapCoversTheEnglishVoices) {
  auto m = ReadMap("espeak.tsv");
  CheckTargets(m, "espeak");
  // Every 40th word of the lexicon: each phoneme of both voices occurs in them.
  std::ifstream lex("/usr/share/festival/dicts/cmu/cmudict-0.4.out");
  ASSERT_TRUE(lex) << "festlex-cmu is needed";
  std::string words;
  int n = 0;
  for (std::string line; std::getline(lex, line);) {
    // rfind with position 0 tests for a prefix. The counter moves only on lines that pass it, so
    // headers and comments do not shift the sample: entries 40, 80, 120 and so on are taken.
    if (line.rfind("(\"", 0) != 0 || ++n % 40) continue;
    std::string w = line.substr(2, line.find('"', 2) - 2);
    if (w.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) words += w + " ";
  }
  th::TempDir dir;
  dir.Write("words.txt", words);
  for (const char *voice : {"en", "en-us"}) {
    th::RunResult r = th::Run("espeak-ng", {"-q", "-x", "--sep=_", "-v", voice, "-f", "words.txt"}, dir.path());
    ASSERT_EQ(r.status, 0) << "espeak-ng is needed: " << r.err;
    std::set<std::string> seen;
    std::string token;
    // The added space flushes the last token. The stress signs are dropped wherever they stand and
    // the separators end a token, so "k_'a_t" gives k, a and t.
    for (char ch : r.out + " ") {
      if (ch == '\'' || ch == ',' || ch == '%' || ch == '=') continue;
      if (ch == '_' || ch == ' ' || ch == '\n') {
        if (!token.empty()) seen.insert(token);
        token.clear();
      } else {
        token += ch;
      }
    }
    EXPECT_GT(seen.size(), 40u) << voice;
    for (const std::string &p : seen) EXPECT_TRUE(m.count(p)) << voice << " says " << p;
  }
}

}  // namespace
