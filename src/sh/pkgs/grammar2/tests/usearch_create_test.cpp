// usearch create, create2 and createlist in an interpreter, with the shipped net's descriptor and the
// kept phonology rule set: the constants of every kind, the messages, and hostile inputs.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "enginetest.h"
#include "harness.h"
#include "nnpkg.h"
#include "obj.h"
#include "phonbuild.h"
#include "pronun3.h"
#include "raw.h"
#include "rtcl.h"
#include "usearchpkg.h"
#include "xmalloc.h"

namespace {

// Words of real sentences, from festlex-cmu in the shipped phone set.
std::string Words() {
  // The static runs the lexicon script once per process, and later calls return the same string. A
  // failed run is therefore reported only in the test that calls first.
  static const std::string words = [] {
    th::RunResult r = th::Run("/usr/bin/python3",
                              {FESTLEX, "the", "cat", "sat", "on", "mat", "butter", "water", "button", "did", "you"}, ".");
    EXPECT_EQ(r.status, 0) << r.err;
    // The silence entry has to be added by hand: LipSync puts *sil%% in every grammar, and
    // createlist wraps its phrases in it too, as the quoted grammar in the Messages test shows.
    return "{*sil {. .pau .}} {*any {. .any .}} " + r.out;
  }();
  return words;
}

// The lip-sync application's grammar of a text.
std::string LipSync(const std::vector<std::string> &words) {
  // For {"cat", "on"} the result is "demo=*sil%% (cat [*sil%%] on) *sil%%;": silence is required
  // at both ends and optional between words.
  std::string g = "demo=*sil%% (";
  for (size_t i = 0; i < words.size(); ++i) g += (i ? " [*sil%%] " : "") + words[i];
  return g + ") *sil%%;";
}

// Each test gets a fresh interpreter whose globals words, names and phon hold the lexicon, the
// net's descriptor and the kept rule set. The helpers below build their scripts on these three, so
// a test that sets one of them changes what Create compiles.
class UsearchCreate : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The packages come before the script below, which already needs their commands. ASSERT stops
    // the set-up at the first failure, so no test body runs on a half-made interpreter.
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Nn_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Usearch_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    Tcl_SetVar(interp_, "words", Words().c_str(), TCL_GLOBAL_ONLY);
    // The script's last command is obfile close, so success reads as an empty string, and an error
    // text fails the comparison.
    ASSERT_EQ(Eval("set f [obfile open " SHIPPED_NET "]; set names [obfile read $f __names__]; obfile close $f;"
                   "set f [obfile open " PHONOLOGY_FILE "]; set phon [obfile read $f phonology]; obfile close $f"),
              "");
  }
  // A rule set built here, as an object.
  std::string Rules(const std::string &spec, void (*damage)(PhonRules *) = nullptr) {
    std::string err;
    PhonRules *p = Phonology_Build(spec.c_str(), &err);
    EXPECT_NE(p, nullptr) << err;
    // The damage is done after the build has succeeded and before the object exists. This way a
    // rule set that Phonology_Build did not produce itself reaches the compiler.
    if (damage) damage(p);
    EXPECT_EQ(Obj_Create(interp_, "pronun4/phonrules", p), TCL_OK);
    // The new object's name is only in the interpreter's result, which the next command
    // overwrites, so it is copied out at once.
    return Tcl_GetStringResult(interp_);
  }
  std::string Create(const std::string &grammar, const std::string &options = "", const std::string &phon = "$phon") {
    // The grammar travels in a variable so that Tcl does not interpret its brackets, dollars and
    // semicolons. options and phon are pasted into the script instead, which is why "$phon" or
    // "$dm" inside them are substituted.
    Tcl_SetVar(interp_, "g", grammar.c_str(), TCL_GLOBAL_ONLY);
    return Eval("usearch create $g $words $names " + phon + " 10.0 " + options);
  }
  // Object names start with their type and a colon. A text without a colon comes back whole, since
  // find gives npos, so an error without one shows in full in the failed comparison.
  std::string Type(const std::string &name) { return name.substr(0, name.find(':')); }
  // The object's serial form.
  std::string Packed(const std::string &name) {
    const std::string p = Eval("object pack " + name);
    const Raw *raw = static_cast<const Raw *>(Obj_GetData(interp_, "raw", p.c_str()));
    EXPECT_NE(raw, nullptr) << name << " " << p;
    // The length is given explicitly because serial bytes may contain zeros. On failure the result
    // is empty, and two failures would compare equal, so a test of equality needs a size check as
    // well.
    return raw ? std::string(raw->data, static_cast<size_t>(raw->length)) : "";
  }
};

