// The Lyre widgets on a virtual X server: their answers and messages, what
// they draw against an independent model drawn by Tk's canvas on the same
// server, scrolling together, exposure, the play mark and their end.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "lyre_fixture.h"
#include "speech.h"

namespace {

// Checks lwave, lscale and llola in three ways: by the answer to each script, by comparing a
// grabbed window with a model drawn on a Tk canvas, and by painting over a window to see which
// columns the widget redraws itself. Tables of script and answer run in order in one interpreter,
// so widget state carries over from row to row. Image checks need a Show or an update between the
// change and the Grab, because the widgets draw from the event loop. Two tests start the glossaly
// program as a separate process instead of using the interpreter in the test.
struct Case {
  const char *script, *want;
};

// Adds to the shared fixture the table runner and a way to find a mark by what it looks like on
// screen instead of by what the widget says.
class Lyre : public LyreTest {
 protected:
  // Each script's answer, in order, in one interpreter.
  void RunCases(const Case *cases, size_t n) {
    // A wrong answer is recorded and the rest still runs, so one fault early in a table can show
    // up again in later rows that build on it.
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(Eval(cases[i].script), cases[i].want) << cases[i].script;
  }

  // The column at which a widget's mark line stands: where the window changes
  // when the mark line is taken away.
  int MarkColumn(const std::string &path) {
    Shot with = Grab(path);
    // A negative position takes the mark away, so the widget has no mark afterwards; a caller that
    // still needs it must set it again.
    Eval(path + " mark -1; update idletasks");
    Shot without = Grab(path);
    // Stays -1 when nothing changed. If several columns differ the rightmost one is returned, so
    // the answer is exact only while nothing else is redrawn between the two shots.
    int column = -1;
    for (int x = 0; x < with.w; ++x)
      for (int y = 0; y < with.h; ++y)
        if (with.at(x, y) != without.at(x, y)) column = x;
    return column;
  }
};

// The count comes from sizeof, so the argument must be a real array in scope; a pointer would give
// a wrong number of rows.
#define RUN(cases) RunCases(cases, sizeof cases / sizeof cases[0])

TEST_F(Lyre, WaveViewAnswersAndMessages) {
  std::vector<int16_t> samples(800);
  // Even samples are -7 and odd ones 100, so a value tells which sample was read. At 8 samples per
  // column, column 1 is sample 8 and gives -7; at 0.125 ms per pixel it is sample 1 and gives 100.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 2 ? 100 : -7);
  // The rows are constant strings and cannot hold the wave object's name, so they reach it through
  // the global variable w.
  Tcl_SetVar(interp_, "w", MakeWave(samples, 8000).c_str(), TCL_GLOBAL_ONLY);
  // The first half works on a view without a recording, where conversions answer 0 and a mark is
  // refused with -1. After data $w the same widget goes on with 100 ms of sound. Failed creations
  // are followed by checks that neither a window nor a command was left behind.
  const Case cases[] = {
      {"lwave", "ERR wrong # args: should be \"lwave pathName waveob ?options?\""},
      {"lwave .x nosuch", "ERR \"wave\" object \"nosuch\" does not exist"},
      {"lwave .x {} -bogus 1", "ERR unknown option \"-bogus\""},
      {"winfo exists .x", "0"},
      {"lwave .x {} -resolution 0", "ERR bad resolution \"0\": must be a positive number of ms per pixel"},
      {"lwave .x {} -resolution nan", "ERR floating point value is Not a Number"},
      {"llength [info commands .x]", "0"},
      // An empty view.
      {"lwave .e {}", ".e"},
      {"pack .e; update; .e pixtomsec 5", "0"},
      {".e msectopix 5", "0"},
      {".e value 5", "0"},
      {".e mark 5", "-1"},
      {".e sync start", "ERR no wave"},
      {".e sync", "ERR usage: .e sync (start | stop) options"},
      {".e region 10 20; .e region", "-1.000000 -1.000000"},
      {".e xview", "ERR xview confusion: .e; xview; "},
      {".e xview moveto", "ERR xview confusion: .e; xview; moveto; "},
      {".e", "ERR wrong # args: should be \".e option ?arg arg ...?\"\ncommands are:center, cget, configure, "
             "cursor1, cursor2, data, height, mark, msectopix, pixtomsec, region, sync, unsetregion, wave, width or xview"},
      {".e wave", "ERR bad option \"wave\": must be center, cget, configure, cursor1, cursor2, data, height, mark, "
                  "msectopix, pixtomsec, region, sync, unsetregion, wave, width or xview"},
      {".e data", "ERR wrong # args: should be \".e data <waveobj>\""},
      {".e data nosuch", "ERR \"wave\" object \"nosuch\" does not existwave object error"},
      {".e cget", "ERR wrong # args: should be \".e cget option\""},
      {".e cget -selection", "#FFFF99"},
      {".e cget -sel", "#FFFF99"},
      {".e cget -cursor", "crosshair"},
      {".e configure -resolution -1", "ERR bad resolution \"-1\": must be a positive number of ms per pixel"},
      {".e cget -resolution", "1.0"},
      {".e configure -cursor2 nosuchcursor", "ERR bad cursor spec \"nosuchcursor\""},
      {".e cget -cursor2", "sb_h_double_arrow"},
      {".e height 1", "ERR usage:  .e height"},
      {".e cursor1 x", "ERR usage: .e cursor1"},
      {".e mark 1 2 3", "ERR usage: .e mark ([x] | [m msec])"},
      {".e region 1", "ERR usage: .e  region [<first msec> <last msec>]"},
      {".e unsetregion 1", "ERR usage: .e  unsetregion"},
      {".e value", "ERR usage:  .e value xpix"},
      {".e pitchmark", "ERR wrong # args: should be \".e pitchmark <pitchmarkstring>\""},
      {".e msectopix", "ERR usage: .e msectopix <msec value>"},
      {".e pixtomsec", "ERR usage: .e pixtomsec <x value>"},
      {".e center", "200.000000"},  // (400 / 2 + 0) * 1 + 0
      // With a recording: 800 samples at 8 kHz are 100 ms.
      {".e data $w", ""},
      {".e value 0", "-7"},
      {".e value 1", "-7"},      // 8 samples a column: sample 8 is even
      {".e value 99", "-7"},
      {".e value 100", "0"},     // beyond the last sample
      {".e value -1", "0"},
      {".e configure -resolution 0.125; .e value 1", "100"},
      {".e configure -resolution 1; .e msectopix 50.9", "50"},
      {".e pixtomsec 10", "10.000000"},
      {".e mark 5", "5.000000"},
      {".e mark m 42.5", "42.500000"},
      {".e mark", "42.500000"},
      {".e region 200 100; .e region", "200.000000 100.000000"},  // stored as given
      {".e unsetregion; .e region", "-1.000000 -1.000000"},
      {".e sync start -q", "ERR unknown option-q"},
      {".e sync start -from", "ERR -from requires float msec argument"},
      {".e sync start -to x", "ERR -to requires float msec argument"},
      {".e sync start -scroll", "ERR -scroll requires float % argument"},
      {".e sync start -begin {1 2 3}", "ERR -begin requires {sec msec} argument"},
      {".e sync start -begin {12 345} ignored -n", "12 345"},
      {".e mark 5", "-1"},  // while playing
      {".e sync stop", ""},
      {"destroy .e; info commands .e", ""},
  };
  RUN(cases);
}

TEST_F(Lyre, RulerAnswersAndMessages) {
  // The window is 400 pixels wide at 1 ms per pixel, so with a length of 1000 the left edge can go
  // no further than 600, and center 500 puts it at 300. A page is a third of the width, 133, and a
  // unit a tenth, 40, so two units back from 133 is 53. The huge values at the end only have to be
  // survived.
  const Case cases[] = {
      {"lscale .s", "ERR wrong # args: should be \"lscale pathName length ?options?\""},
      {"lscale", "ERR wrong # args: should be \"lscale pathName length ?options?\""},
      {"lscale .s 1000 -font", "ERR value for \"-font\" missing"},
      {"winfo exists .s", "0"},
      {"lscale .s 1000", ".s"},
      {"pack .s; update; .s cget -height", "20"},
      {".s msectopix 10", "10.000000"},
      {".s pixtomsec 10", "10.000000"},
      {".s length", "1000.000000"},
      {".s center 500", "500.000000"},
      {".s pixtomsec 0", "300.000000"},
      {".s xview moveto 1.0; .s pixtomsec 0", "600.000000"},
      {".s xview moveto 2; .s pixtomsec 0", "600.000000"},
      {".s xview moveto -1; .s pixtomsec 0", "0.000000"},
      {".s xview scroll 1 pages; .s pixtomsec 0", "133.000000"},
      {".s xview scroll -2 units; .s pixtomsec 0", "53.000000"},
      {".s xview scroll 1 bogus", "ERR bad argument \"bogus\": must be units or pages"},
      {".s xview", "ERR xview confusion"},
      {".s length 0", "0.000000"},
      {".s mark", "-1.000000"},
      {".s mark m 20", "20.000000"},
      {".s mark 1 2 3", "ERR usage: .s mark ([x] | [m msec])"},
      {".s length 1 2", "ERR usage: .s length [msec]"},
      {".s msectopix", "ERR usage: .s msectopix <msec>"},
      {".s pixtomsec", "ERR usage: .s pixtomsec <x value>"},
      {".s height 1", "ERR wrong # args: should be \".s height\""},
      {".s width 1", "ERR wrong # args: should be \".s width\""},
      {".s", "ERR wrong # args: should be \".s command ?arg arg ...?\"\ncommands are: center, cget, configure, "
             "height, length, mark, msectopix, pixtomsec, width, xview"},
      {".s foo", "ERR bad command \"foo\"; should becenter, cget, configure, height, length, mark, msectopix, "
                 "pixtomsec, width, xview"},
      {".s configure -resolution inf", "ERR bad resolution \"inf\": must be a positive number of ms per pixel"},
      {".s configure -begin 1e300; update; .s configure -begin 0; update; .s length 1e300; update; list", ""},
      {"winfo class .s", "LScale"},
  };
  RUN(cases);
}

TEST_F(Lyre, PhoneBarEditing) {
  // A segment ends where the next one starts, so a gap between loaded phones becomes a segment
  // with an empty label, and newsegment 150 splits the phone from 100 to 200. getnearest goes by
  // start times: 110 is as far from 100 as from 120. The label test uses a two-byte UTF-8
  // character, and the second backspace must remove all of it. Its literal is split because the
  // letter a would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"llola .l", "ERR wrong # args: should be \"llola pathName length ?options?\""},
      {"llola .l 300", ".l"},
      {".l load {{0 100 a} {150 200 b}}; .l get", "{0.000000 100.000000 a} {150.000000 200.000000 b}"},
      {".l getnearest 160", "150.000000 200.000000 b"},
      {".l setactive 120; .l getactive", "100.000000 150.000000 {}"},  // the gap
      {".l setactive 250; .l getactive", "200.000000 300.000000 {}"},  // the end after the last phone
      {".l activeislast", "1"},
      {".l load {{0 100 a} {100 200 b}}; .l get", "{0.000000 100.000000 a} {100.000000 200.000000 b}"},
      {".l getactive", ""},
      {".l delete", "ERR no active segment"},
      {".l label", "ERR no active segment"},
      {".l newsegment 100", "ERR duplicate segment"},
      {".l newsegment 150", ""},
      {".l getactive", "150.000000 200.000000 {}"},
      {".l label \xca\x83" "a; .l backspace; .l label", "\xca\x83"},
      {".l backspace; .l append xy; .l label", "xy"},
      {".l setbegin 90; .l getactive", "150.000000 200.000000 xy"},   // before the previous start
      {".l setbegin 300; .l getactive", "150.000000 200.000000 xy"},  // not inside the length
      {".l setbegin 120; .l getactive", "120.000000 200.000000 xy"},
      {".l prevactive; .l getactive", "100.000000 120.000000 b"},
      {".l nextactive; .l nextactive; .l getactive", "200.000000 300.000000 {}"},
      {".l nextactive; .l getactive", ""},
      {".l setactive 0; .l delete; .l get", "{100.000000 120.000000 b} {120.000000 200.000000 xy}"},
      {".l getnearest 110", "100.000000 120.000000 b"},  // the tie goes to the earlier
      {".l getnearest 111", "120.000000 200.000000 xy"},
      {".l load {{0 100 a} {0 200 b}}", "ERR duplicate segmentmalformed segment \"{0 100 a} {0 200 b}\","
                                        "should be: {start stop phone} ?{start stop phone}?"},
      {".l get", "{0.000000 100.000000 a}"},  // what came before the fault stays
      {".l load {{0 100}}", "ERR malformed segment \"{0 100}\",should be: {start stop phone} ?{start stop phone}?"},
      {".l load \"{\"", "ERR unmatched open brace in listmalformed segment \"{\",should be: {start stop phone} "
                       "?{start stop phone}?"},
      {".l reset; .l get", ""},
      {".l getnearest 5", ""},
      {".l mark m 20", "20.000000"},
      {".l load {}; .l mark", "-1.000000"},
      {"pack .l; update; .l begincenter", "200.000000"},
      {".l endcenter", "100.000000"},
      {".l length 1000", "1000.000000"},
      {".l center 500; .l msectopix 500", "200"},
      {".l pixtomsec", "ERR usage:  .l pixtomsec <x value>"},
      {".l msectopix", "ERR usage: .l msectopix <msec value>"},
      {".l width 1", "ERR usage:  .l width"},
      {".l label a b", "ERR usage: .l label [string]"},
      {".l load", "ERR usage: .l load <lola>"},
      {".l xview moveto", "ERR xview confusion"},
      {".l configure -fittowindow 1; .l xview moveto 0.5; .l msectopix 0", "0"},  // fitted: xview ignored
      {".l cget -active", "lightBlue"},
      {".l cget -cursor", "arrow"},
      {".l", "ERR wrong # args: should be \".l command ?arg arg ...?\"\ncommands are: activeislast, append, "
             "backspace, begincenter, center, cget, configure, cursor1, cursor2, delete, endcenter, get, getactive, "
             "getnearest, height, label, length, load, mark, msectopix, newsegment, nextactive, prevactive,  "
             "pixtomsec, reset, setactive, setbegin, unsetactive, xview, width"},
      {".l x", "ERR bad command \"x\"; should beactiveislast, append, backspace, begincenter, center, cget, "
               "configure, cursor1, cursor2, delete, endcenter, get, getactive, getnearest, height, label, length, "
               "load, mark, msectopix, newsegment, nextactive, prevactive,  pixtomsec, reset, setactive, setbegin, "
               "unsetactive, xview, width"},
      {"rename .l {}; winfo exists .l", "0"},
  };
  RUN(cases);
}


