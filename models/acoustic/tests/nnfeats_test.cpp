// nnfeats against glossaly: the frames it writes are the rows `imfccdd update
// -shortout` gives the aligner for the same wave, each with the unit of the
// phone third under its centre.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "glossaly_run.h"
#include "harness.h"
#include "speech.h"

namespace {

TEST(Nnfeats, FramesAreTheAlignersRowsWithThePhoneThirdsUnits) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "s.wav", "Seven green ships.", 8000));
  // Two phones: "a" in thirds (units 0, 1, 2) up to 0.61 s, then "b" (unit 5).
  dir.Write("s.lab", "0.0000\t0.6100\ta\n0.6100\t9.0000\tb\n");
  dir.Write("units.tsv", "a\t0\t1\t2\nb\t5\t5\t5\n");
  th::RunResult r = th::Run(th::BinPath("nnfeats"), {"units.tsv", "out.bin", "s.wav"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  dir.Write("rows.tcl", R"tcl(
package require Wave
package require Mfccdd
set k [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16]
set v [imfccdd initialize $k]
foreach row [svec puts [imfccdd update $v [wave read s.wav] -shortout]] { puts [join $row] }
exit 0
)tcl");
  th::RunResult g = gt::Glossaly(dir, {"rows.tcl"});
  ASSERT_EQ(g.status, 0) << g.err;
  std::string bytes = dir.Read("out.bin");
  ASSERT_EQ(bytes.size() % 80, 0u);
  std::istringstream rows(g.out);
  size_t frames = bytes.size() / 80, f = 0;
  for (std::string line; std::getline(rows, line); ++f) {
    ASSERT_LT(f, frames);
    std::istringstream want(line);
    for (int j = 0; j < 39; ++j) {
      int w = 0;
      want >> w;
      int16_t got;
      memcpy(&got, bytes.data() + f * 80 + 2 * j, 2);
      ASSERT_EQ(got, w) << "frame " << f << " value " << j;
    }
    uint16_t unit;
    memcpy(&unit, bytes.data() + f * 80 + 78, 2);
    double centre = 0.010 * double(f) + 0.008;
    uint16_t expect = centre >= 0.61 ? 5 : uint16_t(3 * centre / 0.61);
    EXPECT_EQ(unit, expect) << "frame " << f;
  }
  EXPECT_EQ(f, frames);
  EXPECT_GT(frames, 50u);

  // Labels naming a phone without units, a wave of another rate: a message, no output.
  dir.Write("s.lab", "0.0\t9.0\tzz\n");
  th::RunResult bad = th::Run(th::BinPath("nnfeats"), {"units.tsv", "bad.bin", "s.wav"}, dir.path());
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.err, "nnfeats: s.lab: zz has no units\n");
  ASSERT_TRUE(th::MakeSpeech(dir, "w.wav", "Seven.", 16000));
  dir.Write("w.lab", "0.0\t9.0\ta\n");
  bad = th::Run(th::BinPath("nnfeats"), {"units.tsv", "bad.bin", "w.wav"}, dir.path());
  EXPECT_EQ(bad.err, "nnfeats: w.wav is not 8 kHz 16-bit mono PCM\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.bin"));
}

}  // namespace

