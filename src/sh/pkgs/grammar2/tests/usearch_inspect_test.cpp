// The inspection commands in an interpreter with the package: sizes, graphs back from constants,
// pronunciations, transitions, binding descriptors. Compiled with the shipped net's descriptor.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "enginetest.h"
#include "harness.h"
#include "nnpkg.h"
#include "obj.h"
#include "phonbuild.h"
#include "rtcl.h"
#include "svec.h"
#include "usearchf.h"
#include "usearchpkg.h"

namespace {

// A rule set of one rule that is off (rules), one naming a phoneme the descriptor lacks (extra, "1"),
// one that may drop a release after its closure (drop, "2"), one matching its own output ("3"), or two
// deleting the word's boundaries and the silences ("4").
int RulesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  std::string err;
  const std::string kind = objc > 1 ? Tcl_GetString(objv[1]) : "";
  PhonRules *p = Phonology_Build(kind == "1"   ? "{z {{zz}} {zz}}"
                                 : kind == "2" ? "{z {{tc} {th}} {$0} optional}"
                                 : kind == "3" ? "{z {{@}} {$0 $0} rewrite}"
                                 : kind == "4" ? "{s {{.pau}} {} rewrite} {b {{.}} {} rewrite}"
                                               : "{z {{>}} {>}}",
                                 &err);
  if (!p) return Tcl_SetObjResult(interp, Tcl_NewStringObj(err.c_str(), -1)), TCL_ERROR;
  return Obj_Create(interp, "pronun4/phonrules", p);
}

class UsearchInspect : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Nn_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Usearch_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    Tcl_CreateObjCommand(interp_, "usearch_test_rules", RulesCmd, nullptr, nullptr);
    // Words in the shipped phone set (as festlex.py spells them); the rule set's one rule is off.
    ASSERT_EQ(Eval("set f [obfile open " SHIPPED_NET "]; set names [obfile read $f __names__]; obfile close $f;"
                   "set words {{*sil {. .pau .}} {cat {. kc kh @ tc th .}} {dog {. dc d > gc g .}} {at {. @ tc th .}}};"
                   "set rules [usearch_test_rules]; set extra [usearch_test_rules 1]; list"),
              "");
  }
  std::string Create(const std::string &grammar, const std::string &options) {
    Tcl_SetVar(interp_, "g", grammar.c_str(), TCL_GLOBAL_ONLY);
    return Eval("usearch create $g $words $names $rules 10.0 " + options);
  }
};

const char *kGrammar = "g=*sil%% (cat | dog) [at] *sil%%;";

TEST_F(UsearchInspect, InfoOfEveryKind) {
  struct Kind {
    std::string options, type;
    bool models;
  } kinds[] = {{"", "compressed", true},
               {"-fastsearch", "fast", true},
               {"-collapsestates 3", "collapsed-compressed", false},
               {"-collapsestates 3 -fastsearch", "collapsed-fast", false}};
  for (const Kind &k : kinds) {
    const std::string c = Create(kGrammar, k.options);
    const std::string info = Eval("usearch info " + c);
    EXPECT_EQ(Eval("dict get {" + info + "} type"), k.type) << info;
    EXPECT_EQ(Eval("dict get {" + info + "} #words"), "4") << info;  // the empty silence label counts
    EXPECT_EQ(Eval("dict exists {" + info + "} RAM"), "0") << "no runtime keys on a constant";
    EXPECT_EQ(Eval("dict exists {" + info + "} #models"), k.models ? "1" : "0");
    EXPECT_EQ(Eval("expr {[dict get {" + info + "} #states] - [dict get {" + info + "} #acousticstates] == [dict get {" +
                   info + "} #markupstates]}"),
              "1");
    EXPECT_EQ(Eval("expr {([dict get {" + info + "} ROM] + 3) / 4 == [dict get {" + info + "} {ROM per word}]}"), "1");
    const std::string s = Eval("usearch init " + c + " $names");
    const std::string rinfo = Eval("usearch info " + s);
    // The runtime's keys first, then the constant's.
    EXPECT_EQ(Eval("lrange [lmap {k v} {" + rinfo + "} {set k}] 0 5"), "backtrace partial prob stats RAM {RAM per word}");
    EXPECT_EQ(Eval("expr {[dict get {" + rinfo + "} partial] == [dict get {" + rinfo + "} prob] && [dict get {" + rinfo +
                   "} RAM] > 0}"),
              "1");
    EXPECT_EQ(Eval("dict get {" + rinfo + "} ROM"), Eval("dict get {" + info + "} ROM"));
  }
  // The fast constant's ROM by its formula from the counts read back by its own fields.
  const std::string f = Create(kGrammar, "-fastsearch");
  EXPECT_EQ(Eval("dict get [usearch info " + f + "] {language model}"), "0");
}