// The model's polyline for the recording as a window of 400 x 150 shows it.
std::string ModelPoints(const th::TempDir &dir, const std::string &wav, const std::string &mode, int start) {
  // Debian's interpreter, which python3-numpy serves.
  th::RunResult r = th::Run("/usr/bin/python3",
                            {LYRE_TEST_DIR "/lwave_model.py", wav, "400", "150", mode, std::to_string(start)},
                            dir.path());
  // A failed model run is recorded here, and the short text it returns is caught by the caller's
  // check on the length.
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the first line of the output holds the points. They are pasted as they are into a canvas
  // create line command.
  return r.out.substr(0, r.out.find('\n'));
}

// Columns whose topmost and bottommost black pixels differ, for the message.
std::string ColumnExtents(const Shot &a, const Shot &b) {
  // Each entry reads column, colon, then top and bottom of the first shot, a slash, and the same
  // for the second. An entry 12:40-90/41-90 says that in column 12 the first shot starts one pixel
  // higher.
  std::string out;
  for (int x = 0; x < a.w && x < b.w; ++x) {
    // -1 stands for a column without a black pixel, so a line missing from one shot also shows up.
    int ta = -1, ba = -1, tb = -1, bb = -1;
    for (int y = 0; y < a.h; ++y) {
      // The bottom moves with each black pixel, while the top is kept from the first. The loop
      // runs over the height of a, so b must be at least as tall.
      if (a.at(x, y) == 0) ba = y, ta = ta < 0 ? y : ta;
      if (b.at(x, y) == 0) bb = y, tb = tb < 0 ? y : tb;
    }
    if (ta != tb || ba != bb) out += std::to_string(x) + ":" + std::to_string(ta) + "-" + std::to_string(ba) + "/" +
                                     std::to_string(tb) + "-" + std::to_string(bb) + " ";
  }
  return out;
}

