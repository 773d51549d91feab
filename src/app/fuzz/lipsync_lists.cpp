// Batch lists, user dictionaries and the saved geometries as the lip-sync application reads
// them (lists.tcl). Each reader promises a result for any text, so an error is a finding; a
// result that could run a command when used (a geometry that is not one) is one too. The
// script is not instrumented: this target mutates blind, from its seeds.
#include <tcl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
Tcl_Interp* interp;

const char kCheck[] = R"tcl(
foreach line [split $data \n] {
    set entry [::lists::batchLine $line]
    if {[llength $entry] ni {0 3} || [lindex $entry 0] ni {{} ok bad}} {
        error "batch line gives $entry"
    }
}
lassign [::lists::dictionary $data] entries skipped
if {[llength $entries] % 2} {
    error "odd dictionary entries"
}
dict for {name value} [::lists::params $data] {
    if {![regexp {^=?\d+x\d+([+-]-?\d+[+-]-?\d+)?$} $value]} {
        error "geometry $value"
    }
}
)tcl";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Tcl_FindExecutable(*argc > 0 ? (*argv)[0] : nullptr);
  interp = Tcl_CreateInterp();
  if (Tcl_Eval(interp, "source {" LISTS_TCL "}") != TCL_OK) {
    std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tcl_Obj* text = Tcl_NewByteArrayObj(data, static_cast<int>(size));
  Tcl_SetVar2Ex(interp, "data", nullptr, text, 0);
  if (Tcl_Eval(interp, kCheck) != TCL_OK) {
    std::fprintf(stderr, "lists.tcl: %s\n", Tcl_GetStringResult(interp));
    std::abort();
  }
  return 0;
}
