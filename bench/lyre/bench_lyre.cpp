// The waveform view against Snack's waveform canvas item on the same ten
// minutes of 16 kHz speech in one run, on one X server: a full redraw fitted
// to 800 x 150 (Snack: the item's first draw), and a 100-pixel scroll at
// 1 ms per pixel. Every time includes the X server's drawing (XSync).
// Uses $DISPLAY when set, else a virtual server of its own; BENCH_RUNS sets the runs.
#include <tcl.h>
#include <tk.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench.h"
#include "lyre.h"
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
      Wave_Init(interp) != TCL_OK || Lyre_Init(interp) != TCL_OK) {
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
  Tcl_DeleteInterp(interp);
  return 0;
}