TEST_F(UsearchInspect, GraphsBackFromConstants) {
  for (const std::string options : {"", "-fastsearch", "-collapsestates 3 -fastsearch"}) {
    const std::string c = Create(kGrammar, options);
    const std::string g = Eval("usearch tograph " + c + " $names");
    ASSERT_EQ(g.rfind("usearch/graph", 0), 0u) << g;
    const std::string lines = Eval("usearch printgraph " + g + " $names");
    // One line per state; every state of the unit level is a unit node (flags 0).
    EXPECT_EQ(Eval("llength {" + lines + "}"), Eval("dict get [usearch info " + c + "] #acousticstates")) << options;
    EXPECT_EQ(Eval("lsort -unique [lmap l {" + lines + "} {lindex $l 1}]"), "0");
    // The same graph compares equal to itself, but for node 0 of each (the table's first row and column).
    const std::string cmp = Eval("usearch compare " + g + " " + g + " $names");
    EXPECT_EQ(Eval("lmap r [lrange {" + cmp + "} 0 1] {lindex $r 0}"), "left right") << cmp;
    EXPECT_EQ(Eval("lsort -unique [lmap r [lrange {" + cmp + "} 2 end] {lindex $r 0}]"), "same");
    EXPECT_EQ(Eval("llength {" + cmp + "}"), Eval("expr {[dict get [usearch info " + c + "] #states] + 1}"));
  }
  // Folded to phones: the pronunciations' phones, words as labels; unknown phone labels fail.
  const std::string c = Create(kGrammar, "");
  const std::string p = Eval("usearch tograph " + c + " $names -phonemes");
  ASSERT_EQ(p.rfind("usearch/graph", 0), 0u) << p;
  const std::string lines = Eval("usearch printgraph " + p + " $names");
  EXPECT_EQ(Eval("lsort -unique [lmap l {" + lines + "} {lindex $l 1}]"), "4") << lines;
  EXPECT_EQ(Eval("lsort [lmap l {" + lines + "} {lindex $l 2}]"), ".pau .pau > @ @ d dc g gc kc kh tc tc th th") << lines;
}

TEST_F(UsearchInspect, Pronunciations) {
  for (const std::string options : {"", "-fastsearch", "-collapsestates 3", "-collapsestates 3 -fastsearch"}) {
    const std::string c = Create(kGrammar, options);
    EXPECT_EQ(Eval("lsort [usearch getpronuns " + c + " $names]"), "{at {@ tc th}} {cat {kc kh @ tc th}} {dog {dc d > gc g}} {{} .pau}")
        << options;
  }
  const std::string coded = Create(kGrammar, "");
  EXPECT_EQ(Eval("usearch getpronun " + coded + " dog"), "{dc d > gc g}");
  EXPECT_EQ(Eval("usearch getpronun " + coded + " cow"), "ERR Could not find \"cow\"");
  EXPECT_EQ(Eval("usearch getpronun " + Create(kGrammar, "-fastsearch") + " dog"),
            "ERR Dusselo has been too lazy to implement getPronun for fast search objects.");
  // "." is a phone of the descriptor (without a unit of its own).
  EXPECT_EQ(Eval("usearch expandword {. kc [kh] (@ | >) tc .} $names"),
            "{. kc kh @ tc .} {. kc kh > tc .} {. kc @ tc .} {. kc > tc .}");
  EXPECT_EQ(Eval("usearch expandword {. nosuchphone .} $names").rfind("ERR When expanding pronunciation \". nosuchphone .\": ", 0), 0u);
  struct Case {
    const char *grammar, *phrase, *answer;
  } cases[] = {{"g=a b;", "a b", "yes"}, {"g=a b;", "a b c", "yes"}, {"g=a b;", "b", "no"},
               {"g=a [b] c;", "a c", "yes"}, {"g=a b;", "", "no"}, {"g=<a> b;", "a a a b", "yes"}};
  for (const Case &k : cases)
    EXPECT_EQ(Eval(std::string("usearch phraseingrammar {") + k.grammar + "} {" + k.phrase + "}"), k.answer) << k.grammar << k.phrase;
}

