// The alignment road in the real glossaly: the archive's phone loop is what usearch create makes
// from the shipped descriptor and rule set, and decodes speech; a spoken sentence aligned with its
// text as the lip-sync application aligns it gives the Part's list form.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "glossaly_run.h"
#include "harness.h"
#include "speech.h"
#include "phrases.h"

namespace {

const std::string kNet = std::string(SOURCE_DIR) + "/archive/apps/nn_en_us_mfcc_8k_15_big_250_v4.1.ob";

// The packages and the model files' readers of the scripts below.
const std::string kPrelude = R"tcl(
package require Rtcl
package require Nn
package require Mfccdd
package require Wave
package require Usearch
lassign $argv net
proc field {file name} { set f [obfile open $file]; set o [obfile read $f $name]; obfile close $f; return $o }
proc rawtext {file name} { set r [field $file $name]; set v [raw string $r 0]; nuke $r; return $v }
)tcl";

// A held-out corpus of n sentences per voice in dir/corpus.
void HeldOut(const th::TempDir &dir, int n) {
  th::RunResult c = th::Run("/usr/bin/python3", {MAKE_CORPUS, "corpus", "--set", "heldout", "--sentences", std::to_string(n),
                                                 "--espeak-phones", th::BinPath("espeak_phones")},
                            dir.path());
  ASSERT_EQ(c.status, 0) << c.out << c.err;
}

// The two model files out of glossaly's archive.
void Unpack(const th::TempDir &dir) {
  for (const char *m : {"apps/phonemeSearch.ob", "data/phonology_en_us.ob"}) {
    th::RunResult r = th::Run("unzip", {"-o", "-q", GLOSSALY_ZIP, m, "-d", "."}, dir.path());
    ASSERT_EQ(r.status, 0) << "unzip (package unzip): " << r.err;
  }
}

TEST(UsearchGlossaly, ThePhoneLoopIsUsearchCreatesAndDecodesSpeech) {
  th::TempDir dir;
  Unpack(dir);
  th::RunResult g = th::Run(th::BinPath("mkphoneloop"), {"--grammar", kNet}, dir.path(), "",
                            {{"MARVISH_CONTAINER_PATH", CNTR_GENERATED}});
  ASSERT_EQ(g.status, 0) << g.out;
  dir.Write("loop.txt", g.out);
  // Without options the loop takes the net file's cross-model weight and the descriptor's durations.
  th::RunResult plain = th::Run(th::BinPath("mkphoneloop"), {kNet, "data/phonology_en_us.ob", "plain.ob"}, dir.path(), "",
                                {{"MARVISH_CONTAINER_PATH", CNTR_GENERATED}});
  ASSERT_EQ(plain.status, 0) << plain.out;
  ASSERT_TRUE(th::MakeSpeech(dir, "s.wav", "Seven green ships.", 8000));
  dir.Write("t.tcl", kPrelude + R"tcl(
lassign $argv net cross durfile
set names [field $net __names__]
set f [open loop.txt]; lassign [read $f] grammar words; close $f
proc loop {file args} {
  global grammar words names net
  set c [usearch create [list $grammar] $words $names [field data/phonology_en_us.ob phonology] \
      [rawtext $net __framesize__] -bestknownphonology -fastsearch {*}$args]
  file delete $file
  set o [obfile open $file w]; obfile write $o search $c; obfile close $o
  return $c
}
set c [loop again.ob -crossmodel $cross -durmodel [field $durfile durmodel]]
loop again0.ob -crossmodel [rawtext $net __crossmodel__]
# The archive's loop, as the aligner uses it without a text.
set loop [field apps/phonemeSearch.ob search]
set s [usearch init $loop $names -pruning 1.0 -backtrace words+phonemes -beam 500 -shortpen 0.4 -longpen 0.4]
set fe [imfccdd initialize [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16]]
set feats [imfccdd update $fe [wave read s.wav] -shortout]
puts [usearch updatefromifeats $s [nn initialize [field $net __nnet__]] [rawtext $net __garbage__] $feats]
set best [usearch getbest $s]
set phones [lindex $best 3]
puts [llength $best]
puts [expr {[llength $phones] > 3}]
set shared 1
for {set i 1} {$i < [llength $phones]} {incr i} {
  if {[lindex $phones $i 0] != [lindex $phones [expr {$i - 1}] 1]} { set shared 0 }
}
puts $shared
puts [expr {[lindex $phones end 1] == 10 * [lindex [svec dim $feats] 0]}]
puts [lsort -unique [lmap p $phones { expr {[lindex $p 2] in [lindex [usearch getwords $loop -phones 1] 0]} }]]
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"t.tcl", kNet, LOOP_CROSSMODEL, LOOP_DURMODEL});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out, "0\n4\n1\n1\n1\n1\n");
  EXPECT_TRUE(dir.Read("again.ob") == dir.Read("apps/phonemeSearch.ob")) << "the archive's phone loop is not usearch create's";
  EXPECT_TRUE(dir.Read("again0.ob") == dir.Read("plain.ob"));
  EXPECT_FALSE(dir.Read("plain.ob") == dir.Read("apps/phonemeSearch.ob")) << "the loop's own settings changed nothing";
  // Refusals leave no file.
  const std::vector<std::vector<std::string>> refused = {
      {"-crossmodel", "x"}, {"-crossmodel", "nan"}, {"-durmodel", "none.ob"}, {"-durmodel", kNet}};
  for (const auto &opts : refused) {
    std::vector<std::string> args = opts;
    args.insert(args.end(), {kNet, "data/phonology_en_us.ob", "bad.ob"});
    th::RunResult b = th::Run(th::BinPath("mkphoneloop"), args, dir.path(), "", {{"MARVISH_CONTAINER_PATH", CNTR_GENERATED}});
    EXPECT_EQ(b.status, 1) << opts[0] << " " << opts[1] << ": " << b.out;
    EXPECT_NE(b.out.find("Error: "), std::string::npos) << b.out;
    EXPECT_FALSE(dir.Exists("bad.ob")) << opts[0] << " " << opts[1];
  }
}

