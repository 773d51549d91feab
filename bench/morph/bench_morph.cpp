// The face's costs against references in the same run:
//  - objreduce of the generated face asked for a quarter of its triangles
//    against vtkDecimatePro to the count it reached (goal: at most 2x);
//  - addtrack of 10,000 shuffled keys against Tcl's lsort -integer -index 0
//    of the same list (goal: at most 2x, the same list);
//  - the blend with two active targets against the dense blend of all 47
//    (goal: at most 0.1x).
#include <tcl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "morph_core.h"
#include "morphpkg.h"
#include "reduce.h"
#include "rtcl.h"

namespace {

Tcl_Interp *interp = nullptr;

std::string Eval(const std::string &script) {
  if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
    fprintf(stderr, "bench_morph: %s\n", Tcl_GetStringResult(interp));
    exit(1);
  }
  return Tcl_GetStringResult(interp);
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bench::Timing Seconds(double best, int runs) {
  bench::Timing t;
  t.best = t.median = best;
  t.runs = runs;
  return t;
}

// The dense reference: every target's offsets over every float, weighted.
void DenseBlend(const MorphObject *o, const std::vector<float> &w, float *out) {
  const int n3 = 3 * o->vertexCount;
  for (int j = 0; j < n3; ++j) out[j] = o->targets[0].positions[j];
  for (int t = 1; t < o->targetCount; ++t) {
    const float *d = o->targets[t].positions;
    const float k = w[static_cast<size_t>(t)];
    for (int j = 0; j < n3; ++j) out[j] += k * d[j];
  }
}

}  // namespace

int main() {
  Tcl_FindExecutable(nullptr);
  setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 0);
  setenv("MARVISH_CONTAINER_PATH", CNTR_GENERATED, 1);
  interp = Tcl_CreateInterp();
  if (Rtcl_Init(interp) != TCL_OK) return 1;
  Tcl_PkgProvide(interp, "OpenGL", "2.0");
  if (Morph_Init(interp) != TCL_OK) {
    fprintf(stderr, "bench_morph: %s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  const int runs = bench::Runs(5);
  std::string dir = bench::ScratchDir();
  Tcl_SetVar(interp, "model", FACE_FOB, TCL_GLOBAL_ONLY);
  Eval("set f [obfile open $model]; set o [obfile read $f obj_face]; obfile close $f");

  // Reduction to a quarter: ours on a fresh copy each run, vtk on the same mesh.
  Eval("set fh [open " + dir + "/face.obj w];"
       "foreach v [lindex [Morph objectinfo -vertexvalues $o] 1] { puts $fh \"v $v\" };"
       "foreach t [lindex [Morph objectinfo -facevalues $o] 1] { puts $fh \"f [lmap i $t {expr {$i + 1}}]\" };"
       "close $fh");
  const int quarter = 1912 / 4;
  double ours = 1e300;
  int reached = 0;
  for (int r = 0; r < runs; ++r) {
    std::string copy = Eval("object clone $o");
    MorphObject *c = morphpkg::GetObject(interp, copy.c_str());
    std::string progress, error;
    double start = Now();
    Morph_Reduce(c, quarter, {}, &progress, &error);
    ours = std::min(ours, Now() - start);
    reached = c->faceCount;
    Eval("nuke " + copy);
  }
  std::string out = dir + "/vtk.txt";
  double vtkSeconds = 0;
  int vtkFaces = 0;
  FILE *p = nullptr;
  if (!bench::RunQuiet({PYTHON3, DECIMATE, dir + "/face.obj", std::to_string(reached), std::to_string(runs), out}, dir) ||
      !(p = fopen(out.c_str(), "r")) || fscanf(p, "%lf %d", &vtkSeconds, &vtkFaces) != 2) {
    fprintf(stderr, "bench_morph: the vtk reference did not run (python3-vtk9, python3-meshio)\n");
    return 1;
  }
  fclose(p);
  // The collapse loop ends at the first vertex left without a partner: vtk is asked for the count ours reached.
  printf("objreduce asked for %d triangles: ours reached %d, vtkDecimatePro asked for that made %d\n", quarter, reached,
         vtkFaces);
  bench::Report("objreduce of the face to a quarter (goal <= 2x)", Seconds(ours, runs), "vtkDecimatePro", Seconds(vtkSeconds, runs));

  // 10,000 shuffled keys: addtrack sorts them, lsort sorts the same list.
  std::vector<int> times(10000);
  for (int i = 0; i < 10000; ++i) times[static_cast<size_t>(i)] = i * 7;
  std::shuffle(times.begin(), times.end(), std::mt19937(46));
  std::string keys;
  for (int t : times) keys += "{" + std::to_string(t) + " " + std::to_string(t % 100) + "} ";
  Tcl_SetVar(interp, "keys", keys.c_str(), TCL_GLOBAL_ONLY);
  Eval("set keys [lrange $keys 0 end]");  // a list already, as a caller's would be
  double addtrack = 1e300, lsort = 1e300;
  for (int r = 0; r < runs; ++r) {
    Eval("Morph prunetrack $o all 0 end");
    double start = Now();
    Eval("Morph addtrack $o vis_a $keys");
    addtrack = std::min(addtrack, Now() - start);
    start = Now();
    Eval("set sorted [lsort -integer -index 0 $keys]");
    lsort = std::min(lsort, Now() - start);
  }
  std::string same = Eval("set got [lindex [Morph objectinfo -tracks $o] 1]; set i [lsearch -exact $got vis_a];"
                          "set ours [lmap k [lindex $got [expr {$i + 1}]] {list [lindex $k 0] [expr {int(round([lindex $k 1]))}]}];"
                          "expr {$ours eq $sorted}");
  printf("addtrack: the same list as lsort: %s\n", same == "1" ? "yes" : "NO");
  bench::Report("addtrack of 10,000 shuffled keys (goal <= 2x)", Seconds(addtrack, runs), "lsort -integer -index 0",
                Seconds(lsort, runs));

  // The blend at a time when only vis_A (jaw_open) and vis_u_x (lips_round) weigh anything.
  Eval("Morph prunetrack $o all 0 end; Morph addtrack $o jaw_open {{0 0} {300 100}};"
       "Morph addtrack $o lips_round {{0 0} {300 60}}; set s [Morph newscene]; Morph add $s $o");
  MorphObject *o = morphpkg::GetObject(interp, Tcl_GetVar(interp, "o", TCL_GLOBAL_ONLY));
  std::vector<float> w(static_cast<size_t>(o->targetCount), 0.01f), dense(static_cast<size_t>(3 * o->vertexCount));
  const int reps = 2000;
  bench::Timing ranged = bench::TimeFunction([&] { for (int i = 0; i < reps; ++i) Morph_Blend(o, 150 + (i & 1)); }, runs);
  bench::Timing full = bench::TimeFunction([&] { for (int i = 0; i < reps; ++i) DenseBlend(o, w, dense.data()); }, runs);
  bench::Report("blend with two active targets, per 2000 frames (goal <= 0.1x)", ranged, "dense blend of all 47", full);
  Tcl_DeleteInterp(interp);
  return 0;
}