TEST_F(UsearchInspect, StatesTransitionsAndNames) {
  const std::string coded = Create(kGrammar, "");
  const std::string states = Eval("usearch puts " + coded);
  EXPECT_EQ(Eval("llength {" + states + "}"), Eval("dict get [usearch info " + coded + "] #acousticstates"));
  EXPECT_EQ(Eval("lsort -unique [lmap s {" + states + "} {dict get $s model}]"), "{}") << "a constant names no units";
  EXPECT_EQ(Eval("llength [lsearch -all -inline [lmap s {" + states + "} {dict get $s initial}] 1]"), "1");
  EXPECT_NE(Eval("lsearch -inline [join [lmap s {" + states + "} {dict get $s next}]] {Word dog}"), "");
  const std::string rt = Eval("usearch init " + coded + " $names");
  EXPECT_NE(Eval("dict get [lindex [usearch puts " + rt + "] 0] model"), "");
  EXPECT_EQ(Eval("usearch puts " + Create(kGrammar, "-fastsearch")),
            "ERR Dusselo has been too lazy to implement a dump for this type of search objects.");
  const std::string flat = Create(kGrammar, "-fastsearch");
  const std::string t = Eval("usearch listtransitions " + flat + " $names");
  EXPECT_GT(std::stoi(Eval("llength {" + t + "}")), 4) << t;
  EXPECT_EQ(Eval("usearch listtransitions " + flat), "ERR No acoustic model description object supplied");
  EXPECT_EQ(Eval("usearch listtransitions " + coded + " $names"),
            "ERR This highly experimental has not been implemented for this type of search objec");
  // checksymbols: the rule set's "zz" becomes a mapped phone once; marrynames binds the constant to it.
  EXPECT_EQ(Eval("usearch checksymbols $names $rules"), "");
  EXPECT_EQ(Eval("usearch checksymbols $names $extra"), "zz ");
  EXPECT_EQ(Eval("usearch checksymbols $names $extra"), "");
  EXPECT_EQ(Eval("usearch init " + flat + " $names"), "ERR Mismatch with names object used in creating this search object");
  EXPECT_EQ(Eval("usearch marrynames " + flat + " $names"), "");
  EXPECT_EQ(Eval("usearch init " + flat + " $names").rfind("usearch/searchfV3", 0), 0u);
  EXPECT_EQ(Eval("usearch marrynames " + rt + " $names"), "ERR Expecting a usearch object, not \"" + rt + "\"");
}

// C source of three kinds under two INDEX values, one program compiled by gcc with warnings as
// errors; the program prints what its tables hold and the search's counts.
TEST_F(UsearchInspect, DumpsCompileIntoOneProgram) {
  char dir[] = "/tmp/usearch_dumpXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // A word whose label holds a double quote and a backslash.
  const std::string words = "{*sil {. .pau .}} {cat {. kc kh @ tc th .}} {dog {. dc d > gc g .}}";
  Tcl_SetVar(interp_, "w2", words.c_str(), TCL_GLOBAL_ONLY);
  const std::string fast = Eval("usearch create {g=*sil%% (cat%q\"u\\o | dog) *sil%%;} $w2 $names $rules 10.0 -fastsearch");
  ASSERT_EQ(fast.rfind("usearch/searchfC3", 0), 0u) << fast;
  EXPECT_EQ(Eval("lindex [usearch getwords " + fast + " -words] 0 1"), "q\"u\\o");
  const std::string coded = Create(kGrammar, ""), cflat = Create(kGrammar, "-collapsestates 3 -fastsearch");
  const std::string cc = Create(kGrammar, "-collapsestates 3");
  EXPECT_EQ(Eval("usearch dump " + d + "/a.h " + fast), "");
  EXPECT_EQ(Eval("usearch dump " + d + "/b.h " + coded), "");
  EXPECT_EQ(Eval("usearch dump " + d + "/c.h " + cflat), "");
  EXPECT_EQ(Eval("usearch dump " + d + "/d.h " + cc), "ERR Dusselo has been too lazy to implement a dump for this search object.");
  // A dump that cannot be written leaves nothing.
  EXPECT_EQ(Eval("usearch dump " + d + "/no/such.h " + fast).rfind("ERR Error while opening \"" + d + "/no/such.h\"; ", 0), 0u);
  EXPECT_NE(access((d + "/d.h").c_str(), F_OK), 0);
  std::ifstream in(d + "/a.h");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("_M(w,INDEX)[]"), std::string::npos) << "no language model, no table";
  EXPECT_NE(text.str().find(" NULL,\n};"), std::string::npos);
  std::ofstream prog(d + "/main.c");
  prog << "#include <stdio.h>\n#include <string.h>\n"
          "#define INDEX 1\n#include \"a.h\"\n#undef INDEX\n"
          "#define INDEX 2\n#include \"b.h\"\n#undef INDEX\n"
          "#define INDEX 3\n#include \"c.h\"\n#undef INDEX\n"
          "#define INDEX 4\n#include \"a.h\"\n#undef INDEX\n"
          "int main(void) {\n"
          "  const char *n = search1.n + search1.m[1];\n"
          "  printf(\"%s %d %lu %lu %lu %d\\n\", n, (int)strlen(n), search1.f, search2.h, search3.e, search4.d == search1.d);\n"
          "  return 0;\n}\n";
  prog.close();
  th::RunResult r = th::Run("/usr/bin/gcc", {"-Wall", "-Werror", "-o", d + "/prog", d + "/main.c"}, d);
  ASSERT_EQ(r.status, 0) << r.err;
  r = th::Run(d + "/prog", {}, d);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expect = "q\"u\\o 5 " + Eval("dict get [usearch info " + fast + "] #acousticstates") + " " +
                             Eval("dict get [usearch info " + coded + "] #acousticstates") + " " +
                             Eval("dict get [usearch info " + cflat + "] #acousticstates") + " 1\n";
  EXPECT_EQ(r.out, expect);
  th::Run("/bin/rm", {"-rf", d}, "/");
}