namespace {

// The corpus generator, the units, the frames and the trainer on 20 sentences,
// twice: the same corpus, frames and weights (also for a stage that goes on from
// the first net); and the net learns something.
TEST(Trainer, TwentySentencesTwiceGiveTheSameWeights) {
  th::TempDir dir;
  std::string weights[2], more[2];
  for (int run = 0; run < 2; ++run) {
    std::string c = "c" + std::to_string(run);
    th::RunResult r = th::Run("/usr/bin/python3", {ACOUSTIC_DIR "/../corpus/make_corpus.py", c, "--sentences", "20",
                                                    "--voices", "1", "--espeak-phones", th::BinPath("espeak_phones")},
                              dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = th::Run("/usr/bin/python3", {ACOUSTIC_DIR "/units.py", "units.tsv"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> train = {"units.tsv", "train.bin"}, valid = {"units.tsv", "valid.bin"};
    for (int i = 0; i < 20; ++i) {
      char name[32];
      snprintf(name, sizeof name, "%s/t00_%04d.wav", c.c_str(), i);
      (i < 16 ? train : valid).push_back(name);
    }
    ASSERT_EQ(th::Run(th::BinPath("nnfeats"), train, dir.path()).status, 0);
    ASSERT_EQ(th::Run(th::BinPath("nnfeats"), valid, dir.path()).status, 0);
    r = th::Run("/usr/bin/python3",
                {ACOUSTIC_DIR "/train.py", "units.tsv", "w.f32", "train.bin", "valid.bin", "--epochs", "3"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    weights[run] = dir.Read("w.f32");
    // 118 units of 250 hidden, 40 inputs: the net's weight count.
    EXPECT_EQ(weights[run].size(), size_t(4 * (40 * 250 + 250 * 118)));
    double valid_accuracy = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("epoch 2 ", 0) == 0) valid_accuracy = std::atof(line.substr(line.rfind(' ') + 1).c_str());
    EXPECT_GT(valid_accuracy, 0.15) << r.out;  // chance is below 0.01
    r = th::Run("/usr/bin/python3", {ACOUSTIC_DIR "/train.py", "units.tsv", "w2.f32", "train.bin", "valid.bin",
                                     "--epochs", "1", "--init", "w.f32", "--rate", "0.1", "--standardise"},
                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Going on from a net starts where it stood: no worse on the validation frames than it was.
    double went_on = 0;
    std::istringstream again(r.out);
    for (std::string line; std::getline(again, line);)
      if (line.rfind("epoch 0 ", 0) == 0) went_on = std::atof(line.substr(line.rfind(' ') + 1).c_str());
    EXPECT_GT(went_on, valid_accuracy - 0.05) << r.out;
    more[run] = dir.Read("w2.f32");
    EXPECT_NE(more[run], weights[run]);
  }
  EXPECT_EQ(weights[0], weights[1]);
  EXPECT_EQ(more[0], more[1]);
  dir.Write("short.f32", "abcd");
  th::RunResult bad = th::Run("/usr/bin/python3", {ACOUSTIC_DIR "/train.py", "units.tsv", "w3.f32", "train.bin",
                                                   "valid.bin", "--init", "short.f32"},
                              dir.path());
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("short.f32 is not a net of 250 hidden units and 118 outputs"), std::string::npos) << bad.err;

  // The net file: the float net and its descriptor, as the aligner loads them.
  th::RunResult w = th::Run(th::BinPath("nnwrite"), {PHONES_TSV, "units.tsv", "w.f32", "w.ob"}, dir.path());
  ASSERT_EQ(w.status, 0) << w.err;
  dir.Write("load.tcl", R"tcl(
package require Rtcl
package require Nn
package require Mx
set f [obfile open w.ob]
set net [obfile read $f __nnet__]
set names [obfile read $f __names__]
obfile close $f
puts [lindex [split [nn initialize $net] :] 0]
puts [lindex [split [nn initialize [nn tochar $net]] :] 0]
puts [nn configure $net]
set row [lrepeat 118 -1.0]
lset row 3 -0.25
set p [lindex [mx puts [nn phoneprobs $names [list $row] {0 0 0}]] 0]
puts "[llength $p] [lindex $p 1]"
puts [lindex [split [nn duration create $names] :] 0]
exit 0
)tcl");
  th::RunResult g = gt::Glossaly(dir, {"load.tcl"});
  ASSERT_EQ(g.status, 0) << g.err;
  // Phone 1 is "I", whose units are 3, 4 and 5: its probability is its best unit's.
  EXPECT_EQ(g.out, "nn/nn\nnn/cnn\n{40 250 118} -type float -optimized no -architecture unknown\n66 -0.25\nnn/durmodel\n");
}

}  // namespace

namespace {

// The checked-in float net loads as the aligner loads a net file, and converts.
TEST(AcousticModel, CheckedInFloatNetLoadsAndConverts) {
  th::TempDir dir;
  dir.Write("load.tcl", std::string("set file {") + ACOUSTIC_DIR + "/nn_float.ob}\n" + R"tcl(
package require Rtcl
package require Nn
set f [obfile open $file]
set net [obfile read $f __nnet__]
set names [obfile read $f __names__]
obfile close $f
puts [lindex [split [nn initialize $net] :] 0]
set c [nn tochar $net]
puts [lindex [split [nn initialize $c] :] 0]
puts [nn configure $c]
puts [lindex [split [nn duration create $names] :] 0]
exit 0
)tcl");
  th::RunResult g = gt::Glossaly(dir, {"load.tcl"});
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(g.out, "nn/nn\nnn/cnn\n{40 250 118} -type char -optimized no -architecture unknown\nnn/durmodel\n");
}

}  // namespace

namespace {

// The shipped net file is ship.tcl's output (made again here, byte for byte), and
// loads as the aligner loads it: the net by its first field present, its runtime,
// the descriptor, the raw fields as strings; its net is nn tochar of the float net.
TEST(AcousticModel, ShippedNetIsTheFloatNetByTocharAndLoadsAsTheAlignerLoadsIt) {
  th::TempDir dir;
  th::RunResult s = gt::Glossaly(dir, {ACOUSTIC_DIR "/ship.tcl", ACOUSTIC_DIR "/nn_float.ob", "again.ob"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(dir.Read("again.ob"), th::ReadFile(SHIPPED_NET)) << "run ship.tcl again (models/acoustic/README.md)";
  dir.Write("load.tcl", std::string("set file {") + SHIPPED_NET + "}\nset float {" + ACOUSTIC_DIR +
                            "/nn_float.ob}\n" + R"tcl(
package require Rtcl
package require Nn
set f [obfile open $file]
set fields [obfile fields $f]
foreach name {net,19 __nnet__ net_0} {
  if {$name in $fields} { set net [obfile read $f $name]; break }
}
puts [lindex [split [nn initialize $net] :] 0]
set names [obfile read $f __names__]
foreach name {__garbage__ __framesize__ __windowsize__ __crossmodel__ __shortpen__ __longpen__ __samplerate__} {
  set r [obfile read $f $name]
  lappend raw [raw string -length [raw length $r] $r 0]
  nuke $r
}
puts $raw
obfile close $f
set g [obfile open $float]
set c [nn tochar [obfile read $g __nnet__]]
obfile close $g
set a [object pack $c]
set b [object pack $net]
puts [expr {[raw length $a] == [raw length $b] && [raw crc $a 0] eq [raw crc $b 0] && [raw length $a] > 39500}]
exit 0
)tcl");
  th::RunResult g = gt::Glossaly(dir, {"load.tcl"});
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(g.out, "nn/cnn\n{15 15 15} 10 16 0 0.4 0.4 8000\n1\n");
}

}  // namespace

namespace {

// REPORT.md's figures are evaluate.py's: on held-out speech made here, glossaly's
// nn x (float net) and nn cx (the shipped 8-bit net) over imfccdd's rows give the
// frame accuracies evaluate.py gives on nnfeats' frames of the same waves.
TEST(AcousticModel, GlossalyGivesEvaluatesAccuracies) {
  th::TempDir dir;
  th::RunResult r = th::Run("/usr/bin/python3", {ACOUSTIC_DIR "/../corpus/make_corpus.py", "h", "--set", "heldout",
                                                  "--sentences", "2", "--espeak-phones", th::BinPath("espeak_phones")},
                            dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(th::Run("/usr/bin/python3", {ACOUSTIC_DIR "/units.py", "units.tsv"}, dir.path()).status, 0);
  std::vector<std::string> waves = {"h/h00_0000.wav", "h/h00_0001.wav", "h/h01_0000.wav", "h/h01_0001.wav"};
  std::vector<std::string> args = {"units.tsv", "all.bin"};
  args.insert(args.end(), waves.begin(), waves.end());
  ASSERT_EQ(th::Run(th::BinPath("nnfeats"), args, dir.path()).status, 0);
  // The float weights as nnwrite read them, from the checked-in file's float net.
  dir.Write("eval.tcl", std::string("set float {") + ACOUSTIC_DIR + "/nn_float.ob}\nset shipped {" + SHIPPED_NET +
                            "}\nset waves {" + [&] {
                              std::string w;
                              for (const auto &s : waves) w += s + " ";
                              return w;
                            }() + "}\n" + R"tcl(
package require Rtcl
package require Wave
package require Mfccdd
package require Mx
package require Nn
set f [obfile open $float]; set fnet [nn initialize [obfile read $f __nnet__]]; obfile close $f
set f [obfile open $shipped]; set cnet [nn initialize [obfile read $f __nnet__]]; obfile close $f
set ch [open all.bin rb]; set labels [read $ch]; close $ch
set k [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16]
set v [imfccdd initialize $k]
proc best {row} {
  set i 0; set top 0; set m [lindex $row 0]
  foreach x $row { if {$x > $m} { set m $x; set top $i }; incr i }
  return $top
}
set n 0; set fok 0; set cok 0
foreach w $waves {
  imfccdd reset $v
  set rows [imfccdd update $v [wave read $w] -shortout]
  foreach fr [mx puts [nn x $fnet $rows]] cr [svec puts [nn cx $cnet $rows]] {
    binary scan $labels @[expr {$n * 80 + 78}]su unit
    if {[best $fr] == $unit} { incr fok }
    if {[best $cr] == $unit} { incr cok }
    incr n
  }
}
puts "$n [format %.2f [expr {100.0 * $fok / $n}]] [format %.2f [expr {100.0 * $cok / $n}]]"
exit 0
)tcl");
  th::RunResult g = gt::Glossaly(dir, {"eval.tcl"});
  ASSERT_EQ(g.status, 0) << g.err;
  // evaluate.py reads the float weights; nnwrite's file holds them as the serial form's floats.
  dir.Write("weights.tcl", std::string("set float {") + ACOUSTIC_DIR + "/nn_float.ob}\n" + R"tcl(
package require Rtcl
set f [obfile open $float]; set p [object pack [obfile read $f __nnet__]]; obfile close $f
set ch [open packed.bin wb]; raw write $ch $p; close $ch
exit 0
)tcl");
  ASSERT_EQ(gt::Glossaly(dir, {"weights.tcl"}).status, 0);
  std::string packed = dir.Read("packed.bin");
  // The weights are the serial form's last 4 * count bytes, big-endian floats.
  const size_t count = 40 * 250 + 250 * 118;
  ASSERT_GE(packed.size(), 4 * count);
  std::string le(4 * count, '\0');
  for (size_t i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b) le[4 * i + b] = packed[packed.size() - 4 * count + 4 * i + 3 - b];
  dir.Write("w.f32", le);
  th::RunResult e = th::Run("/usr/bin/python3", {ACOUSTIC_DIR "/evaluate.py", "w.f32", "118", "all.bin"}, dir.path());
  ASSERT_EQ(e.status, 0) << e.err;
  std::istringstream ev(e.out);
  std::string name, frames, fa, ca;
  ev >> name >> frames >> fa >> ca;
  EXPECT_EQ(g.out, frames + " " + fa + " " + ca + "\n");
  EXPECT_GT(std::stoi(frames), 500);
  EXPECT_GT(std::stod(ca), 10.0);  // well above chance: the net is the trained one
}

}  // namespace

namespace {

// A tab-separated table's rows, its header first.
std::vector<std::vector<std::string>> TsvRows(const std::string &text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    rows.emplace_back();
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, '\t');) rows.back().push_back(c);
  }
  return rows;
}

// A training corpus dir/c of ten sentences of the first voice: one validation utterance, t00_0009.
void OneVoiceCorpus(const th::TempDir &dir) {
  th::RunResult r = th::Run("/usr/bin/python3", {ACOUSTIC_DIR "/../corpus/make_corpus.py", "c", "--sentences", "10",
                                                  "--voices", "1", "--espeak-phones", th::BinPath("espeak_phones")},
                            dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
}

// The grid search aligns a validation utterance of a training voice with the shipped
// net under every setting, as the aligner aligns it, and names the best row.
TEST(AcousticModel, GridSearchAlignsUnderEverySettingAndNamesTheBest) {
  th::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(OneVoiceCorpus(dir));
  th::RunResult g =
      gt::Glossaly(dir, {ACOUSTIC_DIR "/gridsearch.tcl", "c", SHIPPED_NET, PHONELOOP_FILE, PHONOLOGY_FILE, "grid.tsv"});
  ASSERT_EQ(g.status, 0) << g.err;
  const std::vector<std::vector<std::string>> rows = TsvRows(dir.Read("grid.tsv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"garbage", "crossmodel", "shortpen", "longpen", "aligned", "agreement"}));
  std::string best;
  double top = -1, defaults = -1;
  for (size_t k = 1; k < rows.size(); ++k) {
    const std::vector<std::string> &f = rows[k];
    ASSERT_EQ(f.size(), 6u) << k;
    EXPECT_EQ(f[4], "1") << k;  // the one utterance t00_0009
    const double a = std::stod(f[5]);
    if (f[0] == "15" && f[1] == "0" && f[2] == "0.0025" && f[3] == "0.135") defaults = a;
    if (a > top) top = a, best = f[0] + " crossmodel " + f[1] + " shortpen " + f[2] + " longpen " + f[3];
  }
  EXPECT_EQ(rows.size() - 1, 3u * 5 * 5 * 4);
  EXPECT_GT(defaults, 60.0);  // aligned, not scattered: the labelled phone under most frames
  EXPECT_NE(g.out.find("1 utterances, "), std::string::npos) << g.out;
  EXPECT_NE(g.out.find("best: garbage " + best + " (1 aligned) "), std::string::npos) << g.out;
}

}  // namespace

namespace {

// The loop's settings search decodes a validation utterance of a training voice through a loop
// compiled for every setting and names the row of the lowest phone error rate.
TEST(AcousticModel, LoopSearchDecodesUnderEverySettingAndNamesTheBest) {
  th::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(OneVoiceCorpus(dir));
  th::RunResult g = th::Run(th::BinPath("mkphoneloop"), {"--grammar", SHIPPED_NET}, dir.path(), "",
                            {{"MARVISH_CONTAINER_PATH", CNTR_GENERATED}});
  ASSERT_EQ(g.status, 0) << g.out;
  dir.Write("loop.txt", g.out);
  th::RunResult s = gt::Glossaly(dir, {ACOUSTIC_DIR "/loopsearch.tcl", "c", SHIPPED_NET, PHONOLOGY_FILE,
                                       ACOUSTIC_DIR "/durmodel.ob", "loop.txt", "grid.tsv"});
  ASSERT_EQ(s.status, 0) << s.err;
  const std::vector<std::vector<std::string>> rows = TsvRows(dir.Read("grid.tsv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"crossmodel", "durations", "decoded", "S", "D", "I", "N", "PER"}));
  std::string best;
  double lowest = 1e9, first = -1;
  std::set<std::string> settings;
  for (size_t k = 1; k < rows.size(); ++k) {
    const std::vector<std::string> &f = rows[k];
    ASSERT_EQ(f.size(), 8u) << k;
    EXPECT_EQ(f[2], "1") << k;  // the one utterance t00_0009
    const int S = std::stoi(f[3]), D = std::stoi(f[4]), I = std::stoi(f[5]), N = std::stoi(f[6]);
    const double per = std::stod(f[7]);
    EXPECT_NEAR(per, 100.0 * (S + D + I) / N, 0.006) << k;
    if (k == 1) {
      EXPECT_EQ(f[0] + " " + f[1], "0 descriptor");  // the net file's weight and the descriptor's durations first
      first = per;
    }
    settings.insert(f[0] + " " + f[1]);
    if (per < lowest) lowest = per, best = f[0] + " durations " + f[1];
  }
  EXPECT_EQ(rows.size() - 1, 16u);
  EXPECT_EQ(settings.size(), 16u);
  EXPECT_LT(first, 50.0);  // decoded, not scattered: most reference phones found
  EXPECT_NE(s.out.find("1 utterances\n"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("best: crossmodel " + best + " (1 decoded) "), std::string::npos) << s.out;
}

}  // namespace

namespace {

// durations.tcl's percentiles per unit and unit pair on labels made here, and the
// checked-in model loads against the shipped descriptor and compiles into a search.
TEST(AcousticModel, DurationModelFromCorpusStatistics) {
  th::TempDir dir;
  ASSERT_EQ(th::Run("/usr/bin/python3", {ACOUSTIC_DIR "/units.py", "units.tsv"}, dir.path()).status, 0);
  // 101 utterances: "pc" lasting 2k ms, "s" 3k ms (thirds of k ms), k = 1..101; "z" in four only.
  std::vector<std::string> args = {ACOUSTIC_DIR "/durations.tcl", SHIPPED_NET, "units.tsv", "d.ob"};
  for (int k = 1; k <= 101; ++k) {
    const double a = 0.3, b = a + 0.002 * k, c = b + 0.003 * k;
    char lab[200];
    snprintf(lab, sizeof lab, "0.0000\t%.4f\t.pau\n%.4f\t%.4f\tpc\n%.4f\t%.4f\t%s\n%.4f\t%.4f\t.pau\n", a, a, b, b, c,
             k <= 4 ? "z" : "s", c, c + 0.3);
    const std::string name = "u" + std::to_string(k) + ".lab";
    dir.Write(name, lab);
    args.push_back(name);
  }
  th::RunResult r = gt::Glossaly(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
  dir.Write("get.tcl", std::string("set net {") + SHIPPED_NET + "}\nset phonfile {" + PHONOLOGY_FILE + "}\n" + R"tcl(
package require Rtcl
package require Nn
package require Usearch
proc field {file name} { set f [obfile open $file]; set o [obfile read $f $name]; obfile close $f; return $o }
set names [field $net __names__]
set dm [field [lindex $argv 0] durmodel]
foreach {dir seq} {forward pc forward s- forward s+ backward s forward {s- s} backward {s- pc}
                   forward {s+ .pau-} forward {pc s-} forward {z- z} forward {pc z-}} {
  catch {nn duration get$dir $names $dm $seq} m
  lappend out "$seq: $m"
}
puts [join $out \n]
set words {{cat {. kc kh @ tc th .}} {*sil {. .pau .}}}
set c [usearch create [list {demo=*sil%% (cat) *sil%%;}] $words $names [field $phonfile phonology] 10 -fastsearch -durmodel $dm]
puts [lindex [split $c :] 0]
exit 0
)tcl");
  th::RunResult g = gt::Glossaly(dir, {"get.tcl", "d.ob"});
  ASSERT_EQ(g.status, 0) << g.err;
  // 2nd and 98th percentiles of 97 or 101 values by nearest rank: the 3rd and 99th of 1..101.
  EXPECT_EQ(g.out,
            "pc: 6 198\ns-: 7 99\ns+: 7 99\ns: 7 99\ns- s: 7 99\ns- pc: 7 99\ns+ .pau-: 7 99\npc s-: 14 198\n"
            "z- z: No duration found\npc z-: No duration found\nusearch/searchfC3\n");
  // The checked-in model, of the corpus in models/acoustic/README.md.
  th::RunResult m = gt::Glossaly(dir, {"get.tcl", ACOUSTIC_DIR "/durmodel.ob"});
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.out.rfind("pc: ", 0), 0u) << m.out;  // roots and pairs of the corpus were kept
  EXPECT_EQ(m.out.find("\ns-: No"), std::string::npos) << m.out;
  EXPECT_EQ(m.out.find("\ns- s: No"), std::string::npos) << m.out;
  EXPECT_NE(m.out.find("usearch/searchfC3\n"), std::string::npos) << m.out;
}

}  // namespace