TEST(UsearchGlossaly, ASentenceAlignedWithItsText) {
  th::TempDir dir;
  Unpack(dir);
  ASSERT_TRUE(th::MakeSpeech(dir, "s.wav", "Hello world.", 16000));
  dir.Write("t.tcl", kPrelude + R"tcl(
set names [field $net __names__]
set words {{hello {. h & . l oU .}} {world {. w 3r l dc d .}} {*sil {. .pau .}} {*any {. .any .}}}
set c [usearch create [list {demo=*sil%% (hello [*sil%%] world) *sil%%;}] $words $names \
    [field data/phonology_en_us.ob phonology] [rawtext $net __framesize__] -crossmodel [rawtext $net __crossmodel__] \
    -bestknownphonology -fastsearch]
set s [usearch init $c $names -pruning 1.0 -backtrace words+phonemes -beam 500 \
    -shortpen [rawtext $net __shortpen__] -longpen [rawtext $net __longpen__]]
puts [usearch configure $s]
set w [wave sampleconvert [wave read s.wav] 8000]
set fe [imfccdd initialize [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16]]
set feats [imfccdd update $fe $w -shortout]
usearch updatefromifeats $s [nn initialize [field $net __nnet__]] [rawtext $net __garbage__] $feats
lassign [usearch getbest $s] score conf wl pl
puts [lmap e $wl {lindex $e 2}]
set ok 1
set prev [lindex $pl 0 0]
foreach e $pl {
  lassign $e a b p sc
  if {$a != $prev || $b <= $a || $a % 10 || $b % 10} { set ok 0 }
  set prev $b
}
puts $ok
puts [expr {[lindex $wl 0 0] >= [lindex $pl 0 1] && [lindex $wl end 1] <= [lindex $pl end 0]}]
puts [dict keys [usearch profile $s]]
puts [usearch getwords $c -words]
usearch reset $s
puts [usearch getbest $s]
nuke $c
puts [llength [usearch getwords $s -phones 1]]
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"t.tcl", kNet});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out,
            "-pruning 1.000000 -shortpen 0.404037 -longpen 0.404037 -beam 500 -backtrace words+phonemes\n"
            "hello world\n1\n1\n"
            "{Search Total} {Search %RT} {Search Part1} {Search Part2} {Search Part3} Total %RT Features {Acoustic Model} Search\n"
            "{{} hello world}\n0.0 0.0\n1\n");
}

