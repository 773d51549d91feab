// The waveform view against Snack's waveform canvas item on the same ten
// minutes of 16 kHz speech in one run, on one X server: a full redraw fitted
// to 800 x 150 (Snack: the item's first draw), and a 100-pixel scroll at
// 1 ms per pixel. Every time includes the X server's drawing (XSync).
// The 2-D view: ltwod taking a 10-minute spectrogram (600,000 x 65 floats read
// by mx fread) to its first drawn frame, against numpy's copy, minimum, maximum
// and local maxima of the same array (spectro_ref.py); and its flat redraw of
// 800 x 150 after a scroll by the window's width, against Snack's spectrogram item
// at the same size, and after jumps to columns not drawn before.
// Uses $DISPLAY when set, else a virtual server of its own; BENCH_RUNS sets the runs.
#include <tcl.h>
#include <tk.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "harness.h"
#include "lyre.h"
#include "mx.h"
#include "peaks.h"
#include "rtcl.h"
#include "wavepkg.h"
#include "xserver.h"

namespace {

Tcl_Interp *interp;

void Eval(const std::string &script) {
  if (Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    std::fprintf(stderr, "bench_lyre: %s\n    in: %s\n", Tcl_GetStringResult(interp), script.c_str());
    std::exit(1);
  }
}

// Runs the script, then every idle redraw, and waits for the server.
void EvalDrawn(const std::string &script) {
  Eval(script);
  Eval("update idletasks");
  XSync(Tk_Display(Tk_MainWindow(interp)), False);
}

// Ten minutes of 65-bin frames, one a millisecond: formant-like ridges that move,
// over noise, in dB-like values (deterministic).
bool WriteSpectrogram(const std::string &path, int cols, int rows) {
  std::ofstream out(path, std::ios::binary);
  std::vector<float> col(static_cast<size_t>(rows));
  uint32_t seed = 12345;
  for (int i = 0; i < cols; ++i) {
    for (int j = 0; j < rows; ++j) {
      seed = seed * 1664525u + 1013904223u;
      double x = 10 + 5.0 * (seed >> 8) / 16777216.0;
      for (double c : {0.12, 0.3, 0.55, 0.8}) {
        double m = rows * (c + 0.04 * std::sin(i * 0.003 + c * 10));
        x += 40 * std::exp(-(j - m) * (j - m) / 6.0);
      }
      col[static_cast<size_t>(j)] = static_cast<float>(x);
    }
    out.write(reinterpret_cast<const char *>(col.data()), static_cast<std::streamsize>(col.size() * 4));
  }
  return static_cast<bool>(out);
}

}  // namespace