TEST_F(UsearchCreate, FestlexPronunciations) {
  // Syllables between boundaries, stops as closure and release, the syllable's stress telling the vowels.
  EXPECT_NE(Words().find("{butter {. bc b ^ . tc th &r .}}\n"), std::string::npos) << Words();
  EXPECT_NE(Words().find("{the {. D & .}}\n"), std::string::npos) << Words();
  // One unknown word fails the whole run, even though "cat" is in the lexicon.
  th::RunResult r = th::Run("/usr/bin/python3", {FESTLEX, "cat", "qqzzq"}, ".");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "festlex.py: \"qqzzq\" is not in the lexicon\n");
}

TEST_F(UsearchCreate, EveryConstantKind) {
  const std::string g = LipSync({"the", "cat", "sat", "on", "the", "mat"});
  // The two options choose the type together: neither gives searchC, -fastsearch gives searchfC3,
  // -collapsestates gives csearchC, and both give searchcfC.
  const struct {
    const char *options, *type;
  } cases[] = {
      {"-bestknownphonology", "usearch/searchC"},
      {"-bestknownphonology -fastsearch -crossmodel -2.5", "usearch/searchfC3"},
      {"-bestknownphonology -collapsestates 3", "usearch/csearchC"},
      {"-bestknownphonology -collapsestates 3 -fastsearch", "usearch/searchcfC"},
  };
  for (const auto &c : cases) EXPECT_EQ(Type(Create(g, c.options)), c.type) << c.options;
  // -astar: the constant and the parsed grammar; the constant outlives the graph.
  const std::string both = Create(g, "-fastsearch -astar");
  Tcl_SetVar(interp_, "both", both.c_str(), TCL_GLOBAL_ONLY);
  EXPECT_EQ(Type(Eval("lindex $both 0")), "usearch/searchfC3");
  EXPECT_EQ(Type(Eval("lindex $both 1")), "usearch/graph");
  const std::string before = Packed(Eval("lindex $both 0"));
  EXPECT_EQ(Eval("nuke [lindex $both 1]"), "");
  EXPECT_EQ(Packed(Eval("lindex $both 0")), before);
  // The runtime search takes the compiled constant.
  EXPECT_EQ(Type(Eval("usearch init [lindex $both 0] $names")), "usearch/searchfV3");
  // No -fastsearch is given here: create2 makes the fast kinds by itself, where create would make
  // searchC.
  EXPECT_EQ(Type(Eval("usearch create2 $g $words $names $phon 10.0")), "usearch/searchfC3");
  EXPECT_EQ(Type(Eval("usearch create2 $g $words $names $phon 10.0 -collapsestates 2")), "usearch/searchcfC");
}