TEST_F(Lyre, WaveformEqualsTheModelDrawnByACanvas) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "The lip sync window shows the recording.", 16000));
  std::string wav = (dir_ / "s.wav").string();
  // The canvas window is placed 300 pixels down, clear of the 150 pixel high widget, because
  // reading back a covered window gives undefined pixels. It has no border or highlight ring, so
  // canvas coordinates are window pixels.
  ASSERT_EQ(Eval("set w [wave read {" + wav + "}]; lwave .w $w -fittowindow 1; pack .w\n"
                 "toplevel .o; wm geometry .o +0+300\n"
                 "canvas .o.c -width 400 -height 150 -bg white -highlightthickness 0 -borderwidth 0; pack .o.c"),
            "");
  Show();
  // setup is applied to the same widget each time, so a view inherits from the one before: the
  // third still has 1 ms per pixel from the second. mode goes to the model as it is, and extras
  // adds the region and the two lines.
  struct View {
    const char *setup, *mode;
    bool extras;
  } views[] = {
      {"", "fit", false},
      {".w configure -fittowindow 0 -resolution 1; .w xview moveto 0.3", "1", false},
      {".w xview moveto 0; .w region 200 600; .w configure -zeroline 1 -highLine 10000", "1", true},
  };
  for (const View &v : views) {
    SCOPED_TRACE(v.setup);
    ASSERT_EQ(Eval(v.setup), "");
    Show();
    // At 1 ms per pixel the time at the left edge is also the number of the first column shown.
    // The fitted view has another scale but starts at the beginning, so it is set to 0 below.
    int start = std::atoi(Eval("expr {int([.w pixtomsec 0])}").c_str());  // at 1 ms per pixel
    if (std::string(v.mode) == "fit") start = 0;
    std::string points = ModelPoints(dir_, wav, v.mode, start);
    // Guards against an empty or cut off model, which would otherwise only show up as a confusing
    // picture difference.
    ASSERT_GT(points.size(), 1000u);
    // Canvas items stack in the order they are made, so the region must come first, then the
    // waveform, then the lines on top, as the widget draws them.
    std::string draw = ".o.c delete all\n";
    if (v.extras) {
      // Region columns [trunc(200 / m) - start, trunc(600 / m) - start); lines at
      // trunc((v - low) * height / (high - low)) for v = 0 and -10000.
      draw += ".o.c create rectangle " + std::to_string(200 - start) + " 0 " + std::to_string(600 - start) +
              " 150 -fill #FFFF99 -outline {}\n";
    }
    draw += ".o.c create line " + points + " -width 1 -capstyle butt -joinstyle miter -fill black\n";
    if (v.extras) {
      // The full 16-bit range is spread over 150 rows. Zero lies at 32768 * 150 / 65535 = 75.001,
      // thus row 75, and the line for 10000 at 22768 * 150 / 65535 = 52.1, thus row 52. The
      // products are computed in float and then cut, not rounded.
      int zero = static_cast<int>(32768.0f * (150.0f / 65535.0f));
      int high = static_cast<int>(22768.0f * (150.0f / 65535.0f));
      for (int y : {zero, high}) draw += ".o.c create line 0 " + std::to_string(y) + " 400 " + std::to_string(y) +
                                         " -width 1 -capstyle butt -fill red\n";
    }
    // Creating an item answers with its id; the list at the end makes the result empty, so the
    // assertion sees nothing but errors.
    ASSERT_EQ(Eval(draw + "list"), "");
    Show();
    Shot ours = Grab(".w"), model = Grab(".o.c");
    EXPECT_EQ(Diff(ours, model), "") << ColumnExtents(ours, model);
    if (v.extras) {
      // Colours as the display has them: red lines (not pixel 255), the region.
      int zero = static_cast<int>(32768.0f * (150.0f / 65535.0f));
      EXPECT_EQ(ours.at(5, zero), 0xFF0000u);
      int yellow = 0;
      // Column 300 lies inside the region, which runs from 200 to 600 with the view at the start.
      // Most of its 150 pixels must be yellow; the waveform and the two lines cover some of them.
      for (int y = 0; y < 150; ++y) yellow += ours.at(300, y) == 0xFFFF99u;
      EXPECT_GT(yellow, 100);
    }
  }
}