int main() {
  Tcl_FindExecutable(nullptr);
  setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
  setenv("MARVISH_CONTAINER_PATH", CNTR_GENERATED, 1);
  th::XServer x;
  if (!std::getenv("DISPLAY")) {
    if (!x.Start()) return 1;
    setenv("DISPLAY", x.Display().c_str(), 1);
    setenv("XAUTHORITY", x.AuthFile().c_str(), 1);
  }
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(10);
  if (!bench::SpeechRaw(dir, "ten.raw", 16000, 600)) return 1;
  interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK || Rtcl_Init(interp) != TCL_OK ||
      Wave_Init(interp) != TCL_OK || Lyre_Init(interp) != TCL_OK || Mx_Init(interp) != TCL_OK) {
    std::fprintf(stderr, "bench_lyre: %s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  Tcl_SetVar(interp, "raw", (dir + "/ten.raw").c_str(), TCL_GLOBAL_ONLY);
  Eval("lappend auto_path /usr/lib/tcltk; package require snack\n"
       "set f [open $raw rb]; set w [wave readpipe -rate 16000 $f]; close $f\n"
       "snack::sound s -load $raw -rate 16000 -encoding Lin16 -channels 1 -fileformat RAW\n"
       "wm geometry . +0+0\n"
       "lwave .w $w -fittowindow 1 -width 800 -height 150; pack .w\n"
       "toplevel .o; wm geometry .o +0+200\n"
       "canvas .o.c -width 800 -height 150 -highlightthickness 0 -xscrollincrement 1; pack .o.c\n"
       "update");

  bench::Timing ours = bench::TimeFunction([] { EvalDrawn(".w configure -background white"); }, runs);
  bench::Timing snack = bench::TimeFunction(
      [] {
        EvalDrawn(".o.c delete all; .o.c create waveform 0 0 -sound s -width 800 -height 150 "
                  "-pixelspersecond [expr {800 / 600.0}]");
      },
      runs);
  bench::Report("full redraw, 10 min at 16 kHz fitted to 800 x 150 (goal <= 0.25)", ours, "Snack waveform first draw",
                snack);

  // Scrolls of 100 pixels at 1 ms per pixel, forward from the start.
  // The whole image is 600000 pixels wide at this scale.
  EvalDrawn(".w configure -fittowindow 0 -resolution 1; .w xview moveto 0; set ::start 0");
  EvalDrawn(".o.c delete all; .o.c create waveform 0 0 -sound s -width 60000 -height 150 -pixelspersecond 1000 "
            "-start 0 -end [expr {60 * 16000}]; .o.c configure -scrollregion {0 0 60000 150}");
  bench::Timing ourScroll = bench::TimeFunction(
      [] { EvalDrawn("incr ::start 100; .w xview moveto [expr {($::start + 0.5) / 600000.0}]"); },
      runs);
  bench::Timing snackScroll = bench::TimeFunction([] { EvalDrawn(".o.c xview scroll 100 units"); }, runs);
  bench::Report("scroll by 100 px at 1 ms per pixel (goal <= 1)", ourScroll, "Snack canvas scroll", snackScroll);
  std::printf("in ms (best): redraw %.2f vs %.2f, scroll %.3f vs %.3f\n", ours.best * 1e3, snack.best * 1e3,
              ourScroll.best * 1e3, snackScroll.best * 1e3);

  // The spectrogram view.
  const int frames = 600000, bins = 65, dataRuns = std::min(runs, 3);
  const std::string spec = dir + "/spec.f32";
  if (!WriteSpectrogram(spec, frames, bins)) return 1;
  setenv("MARVISH_EXEC_PREFIX", LYRE_ARCHIVE, 1);
  Tcl_SetVar(interp, "spec", spec.c_str(), TCL_GLOBAL_ONLY);
  Eval("destroy .o .w; toplevel .v; wm geometry .v +0+0\n"
       "ltwod .v.s {} -min 0.4 -high black -width 800 -height 150; pack .v.s; update\n"
       "set a [mx fread $spec -c 65]");
  bench::Timing take = bench::TimeFunction(
      [] { EvalDrawn(".v.s data $a -colpersec 1000 -threed 0 -displaycolumnpeaks 0 -doublebuffered 1 -fittowindow 0 "
                     "-resolution 2.8"); },
      dataRuns);
  th::RunResult ref = th::Run("/usr/bin/python3", {BENCH_DIR "/spectro_ref.py", spec, "65", std::to_string(dataRuns)},
                              dir);
  if (ref.status != 0) {
    std::fprintf(stderr, "bench_lyre: spectro_ref.py: %s\n", ref.err.c_str());
    return 1;
  }
  bench::Timing numpy;
  numpy.best = std::atof(ref.out.c_str());
  numpy.median = numpy.best;
  numpy.runs = dataRuns;
  bench::Report("ltwod data, 600000 x 65 floats to the first drawn frame (goal <= 1.0)", take,
                "numpy copy, min, max, local maxima", numpy);
  std::printf("peak records: %zu bytes each\n", sizeof(lyre::Peak));

  // Flat redraws of the whole window after a scroll by a window's width back and forth,
  // as Snack's row below does: both sides keep the image they drew.
  Eval("set ::at 0; .v.s configure -resolution 1; update");
  Eval("set ::back 0");
  bench::Timing redraw = bench::TimeFunction(
      [] { EvalDrawn("set ::back [expr {!$::back}]; .v.s xview moveto [expr {(1000 + 800 * $::back) / 600000.0}]"); },
      runs);
  // Jumps to columns never drawn before: every pixel computed (no goal; Snack has no such case,
  // its item's image is made when the item is). Wrapped before the end, however many runs: the
  // kept image holds only the last few windows, so a jump there computes as well.
  bench::Timing fresh = bench::TimeFunction(
      [] { EvalDrawn("set ::at [expr {($::at + 10000) % 590000}]; .v.s xview moveto [expr {$::at / 600000.0}]"); },
      runs);
  Eval("destroy .v; toplevel .o; wm geometry .o +0+0\n"
       "canvas .o.c -width 800 -height 150 -highlightthickness 0 -xscrollincrement 1; pack .o.c\n"
       ".o.c create spectrogram 0 0 -sound s -width 8000 -height 150 -pixelspersecond 1000 -start 0 "
       "-end [expr {8 * 16000}]; .o.c configure -scrollregion {0 0 8000 150}; update");
  // Back and forth over the item, so that every run draws the whole window however many runs there are.
  Eval("set ::dir -1");
  bench::Timing snackSpec = bench::TimeFunction(
      [] { EvalDrawn("set ::dir [expr {-$::dir}]; .o.c xview scroll [expr {$::dir * 800}] units"); }, runs);
  bench::Report("flat redraw of 800 x 150 after a scroll (goal <= 1)", redraw, "Snack spectrogram item redraw",
                snackSpec);
  bench::Report("flat redraw of 800 x 150 after a jump to columns not drawn before (no goal)", fresh,
                "Snack spectrogram item redraw", snackSpec);
  std::printf("in ms (best): data %.1f vs numpy %.1f, flat redraw %.3f vs %.3f, after a jump %.3f\n",
              take.best * 1e3, numpy.best * 1e3, redraw.best * 1e3, snackSpec.best * 1e3, fresh.best * 1e3);
  Tcl_DeleteInterp(interp);
  return 0;
}
