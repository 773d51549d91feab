// The English rule set: the committed model file is what the build assembles,
// glossaly reads it from its archive, and what the rules guarantee holds over a
// corpus: only letter-to-sound graphemes and blanks come out, numbers read as
// num2words reads them, no rule matches its own output at the same position,
// every rule prints back to a rule that normalises alike.
#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "glossaly_run.h"
#include "festival.h"
#include "harness.h"
#include "mx_fixture.h"
#include "obj.h"
#include "tnpkg.h"
#include "xmalloc.h"

namespace {

/// The shipped rules compiled in a test interpreter, and their runtime.
class Tnorm : public MxTest {
 protected:
  void SetUp() override {
    MxTest::SetUp();
    ASSERT_EQ(Textnorm_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    std::string made = Eval(std::string("source {") + TNORM_RULES + "}; set c [textnorm create $tnorm_rules]; "
                            "set rt [textnorm init $c]");
    ASSERT_EQ(made.substr(0, 3), "tex") << made;
    set_ = static_cast<Textnorm_Set *>(Obj_GetData(interp_, "textnorm/regexpC", Eval("set c").c_str()));
    rt_ = static_cast<Textnorm_Runtime *>(Obj_GetData(interp_, "textnorm/regexp", Eval("set rt").c_str()));
    ASSERT_TRUE(set_ && rt_);
  }
  static std::string Normalize(Textnorm_Runtime *rt, const std::string &text) {
    size_t n = 0;
    char *out = Textnorm_Normalize(rt, text.data(), text.size(), -1, nullptr, &n);
    if (!out) return "<none>";
    std::string s(out, n);
    xfree(out, __FILE__);
    return s;
  }
  std::string Normalize(const std::string &text) { return Normalize(rt_, text); }
  Textnorm_Set *set_ = nullptr;
  Textnorm_Runtime *rt_ = nullptr;
};

// Only a-z, apostrophe, hyphen and single blanks between words.
bool Graphemes(const std::string &s) {
  if (!s.empty() && (s.front() == ' ' || s.back() == ' ')) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!((c >= 'a' && c <= 'z') || c == '\'' || c == '-' || c == ' ')) return false;
    if (c == ' ' && i + 1 < s.size() && s[i + 1] == ' ') return false;
  }
  return true;
}

TEST_F(Tnorm, CommittedFileIsTheAssembledOne) {
  std::string built = th::ReadFile(TNORM_BUILT), committed = th::ReadFile(TNORM_COMMITTED);
  ASSERT_FALSE(built.empty());
  EXPECT_TRUE(built == committed) << "archive/apps/tnorm_en_us_v0.3.ob differs from the build's " TNORM_BUILT
                                     "; copy it over after changing the rules";
  // The file holds the rules as compiled here.
  EXPECT_EQ(Eval(std::string("set f [obfile open {") + TNORM_COMMITTED + "}]; set m [obfile read $f textnorm]; "
                 "obfile close $f; expr {[textnorm print $m] eq [textnorm print $c]}"),
            "1");
  EXPECT_LT(set_->poolsize, 65535);
}

TEST_F(Tnorm, StagesInTheirOrder) {
  std::vector<std::string> first;
  for (int i = 0; i < set_->nrules; ++i) {
    std::string name = set_->pool + set_->rules[i].name;
    if (std::find(first.begin(), first.end(), name) == first.end()) first.push_back(name);
  }
  const std::vector<std::string> want = {
      "whitespace", "date",    "date-MON", "date-YEAR", "time",     "url",      "email",         "page",
      "percent",    "measure", "currency", "phone",     "fraction", "decimal",  "st",            "hwy",
      "abrv",       "ordinal", "cardinal", "abbreviations", "alpha", "spell", "lowercase"};
  EXPECT_EQ(first, want);
}

// Awkward tokens and what a reader says.
TEST_F(Tnorm, Readings) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"$3.50", "three dollars fifty cents"},
      {"$1", "one dollar"},
      {"$1.01", "one dollar one cent"},
      {"$3.5", "three dollars fifty cents"},
      {"1,000", "one thousand"},
      {"1,000,500", "one million five hundred"},
      {"3:05pm", "three oh five p m"},
      {"3:00", "three o'clock"},
      {"10:30", "ten thirty"},
      {"21st", "twenty first"},
      {"12th", "twelfth"},
      {"1900", "nineteen hundred"},
      {"2005", "two thousand five"},
      {"(1999),", "nineteen ninety nine"},
      {"1990s", "nineteen nineties"},
      {"80s", "eighties"},
      {"7/4/1976", "july fourth nineteen seventy six"},
      {"50%", "fifty percent"},
      {"3.14", "three point one four"},
      {"-5", "minus five"},
      {"5km", "five kilometers"},
      {"1kg", "one kilogram"},
      {"2/3", "two thirds"},
      {"1/2", "one half"},
      {"555-1234", "five five five one two three four"},
      {"Mr.", "mister"},
      {"Dr.", "doctor"},
      {"St.", "street"},
      {"U.S.A.", "you ess ay"},
      {"NBC", "en bee see"},
      {"x", "ex"},
      {"A", "a"},
      {"don't", "don't"},
      {"hello,", "hello"},
      {"Café", "cafe"},
      {"www.example.com", "double-you double-you double-you dot example dot com"},
      {"john.doe@example.com", "john dot doe at example dot com"},
      {"http://a.org/x", "aitch tee tee pee colon slash slash a dot org slash x"},
      {"C++", "see plus plus"},
      {"\xe4\xb8\xad\xe6\x96\x87", ""},
      {"-MON-1-", "january"},
  };
  for (const Case &c : cases) EXPECT_EQ(Normalize(c.in), c.out) << c.in;
}