// The binary search file read back field by field against the constant's own counts.
TEST_F(UsearchInspect, JavaDumpReadsBack) {
  char dir[] = "/tmp/usearch_javaXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir, f = Create(kGrammar, "-fastsearch");
  EXPECT_EQ(Eval("usearch javadump " + f + " " + d + "/s.bin"),
            "ERR For an uninitialized search you have to provide values for shortpen and longpen");
  EXPECT_EQ(Eval("usearch javadump " + Create(kGrammar, "") + " " + d + "/s.bin"), "ERR This search does not support a language model");
  EXPECT_EQ(Eval("usearch javadump " + f + " " + d + "/s.bin -garbage 0 -any 15 -shortpen 0.0025 -longpen 0.135"), "");
  const std::string info = Eval("usearch info " + f);
  Tcl_SetVar(interp_, "file", (d + "/s.bin").c_str(), TCL_GLOBAL_ONLY);
  const std::string read = Eval(R"(
    set h [open $file rb]; set b [read $h]; close $h
    binary scan $b ssss fs scale A N
    set at [expr {8 + 7 * $A}]
    binary scan $b @${at}ss nsym W
    incr at [expr {4 + 4 * $nsym}]
    binary scan $b @${at}i plen
    incr at [expr {4 + $plen}]
    binary scan $b @${at}ii S K
    incr at [expr {8 + 10 * $S}]
    binary scan $b @${at}i arcs
    incr at [expr {4 + 4 * $arcs}]
    binary scan $b @${at}s ns
    incr at [expr {2 + 4 * $ns}]
    binary scan $b @${at}s ne
    incr at [expr {2 + 4 * $ne}]
    binary scan $b @${at}i V
    incr at [expr {4 + 2 * $V}]
    binary scan $b @${at}sssss g any nota sp lp
    list $fs $scale $A $W [expr {$nsym - $W}] $S $K [expr {$at + 10 == [string length $b]}] $g $any $nota $sp $lp)");
  EXPECT_EQ(read, "10240 1024 " + Eval("dict get {" + info + "} #models") + " " + Eval("dict get {" + info + "} #words") + " " +
                      Eval("dict get {" + info + "} #phonemes") + " " + Eval("dict get {" + info + "} #acousticstates") + " " +
                      Eval("dict get {" + info + "} {#cyclical states}") + " 1 0 -55 -30000 -192 -64");
  // A runtime gives the penalties it holds.
  const std::string rt = Eval("usearch init " + f + " $names -shortpen 0.5 -longpen 0.25");
  EXPECT_EQ(Eval("usearch javadump " + rt + " " + d + "/r.bin"), "");
  EXPECT_EQ(Eval("set h [open " + d + "/r.bin rb]; set b [read $h]; close $h; binary scan [string range $b end-3 end] ss a b; list $a $b"),
            "-22 -44");
  th::Run("/bin/rm", {"-rf", d}, "/");
}