// The ruler as its definition has it, drawn on a canvas: ticks every minor
// spacing, tall ones every fifth, labels at odd multiples of half the major
// spacing with one decimal more below 10 ms.
const char kRulerModel[] = R"tcl(
proc rulerModel {c m length} {
  set h 20
  set a [expr {50.0 * $m}]; set b [expr {250.0 * $m}]
  if {$b < 1} {set b 1.0}
  set k 0
  while {$b < 1000} {set a [expr {$a * 10}]; set b [expr {$b * 10}]; incr k}
  while {$b > 10000} {set a [expr {$a * 0.1}]; set b [expr {$b * 0.1}]; incr k -1}
  set v 1
  foreach t {5000 1000 500 100 50 10 5} {if {$a <= $t && $t < $b} {set v $t; break}}
  set major [expr {$v / pow(10, $k)}]; set minor [expr {$major * 0.1}]
  set d 0
  for {set x $major} {$x < 1} {set x [expr {$x * 10}]} {incr d}
  set fmt [expr {$major < 10 ? "%[expr {$d + 5}].[expr {$d + 1}]f" : "%[expr {$d + 4}].${d}f"}]
  set total [expr {int(floor($length / $m))}]
  set last [expr {int(ceil($m * (min(400, $total) + 1) / $minor))}]
  set descent [font metrics {times 9 bold} -descent]
  set labels {}
  for {set i 0} {$i <= $last} {incr i} {
    set t [expr {$i * $minor}]
    set x [expr {int(floor($t / $m))}]
    set tall [expr {$i % 5 == 0}]
    $c create line $x 0 $x [expr {int($h * ($tall ? 0.66 : 0.33))}] -width 1 -capstyle butt
    if {$tall && $i % 10 != 0} {
      set text [format $fmt $t]
      lappend labels $text
      $c create text [expr {$x + 1}] [expr {$h - 2 + $descent}] -anchor sw -text $text -font {times 9 bold}
    }
  }
  return $labels
}
)tcl";