// A corpus of words, their variants, numbers, dates, times, amounts, addresses,
// other scripts and random bytes; every output within the graphemes, no rule
// matched again where it had just changed the text.
TEST_F(Tnorm, OutputsStayWithinTheGraphemes) {
  std::ifstream dict("/usr/share/dict/american-english");
  ASSERT_TRUE(dict) << "install wamerican";
  std::vector<std::string> corpus;
  std::string w;
  for (int i = 0; std::getline(dict, w); ++i) {
    if (i % 10) continue;
    corpus.push_back(w);
    std::string cap = w;
    cap[0] = static_cast<char>(toupper(static_cast<unsigned char>(cap[0])));
    corpus.push_back(cap + ",");
    corpus.push_back("\"" + w + ".\"");
  }
  ASSERT_GT(corpus.size(), 25000u);
  std::mt19937 rng(41);
  auto num = [&](int digits) {
    std::string s;
    for (int i = 0; i < digits; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  const char *tails[] = {"", ".", ",", "%", "st", "th", "pm", "km", "'s", ")", "$", "/", ":"};
  for (int i = 0; i < 2000; ++i) {
    corpus.push_back(num(1 + rng() % 14) + tails[rng() % 13]);
    corpus.push_back("$" + num(1 + rng() % 8) + "." + num(rng() % 4));
    corpus.push_back(num(1 + rng() % 2) + "/" + num(1 + rng() % 2) + "/" + num(2 + rng() % 3));
    corpus.push_back(num(1 + rng() % 2) + ":" + num(2) + (rng() % 2 ? "am" : ""));
    corpus.push_back("user" + num(2) + "@mail" + num(1) + ".org");
    corpus.push_back("https://www.site" + num(1) + ".com/a-b_c?d=" + num(2));
    std::string bytes;
    for (int j = 1 + rng() % 12; j > 0; --j) bytes += static_cast<char>(1 + rng() % 255);
    corpus.push_back(bytes);
  }
  for (const char *other : {"\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", "\xce\xb1\xce\xb2\xce\xb3",
                            "\xe6\x97\xa5\xe6\x9c\xac", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", "na\xc3\xafve",
                            "\xc3\x86r\xc3\xb8", "\xf0\x9f\x98\x80", "-CARD-", "-ORD-", "--", "'", ""}) {
    corpus.push_back(other);
  }
  rt_->again = 0;
  int bad = 0;
  for (const std::string &t : corpus) {
    std::string out = Normalize(t);
    if (!Graphemes(out) && ++bad <= 10) ADD_FAILURE() << "\"" << t << "\" gives \"" << out << "\"";
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(rt_->again, 0u) << "a rule matched its own output again at the same position";
}

// Numbers read as num2words reads them, once its hyphens, commas and "and" are dropped.
TEST_F(Tnorm, NumbersAsNum2wordsReadsThem) {
  th::TempDir dir;
  th::RunResult py = th::Run(PYTHON3, {NUM2WORDS_ORACLE}, dir.path());
  ASSERT_EQ(py.status, 0) << py.err << " (install python3-num2words)";
  std::istringstream lines(py.out);
  std::string line;
  int compared = 0, bad = 0;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    std::string token = line.substr(0, tab), want = line.substr(tab + 1);
    std::string got = Normalize(token);
    ++compared;
    if (got != want && ++bad <= 10) ADD_FAILURE() << token << ": ours \"" << got << "\", num2words \"" << want << "\"";
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(compared, 5000 + 1000 + 1100 + 1000);
}

// No rule relies on an outer group's text around an inner group; every rule
// prints a pattern that compiles back to a rule that normalises alike.
TEST_F(Tnorm, RulesPrintBackAndNestNoGroups) {
  for (int i = 0; i < set_->nrules; ++i) {
    const Textnorm_Graph &g = set_->rules[i];
    for (int k = 0; k < g.nnodes; ++k) EXPECT_NE(g.nodes[k].group, 254) << i;
    std::string name = Eval("lindex [textnorm print $c] " + std::to_string(i));
    std::string from = Eval("lindex [textnorm print $c " + name + "] 1");
    int depth = 0;
    bool inClass = false;
    for (size_t j = 0; j < from.size(); ++j) {
      if (from[j] == '\\') {
        ++j;
      } else if (inClass) {
        inClass = from[j] != ']';
      } else if (from[j] == '[') {
        inClass = true;
      } else if (from[j] == '(') {
        EXPECT_EQ(depth++, 0) << name << " nests a group: " << from;
      } else if (from[j] == ')') {
        --depth;
      }
    }
  }
  // The printed rules as one set, against the same corpus.
  ASSERT_EQ(Eval("set back {}; foreach n [textnorm print $c] { lappend back [textnorm print $c $n] }; "
                 "set rt2 [textnorm init [textnorm create $back]]; llength $back"),
            std::to_string(set_->nrules));
  auto *rt2 = static_cast<Textnorm_Runtime *>(Obj_GetData(interp_, "textnorm/regexp", Eval("set rt2").c_str()));
  ASSERT_TRUE(rt2);
  std::ifstream dict("/usr/share/dict/american-english");
  std::vector<std::string> corpus = {"$3.50", "1,000,500", "3:05pm", "21st", "Mr.", "U.S.A.", "7/4/1976", "50%",
                                     "555-1234", "(555)555-1234", "1-800-555-1234", "2/3", "1/4", "5km", "1kg",
                                     "pp.5-7", "p.3", "I-95", "Hwy", "etc.", "No.5", "#1", "3.14", ".5", "-5",
                                     "www.a.com", "a.b@c.org", "http://x.y/z?q=1", "NBC", "x", "Café", "1900",
                                     "2005", "1905", "1010", "3pm", "3:00", "€1", "£20", "¥5", "C++", "a&b"};
  std::string word;
  for (int i = 0; std::getline(dict, word); ++i) {
    if (i % 20 == 0) corpus.push_back(word);
  }
  for (int n = 0; n < 3000; n += 7) corpus.push_back(std::to_string(n * 1237));
  for (const std::string &t : corpus) EXPECT_EQ(Normalize(rt2, t), Normalize(t)) << t;
}

// festival's token expansion as a second opinion: the same words, except for
// the readings listed as known differences (and festival still gives those).
TEST_F(Tnorm, FestivalAsASecondOpinion) {
  std::vector<std::string> tokens = {"$3.50", "$1", "1,000", "1,000,500", "21st", "12th", "100th", "1900", "2005",
                                     "1999", "3:05pm", "10:30", "50%", "3.14", "Mr.", "Dr.", "hello,", "don't",
                                     "7/4/1976", "555-1234", "U.S.A.", "NBC", "5km", "2/3", "St.", "-5", "0", "101",
                                     "1100", "2010", "1905", "$0.05", "etc.", "x"};
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) tokens.push_back(std::to_string(rng() % (i < 100 ? 1000 : 1000000000)));
  // Where the two read a token differently: the token and festival's reading.
  const std::map<std::string, std::string> known = {
      {"$3.50", "three dollars fifty"},  // we say the cents, as num2words does
      {"$0.05", "zero dollars five"},
      {"7/4/1976", "seven four nineteen seventy six"},  // we say the month's name and the day's ordinal
      {"1100", "one thousand one hundred"},             // a year, as num2words reads it
      {"1905", "nineteen o five"},
      {"U.S.A.", "u s a"},  // we spell letters as words the letter-to-sound model reads
      {"NBC", "n b c"},
      {"x", "x"},
      {"Mr.", "mr"},  // festival leaves titles to its lexicon; ours has none
      {"etc.", "etc"},
      {"5km", "five k m"},
      {"2/3", "two third 's"},
      {"St.", "saint"},  // one word cannot tell street from saint: we say street
  };

  std::vector<std::string> festival = th::FestivalWords(tokens);
  ASSERT_EQ(festival.size(), tokens.size());
  int agree = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string &theirs = festival[i];
    std::string ours = Normalize(tokens[i]);
    auto k = known.find(tokens[i]);
    if (k != known.end()) {
      EXPECT_EQ(theirs, k->second) << tokens[i] << ": festival's reading is no longer the one listed";
    } else {
      EXPECT_EQ(ours, theirs) << tokens[i];
      agree += ours == theirs;
    }
  }
  EXPECT_GT(agree, 200);
}

// glossaly carries the model in its archive and reads it with obfile.
TEST(TnormInGlossaly, TheArchiveHoldsTheModel) {
  th::TempDir dir;
  dir.Write("t.tcl", R"tcl(
package require Rtcl
package require Textnorm
set f [obfile open [file join [info nameofexecutable] apps tnorm_en_us_v0.3.ob]]
set rt [textnorm init [obfile read $f textnorm]]
obfile close $f
puts [textnorm normalize $rt {$3.50}]
puts [textnorm normalize -history $rt -- -5]
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"t.tcl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("{three")),
            "{three dollars fifty cents}\n"
            "{minus five} {cardinal-0 cardinal-2 cardinal-7 cardinal-15 cardinal-20 cardinal-23 cardinal-48 "
            "whitespace-2 whitespace-3}\n");
}

}  // namespace
