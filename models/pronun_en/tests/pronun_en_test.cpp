// The English pronunciation model: every step of its making, rerun from the
// Debian data, gives the committed files byte for byte; the model holds every
// word with its pronunciation and a chunk for every letter, and reads text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "glossaly_run.h"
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
    ASSERT_EQ(Pronun_ParsePhonemes(rt, line.c_str() + tab + 1, 0, &count), 0) << line;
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

}  // namespace