TEST_F(Lyre, RulerEqualsTheModelDrawnByACanvas) {
  ASSERT_EQ(Eval(kRulerModel), "");
  ASSERT_EQ(Eval("lscale .s 800; pack .s; toplevel .o; wm geometry .o +0+300\n"
                 "canvas .o.c -width 400 -height 20 -bg white -highlightthickness 0 -borderwidth 0; pack .o.c"),
            "");
  // The labels are compared as a Tcl list, where the braces keep the leading spaces that come from
  // the format width. At 1 ms per pixel the major spacing is 100 and the minor 10, so labels fall
  // on 50, 150 and so on, padded to four characters.
  struct {
    double mspp;
    const char *firstLabels;
  } zooms[] = {{1, "{  50} { 150} { 250} { 350}"}, {0.04, "{  2.5} {  7.5} { 12.5}"}, {0.01, "{  0.5} {  1.5} {  2.5}"}};
  for (auto z : zooms) {
    SCOPED_TRACE(z.mspp);
    std::string m = std::to_string(z.mspp);
    // The length grows with the scale, so the ruler is 800 pixels long at each zoom, twice the
    // window's width, and ticks reach the right edge.
    ASSERT_EQ(Eval(".s configure -resolution " + m + "; .s length [expr {800 * " + m + "}]; list"), "");
    std::string labels = Eval(".o.c delete all; rulerModel .o.c " + m + " [expr {800 * " + m + "}]");
    // Checks the model itself before it is used as a measure: a mistake in the script would
    // otherwise be blamed on the widget.
    EXPECT_EQ(labels.substr(0, std::string(z.firstLabels).size()), z.firstLabels);
    Show();
    Shot ours = Grab(".s"), model = Grab(".o.c");
    EXPECT_EQ(Diff(ours, model), "");
  }
  // An empty ruler.
  ASSERT_EQ(Eval(".s length 0; list"), "");
  Show();
  Shot empty = Grab(".s");
  for (uint32_t p : empty.px) ASSERT_EQ(p, 0xFFFFFFu);
}

TEST_F(Lyre, ThreeWidgetsUnderOneScrollBarStayAligned) {
  // 16000 samples at 8000 a second last 2000 ms, the same length the ruler and the phone bar are
  // given, so all three have the same limits.
  std::vector<int16_t> samples(16000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(3000 * std::sin(i * 0.05));
  Tcl_SetVar(interp_, "w", MakeWave(samples, 8000).c_str(), TCL_GLOBAL_ONLY);
  ASSERT_EQ(Eval("set ::fractions {}\n"
                 "lwave .w $w -xscrollcommand {lappend ::fractions}\n"
                 "lscale .s 2000; llola .l 2000 -height 30\n"
                 "scrollbar .sb -orient horizontal -command {scrollAll}\n"
                 "proc scrollAll {args} {foreach v {.w .s .l} {$v xview {*}$args}}\n"
                 "pack .w .s .l .sb -fill x; update; list"),
            "");
  // The moves build on each other. The left edge ends at 2000 - 400 = 1600; two units from 1000
  // add 80; a page back takes 133 off 1080, leaving 947; three pages forward add 399, giving 1346.
  // As fractions of 2000 that last view is 0.673 to 0.873.
  struct {
    const char *words;
    int start;
  } moves[] = {{"moveto 1.0", 1600}, {"moveto 2", 1600}, {"moveto -1", 0},   {"moveto 0.5", 1000},
               {"scroll 2 units", 1080}, {"scroll -1 pages", 947}, {"scroll 3 pages", 1346}};
  for (auto mv : moves) {
    SCOPED_TRACE(mv.words);
    ASSERT_EQ(Eval(std::string("scrollAll ") + mv.words + "; update; list"), "");
    // A mark 123 ms after the left edge must stand in column 123 of each widget, whatever the
    // scroll position, since one pixel is 1 ms.
    double t = mv.start + 123.0;
    for (const char *v : {".w", ".s", ".l"}) {
      SCOPED_TRACE(v);
      EXPECT_EQ(std::atof(Eval(std::string(v) + " pixtomsec 0").c_str()), mv.start);
      ASSERT_EQ(Eval(std::string(v) + " mark m " + std::to_string(t) + "; update idletasks; list"), "");
      // This compares pixels, so it also catches a widget that answers the right time but draws in
      // the wrong place. The mark is gone afterwards and the next move sets a new one.
      EXPECT_EQ(MarkColumn(v), 123);
    }
  }
  // The scroll bar heard every view: last the one of "scroll 3 pages".
  EXPECT_EQ(Eval("lrange $::fractions end-1 end"), "0.673 0.873");
  // A scroll command that fails is a background error naming the widget kind.
  ASSERT_EQ(Eval(".w configure -xscrollcommand {error boom}; .s configure -xscrollcommand {error bang}; update; list"),
            "");
  // The fixture's bgerror keeps each message together with its errorInfo, and the widget's own
  // note about the scroll command stands in the latter.
  std::string errors = Eval("set ::bgerrors");
  EXPECT_NE(errors.find("boom"), std::string::npos);
  EXPECT_NE(errors.find("(horizontal scrolling command executed by lw)"), std::string::npos) << errors;
  EXPECT_NE(errors.find("(horizontal scrolling command executed by sc)"), std::string::npos) << errors;
}

TEST_F(Lyre, AnExposeRedrawsOnlyTheExposedColumns) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Exposed columns only.", 16000));
  ASSERT_EQ(Eval("set w [wave read {" + (dir_ / "s.wav").string() + "}]; lwave .w $w -fittowindow 1; pack .w; list"),
            "");
  Show();
  // The shot must be taken before the cover comes up, as it is the measure for what the exposed
  // columns have to look like again.
  Shot before = Grab(".w");
  // Cover the left half, then paint the whole window behind the widget's back:
  // only the uncovered half takes the paint.
  ASSERT_EQ(Eval("toplevel .cover -width 150 -height 150 -bg green; wm geometry .cover +0+0; update; list"), "");
  Tk_Window tkwin = Tk_NameToWindow(interp_, ".w", Tk_MainWindow(interp_));
  // This is Tk's own connection, so the server handles the painting below before the destroy of
  // the cover that follows it.
  Display *d = Tk_Display(tkwin);
  GC gc = XCreateGC(d, Tk_WindowId(tkwin), 0, nullptr);
  XSetForeground(d, gc, 0xFF0000);
  // The server drops drawing on the covered part, so the red lands to the right of column 150 and
  // the widget has no way to know of it.
  XFillRectangle(d, Tk_WindowId(tkwin), gc, 0, 0, 400, 150);
  XFreeGC(d, gc);
  ASSERT_EQ(Eval("destroy .cover; update; update idletasks; list"), "");
  Shot after = Grab(".w");
  // The first 150 columns must be back as they were. Red left on the others proves that the expose
  // did not lead to a redraw of the whole window.
  for (int x = 0; x < 400; ++x)
    for (int y = 0; y < 150; ++y) {
      if (x < 150)
        ASSERT_EQ(after.at(x, y), before.at(x, y)) << x << "," << y;
      else
        ASSERT_EQ(after.at(x, y), 0xFF0000u) << x << "," << y;
    }
}