TEST(UsearchGlossaly, TheOtherRuntimeCommands) {
  th::TempDir dir;
  Unpack(dir);
  ASSERT_TRUE(th::MakeSpeech(dir, "s.wav", "Hello world.", 8000));
  dir.Write("t.tcl", kPrelude + R"tcl(
package require Mx
lassign $argv net float
set names [field $net __names__]
set words {{hello {. h & . l oU .}} {world {. w 3r l dc d .}} {*sil {. .pau .}}}
set c [usearch create [list {demo=*sil%% (hello [*sil%%] world) *sil%%;}] $words $names     [field data/phonology_en_us.ob phonology] 10 -crossmodel 0.5 -bestknownphonology -fastsearch]
puts [usearch changecrossmodel $c 1.0]
set s [usearch init $c $names -backtrace words]
set feats [imfccdd update [imfccdd initialize [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16]]     [wave read s.wav] -shortout]
# The float net on the same rows as floats.
puts [usearch updatefromfeats $s [nn initialize [field $float __nnet__]] {15 15 15} [svec arrays2dtoarrayf $feats]]
puts [lmap e [lindex [usearch getbest $s] 2] {lindex $e 2}]
puts [catch {usearch update $s [mx copy {{0.5 0.5}}]} m]$m
puts [catch {usearch updatephoneprob $s [nn cx [nn initialize [field $net __nnet__]] $feats] $names} m]$m
puts [catch {usearch garbagequery $s nothing} m]
puts [usearch configure $s -pruning 0.5 -beam]
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"t.tcl", kNet, std::string(SOURCE_DIR) + "/models/acoustic/nn_float.ob"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out,
            "\n\nhello world\n1Probabilities have wrong dimensions\n"
            "1phoneme \"hello\" not found in target names object\n1\n-pruning 0.500000 -beam 1000\n");
}

