// Coart's pipe -flush over a 60-s utterance (festival's phone times of a
// sentence, repeated) at 24 and 200 frames a second, as the lip-sync
// application runs it (deformation check off) and with the check on. No
// packaged program computes these tracks: the figure is times real time.
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench.h"
#include "coartpkg.h"
#include "rtcl.h"

namespace {

// Runs a script and, on an error, prints it with Tcl's message. On success the result stays in the
// interpreter, where the caller can fetch it until the next evaluation.
bool Eval(Tcl_Interp* interp, const std::string& script) {
  if (Tcl_Eval(interp, script.c_str()) == TCL_OK) return true;
  std::fprintf(stderr, "bench: %s: %s\n", script.c_str(), Tcl_GetStringResult(interp));
  return false;
}

}  // namespace

int main() {
  const int runs = bench::Runs(20);
  Tcl_FindExecutable(nullptr);
  setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
  setenv("MARVISH_CONTAINER_PATH", CNTR_GENERATED, 1);
  Tcl_Interp* interp = Tcl_CreateInterp();
  // Coart_Init is reached only when Rtcl_Init succeeded; either one's message is printed from the
  // interpreter's result.
  if (Rtcl_Init(interp) != TCL_OK || Coart_Init(interp) != TCL_OK) {
    std::fprintf(stderr, "bench: %s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  // Goes through the phone and duration pairs again and again until the sum reaches 60 s. The
  // inner test stops in the middle of a pass, so the total overshoots by less than one phone: from
  // 59.95 s a phone of 0.1 s ends it at 60.05 s.
  if (!Eval(interp, "set f [open {" PHONES "}]; set one [read $f]; close $f;"
                    "set phones {}; set durations {}; set seconds 0.0;"
                    "while {$seconds < 60.0} { foreach {p d} $one {"
                    "  if {$seconds >= 60.0} break; lappend phones $p; lappend durations $d;"
                    "  set seconds [expr {$seconds + $d}] } }"))
    return 1;
  double seconds = std::atof(Tcl_GetVar(interp, "seconds", TCL_GLOBAL_ONLY));
  if (!Eval(interp, "llength $phones")) return 1;
  std::printf("utterance: %.1f s, %s phones\n", seconds, Tcl_GetStringResult(interp));
  struct Job {
    const char* what;
    int rate;
    const char* check;
    // In multiples of real time: 5000 means 60 s of speech in 12 ms, 1000 means 60 ms.
    double goal;
  } jobs[] = {{"24 frames/s, check off (the application's)", 24, "no", 5000},
              {"200 frames/s, check off", 200, "no", 1000},
              {"24 frames/s, check on", 24, "yes", 5000},
              {"200 frames/s, check on", 200, "yes", 1000}};
  for (const Job& j : jobs) {
    // Rate and check together keep the four command names distinct, such as c24no and c200yes.
    std::string name = "c" + std::to_string(j.rate) + j.check;
    if (!Eval(interp, "Coart create " + name + " -framerate " + std::to_string(j.rate) + " -checkdeform " + j.check))
      return 1;
    // The reset is timed along with the pipe.
    std::string script = name + " pipe -flush $phones $durations; " + name + " reset";
    bool ok = true;
    // After a failed round the remaining ones skip the script, and the timing is then dropped.
    bench::Timing t = bench::TimeFunction([&] { ok = ok && Eval(interp, script); }, runs);
    if (!ok) return 1;
    double times = seconds / t.best;
    std::printf("%-44s best %.4f s  median %.4f s  %8.0fx real time  goal %.0fx: %s\n", j.what, t.best, t.median,
                times, j.goal, times >= j.goal ? "met" : "missed");
  }
  Tcl_DeleteInterp(interp);
  return 0;
}