// Grammars that mean the same give the same bytes; so do options that change nothing.
TEST_F(UsearchCreate, EqualGrammarsEqualConstants) {
  const std::pair<std::string, std::string> pairs[][2] = {
      {{"a=[the];", ""}, {"a=the;", ""}},
      {{"a=| cat;", ""}, {"a=cat;", ""}},
      {{"a=cat on;", "-collapsestates 0"}, {"a=cat on;", ""}},
      {{"a=did you;", "-rewritephonologyrules nosuchrule -optionalphonologyrules {} -ignoredphonologyrules x"},
       {"a=did you;", ""}},
  };
  for (const auto &p : pairs) {
    const std::string a = Packed(Create(p[0].first, p[0].second)), b = Packed(Create(p[1].first, p[1].second));
    // This floor keeps two failed packs, both empty strings, from passing as equal constants.
    EXPECT_GT(a.size(), 40u) << p[0].first;
    EXPECT_EQ(a, b) << p[0].first;
  }
  // The kept rule set's optional variants make a larger network than the rules off.
  EXPECT_GT(Packed(Create("a=butter did you;", "-bestknownphonology")).size(),
            Packed(Create("a=butter did you;", "-bestknownphonology -ignoredphonologyrules {flap palatalization}")).size());
}

TEST_F(UsearchCreate, Messages) {
  // Both sets build without error and fail only when used. The first names q9, a phone the
  // descriptor lacks. The second turns @ into two of them, so its output matches again; create
  // needs -bestknownphonology to run into it, while create2 and createlist do so without options.
  const std::string bad = Rules("{x {{q9}} {a}}"), grow = Rules("{grow {{@}} {$0 $0} rewrite}");
  const std::string grows = "phonology rule \"grow\" keeps matching its own output: applied ten times for each phone";
  // Each message is only a part of the expected error. The frame size 1e-50 is nonzero as a double
  // but lies below the smallest positive float, about 1.4e-45, and is refused just as 0 is.
  const struct {
    std::string command, message;
  } cases[] = {
      {"usearch create {a=cat;} $words $names $phon 0", "Code parameter error"},
      {"usearch create {a=cat;} $words $names $phon 1e-50", "Code parameter error"},
      {"usearch create {a=(cat;} $words $names $phon 10",
       "When compiling grammar: expression syntax error: No matching \")\" in: cat"},
      {"usearch create {b=$a; a=cat;} $words $names $phon 10",
       "When compiling grammar: undefined variable \"$a\" in grammar."},
      {"usearch create {a=dog;} $words $names $phon 10", "When compiling grammar: undefined token: \"dog\""},
      {"usearch create {a=cat;} {{cat {. kc kh @ zz .}}} $names $phon 10",
       "When compiling pronunciation for word \"cat\" from pronunciation \". kc kh @ zz .\": undefined token: \"zz\""},
      {"usearch create {a=cat;} {{cat}} $names $phon 10", "Expecting word and its pronunciation, not: \"cat\""},
      {"usearch create {a=cat;} {{cat a b}} $names $phon 10", "Expecting word and its pronunciation, not: \"cat a b\""},
      {"usearch create {a=cat;} {{cat .} {cat .}} $names $phon 10",
       "Multiple pronunciations for word \"cat\" not allowed"},
      {"usearch create {a=cat;} $words $names " + bad + " 10", "undefined token: \"q9\""},
      {"usearch create {a=cat;} $words $phon $phon 10", "is not a \"nn/descript2\" object"},
      {"usearch create {a=cat;} $words $names $names 10", "is not a \"pronun4/phonrules\" object"},
      {"usearch create2 {a=dog;} $words $names $phon 10", "When compiling grammar: undefined token: \"dog\""},
      {"usearch createlist {{cat (on}} $words $names $phon 10",
       "When compiling grammar: \"x=*sil%% cat (on *sil%%;\"expression syntax error: No matching \")\" in: on "
       "*sil%%;"},
      {"usearch createlist {{cat dog}} $words $names $phon 10", "When compiling grammar: undefined token: \"dog\""},
      // A rule stopped at the engine's bound: no constant is made.
      {"usearch create {a=cat;} $words $names " + grow + " 10 -bestknownphonology", "When compiling grammar: " + grows},
      {"usearch create2 {a=cat;} $words $names " + grow + " 10",
       "When compiling pronunciation for word \"cat\" from pronunciation \". kc kh @ tc th .\": " + grows},
      {"usearch createlist {{cat on}} $words $names " + grow + " 10", grows},
  };
  for (const auto &c : cases) {
    const std::string got = Eval(c.command);
    // rfind with position 0 tests the prefix only, so a result that merely contains the mark
    // further on does not count as an error.
    EXPECT_EQ(got.rfind("ERR ", 0), 0u) << c.command;
    EXPECT_NE(got.find(c.message), std::string::npos) << c.command << "\n" << got;
  }
  // Nothing was left behind by the failures.
  EXPECT_EQ(Eval("llength [lsearch -all -glob [object list] usearch/*]"), "0");
}