TEST(UsearchGlossaly, HeldOutVoicesAlignWithinTheGoals) {
  // Four sentences of each voice never trained on, against the synthesisers' own phone times.
  th::TempDir dir;
  Unpack(dir);
  HeldOut(dir, 4);
  if (HasFatalFailure()) return;
  th::RunResult r = gt::Glossaly(dir, {EVAL_TCL, "corpus", kNet, "apps/phonemeSearch.ob", "data/phonology_en_us.ob", "out.tsv"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // | voice | aligned | boundaries | median | 90th percentile | within 20 ms | phone loop error rate |
  int voices = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cell;
    std::stringstream cells(line);
    for (std::string c; std::getline(cells, c, '|');) cell.push_back(c.size() > 1 ? c.substr(1, c.size() - 2) : c);
    int ok = 0, utts = 0, boundaries = 0, median = 0, p90 = 0;
    double per = 0;
    if (cell.size() < 8 || sscanf(cell[2].c_str(), "%d/%d", &ok, &utts) != 2 || sscanf(cell[3].c_str(), "%d", &boundaries) != 1 ||
        sscanf(cell[4].c_str(), "%d ms", &median) != 1 || sscanf(cell[5].c_str(), "%d ms", &p90) != 1 ||
        sscanf(cell[7].c_str(), "%lf %%", &per) != 1)
      continue;
    ++voices;
    const std::string voice = cell[1];
    EXPECT_EQ(ok, utts) << voice << ": every sentence aligned";
    EXPECT_GT(boundaries, 20) << voice;
    EXPECT_LE(median, 15) << voice << ": median boundary error";
    EXPECT_LE(p90, 40) << voice << ": 90th percentile";
    // The phone loop meets its goal on the espeak-ng voice only (models/acoustic/REPORT.md).
    if (voice.rfind("en-us", 0) == 0) {
      EXPECT_LE(per, 40.0) << voice << ": phone error rate";
    }
  }
  EXPECT_EQ(voices, 2) << r.out;
}


TEST(UsearchGlossaly, EveryEngineAlignsHeldOutSpeechAsTheFastOne) {
  // Four sentences of each held-out voice, aligned by the byte-coded, collapsed (1 and 3) and collapsed
  // fast engines and by the fast one; then one grammar of all their texts recognises each.
  th::TempDir dir;
  Unpack(dir);
  HeldOut(dir, 4);
  if (HasFatalFailure()) return;
  th::RunResult r = gt::Glossaly(dir, {std::string(SOURCE_DIR) + "/src/sh/pkgs/grammar2/tests/engines.tcl", "corpus", kNet,
                                       "apps/phonemeSearch.ob", "data/phonology_en_us.ob"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  int same = 0, runs = 0, right = 0, tried = 0, near[4], ends[4];
  ASSERT_EQ(sscanf(r.out.c_str(), "words %d/%d\nwithin20 %d/%d %d/%d %d/%d %d/%d\nrecognised %d/%d", &same, &runs, &near[0],
                   &ends[0], &near[1], &ends[1], &near[2], &ends[2], &near[3], &ends[3], &right, &tried),
            12)
      << r.out;
  EXPECT_EQ(same, runs) << r.out;
  // Byte-coded and one-unit collapsed: within 20 ms for 90 % of the words. A chain of three moves its
  // position on greedily and never back, so a word can end a few frames early or late (about 85 %
  // of the words within 20 ms with the shipped net); the floor of 75 % guards that.
  for (int k = 0; k < 4; ++k) EXPECT_GE(near[k] * 20, ends[k] * (k < 2 ? 18 : 15)) << k << " " << r.out;
  EXPECT_EQ(right, tried) << r.out;
}


TEST(UsearchGlossaly, PhrasesOfAThousandAreRecognised) {
  // Five of the benchmark's 1,000 seeded five-word phrases spoken by a held-out voice, recognised with
  // the byte-coded engine over the phrases as alternatives and with the collapsed fast engine over
  // the list (the benchmark's script).
  th::TempDir dir;
  Unpack(dir);
  const std::string d = dir.path().string();
  const std::vector<std::string> phrases = Phrases(1000);
  std::vector<std::string> args = {FESTLEX};
  for (const char *w : kWords) args.push_back(w);
  th::RunResult lex = th::Run("/usr/bin/python3", args, dir.path());
  ASSERT_EQ(lex.status, 0) << lex.err;
  std::ofstream(d + "/words.txt") << lex.out;
  {
    std::ofstream p(d + "/phrases.txt");
    for (const std::string &x : phrases) p << x << "\n";
  }
  std::vector<std::string> said;
  {
    std::ofstream list(d + "/wavs.txt");
    for (int k = 0; k < 5; ++k) {
      said.push_back(phrases[(k * 211) % phrases.size()]);
      const std::string wav = d + "/p" + std::to_string(k) + ".wav";
      th::RunResult e = th::Run("espeak-ng", {"-v", "en-us+m4", "-p", "45", "-s", "155", "-w", wav, said.back()}, dir.path());
      ASSERT_EQ(e.status, 0) << e.err;
      list << wav << "\n";
    }
  }
  // Each search over the thousand phrases takes tens of seconds on a loaded machine.
  gt::Launch how;
  how.seconds = 300;
  for (const char *mode : {"coded", "cflat"}) {
    th::RunResult r = gt::Glossaly(dir, {SEARCH_TCL, mode, kNet, "apps/phonemeSearch.ob", "data/phonology_en_us.ob",
                                         "words.txt", "phrases.txt", "wavs.txt"}, how);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    int right = 0;
    size_t k = 0;
    for (std::string line; std::getline(out, line) && k < said.size(); ++k) right += line == said[k];
    EXPECT_GE(right, 4) << mode << "\n" << r.out;
  }
}


// What the grammar language accepts (the compiler's Python model) is what the constants of every
// kind hold: their phone graphs with the words where they end, every word's pronunciations, and the
// phone sequences of each pronunciation. The rule set's one rule is off, so the model's strings are
// the grammar's own.
TEST(UsearchGlossaly, ConstantsKeepTheGrammarsLanguage) {
  th::TempDir dir;
  using Words = std::vector<std::pair<std::string, std::string>>;
  const Words lexicon = {{"*sil", ". .pau ."},
                         {"cat", ". kc kh @ tc th ."},
                         {"dog", ". dc d (> | A) gc g ."},
                         {"at", ". @ [tc] th ."},
                         {"cap", ". kc kh @ pc ph ."}};
  // Every grammar opens and closes with a silence (see walk below); each names the words it uses and
  // their labels ("cap%%" is a word without a label of its own, as the silence is).
  struct Grammar {
    std::string text;
    std::vector<std::pair<std::string, std::string>> labels;
  };
  const std::vector<Grammar> grammars = {
      {"g=*sil%% (cat | dog) [at] *sil%%;", {{"*sil", ""}, {"cat", "cat"}, {"dog", "dog"}, {"at", "at"}}},
      {"g=*sil%% cat [*sil%%] (dog | at dog) *sil%%;", {{"*sil", ""}, {"cat", "cat"}, {"dog", "dog"}, {"at", "at"}}},
      {"g=*sil%% (cat | cap | at) [cap%%] *sil%%;", {{"*sil", ""}, {"cat", "cat"}, {"cap", "cap"}, {"at", "at"}, {"cap", ""}}}};
  const std::vector<std::string> kinds = {"coded", "fast", "cf1", "cf3"};
  auto json = [](const std::string &t) {
    std::string o = "\"";
    for (char c : t) o += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return o + "\"";
  };
  std::string jobs;
  auto job = [&](const std::string &g, const Words &w, bool labels) {
    std::string m;
    for (auto &[k, v] : w) m += (m.empty() ? "" : ", ") + json(k) + ": " + json(v);
    jobs += "[" + json(g) + ", {" + m + "}, \"\", " + (labels ? "true" : "false") + "]\n";
  };
  for (const Grammar &g : grammars) job(g.text, lexicon, true);
  for (auto &[w, p] : lexicon) job("g=" + w + ";", {{w, p}}, false);
  th::RunResult model = th::Run("/usr/bin/python3", {GRAMMAR_MODEL, "--batch"}, dir.path(), jobs);
  ASSERT_EQ(model.status, 0) << model.err;
  std::vector<std::vector<std::string>> strings(1);
  std::istringstream in(model.out);
  for (std::string line; std::getline(in, line);) {
    if (line == "--") strings.emplace_back();
    else strings.back().push_back(line);
  }
  strings.pop_back();
  ASSERT_EQ(strings.size(), grammars.size() + lexicon.size());
  // A search holds no syllable marks (they have no units) and the silence's label is empty.
  auto searchable = [](const std::vector<std::string> &v) {
    std::set<std::string> out;
    for (const std::string &x : v) {
      std::istringstream t(x);
      std::string o;
      for (std::string tok; t >> tok;)
        if (tok != "." && tok != "<>") o += (o.empty() ? "" : " ") + tok;
      out.insert(o);
    }
    return out;
  };
  auto join = [](const std::set<std::string> &v) {
    std::string o;
    for (const std::string &x : v) o += (o.empty() ? "" : "|") + x;
    return o;
  };
  std::string expect;
  for (size_t i = 0; i < grammars.size(); ++i) {
    for (const std::string &k : kinds) {
      expect += "L " + k + " " + std::to_string(i) + " " + join(searchable(strings[i])) + "\n";
      // Each label's pronunciations: those of the words that carry it.
      std::map<std::string, std::set<std::string>> prons;
      for (auto &[word, label] : grammars[i].labels) {
        size_t w = 0;
        while (lexicon[w].first != word) ++w;
        for (const std::string &x : searchable(strings[grammars.size() + w])) prons[label.empty() ? "-" : label].insert(x);
      }
      for (auto &[label, p] : prons) expect += "P " + k + " " + std::to_string(i) + " " + label + " " + join(p) + "\n";
    }
  }
  for (size_t w = 0; w < lexicon.size(); ++w) {
    const std::set<std::string> all(strings[grammars.size() + w].begin(), strings[grammars.size() + w].end());
    expect += "E " + lexicon[w].first + " " + join(all) + "\n";
  }
  std::string tclWords, tclGrammars;
  for (auto &[w, p] : lexicon) tclWords += "{" + w + " {" + p + "}} ";
  for (const Grammar &g : grammars) tclGrammars += "{" + g.text + "} ";
  dir.Write("t.tcl", kPrelude + "package require Pronun\nset words {" + tclWords + "}\nset grammars {" + tclGrammars + "}\n" +
                         R"tcl(
set names [field $net __names__]
set rules [pronun createphonology {{z {{>}} {>}}}]
# The strings of a graph as printgraph lists it, each phone followed by its node's word labels as
# <label>. printgraph leaves the start and the end out; a grammar that opens and closes with a silence
# starts at the nodes without a predecessor and ends at the ones without a successor.
proc walk {on at path} {
  global nodes
  lassign $nodes($at) name labels succ
  lappend path $name
  foreach l $labels { if {$l ne ""} { lappend path <$l> } }
  if {$succ eq ""} { return [list [join $path]] }
  set out {}
  foreach s $succ { if {$s ni $on} { lappend out {*}[walk [concat $on $s] $s $path] } }
  return $out
}
proc language {g} {
  global nodes names
  array unset nodes
  set out {}
  set starts {}
  foreach t [usearch printgraph $g $names] {
    lassign $t i flags name dur labels preds succs
    set nodes($i) [list $name $labels $succs]
    if {$preds eq ""} { lappend starts $i }
  }
  foreach s $starts { lappend out {*}[walk $s $s {}] }
  return [join [lsort -unique $out] |]
}
set i 0
foreach gr $grammars {
  foreach {kind opt} {coded {} fast -fastsearch cf1 {-collapsestates 1 -fastsearch} cf3 {-collapsestates 3 -fastsearch}} {
    set c [usearch create [list $gr] $words $names $rules 10.0 {*}$opt]
    set g [usearch tograph $c $names -phonemes]
    puts "L $kind $i [language $g]"
    set prons [usearch getpronuns $c $names]
    foreach label [lsort -unique [lmap p $prons { lindex $p 0 }]] {
      set mine [lmap p $prons { if {[lindex $p 0] ne $label} continue; lindex $p 1 }]
      puts "P $kind $i [expr {$label eq "" ? "-" : $label}] [join [lsort -unique $mine] |]"
    }
    nuke $g $c
  }
  incr i
}
foreach w $words { puts "E [lindex $w 0] [join [lsort -unique [usearch expandword [lindex $w 1] $names]] |]" }
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"t.tcl", kNet});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out, expect);
}


// The inspection, export, word-model and pruning commands in glossaly on the shipped models and
// held-out speech (tests/inspect.tcl checks what it can see itself); then the C dumps compile into one
// program that prints the counts info gave, and the binary search file is read by an outside reader.
TEST(UsearchGlossaly, InspectionAndExportCommandsInTheProgram) {
  th::TempDir dir;
  Unpack(dir);
  HeldOut(dir, 2);
  if (HasFatalFailure()) return;
  const std::string out = dir.path().string() + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  th::RunResult w = th::Run("/usr/bin/tclsh", {GRAPH_SEEDS, out}, dir.path());
  ASSERT_EQ(w.status, 0) << w.err;
  th::RunResult r = gt::Glossaly(dir, {std::string(SOURCE_DIR) + "/src/sh/pkgs/grammar2/tests/inspect.tcl", "corpus", kNet,
                                       "apps/phonemeSearch.ob", "data/phonology_en_us.ob", out});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  std::map<std::string, std::vector<std::string>> info;
  std::set<std::string> passed;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("FAIL", 0), 0u) << line;
    if (line.rfind("ok ", 0) == 0) passed.insert(line.substr(3, line.find(' ', 3) - 3));
    if (line.rfind("info ", 0) == 0) info[line.substr(5, line.find(' ', 5) - 5)].push_back(line.substr(line.find(' ', 5) + 1));
  }
  for (const char *check : {"info", "compare", "tograph", "getpronuns", "getpronun", "wordphonology", "expandword",
                            "phraseingrammar", "puts", "listtransitions", "dump", "readgraph", "nnprune", "lmodel",
                            "checksymbols", "marrynames"})
    EXPECT_TRUE(passed.count(check)) << check << "\n" << r.out;
  auto value = [&](const std::string &kind, const std::string &key) {
    for (const std::string &kv : info[kind])
      if (kv.rfind(key + "=", 0) == 0) return kv.substr(key.size() + 1);
    return std::string("missing");
  };
  // The three search kinds' C tables under three INDEX values in one program.
  std::ofstream(out + "/main.c") << "#include <stdio.h>\n"
                                    "#define INDEX 1\n#include \"fast.h\"\n#undef INDEX\n"
                                    "#define INDEX 2\n#include \"coded.h\"\n#undef INDEX\n"
                                    "#define INDEX 3\n#include \"cflat.h\"\n#undef INDEX\n"
                                    "int main(void) {\n"
                                    "  printf(\"%lu %lu %lu\\n\", search1.f, search2.h, search3.e);\n"
                                    "  return 0;\n}\n";
  th::RunResult cc = th::Run("/usr/bin/gcc", {"-Wall", "-Werror", "-o", out + "/prog", out + "/main.c"}, out);
  ASSERT_EQ(cc.status, 0) << cc.err;
  th::RunResult prog = th::Run(out + "/prog", {}, out);
  EXPECT_EQ(prog.out, value("fast", "#acousticstates") + " " + value("coded", "#acousticstates") + " " +
                          value("cflat", "#acousticstates") + "\n");
  // The binary search file as an outside runtime reads it: info's counts.
  th::RunResult j = th::Run("/usr/bin/python3", {JAVADUMP_MODEL, "info", out + "/fast.bin"}, out);
  ASSERT_EQ(j.status, 0) << j.err;
  std::vector<std::string> read;
  std::istringstream jl(j.out);
  for (std::string line; std::getline(jl, line);) read.push_back(line.substr(0, line.rfind(' ')) + "=" + line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(read, info["fast"]);
}

}  // namespace