TEST_F(Lyre, AnExposeIsOneCopyOfTheExposedWidth) {
  // glossaly through an X request trace: between the two marker atoms the
  // window gets back its uncovered 150 columns in one copy, and nothing else.
  ASSERT_TRUE(th::MakeSpeech(dir_, "sample.wav", "One copy of that width.", 16000));
  // Asking for an atom with a new name sends a request that carries the name, which makes it a
  // marker in the trace. The loop of half a second lets the expose arrive and be handled before
  // the second marker is sent.
  dir_.Write("ex.tcl",
             "package require Wave; package require Lyre\n"
             "set w [wave read sample.wav]\n"
             "wm geometry . +0+0; lwave .w $w -fittowindow 1; pack .w; update\n"
             "toplevel .cover -width 150 -height 150 -bg green; wm geometry .cover +0+0; update\n"
             "winfo atom LYRE_UNCOVER\n"
             "destroy .cover\n"
             "set end [expr {[clock milliseconds] + 500}]\n"
             "while {[clock milliseconds] < $end} {update; after 10}\n"
             "winfo atom LYRE_DONE\n"
             "exit 0\n");
  // The trace's display takes the server's cookie; xtrace passes it on.
  std::string fake = ":" + std::to_string(std::atoi(x_->Display().c_str() + 1) + 5001);
  std::string xauth = th::RequireTool("xauth", "xauth");
  // Each line of the list has the display name, the protocol and the key, parted by blanks. The
  // first entry is the one read below.
  th::RunResult list = th::Run(xauth, {"-f", x_->AuthFile(), "list"}, dir_.path());
  std::istringstream entry(list.out);
  std::string name, protocol, cookie;
  entry >> name >> protocol >> cookie;
  // The same key is filed under the trace's display number in a file of its own; the dot is
  // xauth's short form for the usual cookie protocol. Without this entry the program could not log
  // on to the traced display.
  ASSERT_EQ(th::Run(xauth, {"-q", "-f", (dir_ / "fakeauth").string(), "add", fake, ".", cookie}, dir_.path()).status, 0);
  // XAUTHORITY is set for this run alone, through env, and timeout ends it after 60 seconds so
  // that a hang becomes a failure with a status.
  th::RunResult r = th::Run("env", {"XAUTHORITY=" + (dir_ / "fakeauth").string(), "timeout", "60",
                                    th::RequireTool("xtrace", "xtrace"), "-d", x_->Display(), "-D", fake, "-n", "-o",
                                    "trace.txt", "--", th::BinPath("glossaly"), "ex.tcl"},
                            dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream trace(dir_.Read("trace.txt"));
  std::string line, copies;
  bool between = false;
  // Requests count only while between is true, so the drawing done when the window first came up
  // is left out.
  while (std::getline(trace, line)) {
    if (line.find("name='LYRE_UNCOVER'") != std::string::npos) between = true;
    if (line.find("name='LYRE_DONE'") != std::string::npos) between = false;
    // The line is cut at src-x because what stands before it, such as window ids, differs from run
    // to run.
    if (between && line.find("CopyArea") != std::string::npos) copies += line.substr(line.find("src-x")) + "\n";
  }
  // Comparing the whole text also checks the number of copies: none at all, a second one, or a
  // wider one would fail.
  EXPECT_EQ(copies, "src-x=0 src-y=0 dst-x=0 dst-y=0 width=150 height=150\n");
}

TEST_F(Lyre, PlayMarkFollowsTheClockAndEndsSafely) {
  std::vector<int16_t> samples(16000, 0);  // 2000 ms at 8 kHz
  Tcl_SetVar(interp_, "w", MakeWave(samples, 8000).c_str(), TCL_GLOBAL_ONLY);
  // waitFor evaluates its condition at global level and keeps the event loop going, as the play
  // mark moves on timer events. It gives up after 10 seconds and returns the condition's last
  // value, so a timeout shows as 0 instead of a hang.
  ASSERT_EQ(Eval("lwave .w $w; pack .w; update\n"
                 "proc waitFor {cond} {\n"
                 "  set end [expr {[clock milliseconds] + 10000}]\n"
                 "  while {![uplevel #0 [list expr $cond]] && [clock milliseconds] < $end} {after 5; update}\n"
                 "  uplevel #0 [list expr $cond]\n"
                 "}; list"),
            "");
  // -to past the end stops at the wave's end.
  EXPECT_EQ(Eval(".w sync start -from 1900 -to 999999; waitFor {[.w mark] == 2000.0}"), "1");
  // A mark is refused with -1 while the wave plays, so getting the position back shows that
  // playing has ended by itself.
  EXPECT_EQ(Eval(".w mark 5"), "5.000000");  // no longer playing
  // -scroll 0.5: when the mark passes the right edge the view jumps so that
  // it stands in the middle of the window.
  ASSERT_EQ(Eval("set ::at {}; .w configure -xscrollcommand {apply {{a b} {\n"
                 "  if {[.w pixtomsec 0] > 0 && $::at eq {}} {set ::at [.w msectopix [.w mark]]}}}}; list"),
            "");
  // Playing starts 20 ms before the right edge at 400, so the mark crosses it almost at once. The
  // scroll callback notes the mark's column for the first view that is not at the start.
  EXPECT_EQ(Eval(".w sync start -from 380 -scroll 0.5; waitFor {$::at ne {}}"), "1");
  // The jump puts the mark at column 200; ticks every millisecond may move it
  // on before the notification runs, on a loaded machine by several columns.
  EXPECT_EQ(Eval("expr {$::at >= 200 && $::at < 300}"), "1") << Eval("set ::at");
  // Kept centred: the view follows the play position at the window's middle.
  ASSERT_EQ(Eval(".w configure -xscrollcommand {}; .w xview moveto 0; update; list"), "");
  // With the mark at 1000 held at column 200, the left edge has to be near 800, so passing 700
  // shows that the view followed.
  EXPECT_EQ(Eval(".w sync start -from 1000 -c; waitFor {[.w pixtomsec 0] > 700}"), "1");
  // stop takes effect at a later tick, not in the command itself, so the test waits until a mark
  // is accepted again.
  ASSERT_EQ(Eval(".w sync stop; waitFor {[.w mark 7] ne {-1}}"), "1");
  // A start while playing replaces the play; stop ends it at the next tick.
  EXPECT_EQ(Eval("llength [.w sync start -from 0]"), "2");
  EXPECT_EQ(Eval(".w sync stop; waitFor {[.w mark 7] ne {-1}}"), "1");
  // A start time from the far past plays to the end at once.
  EXPECT_EQ(Eval(".w sync start -begin {-9223372036854775807 5}; waitFor {[.w mark 7] ne {-1}}"), "1");
  // Destroyed while playing, while a redraw and while a scroll is pending.
  EXPECT_EQ(Eval(".w sync start; update; destroy .w; after 30 {set ::done 1}; vwait ::done; winfo exists .w"), "0");
  // configure leaves a redraw waiting and the widget is destroyed before the event loop can run
  // it; the update afterwards would run anything that was not cancelled.
  EXPECT_EQ(Eval("lwave .d $w; pack .d; update; .d configure -bg red; destroy .d; update; winfo exists .d"), "0");
  EXPECT_EQ(Eval("lwave .d $w; pack .d; update; .d xview moveto 0.5; .d center 100; destroy .d; update; info commands .d"), "");
  // Errors raised from timers and idle callbacks never reach the answer of the script, so they are
  // looked for here.
  EXPECT_EQ(Eval("set ::bgerrors"), "");
}

TEST_F(Lyre, WaveRangePitchMarksCentreAndTheActiveSegment) {
  // 2000 ms of silence at 8 kHz with one full-scale sample in column 50.
  std::vector<int16_t> samples(16000, 0);
  // Sample 403 lies in column 50, which takes samples 400 to 407, and not on its edge, so the peak
  // must not spill into a neighbour.
  samples[50 * 8 + 3] = 32767;
  Tcl_SetVar(interp_, "w", MakeWave(samples, 8000).c_str(), TCL_GLOBAL_ONLY);
  std::vector<int16_t> flat(16000, 1234);
  Tcl_SetVar(interp_, "flat", MakeWave(flat, 8000).c_str(), TCL_GLOBAL_ONLY);
  ASSERT_EQ(Eval("lwave .w $w; pack .w; update; list"), "");
  // Counts black pixels of one column from y0 up to but not including y1.
  auto black = [](const Shot &s, int x, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) n += s.at(x, y) == 0;
    return n;
  };
  Shot full = Grab(".w");
  EXPECT_EQ(full.at(50, 0), 0u);  // the full-scale sample reaches the top edge
  // The line that leads up to the peak must not be seen in the column before it; silence is drawn
  // lower, at about row 75.
  EXPECT_EQ(black(full, 49, 0, 70), 0);
  // Normalised, the loudest sample still does; a flat recording lies at mid-height.
  ASSERT_EQ(Eval(".w configure -normWaveHeight 1; update; list"), "");
  EXPECT_EQ(Grab(".w").at(50, 0), 0u);
  ASSERT_EQ(Eval(".w data $flat; update; list"), "");
  Shot mid = Grab(".w");
  EXPECT_EQ(mid.at(200, 75), 0u);
  // Exactly one black pixel means that normalising a constant signal neither divides by a zero
  // range nor spreads it over the height.
  EXPECT_EQ(black(mid, 200, 0, 150), 1);
  // Two pitch marks inside column 11 draw one line there, the third its own.
  ASSERT_EQ(Eval(".w pitchmark {10.2 10.7 20.5}; update; list"), "");
  Shot marks = Grab(".w");
  // Pitch marks fill the lowest quarter, rows 113 to 149, which is 37 pixels. The times 10.2 and
  // 10.7 both land in column 11 and 20.5 in column 21; column 12 must stay empty.
  EXPECT_EQ(black(marks, 11, 113, 150), 37);
  EXPECT_EQ(black(marks, 21, 113, 150), 37);
  EXPECT_EQ(black(marks, 12, 113, 150), 0);
  // A centre with "noscroll" waits for the next view update; without, it scrolls.
  EXPECT_EQ(Eval(".w center 1500 noscroll; update; .w pixtomsec 0"), "0.000000");
  // Any option change updates the view, which now takes up the waiting centre: 1500 minus half of
  // 400 is 1300.
  EXPECT_EQ(Eval(".w configure -zeroline 0; update; .w pixtomsec 0"), "1300.000000");
  EXPECT_EQ(Eval(".w center 500; update; .w pixtomsec 0"), "300.000000");
  // The bar's active segment is filled with -active up to its end.
  ASSERT_EQ(Eval("llola .l 400 -height 30; pack .l; .l load {{0 100 a} {100 200 b}}; .l setactive 150; update; list"),
            "");
  // At 1 ms per pixel the active segment runs from 100 to 200. Black boundary lines stand on both
  // of those columns, so the fill covers 101 to 199, and column 99 belongs to the inactive
  // neighbour.
  Shot bar = Grab(".l");
  EXPECT_EQ(bar.at(100, 2), 0u);  // the boundary
  EXPECT_EQ(bar.at(101, 2), 0xADD8E6u);
  EXPECT_EQ(bar.at(199, 2), 0xADD8E6u);
  EXPECT_EQ(bar.at(200, 2), 0u);
  EXPECT_EQ(bar.at(99, 2), 0xFFFFFFu);
}

