// mx prod of 512 x 512, mx fft of 1000 rows of 512 and mx chol of 512 against
// numpy on the same float32 data, single-threaded, in one run. Each side times
// itself inside its own process, inputs already loaded.
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench.h"
#include "mx.h"
#include "rtcl.h"

namespace {

// Reads matrices as a text line with the two dimensions, then little-endian float32 data. The copy
// gives each array its own writable memory, as frombuffer on bytes is read-only. Each job leaves
// one line in numpy.txt with name, best, median and run count, which main reads back in the same
// order. With 5 runs the median is the third sorted time; with an even count it is the upper of
// the middle two.
const char* const kNumpy = R"py(
import sys, time, numpy as np
d, runs = sys.argv[1], int(sys.argv[2])
def rd(n):
    data = open(f"{d}/{n}.bin", "rb").read()
    nl = data.index(b"\n")
    r, c = (int(x.strip("<>")) for x in data[:nl].decode().split())
    return np.frombuffer(data[nl + 1:], dtype="<f4").reshape(r, c).copy()
a, b, f, s = rd("a"), rd("b"), rd("f"), rd("s")
jobs = {"prod": lambda: a @ b, "fft": lambda: np.fft.fft(f, axis=1), "chol": lambda: np.linalg.cholesky(s)}
with open(f"{d}/numpy.txt", "w") as out:
    for name, job in jobs.items():
        t = []
        for _ in range(runs):
            t0 = time.perf_counter(); job(); t.append(time.perf_counter() - t0)
        t.sort()
        out.write(f"{name} {t[0]} {t[len(t) // 2]} {len(t)}\n")
)py";

// Prints the failing script with Tcl's message and leaves it to the caller to stop.
bool Eval(Tcl_Interp* interp, const std::string& script) {
  if (Tcl_Eval(interp, script.c_str()) == TCL_OK) return true;
  std::fprintf(stderr, "bench: %s: %s\n", script.c_str(), Tcl_GetStringResult(interp));
  return false;
}

}  // namespace

int main() {
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(5);
  Tcl_FindExecutable(nullptr);
  setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
  setenv("MARVISH_CONTAINER_PATH", CNTR_GENERATED, 1);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Rtcl_Init(interp) != TCL_OK || Mx_Init(interp) != TCL_OK) {
    std::fprintf(stderr, "bench: %s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  // The fwrite commands below find the scratch directory through this global variable.
  Tcl_SetVar(interp, "dir", dir.c_str(), TCL_GLOBAL_ONLY);
  // The positive definite matrix: x x' + 512 I, well conditioned.
  if (!Eval(interp, "set a [mx random 512 512 -seed 1 -range -1 1]; set b [mx random 512 512 -seed 2 -range -1 1];"
                    "set f [mx random 1000 512 -seed 3 -range -1 1]; set x [mx random 512 512 -seed 4 -range -1 1];"
                    "set s [mx add [mx prod $x $x.'] [mx mul [mx eye 512 512] 512]];"
                    "foreach n {a b f s} {mx fwrite $dir/$n.bin [set $n] -header}"))
    return 1;
  // The stream is a temporary, so the script is flushed and closed before Python starts.
  std::ofstream(dir + "/mxref.py") << kNumpy;
  // One thread for BLAS, with the machine's own kernel choice.
  if (!bench::RunQuiet({"/usr/bin/env", "-u", "OPENBLAS_CORETYPE", "-u", "OPENBLAS_L2_SIZE", "OPENBLAS_NUM_THREADS=1",
                        "OMP_NUM_THREADS=1", "MKL_NUM_THREADS=1", "/usr/bin/python3", "mxref.py", dir,
                        std::to_string(runs)},
                       dir)) {
    std::fprintf(stderr, "bench: /usr/bin/python3 with numpy is needed (scripts/install-deps)\n");
    return 1;
  }
  // Opened only after Python has exited successfully, so its three lines are complete.
  std::ifstream results(dir + "/numpy.txt");
  // The name ties a job to its line in numpy.txt; the order here must match the order of the
  // Python dictionary.
  struct Job {
    const char* name;
    const char* script;
    const char* what;
  } jobs[] = {
      {"prod", "mx prod $a $b p", "mx prod 512 x 512 (float32 in, compensated double sums)"},
      {"fft", "mx fft $f {fr fi}", "mx fft 1000 rows of 512"},
      {"chol", "mx chol $s l", "mx chol 512"},
  };
  for (const Job& j : jobs) {
    std::string name;
    bench::Timing ref;
    // A missing line, an unreadable number or a name out of order stops the program, so a time is
    // never set against the wrong job.
    if (!(results >> name >> ref.best >> ref.median >> ref.runs) || name != j.name) {
      std::fprintf(stderr, "bench: numpy gave no time for %s\n", j.name);
      return 1;
    }
    bool ok = true;
    // After a first failure the short circuit skips the remaining runs, and the check below ends
    // the program before the meaningless time is reported.
    bench::Timing ours = bench::TimeFunction([&] { ok = ok && Eval(interp, j.script); }, runs);
    if (!ok) return 1;
    bench::Report(j.what, ours, std::string("numpy ") + j.name + " (1 thread)", ref);
  }
  Tcl_DeleteInterp(interp);
  return 0;
}
