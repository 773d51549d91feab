// Track files as the lip-sync application reads them (::tracks::parse of tracks.tcl).
// The reader promises a dict for any bytes, so an error from it is a finding. The
// script is not instrumented: this target mutates blind, from its seeds.
#include <tcl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
Tcl_Interp* interp;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Tcl_FindExecutable(*argc > 0 ? (*argv)[0] : nullptr);
  interp = Tcl_CreateInterp();
  if (Tcl_Eval(interp, "source {" TRACKS_TCL "}") != TCL_OK) {
    std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tcl_SetVar2Ex(interp, "data", nullptr, Tcl_NewByteArrayObj(data, static_cast<int>(size)), 0);
  if (Tcl_Eval(interp, "dict size [::tracks::parse $data]") != TCL_OK) {
    std::fprintf(stderr, "::tracks::parse failed: %s\n", Tcl_GetStringResult(interp));
    std::abort();
  }
  return 0;
}