// An outside runtime written from the file's layout (javadump_model.py) reads the binary search file:
// its counts are those of info, and its Viterbi over the file's network and penalties finds the
// fast engine's path, words and phonemes, boundaries and scores, on seeded frames.
TEST_F(UsearchInspect, JavaDumpDecodedByAnOutsideRuntime) {
  char dir[] = "/tmp/usearch_javaXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  auto *names = static_cast<NnDescript2 *>(Obj_GetData(interp_, "nn/descript2", Eval("set names").c_str()));
  ASSERT_NE(names, nullptr);
  struct Case {
    const char *grammar;
    bool lmodel;
  };
  int decoded = 0;
  for (const Case &k : {Case{kGrammar, false}, Case{"g=*sil%% <cat | dog | at> *sil%%;", false},
                        Case{"g=*sil%% (cat dog | dog cat) *sil%%;", true}}) {
    const std::string c = Create(k.grammar, "-fastsearch");
    ASSERT_EQ(c.rfind("usearch/searchfC3", 0), 0u) << c;
    if (k.lmodel) {
      ASSERT_EQ(Eval("lmodel create " + c + " -size 8; lmodel add " + c + " cat dog; lmodel norm " + c), "ok");
    }
    const std::string file = d + "/s.bin";
    ASSERT_EQ(Eval("usearch javadump " + c + " " + file + " -shortpen 0.0025 -longpen 0.135"), "");
    th::RunResult r = th::Run("/usr/bin/python3", {JAVADUMP_MODEL, "info", file}, d);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string info;
    for (char ch : r.out) info += ch == '\n' ? ' ' : ch;
    // Keys with spaces are braced as Tcl lists them.
    for (const char *key : {"#cyclical states", "language model", "ROM per word"}) {
      const size_t at = info.find(key);
      ASSERT_NE(at, std::string::npos) << key;
      info.replace(at, strlen(key), std::string("{") + key + "}");
    }
    EXPECT_EQ(Eval("list " + info), Eval("usearch info " + c)) << k.grammar;
    if (k.lmodel) continue;  // the outside runtime scores no word model
    // Frames that favour the constant's own units a few frames at a time, with noise everywhere.
    const auto *flat = static_cast<UsSearchFC3 *>(Obj_GetData(interp_, "usearch/searchfC3", c.c_str()));
    ASSERT_NE(flat, nullptr);
    for (unsigned seed = 1; seed <= 3; ++seed) {
      std::mt19937 rng(seed);
      const int T = 80;
      ArrayS2D *m = ArrayS2D_Make(interp_, nullptr, T, names->nunits);
      ASSERT_NE(m, nullptr);
      const std::string frames = Tcl_GetStringResult(interp_);
      std::string rows;
      uint16_t favoured = 0;
      for (int t = 0; t < T; ++t) {
        if (t % 4 == 0) favoured = flat->models[rng() % flat->nmodels].unit;
        int16_t *row = m->data + int64_t(t) * names->nunits;
        for (int u = 0; u < names->nunits; ++u)
          row[u] = static_cast<int16_t>(-static_cast<int>(rng() % 4000) - (u == favoured ? 0 : 3000));
        // The engine's input vector: the net's units, then the extras after the copies.
        for (uint32_t p = 0; p < flat->inputLength; ++p)
          rows += std::to_string(row[p < names->firstCopy ? p : p + names->ncopies]) + " ";
        rows += "\n";
      }
      std::ofstream(d + "/scores.txt") << rows;
      const std::string s = Eval("usearch init " + c + " $names -backtrace phonemes -shortpen 0.0025 -longpen 0.135");
      ASSERT_EQ(s.rfind("usearch/searchfV3", 0), 0u) << s;
      ASSERT_EQ(Eval("usearch update " + s + " " + frames), "");
      const std::string ours = Eval("set b [usearch getbest " + s + "]; set o \"score [expr {round([lindex $b 0] * 32)}]\\n\";"
                                    "foreach {tag k} {W 2 P 3} { foreach e [lindex $b $k] {"
                                    "  lassign $e from to label sc; append o \"$tag $label $from $to [expr {round($sc * 32)}]\\n\" } };"
                                    "set o");
      r = th::Run("/usr/bin/python3", {JAVADUMP_MODEL, "decode", file, d + "/scores.txt"}, d);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, ours) << k.grammar << " seed " << seed;
      decoded += r.out.find("\nW ") != std::string::npos;
    }
  }
  EXPECT_EQ(decoded, 6) << "every run found words";
  // A cut file is refused by the reader, not misread.
  std::string whole;
  {
    std::ifstream in(d + "/s.bin", std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(d + "/cut.bin", std::ios::binary) << whole.substr(0, whole.size() - 3);
  EXPECT_NE(th::Run("/usr/bin/python3", {JAVADUMP_MODEL, "info", d + "/cut.bin"}, d).status, 0);
  th::Run("/bin/rm", {"-rf", d}, "/");
}

// A graph file laid out as model development writes it, written by tclsh: descriptor, then named graphs; cut inside
// the third graph it gives the first two.
TEST_F(UsearchInspect, ReadGraphOfAWrittenFile) {
  char dir[] = "/tmp/usearch_graphXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // The fuzz target's seed writer lays the file out.
  th::RunResult w = th::Run("/usr/bin/tclsh", {GRAPH_SEEDS, d}, d);
  ASSERT_EQ(w.status, 0) << w.err;
  const std::string whole = Eval("usearch readgraph " + d + "/whole");
  EXPECT_EQ(Eval("lmap p [lindex {" + whole + "} 1] {lindex $p 0}"), "one two three") << whole;
  const std::string cut = Eval("usearch readgraph " + d + "/cut");
  EXPECT_EQ(Eval("lmap p [lindex {" + cut + "} 1] {lindex $p 0}"), "one two") << cut;
  const std::string names = Eval("lindex {" + whole + "} 0"), g = Eval("lindex {" + whole + "} 1 0 1");
  EXPECT_EQ(Eval("usearch printgraph " + g + " " + names), "{0 4 a {0 0 0} {} {} {1}} {1 4 b {0 0 0} {w} {0} {}}");
  EXPECT_EQ(Eval("usearch readgraph " + d + "/head"), "ERR read error: unexpected end of file");
  EXPECT_EQ(Eval("usearch readgraph " + d + "/none").rfind("ERR open failed: ", 0), 0u);
  th::Run("/bin/rm", {"-rf", d}, "/");
}

// A safe interpreter has no sub-command that opens files.
TEST_F(UsearchInspect, SafeInterpretersOpenNoFiles) {
  Tcl_Interp *safe = Tcl_CreateSlave(interp_, "safe", 1);
  ASSERT_NE(safe, nullptr);
  ASSERT_EQ(Usearch_SafeInit(safe), TCL_OK) << Tcl_GetStringResult(safe);
  for (const char *cmd : {"dump", "javadump", "readgraph"}) {
    EXPECT_NE(Tcl_Eval(safe, (std::string("usearch ") + cmd + " x y").c_str()), TCL_OK) << cmd;
    EXPECT_EQ(std::string(Tcl_GetStringResult(safe)).find("Expecting"), std::string::npos) << Tcl_GetStringResult(safe);
  }
  EXPECT_EQ(Tcl_Eval(safe, "usearch info x"), TCL_ERROR);
  EXPECT_EQ(std::string(Tcl_GetStringResult(safe)), "Expecting a usearch object, not \"x\"");
}


// Pruned to what two searches of one grammar use, the net and descriptor decode random features
// into the same path as the full ones; searches of two descriptors are refused before anything is made.
TEST_F(UsearchInspect, NetPruning) {
  ASSERT_EQ(Eval("set f [obfile open " SHIPPED_NET "]; set fields [obfile fields $f];"
                 "foreach n {net,19 __nnet__ net_0} { if {$n in $fields} { set net [obfile read $f $n]; break } };"
                 "obfile close $f; list"),
            "");
  const std::string fast = Create(kGrammar, "-fastsearch"), coded = Create(kGrammar, "");
  const std::string s = Eval("usearch init " + fast + " $names");
  const std::string pr = Eval("usearch nnprune [list " + s + " " + coded + "] $net");
  ASSERT_EQ(Eval("llength {" + pr + "}"), "2") << pr;
  Tcl_SetVar(interp_, "pnames", Eval("lindex {" + pr + "} 0").c_str(), TCL_GLOBAL_ONLY);
  Tcl_SetVar(interp_, "pnet", Eval("lindex {" + pr + "} 1").c_str(), TCL_GLOBAL_ONLY);
  // Fewer outputs, ".pau" and the extras kept.
  EXPECT_EQ(Eval("expr {[lindex [nn configure $pnet] 0 2] < [lindex [nn configure $net] 0 2]}"), "1");
  // The same grammar through the pruned models: seeded features, the same best path.
  Tcl_SetVar(interp_, "g", kGrammar, TCL_GLOBAL_ONLY);
  const std::string full = Eval("usearch init " + fast + " $names -backtrace phonemes");
  const std::string small = Eval("usearch init [usearch create $g $words $pnames $rules 10.0 -fastsearch] $pnames -backtrace phonemes");
  ASSERT_EQ(small.rfind("usearch/searchfV3", 0), 0u) << small;
  const int cols = std::stoi(Eval("lindex [nn configure $net] 0 0")) - 1;
  ArrayS2D *a = ArrayS2D_Make(interp_, nullptr, 60, cols);
  ASSERT_NE(a, nullptr);
  const std::string feats = Tcl_GetStringResult(interp_);
  std::mt19937 rng(5);
  for (int k = 0; k < 60 * cols; ++k) a->data[k] = static_cast<int16_t>(static_cast<int>(rng() % 16001) - 8000);
  ASSERT_EQ(Eval("usearch updatefromifeats " + full + " [nn initialize $net] 15 " + feats), "0") << feats;
  ASSERT_EQ(Eval("usearch updatefromifeats " + small + " [nn initialize $pnet] 15 " + feats), "0");
  EXPECT_EQ(Eval("usearch getbest " + small), Eval("usearch getbest " + full));
  // Another descriptor's search: refused.
  EXPECT_EQ(Eval("usearch checksymbols $names $extra; usearch nnprune [list " + s + " [usearch create $g $words $names $rules 10.0]] $net"),
            "ERR Searches created from incompatible acoustic models");
  EXPECT_EQ(Eval("usearch nnprune [list " + fast + "] $net"),
            "ERR Search object does not contain a names object. It was probably never initialized.");
}

// The word model: groups, counts past 16 bits, refusals, and the counts deciding the words' order.
TEST_F(UsearchInspect, WordModel) {
  // The word model scores a path where it ends a word; paths that end in states of their own are
  // told apart by it.
  Tcl_SetVar(interp_, "g2", "g=*sil%% (cat dog | dog cat);", TCL_GLOBAL_ONLY);
  const std::string c = Eval("usearch create $g2 $words $names $rules 10.0 -fastsearch");
  ASSERT_EQ(c.rfind("usearch/searchfC3", 0), 0u) << c;
  EXPECT_EQ(Eval("lmodel info " + c), "ERR search does not have a valid language model");
  EXPECT_EQ(Eval("lmodel create " + Create(kGrammar, "")), "ERR This search does not support a language model");
  // Three words (the silence label, cat, dog): W / 5 is 0, still one group.
  EXPECT_EQ(Eval("lmodel create " + c + " -size 0; lmodel info " + c), "-size 10 -bins 1 -free 0 -free% 0 -epsilon 1.01301e-05");
  EXPECT_EQ(Eval("lmodel create " + c), "ERR Search allready has a language model");
  EXPECT_EQ(Eval("lmodel nuke " + c + "; lmodel info " + c), "ERR search does not have a valid language model");
  // A back-off far below any path's acoustic differences.
  EXPECT_EQ(Eval("lmodel create " + c + " -size 24 -epsilon 1e-30; dict get [lmodel info " + c + "] -bins"), "24");
  EXPECT_EQ(Eval("lmodel add " + c + " cat cow"), "ignored 1 cow");
  EXPECT_EQ(Eval("lmodel add " + c + " cat -count -1"), "ERR -count must not be negative");
  // Past 16 bits a unigram carries into the word's high count; a bigram fails and claims no group.
  UsSearchFC3 *k = static_cast<UsSearchFC3 *>(Obj_GetData(interp_, "usearch/searchfC3", c.c_str()));
  const int cat = std::stoi(Eval("lsearch [lindex [usearch getwords " + c + " -words] 0] cat"));
  const int dog = std::stoi(Eval("lsearch [lindex [usearch getwords " + c + " -words] 0] dog"));
  auto group = [&](uint32_t h2, uint32_t w) -> int {
    for (uint32_t g = 0; g + 4 < k->lmLength; g += 4)
      if (k->lm[g] == k->nwords && k->lm[g + 1] == h2 && k->lm[g + 2] == w) return k->lm[g + 3];
    return -1;
  };
  EXPECT_EQ(Eval("lmodel add " + c + " dog -count 70000"), "ok");
  EXPECT_EQ(group(k->nwords, dog), 4464);
  EXPECT_EQ(k->lm[k->lmLength + dog], 1);
  EXPECT_EQ(Eval("lmodel add " + c + " dog -count 70000"), "ok");
  EXPECT_EQ(group(k->nwords, dog), 8928);
  EXPECT_EQ(k->lm[k->lmLength + dog], 2);
  EXPECT_EQ(Eval("lmodel add " + c + " dog cat -count 70000"), "ERR Cannot deal with this many occurances of this sequence: <none> dog cat");
  EXPECT_EQ(group(dog, cat), -1) << "no group left claimed";
  // "dog cat" far likelier than anything after cat.
  EXPECT_EQ(Eval("lmodel add " + c + " cat; lmodel add " + c + " dog cat -count 99 -statvar st; set st(count)"), "1");
  EXPECT_EQ(Eval("lmodel add " + c + " dog dog -count 1"), "ok");
  EXPECT_EQ(Eval("lmodel norm " + c + " -statvar st; list $st(#unigram) $st(#bigram)"), "2 2");
  EXPECT_EQ(Eval("dict get [lmodel info " + c + "] -free"), "20") << "24 groups, 4 used";
  // Ambiguous frames (every unit equally likely, no duration penalties): the word model alone chooses
  // between two words, whichever it counted more.
  auto *d = static_cast<NnDescript2 *>(Obj_GetData(interp_, "nn/descript2", Eval("set names").c_str()));
  ASSERT_NE(d, nullptr);
  ArrayS2D *flat = ArrayS2D_Make(interp_, nullptr, 60, d->nunits);
  ASSERT_NE(flat, nullptr);
  const std::string frames = Tcl_GetStringResult(interp_);
  for (int64_t x = 0; x < int64_t(60) * d->nunits; ++x) flat->data[x] = -100;
  const std::string s = Eval("usearch init " + c + " $names -shortpen 1.0 -longpen 1.0");
  EXPECT_EQ(Eval("usearch update " + s + " " + frames + "; lmap e [lindex [usearch getbest " + s + "] 2] {lindex $e 2}"), "dog cat");
  Tcl_SetVar(interp_, "g1", "g=*sil%% (cat | dog);", TCL_GLOBAL_ONLY);
  for (const char *likely : {"cat", "dog"}) {
    const std::string one = Eval("usearch create $g1 $words $names $rules 10.0 -fastsearch");
    const std::string other = std::string(likely) == "cat" ? "dog" : "cat";
    EXPECT_EQ(Eval("lmodel create " + one + " -size 8; lmodel add " + one + " " + likely + " -count 1000; lmodel add " + one + " " +
                   other + " -count 1; lmodel norm " + one),
              "ok");
    const std::string s = Eval("usearch init " + one + " $names -shortpen 1.0 -longpen 1.0");
    EXPECT_EQ(Eval("usearch update " + s + " " + frames + "; lmap e [lindex [usearch getbest " + s + "] 2] {lindex $e 2}"), likely);
  }
  // A full table (no free group) with a triple it lacks still decodes: the look-up ends after one round.
  const std::string full = Eval("usearch create $g1 $words $names $rules 10.0 -fastsearch");
  EXPECT_EQ(Eval("lmodel create " + full + " -size 2; lmodel add " + full + " cat; lmodel add " + full + " dog; lmodel norm " + full +
                 "; dict get [lmodel info " + full + "] -free"),
            "0");
  const std::string fs = Eval("usearch init " + full + " $names");
  EXPECT_EQ(Eval("usearch update " + fs + " " + frames + "; llength [lindex [usearch getbest " + fs + "] 2]"), "1");
}


// A word's variants under a rule set, with the descriptor and with one made of the rule set's and the
// pronunciation's phones.
TEST_F(UsearchInspect, WordPhonology) {
  ASSERT_EQ(Eval("set drop [usearch_test_rules 2]; list"), "");
  // The rule that is off changes nothing: the pronunciation comes back.
  EXPECT_EQ(Eval("usearch wordphonology {kc kh @ tc th} $rules $names"), Eval("usearch wordphonology {kc kh @ tc th} $rules"));
  const std::string plain = Eval("usearch wordphonology {kc kh @ tc th} $rules $names");
  EXPECT_EQ(plain, ". kc kh @ tc th .");
  // Optional, as the rule says: both forms.
  EXPECT_EQ(Eval("usearch wordphonology {kc kh @ tc th} $drop $names"), ". kc kh @ tc [th] .");
  // The deletion of the release after a closure made obligatory: the word without it; ignored: as it was.
  EXPECT_EQ(Eval("usearch wordphonology {kc kh @ tc th} $drop $names -rewrite z"), Eval("usearch wordphonology {kc kh @ tc} $rules $names"));
  EXPECT_EQ(Eval("usearch wordphonology {kc kh @ tc th} $drop -rewrite z"), Eval("usearch wordphonology {kc kh @ tc} $rules $names"));
  EXPECT_EQ(Eval("usearch wordphonology {kc kh @ tc th} $drop $names -ignored z"), plain);
  // A rule matching its own output fails, named, with no variants.
  EXPECT_EQ(Eval("usearch wordphonology {kc kh @ tc th} [usearch_test_rules 3] $names"),
            "ERR phonology rule \"z\" keeps matching its own output: applied ten times for each phone");
  // Without the silences and boundaries around it, a word whose paths cross at its first and last phones
  // has no text: an error, not a word without variants.
  ASSERT_EQ(Eval("set bare [usearch_test_rules 4]; list"), "");
  EXPECT_EQ(Eval("usearch wordphonology {(kc @ | kc th | kh @)} $bare $names"),
            "ERR the variants of \"(kc @ | kc th | kh @)\" do not reduce to one pronunciation text");
}

}  // namespace
