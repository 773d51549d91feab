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

// Blank lines and lines starting with "#" are left out, so the callers can cut each line at its
// first tab without looking for notes.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// Each step of make_pronun_en.sh alone, so that each test stays short.
void WriteWords(const th::TempDir &dir) {
  // This leaves words.tsv in the directory, and also the all.tcl that the alignment test takes as
  // its input.
  th::RunResult r = th::Run(PYTHON3, {PRONUN_EN_DIR "/lexicon.py", "/usr/share/festival/dicts/cmu/cmudict-0.4.out",
                                      LTS_DIR "/cmu_symbols.tsv", "/usr/share/dict/american-english",
                                      dir.path().string()},
                            dir.path());
  ASSERT_EQ(r.status, 0) << r.err << " (festlex-cmu and wamerican are needed)";
}

TEST(PronunEnRebuild, Words) {
  th::TempDir dir;
  // An ASSERT inside WriteWords only returns from WriteWords. The wrapper passes the failure on,
  // so that the test stops here and does not compare files that were never written.
  ASSERT_NO_FATAL_FAILURE(WriteWords(dir));
  // EXPECT_TRUE on == is used because EXPECT_EQ would print both whole files when they differ.
  EXPECT_TRUE(th::ReadFile(dir.path() / "words.tsv") == th::ReadFile(PRONUN_EN_DIR "/words.tsv"));
}

