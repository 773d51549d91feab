// The imfccdd and svec commands: info, refused configurations, rows of
// speech against the model, streaming codes, lifetimes, and svec's cases.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cmath>
#include <sstream>
#include <string>

#include "harness.h"
#include "wave_fixture.h"
#include "speech.h"
#include "svec.h"
#include "wavepkg.h"

namespace {

// Fixture for the package tests. All Eval calls of one test share the interpreter, so Tcl
// variables set by one script, such as $k, $v or $f, are still there for the next. That makes the
// order of the rows in several case tables part of the test.
class MfccddCmd : public WaveTest {
 protected:
  void SetUp() override {
    WaveTest::SetUp();
    ASSERT_EQ(Mfccdd_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    // eqnum joins the rows of each side into one flat list and compares with a numeric !=, so 2
    // equals 2.0 and the row layout is not checked. ramp gives repeatable samples in -100..99: i =
    // 0 gives -100, i = 1 gives -63, i = 6 gives 222 % 200 - 100 = -78. Both definitions return an
    // empty result, hence the expected "".
    ASSERT_EQ(Eval(R"(
      proc eqnum {a b} {
        set a [concat {*}$a]; set b [concat {*}$b]
        if {[llength $a] != [llength $b]} { return 0 }
        foreach x $a y $b { if {$x != $y} { return 0 } }
        return 1
      }
      proc ramp {n} { set l {}; for {set i 0} {$i < $n} {incr i} { lappend l [expr {($i * 37) % 200 - 100}] }; return $l }
    )"),
              "");
  }
};

// The constant alone reports only ROM; RAM appears once a runtime has been initialised from it.
// The refused values sit at the edges of the checks: 5000 ms at 16000 Hz is 80000 samples, 0.1 ms
// at 8000 Hz is 0.8 and is reported as 1, and 5000 outputs times 20 filters far exceeds 32767.
TEST_F(MfccddCmd, InfoAndRefusedConfigurations) {
  struct Case {
    const char *script, *want;
  } cases[] = {
      {"imfccdd info [imfccdd create]", "ROM 2720 framesize 10 windowsize 16 samplerate 8000"},
      {"imfccdd info [imfccdd initialize [imfccdd create]]", "RAM 854 ROM 2720 framesize 10 windowsize 16 samplerate 8000"},
      {"imfccdd info [imfccdd initialize [imfccdd create -rate 16000 -nfilts 28]]",
       "RAM 1378 ROM 3872 framesize 10 windowsize 16 samplerate 16000"},
      {"imfccdd create -histdim 0", "ERR -histdim 0 is not 3 or 9"},
      {"imfccdd create -histdim 4", "ERR -histdim 4 is not 3 or 9"},
      {"imfccdd create -histdim 70000", "ERR -histdim 70000 is not 3 or 9"},
      {"imfccdd create -framesize 0", "ERR -framesize 0 ms gives no frame shift at 8000 Hz"},
      {"imfccdd create -framesize -5", "ERR -framesize -5 ms gives no frame shift at 8000 Hz"},
      {"imfccdd create -framesize 20", "ERR -framesize 20 ms is longer than the window of -windowsize 16 ms"},
      {"imfccdd create -rate 70000", "ERR -rate 70000 is outside 1..65535 Hz"},
      {"imfccdd create -rate 0", "ERR -rate 0 is outside 1..65535 Hz"},
      {"imfccdd create -rate 16000 -windowsize 5000", "ERR -windowsize 5000 ms gives a window of 80000 samples (5 to 32767 work)"},
      {"imfccdd create -windowsize 0.1", "ERR -windowsize 0.1 ms gives a window of 1 samples (5 to 32767 work)"},
      {"imfccdd create -nfilts 1", "ERR -nfilts 1 leaves fewer than two filters"},
      {"imfccdd create -nfilts 2", "ERR -nfilts 2 leaves fewer than two filters above 0 Hz"},
      {"imfccdd create -noutput 0", "ERR -noutput 0 gives no cepstra"},
      {"imfccdd create -noutput 5000", "ERR -noutput 5000 with 20 filters needs a DCT table of more than 32767 entries"},
      {"imfccdd create -nfilts 20000", "ERR -nfilts 20000 leaves fewer than two filters"},
      {"imfccdd initialize [wave zero 10]", "ERR \"wave:NUM\" is not a \"mfccdd/iconstant5\" object"},
      {"imfccdd update nothing:1 [wave zero 10]", "ERR \"mfccdd/ivariable2\" object \"nothing:1\" does not exist"},
      {"llength [object list]", "0"},
  };
  for (const Case &c : cases) {
    std::string got = Eval(c.script);
    // Object numbers depend on the order of the cases.
    size_t at = got.find("wave:");
    // Replaces only the digits after the five characters of "wave:". In ERR "wave:12" the match is
    // at 5 and the closing quote at 12, so 12 - 5 - 5 = 2 characters become NUM.
    if (at != std::string::npos) got.replace(at + 5, got.find('"', at) - at - 5, "NUM");
    EXPECT_EQ(got, c.want) << c.script;
    // Clearing the registry after each case keeps the cases independent, and the last one relies
    // on it when it expects an object list of length 0.
    Eval("foreach o [object list] { nuke $o }");
  }
}

TEST_F(MfccddCmd, SpeechRowsMatchModelAndStreamingCodes) {
  // The script below writes the samples as little-endian 16-bit values to x.raw, so the model
  // works on exactly the samples that the command saw and not on its own reading of the wave file.
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Seven green ships.", 8000));
  // Rows of one update plus a flush, energies beside them, in the model's text form.
  std::string ours = Eval(R"(
    set k [imfccdd create]
    set v [imfccdd initialize $k]
    set w [wave read $::dir/s.wav]
    set f [open $::dir/x.raw wb]; puts -nonewline $f [binary format s* [wave print $w]]; close $f
    lassign [imfccdd update $v $w -shortout -energy] rows energy
    lassign [imfccdd flush $v -shortout -energy] tail tailenergy
    set all [svec concat $rows $tail]
    set e [concat [lindex [svec puts $energy] 0] [lindex [svec puts $tailenergy] 0]]
    set out "rows [lindex [svec dim $all] 0]\n"
    foreach en $e row [svec puts $all] { append out "$en $row\n" }
    set out
  )");
  auto res = th::Run("/usr/bin/python3", {IMFCCDD_MODEL, "8000", "22", "10", "16", "13", "9", "x.raw", "1000000000",
                                          "out.txt"},
                     dir_.path());
  ASSERT_EQ(res.status, 0) << res.err;
  std::string model = dir_.Read("out.txt");
  // Text before the "rows " header is dropped. Our output starts with the same header, so the one
  // string comparison covers the row count, the energies and the value of each column.
  model = model.substr(model.find("rows "));
  // A plain truth check with cut texts keeps a failure readable; printing both outputs whole would
  // bury the message.
  EXPECT_TRUE(ours == model) << ours.substr(0, 400) << "\n---\n" << model.substr(0, 400);

  // The cases continue one stream on $v and must stay in order. A window is 16 ms = 128 samples
  // and a shift 80, so 127 + 401 = 528 samples make 1 + 400 / 80 = 6 frames. A row needs four
  // later frames: two rows come out at once and flush delivers the other four. The codes 1 to 4
  // are Tcl's error, return, break and continue; -break and -continue win over -return. In the
  // last case 800 samples add ten rows each time, so the matrix passed in is used again under the
  // same name.
  struct Case {
    const char *script, *want;
  } cases[] = {
      // Fewer samples than a window: no row, the codes in their order, the samples kept.
      {"set v [imfccdd initialize $k]; catch {imfccdd update $v [mk [ramp 100]] -break -return} m", "3"},
      {"catch {imfccdd update $v [mk [ramp 20]] -continue -return}", "4"},
      {"catch {imfccdd update $v [mk [ramp 7]] -return}", "2"},
      {"list [catch {imfccdd update $v [mk [ramp 0]]} m] $m", "1 {}"},
      // 127 samples held; 1 more completes frame 0, 400 more frames 1..5: rows 0 and 1.
      {"svec dim [imfccdd update $v [mk [ramp 401]] -shortout]", "2 39"},
      {"svec dim [imfccdd flush $v -shortout]", "4 39"},
      // A second flush repeats the last frame again; after a reset there is nothing to flush.
      {"svec dim [imfccdd flush $v -shortout]", "4 39"},
      {"imfccdd reset $v; imfccdd flush $v -shortout", "ERR recognizer hasn't seen enough data"},
      // Float rows: the same deltas, statics without the mean, scaled by 1/4096.
      {"set m [mx puts [imfccdd update $v [mk [ramp 2000]] -flush]]; imfccdd reset $v; "
       "set s [svec puts [imfccdd update $v [mk [ramp 2000]] -shortout -flush]]; "
       "list [llength $m] [eqnum [lmap r $m {lmap x [lrange $r 13 end] {expr {round($x * 4096)}}}] "
       "[lmap r $s {lrange $r 13 end}]] [eqnum [lmap r $m {lrange $r 0 12}] [lmap r $s {lrange $r 0 12}]]",
       "24 1 0"},
      {"set r [imfccdd update $v [mk [ramp 800]] -shortout]; set again [imfccdd update $v [mk [ramp 800]] $r "
       "-shortout]; list [expr {$again eq $r}] [svec dim $r]",
       "1 {10 39}"},
  };
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

TEST_F(MfccddCmd, FloatFrontEndMatchesModelWholeAndInChunks) {
  // Both rates run the full comparison, as the rate changes the window length in samples and the
  // filter count.
  for (int rate : {8000, 16000}) {
    std::string file = "f" + std::to_string(rate) + ".wav";
    ASSERT_TRUE(th::MakeSpeech(dir_, file, "Seven green ships.", rate));
    // The script is a raw string without substitution by C++, so its parameters travel as Tcl
    // globals.
    Tcl_SetVar(interp_, "file", file.c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp_, "rate", std::to_string(rate).c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp_, "nfilts", rate == 8000 ? "22" : "28", TCL_GLOBAL_ONLY);
    // At 8000 Hz the first 333 samples hold only 1 + 205 / 80 = 3 frames, too few for a row, so
    // update raises a code that catch absorbs while the samples stay in the runtime. The reset
    // clears what the first flush left behind. Pieces and whole are compared as strings, so
    // chunking may not change even the last printed digit.
    std::string ours = Eval(R"(
      set w [wave read $::dir/$file]
      set f [open $::dir/x.raw wb]; puts -nonewline $f [binary format s* [wave print $w]]; close $f
      set k [mfccdd create -rate $rate -nfilts $nfilts]
      set v [mfccdd initialize $k]
      lassign [mfccdd update $v $w -flush -energy] rows energy
      set out ""
      foreach en [lindex [mx puts $energy] 0] row [mx puts $rows] { append out "$en $row
" }
      # The same wave in pieces of 333 samples, then a flush, gives the same rows.
      mfccdd reset $v
      set n [lindex [wave info -samples $w] 0]
      set pieces {}
      foreach part [wave chop -samples -begin 0 -end $n -interval 333 $w] {
        if {![catch {mfccdd update $v $part} got]} { lappend pieces {*}[mx puts $got] }
      }
      lappend pieces {*}[mx puts [mfccdd flush $v]]
      set ::same [expr {$pieces eq [mx puts $rows]}]
      set out
    )");
    // Eval hands errors back as text starting with ERR. With position 0, rfind can match only at
    // the very start, so this is a prefix test.
    ASSERT_EQ(ours.rfind("ERR", 0), std::string::npos) << ours;
    EXPECT_EQ(Eval("set ::same"), "1") << rate;
    auto res = th::Run("/usr/bin/python3", {MFCCDD_MODEL, std::to_string(rate), rate == 8000 ? "22" : "28", "x.raw",
                                            "m.txt"},
                       dir_.path());
    ASSERT_EQ(res.status, 0) << res.err;
    std::istringstream a(ours), b(dir_.Read("m.txt"));
    std::string la, lb;
    int rows = 0;
    // The model's output drives the loop: a missing row of ours fails inside it, and a surplus row
    // is caught by the getline after it.
    while (std::getline(b, lb)) {
      ASSERT_TRUE((bool)std::getline(a, la)) << "row " << rows;
      std::istringstream va(la), vb(lb);
      double x, y;
      int col = 0;
      while (vb >> y) {
        ASSERT_TRUE((bool)(va >> x));
        // The tolerance is relative above magnitude 1 and absolute below it: for y = 250 the limit
        // is 0.025, for y = 0.01 it is 0.0001.
        ASSERT_NEAR(x, y, 1e-4 * std::max(1.0, std::fabs(y))) << rate << " Hz row " << rows << " value " << col;
        ++col;
      }
      // One energy followed by the 39 values of a row.
      EXPECT_EQ(col, 40);
      ++rows;
    }
    EXPECT_FALSE((bool)std::getline(a, la)) << "more rows than the model";
    // Keeps an empty or very short model output from passing as a match.
    EXPECT_GT(rows, 50);
  }
  // These cases share $v too. The 100 samples are less than a window, so flush has no frame to
  // repeat. Later, 800 samples add 800 / 80 = 10 energies, and 1000 samples on a new runtime give
  // 1 + 872 / 80 = 11 rows, even though its constant was nuked first.
  struct Case {
    const char *script, *want;
  } cases[] = {
      {"set v [mfccdd initialize [mfccdd create]]; catch {mfccdd update $v [mk [ramp 100]] -break}", "3"},
      {"mfccdd flush $v", "ERR recognizer hasn't seen enough data"},
      {"llength [mfccdd update $v [mk [ramp 1000]] -energy]", "2"},
      {"mx dim [lindex [mfccdd update $v [mk [ramp 800]] -energy] 1]", "1 10"},
      {"mx dim [mfccdd flush $v]", "4 39"},
      {"mfccdd create -nfilts 1", "ERR -nfilts 1 leaves fewer than two filters"},
      {"mfccdd create -framesize 0", "ERR -framesize 0 ms gives no frame shift at 8000 Hz"},
      {"set k [mfccdd create]; set v [mfccdd initialize $k]; nuke $k; mx dim [mfccdd update $v [mk [ramp 1000]] "
       "-flush]",
       "11 39"},
      {"object clone $v",
       "ERR objects of container \"mfccdd/variable\" hold native handles and cannot be copied or serialised"},
  };
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

// Nuking a constant removes its name at once, but runtimes made from it go on working, and nuking
// one runtime must not disturb another that shares the constant. A constant can be cloned, and the
// clone outlives its source; a runtime refuses to be cloned.
TEST_F(MfccddCmd, ConstantOutlivedByItsRuntime) {
  struct Case {
    const char *script, *want;
  } cases[] = {
      {"set k [imfccdd create]; set v [imfccdd initialize $k]; set v2 [imfccdd initialize $k]; nuke $k; "
       "svec dim [imfccdd update $v [mk [ramp 1000]] -shortout -flush]",
       "11 39"},
      {"list [catch {imfccdd info $k} m] [expr {$m eq \"object \\\"$k\\\" does not exist\"}]", "1 1"},
      {"imfccdd info $v", "RAM 854 ROM 2720 framesize 10 windowsize 16 samplerate 8000"},
      {"nuke $v; svec dim [imfccdd update $v2 [mk [ramp 1000]] -shortout -flush]", "11 39"},
      {"nuke $v2", ""},
      {"set k [imfccdd create]; set v [imfccdd initialize $k]; object clone $v",
       "ERR objects of container \"mfccdd/ivariable2\" hold native handles and cannot be copied or serialised"},
      {"set c [object clone $k]; nuke $k; imfccdd info [imfccdd initialize $c]",
       "RAM 854 ROM 2720 framesize 10 windowsize 16 samplerate 8000"},
  };
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

TEST_F(MfccddCmd, SvecCases) {
  // The 8000 samples give 1 + 7872 / 80 = 99 whole frames. Ranges exclude their end, so $a is rows
  // 0 to 4 and $b rows 5 to 11. $small is the first two columns turned into two rows of 99.
  ASSERT_EQ(Eval(R"(
    set k [imfccdd create]
    set f [imfccdd update [imfccdd initialize $k] [mk [ramp 8000]] -shortout -flush]
    set a [svec extract $f -from 0 -to 5]
    set b [svec extract $f -from 5 -to 12]
    set small [svec tr [svec extract $f -from 0 -to 2 -bycol]]
    list [svec dim $f] [svec dim $a] [svec dim $b]
  )"),
            "{99 39} {5 39} {7 39}");
  // A negative -from is taken as 0, while an empty range or a -to past the end is an error. svec
  // wave makes one wave per column, or per row with -transpose, at 1000 / framesize Hz: 10 ms
  // gives 100.0, 20 ms gives 50.0. Plain lists are scaled by 4096 and clipped: 9 would be 36864
  // and becomes 32767, 0.5 becomes 2048, and 0.0001 becomes 0.
  struct Case {
    const char *script, *want;
  } cases[] = {
      {"expr {[svec value $f 0] eq [list [lindex [svec puts $f] 0]]}", "1"},
      {"expr {[svec value $f 3 7] == [lindex [svec puts $f] 3 7]}", "1"},
      {"svec value $f 99", "ERR Index out of range"},
      {"svec value $f 0 39", "ERR Index out of range"},
      {"svec extract $f -from 2 -to 2", "ERR Index out of range"},
      {"svec extract $f -from 90 -to 100", "ERR Index out of range"},
      {"svec dim [svec extract $f -from -3 -to 4]", "4 39"},
      {"set s [svec extract $f -bycol -from 0 -to 13]; list [svec dim $s] "
       "[expr {[svec puts $s] eq [lmap r [svec puts $f] {lrange $r 0 12}]}]",
       "{99 13} 1"},
      {"svec dim [svec concat $a $b]", "12 39"},
      {"expr {[svec puts [svec concat $a $b]] eq [lrange [svec puts $f] 0 11]}", "1"},
      {"list [catch {svec concat $a [svec extract $f -bycol -to 13]} m] $m", "1 {}"},
      {"svec dim $small", "2 99"},
      {"expr {[svec puts [svec tr $small]] eq [lmap r [svec puts $f] {lrange $r 0 1}]}", "1"},
      {"eqnum [mx puts [svec vec $a -scale 0.5]] [lmap r [svec puts $a] {lmap x $r {expr {$x * 0.5}}}]", "1"},
      {"set ws [svec wave $f]; list [llength $ws] [wave info -samples -rate [lindex $ws 4]]", "39 {99 100.0}"},
      {"expr {[wave print [lindex $ws 4]] eq [lmap r [svec puts $f] {lindex $r 4}]}", "1"},
      {"set ws [svec wave $f -transpose -framesize 20]; list [llength $ws] [wave info -samples -rate [lindex $ws 0]]",
       "99 {39 50.0}"},
      {"svec wave $f -framesize 0", "ERR -framesize must be positive"},
      {"wave print [lindex [svec wave {{9 -9 0.5 0.0001}}] 0]", "32767"},
      {"lmap w [svec wave {{9 -9 0.5 0.0001}}] {wave print $w}", "32767 -32768 2048 0"},
      {"svec dim [svec arrays2dtoarrayf $a]", "ERR \"arrayF:NUM\" is not a \"arrayS2D\" object"},
      {"eqnum [mx puts [svec arrays2dtoarrayf $a]] [svec puts $a]", "1"},
      {"svec puts wave:0", "ERR \"arrayS2D\" object \"wave:0\" does not exist"},
  };
  // Nothing is nuked between these cases, because they all draw on the matrices built above.
  for (const Case &c : cases) {
    std::string got = Eval(c.script);
    size_t at = got.find("arrayF:");
    if (at != std::string::npos) got.replace(at + 7, got.find('"', at) - at - 7, "NUM");
    EXPECT_EQ(got, c.want) << c.script;
  }
}

}  // namespace