TEST_F(UsearchCreate, CreateListJoinsPhrases) {
  // Progress marks go to the interpreter's standard error channel.
  Tcl_Channel err = Tcl_OpenFileChannel(interp_, (dir_.path() / "err").c_str(), "w", 0644);
  ASSERT_NE(err, nullptr);
  Tcl_RegisterChannel(interp_, err);
  Tcl_SetStdChannel(err, TCL_STDERR);
  const std::string words[] = {"the", "cat", "sat", "on", "mat", "butter", "water", "button", "did", "you"};
  std::string list;
  for (int i = 0; i < 1000; ++i) {
    list += "{";
    // Phrase i starts at word 7i mod 10 and steps by i mod 9 + 1. For i = 3 the indices are 1, 5,
    // 9, 3, 7: "cat butter you on button". The pattern repeats after 90 phrases, so the list of
    // 1000 also checks that duplicates are accepted.
    for (int k = 0; k < 5; ++k) list += (k ? " " : "") + words[(i * 7 + k * (i % 9 + 1)) % 10];
    list += "} ";
  }
  Tcl_SetVar(interp_, "list", list.c_str(), TCL_GLOBAL_ONLY);
  const std::string one = Eval("usearch createlist $list $words $names $phon 10.0 -optionalfinalsilence");
  EXPECT_EQ(Type(one), "usearch/searchfC3") << one;
  // The channel stops being standard error before it is unregistered. Unregistering drops the last
  // reference, which flushes and closes the file, so the marks can be read only after that.
  Tcl_SetStdChannel(nullptr, TCL_STDERR);
  Tcl_UnregisterChannel(interp_, err);
  EXPECT_EQ(dir_.Read("err"), "ABCDE.\n");
  // As with create2, -collapsestates alone is enough here to get the collapsed fast kind.
  EXPECT_EQ(Type(Eval("usearch createlist {{cat on} {did you}} $words $names $phon 10.0 -collapsestates 4")),
            "usearch/searchcfC");
}

// Each ends in seconds with a result or an error.
TEST_F(UsearchCreate, HostileInputs) {
  // The nesting is a hundred times the limit, and the parser has to answer with its message
  // instead of following it down.
  EXPECT_NE(Create("a=" + std::string(100000, '(') + "cat" + std::string(100000, ')') + ";")
                .find("Groups nested deeper than 1000"),
            std::string::npos);
  std::vector<std::string> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(i % 3 ? "butter" : "water");
  // An ASSERT, because the next command reads $dm.
  ASSERT_EQ(Eval("set dm [nn duration create $names]").rfind("nn/durmodel", 0), 0u);
  EXPECT_EQ(Type(Create(LipSync(forty), "-bestknownphonology -fastsearch -durmodel $dm")), "usearch/searchfC3");
  EXPECT_EQ(Type(Create(LipSync(forty), "-fastsearch -collapsestates 1000")), "usearch/searchcfC");
  EXPECT_EQ(Create(LipSync({"cat", "on"}), "-bestknownphonology -fastsearch", Rules("{g {{@}} {$0 $0} rewrite}")),
            "ERR When compiling grammar: phonology rule \"g\" keeps matching its own output: applied ten times for each "
            "phone");
  // The rule is valid when built, then its first replacement is overwritten. The error names
  // exactly that slot, and it comes without any phonology option, so decoding does not depend on
  // the rules being switched on.
  const std::string damaged = Rules("{g {{@} {tc}} {$1} rewrite}", [](PhonRules *p) { p->rules[0].replace[0] = 0x8009; });
  EXPECT_EQ(Create("a=cat;", "", damaged), "ERR internal decoding error 3: phonology rule 0 replacement 0");
}