TEST_F(Lyre, ARegionChangeRedrawsTheColumnsBetweenTheEnds) {
  // Silence keeps the waveform at mid-height, so row 10, where the pixels are checked, shows
  // background, region or paint and nothing else.
  std::vector<int16_t> samples(16000, 0);
  Tcl_SetVar(interp_, "w", MakeWave(samples, 8000).c_str(), TCL_GLOBAL_ONLY);
  ASSERT_EQ(Eval("lwave .w $w; pack .w; .w region 100 200; update; list"), "");
  // Paint behind the widget's back: what it redraws comes back, the rest stays painted.
  Tk_Window tkwin = Tk_NameToWindow(interp_, ".w", Tk_MainWindow(interp_));
  Display *d = Tk_Display(tkwin);
  GC gc = XCreateGC(d, Tk_WindowId(tkwin), 0, nullptr);
  XSetForeground(d, gc, 0xFF0000);
  // Nothing tells the widget about this painting, so red that survives marks the columns it did
  // not redraw.
  XFillRectangle(d, Tk_WindowId(tkwin), gc, 0, 0, 400, 150);
  XFreeGC(d, gc);
  ASSERT_EQ(Eval(".w region 100 250; update; list"), "");
  Shot s = Grab(".w");
  // Only the end moved, from 200 to 250, so columns 200 to 249 are drawn again. The neighbours 199
  // and 250 still carry the paint, which fixes both limits to the pixel.
  EXPECT_EQ(s.at(199, 10), 0xFF0000u);
  EXPECT_EQ(s.at(200, 10), 0xFFFF99u);
  EXPECT_EQ(s.at(249, 10), 0xFFFF99u);
  EXPECT_EQ(s.at(250, 10), 0xFF0000u);
  // A new start redraws the whole window.
  ASSERT_EQ(Eval(".w region 50 250; update; list"), "");
  s = Grab(".w");
  // The start moved as well, so the paint must be gone on both sides of the region, and inside it
  // the region's colour is back.
  EXPECT_EQ(s.at(10, 10), 0xFFFFFFu);
  EXPECT_EQ(s.at(60, 10), 0xFFFF99u);
  EXPECT_EQ(s.at(300, 10), 0xFFFFFFu);
}

