// Object files against Tcl's own file copy and read of the same bytes: one
// 100 MB object written and read back, and 10,000 small fields.
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench.h"
#include "obj.h"
#include "raw.h"
#include "rtcl.h"
#include "xmalloc.h"

namespace {

// Kept at file level so that the captureless lambdas in main can reach it through Eval; main
// creates it before the first script runs.
Tcl_Interp* interp = nullptr;

// mkraw n: a raw object of n bytes.
int MkRaw(ClientData, Tcl_Interp* ip, int, Tcl_Obj* const objv[]) {
  int n = 0;
  // On a word that is not an integer Tcl leaves its message in the interpreter, and Eval prints
  // it.
  if (Tcl_GetIntFromObj(ip, objv[1], &n) != TCL_OK) return TCL_ERROR;
  Raw* r = static_cast<Raw*>(XMALLOC(sizeof(Raw)));
  r->length = n;
  // Length 0 still allocates one byte, so data comes from a real allocation while length stays 0.
  // The small fields below include 157 such objects.
  r->data = static_cast<char*>(XMALLOC(n ? n : 1));
  // The shifted term makes successive blocks of 256 bytes differ: byte 0 is 0, while byte 256 is
  // 1.
  for (int i = 0; i < n; ++i) r->data[i] = static_cast<char>(i * 7 + (i >> 8));
  return Obj_Create(ip, "raw", r);
}

// Ends the program on any script error, so the timed lambdas need no check of their own.
void Eval(const std::string& script) {
  if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
    fprintf(stderr, "bench_obfile: %s\n", Tcl_GetStringResult(interp));
    exit(1);
  }
}

}  // namespace

int main() {
  Tcl_FindExecutable(nullptr);
  setenv("MARVISH_EXEC_PREFIX", "/nonexistent", 1);
  setenv("MARVISH_CONTAINER_PATH", CNTR_GENERATED, 1);
  interp = Tcl_CreateInterp();
  if (Rtcl_Init(interp) != TCL_OK) {
    fprintf(stderr, "bench_obfile: %s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  Tcl_CreateObjCommand(interp, "mkraw", MkRaw, nullptr, nullptr);
  std::string dir = bench::ScratchDir();
  Tcl_SetVar(interp, "dir", dir.c_str(), TCL_GLOBAL_ONLY);
  int runs = bench::Runs(3);

  Eval("set big [mkraw 100000000]");
  // Written once outside the timing, as the source for the file copy and for both read
  // measurements.
  Eval("file delete $dir/big.ob; set f [obfile open $dir/big.ob w]; obfile write $f big $big; obfile close $f");
  // Deleting first makes every run create a new file; Tcl's file delete accepts a file that is not
  // there, as on the first run.
  bench::Timing write = bench::TimeFunction([] {
    Eval("file delete $dir/w.ob; set f [obfile open $dir/w.ob w]; obfile write $f big $big; obfile close $f");
  }, runs);
  // Without -force, file copy refuses an existing target, so the delete is needed from the second
  // run on.
  bench::Timing copy = bench::TimeFunction([] { Eval("file delete $dir/c.ob; file copy $dir/big.ob $dir/c.ob"); }, runs);
  bench::Report("write a 100 MB object", write, "file copy", copy);

  // The object is nuked within the run, so the 100 MB copies do not pile up from run to run.
  bench::Timing read = bench::TimeFunction([] {
    Eval("set f [obfile open $dir/big.ob]; nuke [obfile read $f big]; obfile close $f");
  }, runs);
  bench::Timing plain = bench::TimeFunction([] {
    Eval("set c [open $dir/big.ob rb]; set b [read $c]; close $c; unset b");
  }, runs);
  bench::Report("read a 100 MB object", read, "read", plain);
  Eval("nuke $big; file delete $dir/big.ob $dir/w.ob $dir/c.ob");

  // Lengths cycle from 0 to 63, some 315 KB in all, so the cost per field outweighs the cost per
  // byte.
  Eval("set small {}; for {set i 0} {$i < 10000} {incr i} {lappend small [mkraw [expr {$i % 64}]]}");
  bench::Timing many = bench::TimeFunction([] {
    Eval("file delete $dir/m.ob; set f [obfile open $dir/m.ob w]; set i 0\n"
         "foreach o $small {obfile write $f field$i $o; incr i}; obfile close $f");
  }, runs);
  // Copies the m.ob left by the last write run, so the write measurement has to come first; the
  // reads below depend on it too.
  bench::Timing copyMany =
      bench::TimeFunction([] { Eval("file delete $dir/mc.ob; file copy $dir/m.ob $dir/mc.ob"); }, runs);
  bench::Report("write 10,000 small fields", many, "file copy", copyMany);
  // Asks the file for its field names, then reads and frees each object in turn.
  bench::Timing readMany = bench::TimeFunction([] {
    Eval("set f [obfile open $dir/m.ob]; foreach n [obfile fields $f] {nuke [obfile read $f $n]}; obfile close $f");
  }, runs);
  bench::Timing plainMany =
      bench::TimeFunction([] { Eval("set c [open $dir/m.ob rb]; set b [read $c]; close $c; unset b"); }, runs);
  bench::Report("read 10,000 small fields", readMany, "read", plainMany);
  Eval("nuke $small");
  Tcl_DeleteInterp(interp);
  return 0;
}
