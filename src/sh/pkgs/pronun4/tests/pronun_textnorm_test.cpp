// pronun textnorm: the normalisers on the English model of models/pronun_en
// and on models made here with its German, Spanish and Japanese fixtures.
#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "festival.h"
#include "harness.h"
#include "pronun_fixture.h"

namespace {

// A model of the language with the text data of the named file (variables it leaves).
std::string MakeModel(const std::string &language, const std::string &file) {
  return "unset -nocomplain sentenceExp phraseExp wordExp punctExp closedWords\n"
         "foreach v {sentenceExp phraseExp wordExp punctExp closedWords} {set $v {}}\n"
         "source " PRONUN_EN_DIR "/" + file + "\n"
         "set m [pronun create " + language + " abcdefghijklmnopqrstuvwxyz' {k A s} {{80 10} {100 20} {90 15}} "
         "\" \\t\\n\" abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ $sentenceExp $phraseExp $wordExp "
         "$punctExp $standardExps $textData {} $closedWords {{a A}}]\n"
         "set rt [pronun init $m]\n";
}

// The English model of models/pronun_en, as committed.
const char kEnglish[] = "set f [obfile open " PRONUN_EN_DIR "/pronun_en_us.ob]; set m [obfile read $f pronun]; "
                        "obfile close $f; set rt [pronun init $m]";

class Textnorm : public PronunCmd {
 protected:
  // The processed text with runs of blanks as one and none at the ends.
  std::string Norm(const std::string &text) {
    Tcl_SetVar(interp_, "text", text.c_str(), TCL_GLOBAL_ONLY);
    std::string r = Eval("pronun textnorm $rt -- $text");
    std::string o;
    for (char c : r)
      if (c != ' ' || (!o.empty() && o.back() != ' ')) o += c;
    while (!o.empty() && o.back() == ' ') o.pop_back();
    return o;
  }
};

TEST_F(Textnorm, UsEnglish) {
  ASSERT_EQ(Eval(kEnglish), "RT");
  struct {
    const char *in, *out;
  } cases[] = {
      {"1,000,500", "one million five hundred"},
      {"100,000,500", "one hundred million five hundred"},
      {"21st 12th 20th 13th", "twenty first twelfth twentieth thirteenth"},
      {"1st 2nd 3rd 4th 5th 8th 9th 11th 100th 0th", "first second third fourth fifth eighth ninth eleventh "
                                                     "one hundredth zeroth"},
      {"7/4/1976", "july fourth nineteen seventy six"},
      {"7/4/05", "july fourth two thousand five"},
      {"12/31/1905 and 1/1/2010", "december thirty first nineteen oh five and january first twenty ten"},
      {"13/1/1999 7/4/3001", "13/1/1999 7/4/3001"},  // out of range: left as written
      {"3:05 pm", "three oh five p m"},
      {"3:00", "three oh oh"},
      {"11:30:05 AM", "eleven thirty oh five a m"},
      {"25:00", "25:00"},
      {"$3.50", "three dollars and fifty cents"},
      {"$1", "one dollar"},
      {"$0.01", "zero dollars and one cent"},
      {"$12,000.00", "twelve thousand dollars"},
      {"page XIV", "page fourteen"},
      {"-5 0 3.14 007", "minus five zero three point one four seven"},
      {"john@example.com", "john at example dot com"},
      {"www.example.com/a_b", "www dot example dot com slash a underscore b"},
      {"(555) 123-4567 x12", "five five five one two three four five six seven extension one two"},
      {"on NBC and U.S.A.", "on n b c and u point s point a point"},
      {"XIV", "x iv"},  // the first letter is lowered before anything is read
      {"Hello World, again.", "hello world , again ."},
      {"<sayas mode=\"literal\">ab12</sayas> <sayas mode=\"ordinal\">3</sayas>", "a b one two third"},
      {"a <pron x-wb=\"k A\">XIV</pron> XIV", "a XIV fourteen"},
      // Mends: the readings that the written rules get wrong.
      {"$3.5", "three dollars and fifty cents"},
      {"page IX XC XL CD CM MCMXCIX", "page nine ninety forty four hundred nine hundred one thousand nine hundred ninety nine"},
      {"1/1/1900 2/3/2000", "january first nineteen hundred february third two thousand"},
      {"$1,000,000,000", "$1,000,000,000"},
      {"12345678901234567890", "12345678901234567890"},
      {"2.5th", "two point five"},
      {"$3.567", "three dollars and fifty six cents"},
  };
  for (auto &c : cases) EXPECT_EQ(Norm(c.in), c.out) << c.in;
  // Number words get a blank after them, a word a blank before the character that ends it.
  EXPECT_EQ(Eval("pronun textnorm $rt {5, ok.}"), "five , ok .");
  EXPECT_EQ(Eval("pronun textnorm $m x"), "ERR \"M\" is not a \"pronun3/variable\" object");
}

// 5,000 seeded cardinals, ordinals, m/d/yyyy dates and dollar amounts read as num2words reads them.
TEST_F(Textnorm, AgreesWithNum2words) {
  ASSERT_EQ(Eval(kEnglish), "RT");
  th::TempDir dir;
  th::RunResult py = th::Run(PYTHON3, {NUM2WORDS_CASES, "20261220"}, dir.path());
  ASSERT_EQ(py.status, 0) << py.err;
  std::istringstream lines(py.out);
  std::string line;
  int compared = 0, failures = 0;
  while (std::getline(lines, line) && failures < 20) {
    size_t tab = line.find('\t');
    std::string text = line.substr(0, tab), want = line.substr(tab + 1);
    std::istringstream words(Norm(text));
    std::string w, got;
    while (words >> w)
      if (w != "and") got += (got.empty() ? "" : " ") + w;
    ++compared;
    if (got != want) ++failures, ADD_FAILURE() << text << ": ours \"" << got << "\", num2words \"" << want << "\"";
  }
  EXPECT_EQ(compared, 5000);
}

// festival's token expansion as a second opinion: the same words, except for
// the readings listed as known differences (and festival still gives those).
TEST_F(Textnorm, FestivalAsASecondOpinion) {
  ASSERT_EQ(Eval(kEnglish), "RT");
  std::vector<std::string> tokens = {"$3.50", "$1", "1,000", "1,000,500", "21st", "12th", "100th", "2005", "1999",
                                     "3:05", "10:30", "3.14", "7/4/1976", "555-1234", "-5", "0", "101", "2010",
                                     "$0.05", "3:00 pm", "hello", "don't"};
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) tokens.push_back(std::to_string(rng() % (i < 100 ? 1000 : 1000000000)));
  const std::map<std::string, std::string> known = {
      {"$3.50", "three dollars fifty"},  // we say the cents, as num2words does
      {"$0.05", "zero dollars five"},
      {"7/4/1976", "seven four nineteen seventy six"},  // we say the month's name and the day's ordinal
      {"3:00 pm", "three pm"},                          // full hours too are read out: "oh oh"
      {"1999", "nineteen ninety nine"},                 // alone, a number is a cardinal here
      {"2005", "two thousand five"},
      {"2010", "twenty ten"},
  };
  std::vector<std::string> festival = th::FestivalWords(tokens);
  ASSERT_EQ(festival.size(), tokens.size());
  int agree = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string &theirs = festival[i];
    std::istringstream words(Norm(tokens[i]));
    std::string w, ours;
    while (words >> w)
      if (w != "and") ours += (ours.empty() ? "" : " ") + w;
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

TEST_F(Textnorm, Limits) {
  ASSERT_EQ(Eval(kEnglish), "RT");
  // The result is cut at 4,095 bytes, before a character rather than through it.
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += "\xC3\xA9";
  Tcl_SetVar(interp_, "text", wide.c_str(), TCL_GLOBAL_ONLY);
  EXPECT_EQ(Eval("string length [pronun textnorm $rt $text]"), "2047");
  EXPECT_EQ(Eval("string length [pronun textnorm $rt [string repeat abcd 2000]]"), "4095");
  EXPECT_EQ(Eval("pronun textnorm $rt {}"), "");
}

TEST_F(Textnorm, GermanSpanishJapaneseAndGeneric) {
  ASSERT_EQ(Eval(MakeModel("de", "fixtures/de.tcl")), "RT");
  struct {
    const char *in, *out;
  } de[] = {
      {"$3.50", "drei dollar und fünfzig cent"},
      {"12, ok", "zwölf, ok"},   // no blank after numbers or before the ending character
      {"5x", "5x"},              // numbers must end at the end-of-token pattern
      {"555-1234", "fünf fünf fünf eins zwei drei vier"},
      {"x <sayas mode=\"literal\">Ab</sayas>", "x A b"},
      {"3:05", "drei null fünf"},
  };
  for (auto &c : de) EXPECT_EQ(Norm(c.in), c.out) << c.in;
  EXPECT_EQ(Eval("pronun textnorm $rt {5 ok}"), "fünf ok");

  ASSERT_EQ(Eval(MakeModel("spanish", "fixtures/es_mx.tcl")), "RT");
  EXPECT_EQ(Norm("$3.50"), "$3.50");  // pronun textnorm gives Spanish the generic processing
  ASSERT_EQ(Eval("set m [object unpack [object pack $m]]; set rt [pronun init $m]"), "RT");

  ASSERT_EQ(Eval(MakeModel("ja_romaji", "fixtures/ja_romaji.tcl")), "RT");
  struct {
    const char *in, *out;
  } ja[] = {
      {"12345", "ichi man nisen sanbyaku yon juu go"},
      {"100 20 0 11", "hyaku ni juu zero juu ichi"},
      {"-3.5", "mainasu san ten go"},
      {"120000000", "ichi oku nisen man"},
      {"1000000000", "1000000000"},
      {"Tokyo A1", "tokyo A1"},
      {"x <sayas mode=\"literal\">A12</sayas>", "x Aichi ni"},
      {"<sayas mode=\"date\">12</sayas>", "12"},
  };
  for (auto &c : ja) EXPECT_EQ(Norm(c.in), c.out) << c.in;

  ASSERT_EQ(Eval(MakeModel("en_uk", "text_en_us.tcl")), "RT");
  EXPECT_EQ(Norm("Hello <break> 5"), "hello 5");  // generic: markup out, the first letter lowered
}

}  // namespace
