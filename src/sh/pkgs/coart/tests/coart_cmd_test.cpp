// The Coart class: its methods' texts and errors as one table, the tracks it
// hands to scripts against the library's own, audio through pipe, safe
// interpreters, and track2wave's waves read back by sox.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coart.h"
#include "coartpkg.h"
#include "harness.h"
#include "mx_fixture.h"

namespace {

// The matrix tests' interpreter (Rtcl, Mx), with Coart as well.
class CoartCmd : public MxTest {
 protected:
  // Registering the package as static is what lets "load {} Coart s" find it without a library
  // file in the SafeInterpreters test. The other tests get the class from SetUp.
  static void SetUpTestSuite() {
    MxTest::SetUpTestSuite();
    Tcl_StaticPackage(nullptr, "Coart", Coart_Init, Coart_SafeInit);
  }
  // The base class has to run first, as it supplies interp_. Calling Coart_Init directly makes a
  // failing setup stop the test with Tcl's own message.
  void SetUp() override {
    MxTest::SetUp();
    ASSERT_EQ(Coart_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
};

// The rows run in order in one interpreter and share c, e and n, so each depends on the state left
// by those before it. For example, the row that sets 1000 stays in force through the two refused
// rows after it, until a later row sets 200 again. Insert or move rows with that in mind.
TEST_F(CoartCmd, TableOfCases) {
  ASSERT_EQ(Eval("Coart create c; Coart create e -edge; Coart create n -checkdeform no; info commands n"), "n");
  struct Case {
    const char *script, *want;
  } cases[] = {
      {"n configure -checkdeform", "-checkdeform no"},
      {"c configure",
       "-normalize no -limit yes -checkdeform yes -framerate 200.000000 -stpow 1.050000 -global 1.000000 "
       "-prune 2.000000 -minexcitation 1.000000 -deformlimit 20.000000 -sharpeniterations 0"},
      {"llength [e configure]", "22"},
      {"lrange [e configure] end-1 end", "-latency 0.000000"},
      {"e configure -latency 12.5 -prune", "-prune 2.000000 -latency 12.500000"},
      {"c configure -latency 3", ""},
      {"c configure -framerate 24 -limit off -sharpeniterations 2; c configure -framerate -sharpeniterations -limit",
       "-limit no -framerate 24.000000 -sharpeniterations 2"},
      {"c configure -framerate 200 -limit 1 -sharpeniterations 0 -deformlimit",
       "-limit yes -framerate 200.000000 -deformlimit 20.000000 -sharpeniterations 0"},
      {"c configure -limit maybe", "ERR expected boolean value but got \"maybe\""},
      {"catch {c configure -framerate 50 -limit maybe}; c configure -framerate", "-framerate 200.000000"},
      {"c configure -framerate 0", "ERR bad -framerate \"0\": must be above 0 and at most 1000"},
      {"c configure -framerate -24", "ERR bad -framerate \"-24\": must be above 0 and at most 1000"},
      {"c configure -framerate 1001", "ERR bad -framerate \"1001\": must be above 0 and at most 1000"},
      {"c configure -framerate Inf", "ERR bad -framerate \"inf\": must be above 0 and at most 1000"},
      {"c configure -framerate 1000 -framerate", "-framerate 1000.000000"},
      {"c configure -framerate 200 -stpow 0.00001",
       "ERR -stpow, -minexcitation and -global give targets a reach beyond 60 seconds"},
      {"c configure -minexcitation 0 -stpow 2",
       "ERR -stpow, -minexcitation and -global give targets a reach beyond 60 seconds"},
      {"c configure -framerate 200; c configure -stpow -minexcitation -framerate",
       "-framerate 200.000000 -stpow 1.050000 -minexcitation 1.000000"},
      {"Coart create bad -framerate 0", "ERR bad -framerate \"0\": must be above 0 and at most 1000"},
      {"info commands bad", ""},
      {"Coart create bad2 -bogus 1", "ERR bad flag \"-bogus\" should be -edge, -normalize, -limit, -checkdeform, -framerate, "
       "-stpow, -global, -prune, -minexcitation, -deformlimit, or -sharpeniterations."},
      {"c pipe {.pau} {0.3}", "{} .pau"},
      {"c reset", ""},
      {"c pipe {a b} {0.1}", "ERR phone and duration lists not of equal length"},
      {"c pipe {a} {x}", "ERR expected floating-point number but got \"x\""},
      {"c pipe {A dx} {0.1 0.1}", "ERR Could not add phone \"dx\""},
      {"c pipe {.pau} {0.3} -flush", "{} .pau"},
      {"c pipe {a a} {0.1 -0.5}", "ERR bad duration \"-0.5\": must be a finite number of seconds, 0 or more"},
      {"c pipe {a} {Inf}", "ERR bad duration \"inf\": must be a finite number of seconds, 0 or more"},
      {"c pipe {a a} {1e6 1.2e6}", "ERR bad duration \"1.2e+06\": the utterance would last more than 2147364 seconds"},
      {"e pipe {a} {1e300}", "ERR bad duration \"inf\": must be a finite number of seconds, 0 or more"},
      {"c pipe {a} {0.1} [wave zero -rate 16000 100]", "ERR sample rate mismatch"},
      {"c pipe {a} {0.1} nowave", "ERR \"wave\" object \"nowave\" does not exist"},
      {"c pipe", "ERR wrong # args: should be \"::c pipe ?-flush? phones durations ?wave?\""},
      {"c flush x", "ERR wrong # args: should be \"::c flush\""},
      {"c reset; c flush", "{} {}"},
      {"e flush", ""},
      {"e pipe {aI} {0.1}", "ERR Could not add phone transition to\"aI\""},
      {"e pipe {pau} {0.1} -flush", "vis_A {0.000000 0.000000} vis_u_x {0.000000 0.000000}"},
      {"e reset", ""},
      {"c track2wave 0 {vis_x {{0 0}}} w", "ERR Unknown viseme: \"vis_x\""},
      {"c track2wave 0 {vis_A {{0 0 1}}} w", "ERR Expected a time value pair, not: \"0 0 1\""},
      {"c track2wave 0 {vis_A {{0 x}}} w", "ERR expected floating-point number but got \"x\""},
      {"c track2wave -samplerate 0 0 {vis_A {{0 1}}} w", "ERR bad -samplerate \"0\": must be above 0"},
      {"c track2wave -samplerate 8000 2147483647 {vis_A {{2147483647 0}}} w2",
       "ERR key \"2147483647 0\" lies beyond the longest wave"},
      {"c track2wave -samplerate 2000000000 0 {vis_A {{2000 0}}} w3",
       "ERR key \"2000 0\" lies beyond the longest wave"},
  };
  // Eval returns the script's result, or its error message after "ERR ", so results and failures
  // can stand in the same column.
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

// What a script gets equals the library's tracks, channel order and key text included.
TEST_F(CoartCmd, TracksAsTheLibraryMakesThem) {
  // Thirteen phones and thirteen durations, 1.59 seconds in all. The two texts are used both in
  // the script and, split by Tcl, for the direct library call, so both sides get the same input.
  const char *phones = "pau h @ l oU w 3 l d pau u_ s pau";
  const char *durations = "0.2 0.06 0.05 0.08 0.15 0.07 0.1 0.09 0.07 0.2 0.12 0.1 0.3";
  // pipe returns {tracks phones}, so lindex 0 takes the tracks alone.
  std::string got = Eval(std::string("Coart create c -framerate 24 -checkdeform no; lindex [c pipe {") + phones +
                         "} {" + durations + "} -flush] 0");
  CoartEngine *e = Coart_NewDefault();
  // Computed the same way as Apply does it, a double division narrowed to float. A different
  // rounding could shift key values and break the exact text comparison.
  Coart_Settings(e)->period = (float)(1.0 / 24);
  Coart_Settings(e)->checkdeform = false;
  Coart_InitEngine(e);
  std::vector<std::string> names;
  std::vector<float> secs;
  Tcl_Obj *p = Tcl_NewStringObj(phones, -1), *d = Tcl_NewStringObj(durations, -1);
  // Holds both lists while their element arrays are in use; the matching releases come after the
  // comparison.
  Tcl_IncrRefCount(p);
  Tcl_IncrRefCount(d);
  int n;
  Tcl_Obj **pv, **dv;
  Tcl_ListObjGetElements(nullptr, p, &n, &pv);
  Tcl_ListObjGetElements(nullptr, d, &n, &dv);
  for (int i = 0; i < n; i++) {
    double v;
    Tcl_GetDoubleFromObj(nullptr, dv[i], &v);
    names.push_back(Tcl_GetString(pv[i]));
    secs.push_back((float)v);
  }
  CoartTracks tracks;
  GS_Result *r = GS_NewResult();
  ASSERT_EQ(Coart_Pipe(e, names, secs, true, &tracks, nullptr, r), 0);
  // Writes the list as Tcl would print it: channel names and braced key lists separated by single
  // spaces, each key braced in turn, as in "vis_A {{0 1.5} {42 2.0}}". Channel 1 is left out just
  // as TracksList does.
  std::string want;
  for (const CoartTrack &t : tracks) {
    if (t.channel == 1) continue;
    want += std::string(want.empty() ? "" : " ") + Coart_ChannelName(t.channel) + " {";
    for (size_t i = 0; i < t.keys.size(); i++) {
      // The number is printed through a Tcl double object, because pipe's values get their digits
      // from Tcl and another formatter could choose different ones.
      Tcl_Obj *v = Tcl_NewDoubleObj((double)t.keys[i].value);
      want += (i ? " {" : "{") + std::to_string(t.keys[i].time) + " " + Tcl_GetString(v) + "}";
      Tcl_DecrRefCount(v);
    }
    want += "}";
  }
  EXPECT_EQ(got, want);
  // Guards against an agreement that proves nothing: both sides could match while empty. These
  // lines need keys on the two visible channels and no trace of the rest shape.
  EXPECT_NE(got.find("vis_A {{"), std::string::npos);
  EXPECT_NE(got.find("vis_u_x {{"), std::string::npos);
  EXPECT_EQ(got.find("vis_neutral"), std::string::npos);
  GS_FreeResult(r);
  Coart_Free(e);
  Tcl_DecrRefCount(p);
  Tcl_DecrRefCount(d);
  // pipe and a wave: the samples come back whole, in step over pieces.
  const char *script = R"(
    set f [open $dir/in.raw wb]
    set s {}
    for {set i 0} {$i < 24000} {incr i} { lappend s [expr {($i * 37) % 60000 - 30000}] }
    puts -nonewline $f [binary format s* $s]; close $f
    set f [open $dir/in.raw rb]; set in [wave readpipe -rate 8000 $f]; close $f
    Coart create a -framerate 24
    set out {}
    set ph {pau h @ l oU w 3 l d pau}
    for {set k 0} {$k < 10} {incr k} {
      set piece [wave extract -begin [expr {$k * 300}] -end [expr {($k + 1) * 300}] $in]
      set r [a pipe [lrange $ph $k $k] {0.3} $piece]
      if {[lindex $r 2] ne $piece} { error "wave name [lindex $r 2]" }
      lappend out [wave info -samples $piece]
      set f [open $dir/out$k.raw wb]; fconfigure $f -translation binary
      if {[wave info -samples $piece] > 0} { wave writepipe $piece $f }
      close $f
    }
    set null [open /dev/null rb]; set rest [wave readpipe -rate 8000 $null]; close $null
    set r [a pipe {} {} $rest -flush]
    lappend out [wave info -samples $rest]
    set f [open $dir/out10.raw wb]; fconfigure $f -translation binary
    if {[wave info -samples $rest] > 0} { wave writepipe $rest $f }
    close $f
    set out
  )";
  // The script feeds 24000 samples, 3 seconds at 8000, as ten pieces of 2400 with one 0.3 second
  // phone each. A final call with no phones, an empty wave and -flush collects whatever the engine
  // still holds, so there are eleven output files.
  std::string sizes = Eval(script);
  // Looks for "ERR" at the start only, so a script failure stops here with its message instead of
  // showing up as odd sizes below.
  ASSERT_EQ(sizes.rfind("ERR", 0), std::string::npos) << sizes;
  EXPECT_NE(sizes.substr(0, 5), "2400 ") << sizes;  // the first piece is held back
  // Joined in order, the pieces must equal the input byte for byte: 24000 samples of two bytes
  // make 48000. A lost, repeated or misplaced sample anywhere shows up in the last comparison.
  std::string out;
  for (int k = 0; k <= 10; k++) out += dir_.Read("out" + std::to_string(k) + ".raw");
  EXPECT_EQ(out.size(), 48000u);
  EXPECT_TRUE(out == dir_.Read("in.raw"));
}

// The edge engine writes each phone on standard error and lists frame values.
TEST_F(CoartCmd, EdgeEngineOutput) {
  // The script ends with the channel's name as its result, which is read back from the interpreter
  // a few lines further on. Nothing may be evaluated in between, or that name is lost. The channel
  // is unbuffered so each phone reaches the file at once.
  ASSERT_EQ(Eval("set f [open $dir/err.txt w]; fconfigure $f -buffering none; Coart create e -edge; set f").rfind(
                "file", 0),
            0u);
  // The standard error channel is process state, so it is saved here and put back before the file
  // is closed; otherwise later output would go to a closed channel.
  Tcl_Channel saved = Tcl_GetStdChannel(TCL_STDERR);
  Tcl_SetStdChannel(Tcl_GetChannel(interp_, Tcl_GetStringResult(interp_), nullptr), TCL_STDERR);
  std::string r = Eval("e pipe {pau A pau} {0.25 0.3 0.3} -flush");
  Tcl_SetStdChannel(saved, TCL_STDERR);
  ASSERT_EQ(Eval("close $f"), "");
  EXPECT_EQ(dir_.Read("err.txt"), "pau 0.250000\nA 0.300000\npau 0.300000\n");
  // Stored as a script variable so that the checks below can take the list apart with Tcl's own
  // commands.
  Tcl_SetVar(interp_, "r", r.c_str(), TCL_GLOBAL_ONLY);
  // The four elements are two channel names, each followed by its frames. The phone A raises vis_A
  // to a peak between 50 and 95 that has sunk below 2 by the last frame, while vis_u_x stays at 0
  // and is pruned to its first and last frame.
  EXPECT_EQ(Eval("set top 0; foreach v [lindex $r 1] { if {$v > $top} { set top $v } }; "
                 "list [llength $r] [lindex $r 0] [lindex $r 2] [lindex $r 1 0] [expr {[lindex $r 1 end] < 2}] "
                 "[expr {$top > 50 && $top <= 95}] [expr {[llength [lindex $r 1]] > 5}] [lindex $r 3]"),
            "4 vis_A vis_u_x 0.000000 1 1 1 {0.000000 0.000000}");
  // A prune wider than any step lists the first and the last frame only;
  // a given wave's name follows the list and its samples stay.
  EXPECT_EQ(Eval("e reset; e configure -prune 1000; set w [wave zero 500]; set r [e pipe {pau A pau} {0.25 0.3 0.3} "
                 "-flush $w]; list [lindex $r 0] [expr {[lindex $r 1] eq $w}] [wave info -samples $w]"),
            "{vis_A {0.000000 1.016295} vis_u_x {0.000000 0.000000}} 1 4000");
}

// Loads the package into a safe interpreter, where Tcl calls Coart_SafeInit instead of Coart_Init.
// Two elements from pipe mean one visible channel with its keys.
TEST_F(CoartCmd, SafeInterpreters) {
  EXPECT_EQ(Eval("interp create -safe s; load {} Coart s; s eval {Coart create c -framerate 24; "
                 "llength [lindex [c pipe {pau A pau} {0.2 0.2 0.2} -flush] 0]}"),
            "2");
  // Uses the default rate of 8000: a key at 10 ms falls on index 80, so the wave has 81 samples.
  // The object c is still there from the previous script.
  EXPECT_EQ(Eval("s eval {c track2wave 0 {vis_A {{0 0} {10 10}}} w; wave info -samples $w(vis_A)}"), "81");
}

// track2wave's waves as sox reads them: 801 samples rising to 50, then
// extended to 1601 falling back to 0.
TEST_F(CoartCmd, Track2waveReadBySox) {
  std::string sox = th::RequireTool("sox", "sox");
  ASSERT_FALSE(sox.empty());
  // The first call ends at 100 ms, index 800, hence 801 samples. The second finds the name in
  // w(vis_A) and extends that same wave, which is why the name must not have changed.
  ASSERT_EQ(Eval("Coart create c; c track2wave -samplerate 8000 0 {vis_A {{0 0} {100 50}}} w; "
                 "wave write $w(vis_A) $dir/a.wav; set first $w(vis_A); "
                 "c track2wave -samplerate 8000 0 {vis_A {{200 0}}} w; wave write $w(vis_A) $dir/b.wav; "
                 "expr {$first eq $w(vis_A)}"),
            "1");
  // Both files go through the same checks. The longer one must still hold the first ramp
  // untouched, and the second loop does nothing for the shorter one.
  for (auto [name, count] : {std::pair{"a.wav", 801}, std::pair{"b.wav", 1601}}) {
    // Has sox decode the file to bare signed 16-bit samples on standard output, so the header and
    // the data are judged by a reader other than this library.
    th::RunResult r = th::Run(sox, {(dir_ / name).string(), "-t", "raw", "-e", "signed", "-b", "16", "-"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Asserted before the copy, which would otherwise run past the end of the vector.
    ASSERT_EQ(r.out.size(), (size_t)count * 2) << name;
    std::vector<int16_t> s(count);
    memcpy(s.data(), r.out.data(), r.out.size());
    // The same rounding as Clamp16, half upwards: sample 8 is exactly 0.5 before rounding and
    // becomes 1, sample 400 is 25 and sample 800 is 50.
    for (int i = 0; i <= 800; i++) EXPECT_EQ(s[i], (int16_t)std::floor(50.0 * i / 800 + 0.5)) << name << " " << i;
    // The falling ramp starts from the old last sample at index 800, so sample 1200 is back at 25
    // and sample 1600 is 0.
    for (int i = 801; i < count; i++)
      EXPECT_EQ(s[i], (int16_t)std::floor(50 + (0.0 - 50) * (i - 800) / 800 + 0.5)) << name << " " << i;
  }
  // Values past 16 bits are clamped; a key before the previous one writes nothing.
  EXPECT_EQ(Eval("c track2wave 0 {vis_u_x {{0 0} {1 100000} {2 -100000} {1 7}}} v; wave print $v(vis_u_x)"),
            "0 12500 25000 32767 32767 32767 32767 32767 32767 32767 32767 25000 0 -25000 -32768 -32768 -32768");
}

}  // namespace