// A pronunciation model made here: its language, phoneme names and the classes the built-in rules read.
TEST_F(UsearchCreate, BuiltInPhonologyFromAPronunciationModel) {
  // badName is the pool offset of phoneme 1's name. Offset 2 is "&r"; 40 lies beyond the five
  // bytes of the pool.
  auto model = [&](uint8_t language, uint16_t badName) {
    auto *m = static_cast<Pronun3_Constant *>(XMALLOC(sizeof(Pronun3_Constant)));
    // Classes not filled in below stay at size zero with a null pointer.
    memset(m, 0, sizeof *m);
    m->language = language;
    m->nphonemes = 2;
    const char pool[] = "^\0&r";
    // sizeof counts the closing zero too, so the last name in the pool is terminated.
    m->poolSize = sizeof pool;
    m->pool = static_cast<char *>(XMALLOC(sizeof pool));
    memcpy(m->pool, pool, sizeof pool);
    m->names = static_cast<uint16_t *>(XMALLOC(2 * sizeof(uint16_t)));
    m->names[0] = 0;
    m->names[1] = badName;
    for (uint16_t **a : {&m->means, &m->deviations}) {
      *a = static_cast<uint16_t *>(XMALLOC(2 * sizeof(uint16_t)));
      memset(*a, 0, 2 * sizeof(uint16_t));
    }
    m->base = static_cast<uint8_t *>(XMALLOC(2));
    memset(m->base, 255, 2);
    // Pairs of class number and its single member: classes 5 and 8 hold phoneme 0, "^", and class
    // 9 holds phoneme 1, "&r".
    const std::pair<int, uint8_t> classes[] = {{5, 0}, {8, 0}, {9, 1}};
    for (auto [k, phoneme] : classes) {
      m->classSize[k] = 1;
      m->classes[k] = static_cast<uint8_t *>(XMALLOC(1));
      m->classes[k][0] = phoneme;
    }
    // The model and its arrays are handed over here; nothing in this test frees them afterwards.
    EXPECT_EQ(Obj_Create(interp_, "pronun3/constant", m), TCL_OK) << Tcl_GetStringResult(interp_);
    return std::string(Tcl_GetStringResult(interp_));
  };
  const std::string en = model(0, 2), fr = model(1, 2), bad = model(0, 40);
  // This replaces the fixture's lexicon for the rest of the test. The stop tc th stands between
  // "^" and "&r", the two phonemes put into the classes above.
  Tcl_SetVar(interp_, "words", "{butter {b ^ tc th &r}}", TCL_GLOBAL_ONLY);
  // The flap is optional in the best-known English mask; ignored, it is off.
  EXPECT_GT(Packed(Create("a=butter;", "-bestknownphonology", en)).size(),
            Packed(Create("a=butter;", "-bestknownphonology -ignoredphonologyrules flap", en)).size());
  EXPECT_EQ(Packed(Create("a=butter;", "", en)), Packed(Create("a=butter;", "-rewritephonologyrules nosuchrule", en)));
  // The language matters only once the best-known rules are asked for: the same model compiles
  // without that option in the next check.
  EXPECT_EQ(Create("a=butter;", "-bestknownphonology", fr), "ERR Unsupported language");
  EXPECT_EQ(Type(Create("a=butter;", "", fr)), "usearch/searchC");
  // The names are checked even when no rule is requested. Phonemes count from 0, so phoneme 1 is
  // the one given offset 40.
  EXPECT_EQ(Create("a=butter;", "", bad), "ERR Malformed pronunciation model: phoneme 1 has no name");
}

}  // namespace
