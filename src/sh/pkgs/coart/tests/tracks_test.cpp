// The application's track procedures (archive/apps/tracks.tcl) on the Coart
// package: the track file byte for byte against the tests' own Python
// writer, its reader on hostile, cut and Windows-1252 files, the golden
// file, the shaping against its Python model and the Part's example, and
// computeTargets on the application's Coart object.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "coartpkg.h"
#include "harness.h"
#include "mx_fixture.h"

namespace {

// These tests drive the Tcl track procedures inside an interpreter that has the Coart package
// loaded, and compare what they return or write with literal results, Python tools and stored
// golden files. Setup loads the package before it sources the script, and a failure in either step
// stops the test before its body runs. Scripts go through Eval, which gives the result as a string
// and marks a Tcl error with a leading "ERR ", so refusals are checked like ordinary results.
// Files pass between Tcl, Python and C++ through the fixture's directory, which scripts see as
// $dir.
class Tracks : public MxTest {
 protected:
  void SetUp() override {
    MxTest::SetUp();
    ASSERT_EQ(Coart_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Eval("source {" TRACKS_TCL "}"), "");
  }
  // Runs the fixtures' Python track-file tool.
  std::string Py(const std::vector<std::string> &args) {
    std::vector<std::string> a{LIPSYNC "/trackfile.py"};
    a.insert(a.end(), args.begin(), args.end());
    th::RunResult r = th::Run(PYTHON3, a, dir_.path());
    // An EXPECT and not an ASSERT, because the fatal form returns without a value and compiles
    // only in functions returning void.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

// Each expected word packs a key as value * 512 + milliseconds since the key before, so the step
// has nine bits and reaches 511. Longer gaps are bridged by fillers, 52223 = 101 * 512 + 511,
// whose value 101 lies above the key range of 0 to 100. In the first case 1300 = 511 + 511 + 278,
// which gives two fillers and then 20 * 512 + 278 = 10518. The word 65535 ends the list.
TEST_F(Tracks, WriterAgreesWithThePythonWriter) {
  struct Case {
    const char *keys, *text, *smooth, *exag;
    const char *words;  // the plain words, end word included; "" not checked
  } cases[] = {
      {"{0 50} {1300 20}", "", "0", "1", "25600 52223 52223 10518 65535"},
      {"{10 5} {10 6} {20 7}", "same time", "0", "1", "2570 3072 3594 65535"},
      {"{511 1} {1023 2}", "511 and 512", "none", "5", "1023 52223 1025 65535"},
      {"{0 100.4} {1 99.5} {2 0.49} {3 -3} {4 120} {5 99.49}", "rounding", "2", "none",
       "51200 51201 1 1 51201 50689 65535"},
      {"", "no keys", "0", "1", "65535"},
      {"{0 10} {100000 20}", "a long gap", "0", "1", ""},
      {"{0 10}", "two\r\n\nlines\rand\nmore", "0", "1", ""},
      {"{0 10}", "caf\u00e9 \u00fcber \u20ac", "0", "1", ""},
  };
  int i = 0;
  for (const Case &c : cases) {
    std::string n = std::to_string(i++);
    // The text travels in a Tcl variable, so its line ends, spaces and accents need no quoting
    // inside the script.
    Tcl_SetVar(interp_, "text", c.text, TCL_GLOBAL_ONLY);
    ASSERT_EQ(Eval(std::string("writeTrackFile $dir/t") + n + ".prj $text {" + c.keys + "} " + c.smooth + " " +
                   c.exag),
              "")
        << c.keys;
    std::string keyfile;
    // Turns the Tcl list into one "time value" line per key for the Python tool. With no keys the
    // result is empty, the loop does not run and the key file is empty too.
    std::istringstream keys(Eval(std::string("join [list ") + c.keys + "] \\n"));
    for (std::string line; std::getline(keys, line);) keyfile += line + "\n";
    dir_.Write("k" + n, keyfile);
    Py({"write", (dir_ / ("p" + n + ".prj")).string(), (dir_ / ("k" + n)).string(), c.text, c.smooth, c.exag});
    EXPECT_EQ(dir_.Read("t" + n + ".prj"), dir_.Read("p" + n + ".prj")) << c.keys << " / " << c.text;
    if (*c.words) {
      EXPECT_EQ(Py({"words", (dir_ / ("t" + n + ".prj")).string()}), std::string(c.words) + "\n");
    }
  }
  // The text line holds one line; the settings line the counts.
  EXPECT_EQ(Eval("dict get [readTrackFile $dir/t6.prj] text"), "two lines and more");
  EXPECT_EQ(Eval("dict get [readTrackFile $dir/t7.prj] text"), "caf\u00e9 \u00fcber \u20ac");
  EXPECT_EQ(Eval("set r [readTrackFile $dir/t0.prj]; list [dict get $r keys] [dict get $r smoothIter] "
                 "[dict get $r exagIter]"),
            "{{0 50} {1300 20}} 0 1");
  // The written values 100.4, 99.5, 0.49, -3, 120 and 99.49 come back rounded to whole numbers and
  // held within 0 to 100, so what is read is not always what was passed in.
  EXPECT_EQ(Eval("dict get [readTrackFile $dir/t3.prj] keys"), "{0 100} {1 100} {2 0} {3 0} {4 100} {5 99}");
  // Fillers must not appear as keys: the gap of 100000 ms needs 195 of them, since 195 * 511 =
  // 99645, and the remaining 355 go into the real key's word.
  EXPECT_EQ(Eval("dict get [readTrackFile $dir/t5.prj] keys"), "{0 10} {100000 20}");
  // Refused keys and counts write nothing.
  for (const char *bad : {"writeTrackFile $dir/bad.prj x {{10 1} {5 1}} 0 1",
                          "writeTrackFile $dir/bad.prj x {{10 1 2}} 0 1", "writeTrackFile $dir/bad.prj x {{a 1}} 0 1",
                          "writeTrackFile $dir/bad.prj x {{1 1}} {1 2} 1", "writeTrackFile $dir/bad.prj x {} 0 -1"}) {
    EXPECT_EQ(Eval(bad).rfind("ERR ", 0), 0u) << bad;
  }
  EXPECT_EQ(Eval("writeTrackFile $dir/bad.prj x {{10 1} {5 1}} 0 1"),
            "ERR key \"5 1\" lies before the key before it");
  EXPECT_FALSE(dir_.Exists("bad.prj"));
  // Eight cases leave three files each (t, k and p), which makes 24. A new case, or any other file
  // written before this point, changes the number.
  EXPECT_EQ(dir_.List().size(), 24u);  // no temporary file left behind
  // Writing over a file that is there replaces it whole.
  ASSERT_EQ(Eval("writeTrackFile $dir/t0.prj {} {{0 1}} 0 1"), "");
  EXPECT_EQ(Eval("dict get [readTrackFile $dir/t0.prj] keys"), "{0 1}");
}

// The settings line is treated as data. Counts that do not qualify (1000000000, 05, 6 and -1 here)
// are left out of the dict while the rest is still read, and a line that is no proper Tcl list
// costs only the settings. A first line without the config word is itself the text. Bytes that
// form valid UTF-8 are read as such, others as Windows-1252, where \x80 is the euro sign.
TEST_F(Tracks, ReaderTakesOnlyWhatItShould) {
  struct Case {
    std::string bytes, want;  // want: the dict readTrackFile gives
  } cases[] = {
      {"config::1.1 smoothIter 1000000000 exagIter none\nt\n", "exagIter none text t keys {}"},
      {"config::1.1 {unbalanced smoothIter 2 exagIter 3\nthe text\n", "text {the text} keys {}"},
      {"config::1.1 smoothIter 3 exagIter 2 Data(x) {[exit 3]} title [exit]\nt\n",
       "smoothIter 3 exagIter 2 text t keys {}"},
      {"config::1.1 smoothIter 05 exagIter 6 smoothIter -1\nt\n", "text t keys {}"},
      {"config::1.1 smoothIter [exit] exagIter $env(HOME)\n[exit]\n", "text {[exit]} keys {}"},
      {"config::1.1 smoothIter 4 exagIter 0\r\nwindows line\r\n", "smoothIter 4 exagIter 0 text {windows line} keys {}"},
      {"no settings line\n", "text {no settings line} keys {}"},
      {"config::1.1 smoothIter 1 exagIter 1\ncaf\xe9 \x80 na\xefve\n", "smoothIter 1 exagIter 1 text {caf\u00e9 \u20ac na\u00efve} keys {}"},
      {"config::1.1 smoothIter 1 exagIter 1\ncaf\xc3\xa9\n", "smoothIter 1 exagIter 1 text caf\u00e9 keys {}"},
      {"config::1.1 smoothIter 1 exagIter 1", "smoothIter 1 exagIter 1 text {} keys {}"},
      {"", "text {} keys {}"},
  };
  int i = 0;
  for (const Case &c : cases) {
    std::string name = "r" + std::to_string(i++);
    dir_.Write(name, c.bytes);
    EXPECT_EQ(Eval("readTrackFile $dir/" + name), c.want) << c.bytes;
  }
  // Shows that the Data(x) word in the settings line was not taken as a variable to set. Had one
  // of the bracketed exit commands been evaluated, the test process itself would have ended.
  EXPECT_EQ(Eval("info exists Data(x)"), "0");
  EXPECT_EQ(Eval("readTrackFile $dir/none.prj").rfind("ERR couldn't open", 0), 0u);
  // A file cut anywhere gives the keys before the cut; the end word and
  // what follows it are passed over as the format has it.
  ASSERT_EQ(Eval("writeTrackFile $dir/cut.prj words {{0 10} {20 30} {2000 40} {2005 50}} 0 1"), "");
  std::string whole = dir_.Read("cut.prj");
  // The key words start after the second newline, behind the settings line and the text line.
  size_t head = whole.find('\n', whole.find('\n') + 1) + 1;
  // Indexed by the number of whole words before the cut. The eight words are two keys, three
  // fillers (1980 = 3 * 511 + 447), two keys and the end word, so the entry stays the same while
  // only fillers are added.
  const char *want[] = {"",
                        "{0 10}",
                        "{0 10} {20 30}",
                        "{0 10} {20 30}",  // three fillers for the gap of 1980 ms
                        "{0 10} {20 30}",
                        "{0 10} {20 30}",
                        "{0 10} {20 30} {2000 40}",
                        "{0 10} {20 30} {2000 40} {2005 50}"};
  for (size_t cut = head; cut < whole.size(); cut++) {
    // Each word takes two bytes, so a cut in the middle of one drops it: 13 bytes past the header
    // make 6 words. The limit of 7 keeps the index inside the table.
    size_t words = std::min<size_t>((cut - head) / 2, 7);
    dir_.Write("c.prj", whole.substr(0, cut));
    EXPECT_EQ(Eval("dict get [readTrackFile $dir/c.prj] keys"), want[words]) << cut;
  }
  dir_.Write("c.prj", whole + "\x01");
  EXPECT_EQ(Eval("dict get [readTrackFile $dir/c.prj] keys"), "{0 10} {20 30} {2000 40} {2005 50}");
}

// The golden file: the application's procedures on festival's phone times
// give its keys, write its bytes and read it back; Python reads the same.
TEST_F(Tracks, GoldenTrackFile) {
  std::string phones = th::ReadFile(LIPSYNC "/golden.phones"), text = th::ReadFile(LIPSYNC "/golden.text");
  ASSERT_FALSE(phones.empty());
  // Drops the file's closing newline, which is not part of the text.
  text.pop_back();
  Tcl_SetVar(interp_, "phones", phones.c_str(), TCL_GLOBAL_ONLY);
  Tcl_SetVar(interp_, "text", text.c_str(), TCL_GLOBAL_ONLY);
  // Runs the whole chain: the phone and duration pairs are split into the two align lists,
  // computeTargets fills face, shapeTracks does no smoothing and one exaggeration pass, and the
  // vis_A track is both written and returned one key per line.
  std::string keys = Eval(R"(
    array set Render {framerate 24 checkdeform no deformlimit 20 sharpeniterations 0}
    initCoart .face
    set align(phoneme) {}; set align(duration) {}
    foreach {p d} $phones { lappend align(phoneme) $p; lappend align(duration) $d }
    computeTargets align face
    set shaped [shapeTracks $face(rrdata) 0 1]
    writeTrackFile $dir/golden.prj $text [dict get $shaped vis_A] 0 1
    join [dict get $shaped vis_A] \n
  )");
  std::istringstream got(keys), want(th::ReadFile(LIPSYNC "/golden.keys"));
  int n = 0;
  // The golden keys set the number of rounds. Times must match exactly, values within 0.001; the
  // byte comparison below is exact because the file holds rounded values, and it would also show a
  // surplus key.
  for (std::string g, w; std::getline(want, w); n++) {
    ASSERT_TRUE((bool)std::getline(got, g)) << keys;
    long gt, wt;
    double gv, wv;
    std::istringstream(g) >> gt >> gv;
    std::istringstream(w) >> wt >> wv;
    EXPECT_EQ(gt, wt) << n;
    EXPECT_NEAR(gv, wv, 1e-3) << n;
  }
  EXPECT_GT(n, 20);
  EXPECT_EQ(dir_.Read("golden.prj"), th::ReadFile(LIPSYNC "/golden.prj"));
  std::string py = Py({"read", LIPSYNC "/golden.prj"});
  // The inner list keeps a text with spaces as one element, so that join puts the text on the
  // first line and each key on a line of its own.
  std::string ours = Eval("set r [readTrackFile {" LIPSYNC "/golden.prj}]; "
                          "join [concat [list [dict get $r text]] [dict get $r keys]] \\n");
  EXPECT_EQ(ours + "\n", py);
  EXPECT_EQ(Eval("set r [readTrackFile {" LIPSYNC "/golden.prj}]; list [dict get $r smoothIter] [dict get $r exagIter]"),
            "0 1");
}

// The track file's procedures need nothing of the engine: a plain tclsh
// writes the golden bytes from the golden keys and reads them back.
TEST_F(Tracks, PlainTclshWritesAndReadsTheGoldenFile) {
  std::string tclsh = th::RequireTool("tclsh8.6", "tcl8.6");
  ASSERT_FALSE(tclsh.empty());
  dir_.Write("run.tcl", R"(
    source [lindex $argv 0]
    set dir [lindex $argv 1]
    set f [open [file join $dir golden.keys]]; set keys [split [string trim [read $f]] \n]; close $f
    set f [open [file join $dir golden.text]]; set text [string trim [read $f] \n]; close $f
    writeTrackFile out.prj $text $keys 0 1
    set r [readTrackFile out.prj]
    puts [llength [dict get $r keys]]
  )");
  // The child runs in the test's directory, so the relative name out.prj in the script lands where
  // dir_ reads it.
  th::RunResult r = th::Run(tclsh, {(dir_ / "run.tcl").string(), TRACKS_TCL, LIPSYNC}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.Read("out.prj"), th::ReadFile(LIPSYNC "/golden.prj"));
  // The script itself prints only the key count, so this line has to come from the sourced
  // procedures.
  EXPECT_NE(r.out.find("k=0 1.020964\n"), std::string::npos);
  // The search starts before the final newline and finds the one that ends the line above, leaving
  // just the last line, the count of 58 keys.
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "58\n");
}

// The first and last keys stay as they are. The inner values 40, 60 and 80 end up 1.2 times as far
// from 60, so 40 becomes 60 - 24 = 36 and 80 becomes 84. In the second call the results are held
// at 0 and 100.
TEST_F(Tracks, Shaping) {
  EXPECT_EQ(Eval("exaggerateTrack {{0 10} {100 40} {200 60} {300 80} {400 0}}"),
            "{0 10} {100 36.0} {200 60.0} {300 84.0} {400 0}");
  EXPECT_EQ(Eval("exaggerateTrack {{0 10} {100 1} {200 99} {300 0}}"), "{0 10} {100 0} {200 100} {300 0}");
  for (const char *one : {"smoothTrack {{5 50}}", "exaggerateTrack {{5 50}}", "shapeTracks {vis_A {{5 50}}} 3 3"})
    EXPECT_EQ(Eval(one), std::string(one).find("shape") == 0 ? "vis_A {{5 50}}" : "{5 50}") << one;
  EXPECT_EQ(Eval("exaggerateTrack {{0 1} {9 2}}"), "{0 1} {9 2}");
  // A bad count is an error even here, where a track of two keys has no inner key to exaggerate.
  EXPECT_EQ(Eval("shapeTracks {vis_A {{0 1} {9 2}}} 2 x"), "ERR bad exagIter \"x\": must be none or a whole number");
  EXPECT_EQ(Eval("shapeTracks {vis_A {{0 10} {100 40} {200 60} {300 80} {400 0}}} none 1"),
            "vis_A {{0 10} {100 36.0} {200 60.0} {300 84.0} {400 0}}");
  // Smoothing against its Python model: keys closer and farther than the span.
  std::string keys = "0 0\n30 80\n60 10\n300 90\n310 40\n700 100\n701 0\n900 50\n";
  // Three passes show that each pass works on the result of the one before as the model does. The
  // model reads the pass count as its first input line, ahead of the keys.
  for (int passes : {1, 3}) {
    th::RunResult r = th::Run(PYTHON3, {SMOOTH_MODEL}, dir_.path(), std::to_string(passes) + "\n" + keys);
    ASSERT_EQ(r.status, 0) << r.err;
    Tcl_SetVar(interp_, "keys", keys.c_str(), TCL_GLOBAL_ONLY);
    std::string got = Eval("set k [split [string trim $keys] \\n]; set t [shapeTracks [list vis_A $k] " +
                           std::to_string(passes) + " 0]; join [lindex $t 1] \\n");
    std::istringstream g(got), w(r.out);
    int n = 0;
    for (std::string gl, wl; std::getline(w, wl); n++) {
      ASSERT_TRUE((bool)std::getline(g, gl));
      double gt, gv, wt, wv;
      std::istringstream(gl) >> gt >> gv;
      std::istringstream(wl) >> wt >> wv;
      EXPECT_EQ(gt, wt);
      EXPECT_NEAR(gv, wv, 1e-9) << passes << " " << n;
    }
    EXPECT_EQ(n, 8);
  }
  // A span of its own: a neighbour 50 ms or more away pulls nothing.
  EXPECT_EQ(Eval("smoothTrack {{0 0} {25 90} {100 0}} 50"), "{0 0} {25 75.0} {100 0}");
}

TEST_F(Tracks, ComputeTargetsOnTheApplicationsObject) {
  EXPECT_EQ(Eval(R"(
    array set Render {framerate 24 checkdeform no deformlimit 20 sharpeniterations 0}
    set c [initCoart .f]
    list $c $Data(coart) [$c configure -framerate -prune -checkdeform]
  )"),
            "Coart.f Coart.f {-checkdeform no -framerate 24.000000 -prune 2.000000}");
  EXPECT_EQ(Eval("set Render(prune) 5; set Render(checkdeform) yes; Coart.f configure -prune -checkdeform"),
            "-checkdeform yes -prune 5.000000");
  // The object's refusal surfaces as an error of the set command itself, and the object keeps its
  // rate of 24.
  EXPECT_EQ(Eval("catch {set Render(framerate) 0} m; list $m [Coart.f configure -framerate]"),
            "{can't set \"Render(framerate)\": bad -framerate \"0\": must be above 0 and at most 1000} "
            "{-framerate 24.000000}");
  // The two key lists are walked in step, rrdata in milliseconds and face(keys,...) in seconds. If
  // one were longer, foreach would supply empty strings for the other, and the comparison would
  // fail or raise an error.
  std::string r = Eval(R"(
    array set align {phoneme {pau h @ l oU u_ pau} duration {0.2 0.06 0.05 0.08 0.15 0.1 0.3}}
    set rc [computeTargets align face]
    set same 1
    foreach {channel keys} $face(rrdata) {
      foreach key $keys seconds $face(keys,$channel) {
        set same [expr {$same && [lindex $seconds 0] == [lindex $key 0] / 1000.0
                        && [lindex $seconds 1] == [lindex $key 1]}]
      }
    }
    list $rc $face(names) [llength $face(res)] $face(wb) [expr {$face(rrdata) eq [lindex $face(res) 0]}] \
        [llength $face(keys,vis_A)] $same
  )");
  EXPECT_EQ(r, "0 {vis_A vis_u_x} 2 {pau h @ l oU u_ pau} 1 18 1");
  // The object was reset: the same alignment again gives the same tracks.
  EXPECT_EQ(Eval("set first $face(res); computeTargets align face; expr {$face(res) eq $first}"), "1");
}

}  // namespace
