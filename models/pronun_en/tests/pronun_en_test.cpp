// The English pronunciation model: every step of its making, rerun from the
// Debian data, gives the committed files byte for byte; the model holds every
// word with its pronunciation and a chunk for every letter, and reads text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <fstream>
#include <map>
#include <random>
#include <set>

#include "glossaly_run.h"
#include "lookup.h"
#include "harness.h"
#include "model.h"
#include "obj.h"
#include "pronun_fixture.h"

namespace {

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// Each step of make_pronun_en.sh alone, so that each test stays short.
void WriteWords(const th::TempDir &dir) {
  th::RunResult r = th::Run(PYTHON3, {PRONUN_EN_DIR "/lexicon.py", "/usr/share/festival/dicts/cmu/cmudict-0.4.out",
                                      LTS_DIR "/cmu_symbols.tsv", "/usr/share/dict/american-english",
                                      dir.path().string()},
                            dir.path());
  ASSERT_EQ(r.status, 0) << r.err << " (festlex-cmu and wamerican are needed)";
}

TEST(PronunEnRebuild, Words) {
  th::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteWords(dir));
  EXPECT_TRUE(th::ReadFile(dir.path() / "words.tsv") == th::ReadFile(PRONUN_EN_DIR "/words.tsv"));
}

TEST(PronunEnRebuild, ChunksFromTheAlignment) {
  th::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteWords(dir));
  const std::string work = dir.path().string();
  th::RunResult r = gt::Glossaly(dir, {LTS_DIR "/align.tcl", work + "/all.tcl", work + "/aligned.tcl"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = th::Run(PYTHON3, {PRONUN_EN_DIR "/chunks.py", work + "/aligned.tcl", work + "/chunks.tsv"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(th::ReadFile(dir.path() / "chunks.tsv") == th::ReadFile(PRONUN_EN_DIR "/chunks.tsv"));
}

TEST(PronunEnRebuild, DurationsFromFestival) {
  th::TempDir dir;
  const std::string f = "/usr/share/games/fortunes/";
  th::RunResult r = th::Run(PYTHON3, {PRONUN_EN_DIR "/durations.py", FESTIVAL_MAP, dir.path().string() + "/d.tsv",
                                      "500", f + "fortunes", f + "literature", f + "riddles"},
                            dir.path());
  ASSERT_EQ(r.status, 0) << r.err << " (festival, festvox-kallpc16k and fortunes-min are needed)";
  EXPECT_TRUE(th::ReadFile(dir.path() / "d.tsv") == th::ReadFile(PRONUN_EN_DIR "/durations.tsv"));
}

TEST(PronunEnRebuild, TheModelFromTheCommittedFiles) {
  th::TempDir dir;
  th::RunResult r = gt::Glossaly(dir, {PRONUN_EN_DIR "/make_pronun_en.tcl", dir.path().string() + "/m.ob"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(th::ReadFile(dir.path() / "m.ob") == th::ReadFile(PRONUN_EN_DIR "/pronun_en_us.ob"));
}

class PronunEn : public PronunCmd {
 protected:
  void SetUp() override {
    PronunCmd::SetUp();
    ASSERT_EQ(Eval("set f [obfile open " PRONUN_EN_DIR "/pronun_en_us.ob]; set m [obfile read $f pronun]; "
                   "obfile close $f; set rt [pronun init $m]"),
              "RT");
    model_ = static_cast<Pronun3_Constant *>(Obj_GetData(interp_, "pronun3/constant",
                                                         Tcl_GetVar(interp_, "m", TCL_GLOBAL_ONLY)));
    ASSERT_NE(model_, nullptr);
  }
  Pronun3_Constant *model_ = nullptr;
};

TEST_F(PronunEn, HoldsEveryWordAndEveryLetter) {
  const Pronun3_Constant *m = model_;
  EXPECT_EQ(m->language, 0);
  EXPECT_EQ(m->nalphabet, 29);
  std::string names;
  for (const std::string &line : Lines(th::ReadFile(PRONUN_EN_DIR "/durations.tsv")))
    if (line.substr(0, line.find('\t')) != ".pau") names += (names.empty() ? "" : " ") + Eval("list {" + line.substr(0, line.find('\t')) + "}");
  EXPECT_EQ(Eval("lrange [lindex [pronun configure $m -phonemes] 1] 2 end"), names);
  EXPECT_EQ(Eval("lindex [pronun configure $m -duration] 1 0"), ".pau 250 50");
  Pronun3_Variable *rt = Pronun_NewVariable(model_);
  uint8_t out[256];
  int words = 0, missing = 0;
  for (const std::string &line : Lines(th::ReadFile(PRONUN_EN_DIR "/words.tsv"))) {
    size_t tab = line.find('\t');
    std::string key = "#" + line.substr(0, tab) + "#";
    ASSERT_EQ(Pronun_TextToSymbols(rt, key.c_str()), 0) << key;
    int n = static_cast<int>(key.size()), count;
    int k = Pronun_ListLookup(&m->stats, m->bits, rt->input, n, out, sizeof out);
    ASSERT_EQ(Pronun_ParsePhonemes(rt, ("# " + line.substr(tab + 1) + " #").c_str(), 0, &count), 0) << line;
    std::string want(reinterpret_cast<char *>(rt->hyp[0]), count);
    want += std::string(count ? 2 : 1, '\0') + static_cast<char>((1 << m->bits) - 1);
    if (k < 0 || std::string(reinterpret_cast<char *>(out), k) != want) ++missing;
    ++words;
  }
  EXPECT_GT(words, 38000);
  EXPECT_EQ(missing, 0);
  for (char c : std::string("abcdefghijklmnopqrstuvwxyz'")) {
    char one[2] = {c, 0};
    ASSERT_EQ(Pronun_TextToSymbols(rt, one), 0);
    EXPECT_GE(Pronun_ListLookup(&m->stats, m->bits, rt->input, 1, out, sizeof out), 2) << c;
  }
  // The boundary every lookup frames a word with.
  ASSERT_EQ(Pronun_TextToSymbols(rt, "#"), 0);
  ASSERT_EQ(Pronun_ListLookup(&m->stats, m->bits, rt->input, 1, out, sizeof out), 4);
  EXPECT_EQ(out[0], 1);
  Pronun_FreeVariable(rt);
}

TEST_F(PronunEn, ReadsText) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"On 7/4/1976 at 3:05 pm, it cost $3.50.",
       "on july fourth nineteen seventy six at three oh five p m, it cost three dollars and fifty cents."},
      {"the 21st of 1,000,500 is XIV", "the twenty first  of one million five hundred  is fourteen "},
  };
  for (auto &c : cases) {
    Tcl_SetVar(interp_, "text", c.in, TCL_GLOBAL_ONLY);
    EXPECT_EQ(Eval("pronun textnorm $rt -- $text"), c.out) << c.in;
  }
}

// Syllables per word: the first entry of festlex-cmu against our best candidate's nuclei.
TEST_F(PronunEn, LooksUpWordsAndSpellsNone) {
  std::map<std::string, int> festival;
  {
    std::ifstream in("/usr/share/festival/dicts/cmu/cmudict-0.4.out");
    ASSERT_TRUE(in) << "festlex-cmu is needed";
    for (std::string line; std::getline(in, line);) {
      if (line.size() < 3 || line[0] != '(' || line[1] != '"') continue;
      std::string word = line.substr(2, line.find('"', 2) - 2);
      int n = 0;
      for (size_t i = 0; i + 3 < line.size(); ++i)
        n += line[i] == ')' && line[i + 1] == ' ' && isdigit(static_cast<unsigned char>(line[i + 2])) && line[i + 3] == ')';
      festival.emplace(word, n);
    }
  }
  std::vector<std::string> lexicon;
  std::set<std::string> known;
  for (const std::string &line : Lines(th::ReadFile(PRONUN_EN_DIR "/words.tsv")))
    lexicon.push_back(line.substr(0, line.find('\t'))), known.insert(lexicon.back());
  std::vector<std::string> outside;
  {
    std::ifstream in("/usr/share/dict/american-english");
    for (std::string w; std::getline(in, w);) {
      bool plain = !w.empty();
      for (char &c : w) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        plain = plain && ((c >= 'a' && c <= 'z') || c == '\'');
      }
      if (plain && !known.count(w)) outside.push_back(w);
    }
  }
  std::mt19937 rng(44);
  std::shuffle(lexicon.begin(), lexicon.end(), rng);
  std::shuffle(outside.begin(), outside.end(), rng);
  ASSERT_GE(outside.size(), 500u);
  Pronun3_Variable *rt = Pronun_NewVariable(model_);
  auto syllables = [&](const std::string &w, int *count) {
    int accent;
    if (Pronun_WordCandidates(rt, w.c_str(), 0, 0, &accent) || rt->nhyp == 0) return false;
    *count = 0;
    for (const uint8_t *p = rt->hyp[0]; *p; ++p) *count += Pronun_IsNucleus(model_, *p);
    return *count > 0;
  };
  int equal = 0, compared = 0;
  for (size_t i = 0; i < lexicon.size() && compared < 1000; ++i) {
    auto f = festival.find(lexicon[i]);
    if (f == festival.end()) continue;
    int n = 0;
    ASSERT_TRUE(syllables(lexicon[i], &n)) << lexicon[i];
    ++compared;
    equal += n == f->second;
  }
  EXPECT_EQ(compared, 1000);
  EXPECT_GE(equal, 990) << "of 1000 lexicon words";
  RecordProperty("equal_syllable_counts", equal);
  int pronounced = 0;
  for (size_t i = 0; i < 500; ++i) {
    int n = 0;
    pronounced += syllables(outside[i], &n);
    EXPECT_EQ(rt->error, 0) << outside[i];
    rt->error = 0;
  }
  EXPECT_EQ(pronounced, 500);
  Pronun_FreeVariable(rt);
}

TEST_F(PronunEn, GetAndException) {
  struct {
    const char *args, *out;
  } cases[] = {
      {"{Hello, world.} -withstress", "h & l oU1 .pau w 3r1 l dc d"},
      {"{The cat sat} -nbest 2", "(D &) (kc kh @ tc th | kc kh ei) (s @ tc th | s ei tc th)"},
      {"{cat sat. Cat?} -between + -end E", "kc kh @ tc th + s @ tc th E kc kh @ tc th E"},
      {"{.} -end E", " E"},
      {"{.}", ".any"},
      {"{} -end E", ""},
      {"{a cat} -nbest 0", "ERR parameter error"},
      {"{cat} -beam 0", "ERR parameter error"},
  };
  for (auto &c : cases) EXPECT_EQ(Eval(std::string("pronun get $rt ") + c.args), c.out) << c.args;
  EXPECT_EQ(Eval("pronun get $m cat"), "ERR Expecting an initialized pronun object, not \"M\"");
  // -nocomplain lets an unknown character pass, nothing else; the code never outlives its command.
  std::string longer;
  for (int i = 0; i < 1200; ++i) longer += "cat ";
  Tcl_SetVar(interp_, "long", longer.c_str(), TCL_GLOBAL_ONLY);
  struct {
    const char *args, *out;
  } complain[] = {
      {"caf\u00e9", "ERR undefined input alphabet symbol"},
      {"caf\u00e9 -nocomplain", "kc kh @ f "},
      {"$long", "ERR buffer overflow"},
      {"$long -nocomplain", "ERR buffer overflow"},
      {"[string repeat z 200]", "ERR input buffer overflow"},
      {"[string repeat z 200] -nocomplain", "ERR input buffer overflow"},
      {"cat", "kc kh @ tc th"},
  };
  for (auto &c : complain) EXPECT_EQ(Eval(std::string("pronun get $rt ") + c.args), c.out) << c.args;
  EXPECT_EQ(Eval("string length [pronun get $rt [string repeat {cat } 292]]"), std::to_string(292 * 14 - 1));
  // exception: the stored form first, with stress marks; failures name the word and pronunciation.
  EXPECT_EQ(Eval("pronun exception $rt zorblax {z A1 9r bc b l @ kc kh s}"), "z A1 9r bc b l @ kc kh s");
  EXPECT_EQ(Eval("pronun get $rt {Zorblax!} -nbest 2"), "(z A 9r bc b l @ kc kh s | z > 9r bc b l @ kc kh s)");
  EXPECT_EQ(Eval("pronun exception $rt zorblax {z qq}"),
            "ERR While adding exception for \"zorblax\" = \"z qq\": undefined output phoneme symbol");
  EXPECT_EQ(Eval("pronun exception $rt zorbl9x"),
            "ERR While adding exception for \"zorbl9x\" = \"\": undefined input alphabet symbol");
  EXPECT_EQ(Eval("pronun exception $rt cat"), "kc kh @1 tc th");
  EXPECT_EQ(Eval("pronun delete $rt cat {k}"), "");
  EXPECT_EQ(Eval("pronun get $rt cat"), "kc kh @ tc th");
}

}  // namespace