TEST(PronunEnRebuild, ChunksFromTheAlignment) {
  th::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteWords(dir));
  const std::string work = dir.path().string();
  // The steps form a chain: align.tcl reads all.tcl and writes aligned.tcl, which chunks.py then
  // turns into chunks.tsv. Each status is asserted before the next step uses the output.
  th::RunResult r = gt::Glossaly(dir, {LTS_DIR "/align.tcl", work + "/all.tcl", work + "/aligned.tcl"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = th::Run(PYTHON3, {PRONUN_EN_DIR "/chunks.py", work + "/aligned.tcl", work + "/chunks.tsv"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(th::ReadFile(dir.path() / "chunks.tsv") == th::ReadFile(PRONUN_EN_DIR "/chunks.tsv"));
}

TEST(PronunEnRebuild, DurationsFromFestival) {
  th::TempDir dir;
  const std::string f = "/usr/share/games/fortunes/";
  // The counts come from the installed voice and fortune texts as well as from the script, so a
  // change in those packages can fail the comparison too.
  th::RunResult r = th::Run(PYTHON3, {PRONUN_EN_DIR "/durations.py", FESTIVAL_MAP, dir.path().string() + "/d.tsv",
                                      "500", f + "fortunes", f + "literature", f + "riddles"},
                            dir.path());
  ASSERT_EQ(r.status, 0) << r.err << " (festival, festvox-kallpc16k and fortunes-min are needed)";
  EXPECT_TRUE(th::ReadFile(dir.path() / "d.tsv") == th::ReadFile(PRONUN_EN_DIR "/durations.tsv"));
}

TEST(PronunEnRebuild, TheModelFromTheCommittedFiles) {
  th::TempDir dir;
  // Only the output path is passed in. The model is built from the committed tables and not from
  // what the other rebuild tests write, so a failure here points at this last step.
  th::RunResult r = gt::Glossaly(dir, {PRONUN_EN_DIR "/make_pronun_en.tcl", dir.path().string() + "/m.ob"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(th::ReadFile(dir.path() / "m.ob") == th::ReadFile(PRONUN_EN_DIR "/pronun_en_us.ob"));
}

// Loads the committed model afresh for each test. Scripts reach it as $m, the constant model, and
// $rt, the object initialized from it; C++ code reaches the same constant through model_.
class PronunEn : public PronunCmd {
 protected:
  // The base SetUp has to run first, since Eval and interp_ come from it. A failed ASSERT in SetUp
  // makes gtest skip the test body, so the tests may use model_ without checking it again.
  void SetUp() override {
    PronunCmd::SetUp();
    ASSERT_EQ(Eval("set f [obfile open " PRONUN_EN_DIR "/pronun_en_us.ob]; set m [obfile read $f pronun]; "
                   "obfile close $f; set rt [pronun init $m]"),
              "RT");
    // The pointer is to the data of the object named by $m. It is borrowed, so no test frees it;
    // what the tests free are the variables they make from it with Pronun_NewVariable.
    model_ = static_cast<Pronun3_Constant *>(Obj_GetData(interp_, "pronun3/constant",
                                                         Tcl_GetVar(interp_, "m", TCL_GLOBAL_ONLY)));
    ASSERT_NE(model_, nullptr);
  }
  // $long: one sentence of 1,200 words, whose phone text passes 4,095 characters.
  void SetLongSentence() {
    std::string longer;
    // There is no punctuation, so the 4,800 characters stay one sentence. At 14 characters of
    // phone text a word, "kc kh @ tc th" and a space, the output would need about 16,800.
    for (int i = 0; i < 1200; ++i) longer += "cat ";
    Tcl_SetVar(interp_, "long", longer.c_str(), TCL_GLOBAL_ONLY);
  }
  Pronun3_Constant *model_ = nullptr;
};

// Looks at the stored statistics directly, without going through the reading commands: it builds
// the bytes each word's entry should hold and compares them with what the lookup returns. Counting
// the differences in place of stopping at the first keeps a broken model from printing thousands
// of failures.
TEST_F(PronunEn, HoldsEveryWordAndEveryLetter) {
  const Pronun3_Constant *m = model_;
  EXPECT_EQ(m->language, 0);
  EXPECT_EQ(m->nalphabet, 29);
  std::string names;
  // The order of durations.tsv is the order of the model's phonemes, and the comparison depends on
  // it. Tcl's list command quotes each name as it would stand in a list, so a name with a space
  // such as "dc d" becomes "{dc d}". The pause is left out here and checked through -duration
  // below.
  for (const std::string &line : Lines(th::ReadFile(PRONUN_EN_DIR "/durations.tsv")))
    if (line.substr(0, line.find('\t')) != ".pau") names += (names.empty() ? "" : " ") + Eval("list {" + line.substr(0, line.find('\t')) + "}");
  EXPECT_EQ(Eval("lrange [lindex [pronun configure $m -phonemes] 1] 2 end"), names);
  EXPECT_EQ(Eval("lindex [pronun configure $m -duration] 1 0"), ".pau 250 50");
  Pronun3_Variable *rt = Pronun_NewVariable(model_);
  uint8_t out[256];
  int words = 0, missing = 0;
  for (const std::string &line : Lines(th::ReadFile(PRONUN_EN_DIR "/words.tsv"))) {
    size_t tab = line.find('\t');
    // Words are stored with a boundary on both sides, so "cat" is looked up as "#cat#", which is
    // five symbols. The key length serves as the symbol count because each character becomes one
    // symbol.
    std::string key = "#" + line.substr(0, tab) + "#";
    ASSERT_EQ(Pronun_TextToSymbols(rt, key.c_str()), 0) << key;
    int n = static_cast<int>(key.size()), count;
    int k = Pronun_ListLookup(&m->stats, m->bits, rt->input, n, out, sizeof out);
    // The phonemes are parsed into rt->hyp[0] with the same boundaries around them, which gives
    // the same numbering as the stored entry. rt->input has already been used by then.
    ASSERT_EQ(Pronun_ParsePhonemes(rt, ("# " + line.substr(tab + 1) + " #").c_str(), 0, &count), 0) << line;
    std::string want(reinterpret_cast<char *>(rt->hyp[0]), count);
    // An entry is the phoneme bytes, a zero to end them, a further zero to end the list if there
    // were phonemes, and one byte with the low m->bits bits set. Five phonemes thus make 5 + 2 + 1
    // = 8 bytes, and an empty pronunciation makes 1 + 1 = 2. With bits at 4 the last byte would be
    // 15.
    want += std::string(count ? 2 : 1, '\0') + static_cast<char>((1 << m->bits) - 1);
    // The sign of k is tested first, because a negative result cannot serve as the length of a
    // string.
    if (k < 0 || std::string(reinterpret_cast<char *>(out), k) != want) ++missing;
    ++words;
  }
  // With an empty or shortened words.tsv the count of differences would be zero as well, so the
  // number of words is checked with it.
  EXPECT_GT(words, 38000);
  EXPECT_EQ(missing, 0);
  for (char c : std::string("abcdefghijklmnopqrstuvwxyz'")) {
    char one[2] = {c, 0};
    ASSERT_EQ(Pronun_TextToSymbols(rt, one), 0);
    // Two bytes is the size of the smallest entry, as worked out above for an empty pronunciation;
    // less means the letter has no entry of its own.
    EXPECT_GE(Pronun_ListLookup(&m->stats, m->bits, rt->input, 1, out, sizeof out), 2) << c;
  }
  // The boundary every lookup frames a word with.
  ASSERT_EQ(Pronun_TextToSymbols(rt, "#"), 0);
  // Four bytes are one phoneme, two zeros and the closing byte. The phoneme has to be number 1.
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
    // The text goes in through a variable because Tcl would read "$3.50" in the script as a
    // variable name. The expected strings are exact down to the spaces, so the double space after
    // "first" and the space at the end of the second case count.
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
      // In festlex-cmu each syllable ends in its stress digit, as in (((hh ax) 0) ((l ow) 1)), so
      // the pattern ") 0)" or ") 1)" occurs once per syllable and this example counts 2. Writing
      // the bound as i + 3 < size avoids the unsigned wrap that size - 3 would give on a short
      // line.
      for (size_t i = 0; i + 3 < line.size(); ++i)
        n += line[i] == ')' && line[i + 1] == ' ' && isdigit(static_cast<unsigned char>(line[i + 2])) && line[i + 3] == ')';
      // emplace ignores later entries of the same word, so a word with several pronunciations
      // keeps the count of its first.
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
      // The word is folded to lower case in place, so that it can be compared with the lexicon. A
      // byte that is neither a letter nor an apostrophe, such as part of an accented letter, rules
      // the word out.
      for (char &c : w) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        plain = plain && ((c >= 'a' && c <= 'z') || c == '\'');
      }
      if (plain && !known.count(w)) outside.push_back(w);
    }
  }
  // The fixed seed gives the same sample on every run with the same standard library, so a failure
  // can be repeated. The lexicon is shuffled before the other list, and swapping the two calls
  // would change both samples.
  std::mt19937 rng(44);
  std::shuffle(lexicon.begin(), lexicon.end(), rng);
  std::shuffle(outside.begin(), outside.end(), rng);
  // The last loop indexes the first 500 entries without a bound of its own, so this check has to
  // stay fatal.
  ASSERT_GE(outside.size(), 500u);
  Pronun3_Variable *rt = Pronun_NewVariable(model_);
  auto syllables = [&](const std::string &w, int *count) {
    int accent;
    // Only the first hypothesis is counted, and only after checking that there is one. Its
    // phonemes end in a zero byte, which stops the loop below. A pronunciation without any nucleus
    // is reported as a failure too.
    if (Pronun_WordCandidates(rt, w.c_str(), 0, 0, &accent) || rt->nhyp == 0) return false;
    *count = 0;
    for (const uint8_t *p = rt->hyp[0]; *p; ++p) *count += Pronun_IsNucleus(model_, *p);
    return *count > 0;
  };
  int equal = 0, compared = 0;
  // Words that festlex-cmu lacks are passed over without being counted, so the loop may look at
  // more than 1,000 words. The check after it makes sure that the full thousand was reached, since
  // the threshold of 990 is meant out of that number.
  for (size_t i = 0; i < lexicon.size() && compared < 1000; ++i) {
    auto f = festival.find(lexicon[i]);
    if (f == festival.end()) continue;
    int n = 0;
    ASSERT_TRUE(syllables(lexicon[i], &n)) << lexicon[i];
    ++compared;
    equal += n == f->second;
  }
  EXPECT_EQ(compared, 1000);
  // Up to ten words in the thousand may differ. The exact number goes into the test report, where
  // a slow drift can be seen before it fails.
  EXPECT_GE(equal, 990) << "of 1000 lexicon words";
  RecordProperty("equal_syllable_counts", equal);
  int pronounced = 0;
  for (size_t i = 0; i < 500; ++i) {
    int n = 0;
    pronounced += syllables(outside[i], &n);
    // The helper returns false without saying why, so the error code is read here for each word.
    // It is cleared afterwards, so that one failing word does not mark the words after it.
    EXPECT_EQ(rt->error, 0) << outside[i];
    rt->error = 0;
  }
  EXPECT_EQ(pronounced, 500);
  Pronun_FreeVariable(rt);
}

// get splits the stops, so the final release before a pause is marked as one that may go.
TEST_F(PronunEn, GetAndException) {
  // The cases cover what sets the layout of the output: words without alternatives are joined by
  // spaces, -nbest puts them in parentheses with bars between the candidates, -between stands
  // between words and -end after each sentence. Text that is only a full stop still gets its end
  // mark, while empty text gets none.
  struct {
    const char *args, *out;
  } cases[] = {
      {"{Hello, world.} -withstress", "h & l oU1 .pau w 3r1 l dc [d]"},
      {"{The cat sat} -nbest 2", "(D &) (kc kh @ tc th | kc kh ei) (s @ tc [th] | s ei tc [th])"},
      {"{cat sat. Cat?} -between + -end E", "kc kh @ tc th + s @ tc [th] E kc kh @ tc [th] E"},
      {"{.} -end E", " E"},
      {"{.}", ".any"},
      {"{} -end E", ""},
      {"{a cat} -nbest 0", "ERR parameter error"},
      {"{cat} -beam 0", "ERR parameter error"},
  };
  // The arguments are pasted into the script, so Tcl works on their braces, brackets and
  // variables. A result that starts with ERR is a failed command with its message.
  for (auto &c : cases) EXPECT_EQ(Eval(std::string("pronun get $rt ") + c.args), c.out) << c.args;
  // The constant model cannot be used for reading directly; get wants the object that init makes
  // from it.
  EXPECT_EQ(Eval("pronun get $m cat"), "ERR Expecting an initialized pronun object, not \"M\"");
  // -nocomplain lets an unknown character pass, nothing else; the code never outlives its command.
  SetLongSentence();
  // All cases run on the same $rt, and the plain "cat" stands last on purpose: it has to read
  // normally straight after the overflow errors, so its place in the list matters.
  struct {
    const char *args, *out;
  } complain[] = {
      {"caf\u00e9", "ERR undefined input alphabet symbol"},
      {"caf\u00e9 -nocomplain", "kc kh @ f "},
      {"$long", "ERR buffer overflow"},
      {"$long -nocomplain", "ERR buffer overflow"},
      {"[string repeat z 200]", "ERR input buffer overflow"},
      {"[string repeat z 200] -nocomplain", "ERR input buffer overflow"},
      {"cat", "kc kh @ tc [th]"},
  };
  for (auto &c : complain) EXPECT_EQ(Eval(std::string("pronun get $rt ") + c.args), c.out) << c.args;
  // The longest text that fits: a word takes 13 characters and a space, and the last space is
  // dropped, so 292 words give 4,087. One word more would give 4,101, which is past the 4,095
  // limit. The phonology rules are off because their brackets would change the length of a word.
  EXPECT_EQ(Eval("string length [pronun get $rt [string repeat {cat } 292] -nophonologyrules]"),
            std::to_string(292 * 14 - 1));
  // exception: the stored form first, with stress marks; failures name the word and pronunciation.
  EXPECT_EQ(Eval("pronun exception $rt zorblax {z A1 9r bc b l @ kc kh s}"), "z A1 9r bc b l @ kc kh s");
  // Neither the capital nor the "!" keeps the exception from being found. It comes first, shown
  // without its stress mark because -withstress is not given, and the model's own guess fills the
  // second place.
  EXPECT_EQ(Eval("pronun get $rt {Zorblax!} -nbest 2 -nophonologyrules"),
            "(z A 9r bc b l @ kc kh s | z > 9r bc b l @ kc kh s)");
  EXPECT_EQ(Eval("pronun exception $rt zorblax {z qq}"),
            "ERR While adding exception for \"zorblax\" = \"z qq\": undefined output phoneme symbol");
  // Called without phonemes the command asks for the stored form, so the pronunciation in the
  // message is empty. The "9" is what fails, as it is not in the input alphabet. The next call
  // asks the same way for "cat" and gets its form with stress.
  EXPECT_EQ(Eval("pronun exception $rt zorbl9x"),
            "ERR While adding exception for \"zorbl9x\" = \"\": undefined input alphabet symbol");
  EXPECT_EQ(Eval("pronun exception $rt cat"), "kc kh @1 tc th");
  // The delete returns nothing, and the line after it shows that "cat" still has its usual
  // reading.
  EXPECT_EQ(Eval("pronun delete $rt cat {k}"), "");
  EXPECT_EQ(Eval("pronun get $rt cat"), "kc kh @ tc [th]");
}

}  // namespace

namespace {

// Five sentences (a comma phrase, a question, numbers, a fragment, three breaks), two-best.
TEST_F(PronunEn, Utterances) {
  // A word prints as its text, accent, duration and end time, and an empty text is a pause. The
  // end times are running sums: in the first case 225, + 370 = 595, + 225 = 820, + 279 = 1099, +
  // 225 = 1324, which is also the number after the sentence. A changed duration therefore shifts
  // each end time after it.
  struct {
    const char *text, *phones, *words;
  } cases[] = {
      {"Hello, world.", "(h & l oU1 | E1 l &) (.pau | .pau) (w 3r1 l dc d | w >1 9r l dc d)",
       "{sentence {hello , world .} 1324 {word {} 0 225 225} {word hello 255 370 595} {word {} 0 225 820} "
       "{word world 255 279 1099} {word {} 0 225 1324}}"},
      {"Is it 42?", "(I1 z | I s) (I1 tc th | I tc th) (f >1 9r tc th i: | f >1 3r tc th i:) (tc th u1 | tc th w &)",
       "{sentence {is it forty two ?} 1412 {word {} 0 225 225} {word is 0 136 361} {word it 0 132 493} "
       "{word forty 255 473 966} {word two 255 221 1187} {word {} 0 225 1412}}"},
      {"The cat sat", "(D &) (kc kh @1 tc th | kc kh ei1) (s @1 tc th | s ei1 tc th)",
       "{sentence {the cat sat} 1105 {word {} 0 225 225} {word the 0 69 294} {word cat 255 288 582} "
       "{word sat 255 298 880} {word {} 0 225 1105}}"},
      {"I paid $3.50 on May 5, 2020.",
       "(aI1 | I) (pc ph ei1 dc d | pc ph @1 aI1 dc d) (T 9r i:1 | T 9r E1) (dc d A1 l 3r z | dc d oU1 l 3r z) "
       "(@1 n dc d | & n dc d) (f I1 f tc th i: | f & f tc th i:) (s E1 n tc th s | kc kh & n tc th s) (A1 n | & n) "
       "(m ei1 | m & i:) (f aI1 v | f I1 v) (.pau | .pau) (tc th u1 | tc th w &) "
       "(T aU1 z & n dc d | tc th h aU1 s @1 n dc d) (tc th w E1 n tc th i: | tc th w & n tc th i:)",
       "{sentence {i paid three dollars and fifty cents on may five , two thousand twenty .} 4647 "
       "{word {} 0 225 225} {word i 0 149 374} {word paid 255 294 668} {word three 255 297 965} "
       "{word dollars 255 356 1321} {word and 0 226 1547} {word fifty 255 436 1983} {word cents 255 436 2419} "
       "{word on 0 140 2559} {word may 0 210 2769} {word five 255 307 3076} {word {} 0 225 3301} "
       "{word two 255 180 3481} {word thousand 255 496 3977} {word twenty 255 445 4422} {word {} 0 225 4647}}"},
      {"Wait; then go: now!",
       "(w ei1 tc th | w >1 I1 tc th) (.pau | .pau) (D E1 n | T & n) (gc g oU1 | gc g &) (.pau | .pau) (n aU1 | n oU1)",
       "{sentence {wait ; then go : now !} 1913 {word {} 0 225 225} {word wait 255 279 504} {word {} 0 225 729} "
       "{word then 0 173 902} {word go 255 274 1176} {word {} 0 225 1401} {word now 0 287 1688} "
       "{word {} 0 225 1913}}"},
  };
  for (auto &c : cases) {
    Tcl_SetVar(interp_, "text", c.text, TCL_GLOBAL_ONLY);
    // The list of utterances stays in $us for the next two checks, so this one has to be fatal.
    // There is one utterance per candidate rank, two here.
    ASSERT_EQ(Eval("llength [set us [pronun getutt $rt $text -nbest 2]]"), "2") << c.text;
    // uttphones lines the utterances up word by word and prints the candidates side by side. The
    // pauses at the start and the end of the sentence are left out, while those at commas,
    // semicolons and colons stay.
    EXPECT_EQ(Eval("pronun uttphones $rt $us -withstress"), c.phones) << c.text;
    EXPECT_EQ(Eval("pronun printutt [lindex $us 0] $rt -word"), c.words) << c.text;
    // pronun get formats the same utterances.
    EXPECT_EQ(Eval("pronun get $rt $text -nbest 2 -withstress -nophonologyrules"), c.phones) << c.text;
  }
  // Unless told not to, it has every built-in rule optional: flaps, r-colouring and glide reduction here.
  EXPECT_EQ(Eval("pronun get $rt {Is it 42?} -nbest 2 -withstress"),
            "(I1 z | I s) (I1 tc th | I tc th) (f >1 [9r] tc th i: | f >1 (& | 3r) (tc th | th_() i:) "
            "((tc th | th_() u1 | tc th w &)");
  // "the" has one candidate: in the second utterance the comma's pause meets the end's and the merge
  // takes it (with its phrase) out; the words still pair up by their place in the text.
  EXPECT_EQ(Eval("pronun uttphones $rt [pronun getutt $rt {Hello, the.} -nbest 2]"), "(h & l oU | E l &) (.pau) (D &)");
  // The two numbers after a phone lie a tenth below and above its duration, rounded. The h lasts
  // 62, so 55.8 and 68.2 become 56 and 68; the l lasts 71 and gives 64 and 78. The durations
  // themselves are in the tree printed below.
  EXPECT_EQ(Eval("pronun uttphones $rt [pronun getutt $rt {Hello, world.}] -withdurations"),
            "h,56,68 &,37,45 l,64,78 oU,176,216 .pau,202,248 w,52,64 3r,88,108 l,64,78 dc d,47,57");
  // A pause inside the sentence counts as a word of its own here, so it has the -between mark on
  // both sides.
  EXPECT_EQ(Eval("pronun uttphones $rt [pronun getutt $rt {Wait; then go: now!}] -withdurations -end E -between +"),
            "w,52,64 ei,130,160 tc th,68,84 + .pau,202,248 + D,28,34 E,71,87 n,57,69 + gc g,70,86 oU,176,216 + "
            ".pau,202,248 + n,57,69 aU,202,246 E");
  // Without a level option the whole tree is printed, from sentence through phrase, token, word,
  // syllable and phoneme to phone. The durations add up at each level: h 62 and & 41 make the
  // syllable's 103, which with the 267 of the next makes the 370 of "hello". $u is kept for the
  // dump below.
  EXPECT_EQ(Eval("set u [pronun getutt $rt {Hello, world.}]; pronun printutt $u $rt"),
            "{sentence {hello , world .} 1324 {phrase Start {} 225 225 {token Hash {} 225 225 {word {} 0 225 225 "
            "{syllable .pau 0 0 225 225 {phoneme .pau 0 225 225 {phone .pau 225 225}}}}}} {phrase Comma {hello } 370 "
            "595 {token Word hello 370 595 {word hello 255 370 595 {syllable {h &} 0 2 103 328 {phoneme h 0 62 287 "
            "{phone h 62 287}} {phoneme & 1 41 328 {phone & 41 328}}} {syllable {l oU1} 255 4 267 595 {phoneme l 0 "
            "71 399 {phone l 71 399}} {phoneme oU1 1 196 595 {phone oU 196 595}}}}}} {phrase Punctuation {} 225 820 "
            "{token Hash {} 225 820 {word {} 0 225 820 {syllable .pau 0 5 225 820 {phoneme .pau 0 225 820 {phone "
            ".pau 225 820}}}}}} {phrase Statement {world } 279 1099 {token Word world 279 1099 {word world 255 279 "
            "1099 {syllable {w 3r1 l {dc d}} 255 7 279 1099 {phoneme w 0 58 878 {phone w 58 878}} {phoneme 3r1 1 98 "
            "976 {phone 3r 98 976}} {phoneme l 2 71 1047 {phone l 71 1047}} {phoneme {dc d} 3 52 1099 {phone {dc d} "
            "52 1099}}}}}} {phrase End {} 225 1324 {token Hash {} 225 1324 {word {} 0 225 1324 {syllable .pau 0 10 "
            "225 1324 {phoneme .pau 0 225 1324 {phone .pau 225 1324}}}}}}}");
  th::TempDir dir;
  const std::string file = (dir.path() / "hello.txt").string();
  ASSERT_EQ(Eval("pronun dumputt " + file + " $u"), "");
  // The same utterance as flat tables linked by index, with both ends included: Word1 owns
  // phonemes 1 to 4. sentenceSz is one more than the 15 characters of the text. Names are numbered
  // as they first appear, so both l phonemes have index 3. A phone that lost its stress mark is a
  // new name: oU gets 8 and 3r gets 9, after the phonemes' 0 to 7. The comparison is exact, down
  // to the double "=" in the second line.
  EXPECT_EQ(th::ReadFile(file), R"(sentenceSz=16
sentence="hello , world ." duration==1324
phraseSz=5
 Phrase0: type=8 sentStart=0 sentEnd=0 tokenStart=0 tokenEnd=0 duration=225 waveEndTime=225
 Phrase1: type=1 sentStart=0 sentEnd=7 tokenStart=1 tokenEnd=1 duration=370 waveEndTime=595
 Phrase2: type=10 sentStart=6 sentEnd=7 tokenStart=2 tokenEnd=2 duration=225 waveEndTime=820
 Phrase3: type=4 sentStart=8 sentEnd=15 tokenStart=3 tokenEnd=3 duration=279 waveEndTime=1099
 Phrase4: type=9 sentStart=15 sentEnd=15 tokenStart=4 tokenEnd=4 duration=225 waveEndTime=1324
tokenSz=5
 Token0: phrase=0 type=11 sentStart=0 sentEnd=0 wordStart=0 wordEnd=0 duration=225 waveEndTime=225
 Token1: phrase=1 type=0 sentStart=0 sentEnd=4 wordStart=1 wordEnd=1 duration=370 waveEndTime=595
 Token2: phrase=2 type=11 sentStart=6 sentEnd=6 wordStart=2 wordEnd=2 duration=225 waveEndTime=820
 Token3: phrase=3 type=0 sentStart=8 sentEnd=12 wordStart=3 wordEnd=3 duration=279 waveEndTime=1099
 Token4: phrase=4 type=11 sentStart=15 sentEnd=15 wordStart=4 wordEnd=4 duration=225 waveEndTime=1324
wordSz=5
 Word0: accent=0 token=0 sentStart=0 sentEnd=0 phonemeStart=0 phonemeEnd=0 syllableStart=0 syllableEnd=0 duration=225 waveEndTime=225
 Word1: accent=255 token=1 sentStart=0 sentEnd=4 phonemeStart=1 phonemeEnd=4 syllableStart=1 syllableEnd=2 duration=370 waveEndTime=595
 Word2: accent=0 token=2 sentStart=6 sentEnd=6 phonemeStart=5 phonemeEnd=5 syllableStart=3 syllableEnd=3 duration=225 waveEndTime=820
 Word3: accent=255 token=3 sentStart=8 sentEnd=12 phonemeStart=6 phonemeEnd=9 syllableStart=4 syllableEnd=4 duration=279 waveEndTime=1099
 Word4: accent=0 token=4 sentStart=15 sentEnd=15 phonemeStart=10 phonemeEnd=10 syllableStart=5 syllableEnd=5 duration=225 waveEndTime=1324
syllableSz=6
 Syllable0: stress=0 nucleus=0 word=0 phonemeStart=0 phonemeEnd=0 duration=225 waveEndTime=225
 Syllable1: stress=0 nucleus=2 word=1 phonemeStart=1 phonemeEnd=2 duration=103 waveEndTime=328
 Syllable2: stress=255 nucleus=4 word=1 phonemeStart=3 phonemeEnd=4 duration=267 waveEndTime=595
 Syllable3: stress=0 nucleus=5 word=2 phonemeStart=5 phonemeEnd=5 duration=225 waveEndTime=820
 Syllable4: stress=255 nucleus=7 word=3 phonemeStart=6 phonemeEnd=9 duration=279 waveEndTime=1099
 Syllable5: stress=0 nucleus=10 word=4 phonemeStart=10 phonemeEnd=10 duration=225 waveEndTime=1324
phonemeSz=11
 Phoneme0: phIndex=0 syllable=0 syllPos=0 phoneStart=0 phoneEnd=0 duration=225 waveEndTime=225
 Phoneme1: phIndex=1 syllable=1 syllPos=0 phoneStart=1 phoneEnd=1 duration=62 waveEndTime=287
 Phoneme2: phIndex=2 syllable=1 syllPos=1 phoneStart=2 phoneEnd=2 duration=41 waveEndTime=328
 Phoneme3: phIndex=3 syllable=2 syllPos=0 phoneStart=3 phoneEnd=3 duration=71 waveEndTime=399
 Phoneme4: phIndex=4 syllable=2 syllPos=1 phoneStart=4 phoneEnd=4 duration=196 waveEndTime=595
 Phoneme5: phIndex=0 syllable=3 syllPos=0 phoneStart=5 phoneEnd=5 duration=225 waveEndTime=820
 Phoneme6: phIndex=5 syllable=4 syllPos=0 phoneStart=6 phoneEnd=6 duration=58 waveEndTime=878
 Phoneme7: phIndex=6 syllable=4 syllPos=1 phoneStart=7 phoneEnd=7 duration=98 waveEndTime=976
 Phoneme8: phIndex=3 syllable=4 syllPos=2 phoneStart=8 phoneEnd=8 duration=71 waveEndTime=1047
 Phoneme9: phIndex=7 syllable=4 syllPos=3 phoneStart=9 phoneEnd=9 duration=52 waveEndTime=1099
 Phoneme10: phIndex=0 syllable=5 syllPos=0 phoneStart=10 phoneEnd=10 duration=225 waveEndTime=1324
phoneSz=11
 Phone0: phIndex=0 flags=0 phoneme=0 duration=225 waveEndTime=225 P=0
 Phone1: phIndex=1 flags=0 phoneme=1 duration=62 waveEndTime=287 P=0
 Phone2: phIndex=2 flags=0 phoneme=2 duration=41 waveEndTime=328 P=0
 Phone3: phIndex=3 flags=0 phoneme=3 duration=71 waveEndTime=399 P=0
 Phone4: phIndex=8 flags=0 phoneme=4 duration=196 waveEndTime=595 P=0
 Phone5: phIndex=0 flags=0 phoneme=5 duration=225 waveEndTime=820 P=0
 Phone6: phIndex=5 flags=0 phoneme=6 duration=58 waveEndTime=878 P=0
 Phone7: phIndex=9 flags=0 phoneme=7 duration=98 waveEndTime=976 P=0
 Phone8: phIndex=3 flags=0 phoneme=8 duration=71 waveEndTime=1047 P=0
 Phone9: phIndex=7 flags=0 phoneme=9 duration=52 waveEndTime=1099 P=0
 Phone10: phIndex=0 flags=0 phoneme=10 duration=225 waveEndTime=1324 P=0
)");
  // A split stop's closure and release each last half the stop.
  EXPECT_EQ(Eval("pronun printutt [pronun getutt $rt cat -splitplosives] $rt -phoneme -phone"),
            "{sentence cat 740 {phoneme .pau 0 225 225} {phone .pau 225 225} {phoneme {kc kh} 0 100 325} "
            "{phone kc 50 275} {phone kh 50 325} {phoneme @1 1 114 439} {phone @ 114 439} {phoneme {tc th} 2 76 515} "
            "{phone tc 38 477} {phone th 38 515} {phoneme .pau 0 225 740} {phone .pau 225 740}}");
  // Empty text gives ".any" here, although get with -end returned an empty string for it. A lone
  // full stop gives only the end mark with its leading space, just as get does.
  EXPECT_EQ(Eval("pronun uttphones $rt [pronun getutt $rt {}]"), ".any");
  EXPECT_EQ(Eval("pronun uttphones $rt [pronun getutt $rt {.}] -end X"), " X");
  // An utterance made from phones gets the same frame and timing as one made from text: 225 + 100
  // + 114 + 76 + 225 = 740, as for "cat" above. The phones carry no stress mark, yet the syllable
  // comes out with 255. Its nucleus is phoneme 2, counted over the whole sentence with the first
  // pause as 0.
  EXPECT_EQ(Eval("pronun printutt [pronun getuttfromphones $rt {kc kh @ tc th} -word cat] $rt -syllable"),
            "{sentence cat 740 {syllable .pau 0 0 225 225} {syllable {{kc kh} @ {tc th}} 255 2 290 515} "
            "{syllable .pau 0 4 225 740}}");
}

// getutt lets only an unknown character pass with -nocomplain; a long sentence builds, its text does not fit.
TEST_F(PronunEn, UtteranceErrors) {
  SetLongSentence();
  // The last script guards against leaks: it counts the objects, lets a three-best getutt fail on
  // the unknown letter, and expects the same count afterwards. Utterances already begun when the
  // error comes up must therefore be released.
  struct {
    const char *script, *want;
  } cases[] = {
      {"pronun getutt $rt caf\u00e9", "ERR undefined input alphabet symbol"},
      {"pronun uttphones $rt [pronun getutt $rt caf\u00e9 -nocomplain]", "kc kh @ f "},
      {"pronun getutt $rt [string repeat z 200]", "ERR input buffer overflow"},
      {"pronun getutt $rt [string repeat z 200] -nocomplain", "ERR input buffer overflow"},
      // The sentence's three items, two pauses and 1,200 words of three phones.
      {"llength [lindex [pronun printutt [lindex [pronun getutt $rt $long] 0] $rt -phone] 0]", "3605"},
      {"pronun uttphones $rt [pronun getutt $rt $long]", "ERR buffer overflow"},
      {"pronun uttphones $rt [pronun getutt $rt cat]", "kc kh @ tc th"},
      {"set n [llength [object list]]; catch {pronun getutt $rt zzé -nbest 3}; expr {[llength [object list]] - $n}",
       "0"},
  };
  // The scripts share one interpreter and one $rt, so the calls that succeed after an error also
  // show that the error did not stay behind.
  for (auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

}  // namespace