TEST_F(Lyre, NoWidgetWithoutATkMainWindow) {
  // A bare interpreter without Tk, apart from the fixture's own. Tcl_Eval is called directly
  // because Eval works on the fixture's interpreter.
  Tcl_Interp *plain = Tcl_CreateInterp();
  ASSERT_EQ(Rtcl_Init(plain), TCL_OK);
  ASSERT_EQ(Wave_Init(plain), TCL_OK);
  ASSERT_EQ(Lyre_Init(plain), TCL_OK);
  for (const char *script : {"lwave .w {}", "lscale .s 100", "llola .l 100"}) {
    // The packages load without a window; it is the creation of a widget that has to fail with a
    // message and not with a crash.
    EXPECT_EQ(Tcl_Eval(plain, script), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(plain), "Non existent Tk main window. Window creation failed.");
  }
  Tcl_DeleteInterp(plain);
}

TEST_F(Lyre, GlossalyLoadsThePackageAtTheFirstWidget) {
  // After package require the command list is still empty for lwave, which gives the blank line in
  // the expected output. The first call creates the widget, and from then on all three commands
  // exist.
  dir_.Write("w.tcl",
             "puts [package require Lyre]\n"
             "puts [info commands lwave]\n"
             "puts [lwave .w {}]\n"
             "puts [lmap c {llola lscale lwave} {info commands $c}]\n"
             "exit 0\n");
  // This needs a fresh process, because the fixture has already called Lyre_Init in its own
  // interpreter and the commands would be there from the start.
  th::RunResult r = th::Run(th::BinPath("glossaly"), {"w.tcl"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1.0\n\n.w\nllola lscale lwave\n");
}

}  // namespace
