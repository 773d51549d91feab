// An interpreter with Thing (its script half from the source tree), Rtcl,
// and the Windows_Audio package, for the TapiLine and Winaudio tests.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <string>

#include "alsaconf.h"
#include "harness.h"
#include "rtcl.h"
#include "thing.h"
#include "winaudio.h"

class AudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Tcl_FindExecutable(nullptr);
    setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
    setenv("MARVISH_CONTAINER_PATH", CNTR_GENERATED, 1);
    static th::TempDir alsa;
    th::UseOwnAlsaConfig(alsa.path());
  }
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    Tcl_StaticPackage(nullptr, "Thing", Thing_Init, Thing_Init);
    std::string script =
        "rename load _load; proc load {file args} {_load {} {*}$args}\n"
        "set dir {" THING_DIR "}; source [file join $dir pkgIndex.tcl]; package require Thing";
    ASSERT_EQ(Tcl_Eval(interp_, script.c_str()), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Windows_Audio_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    Tcl_SetVar(interp_, "dir", dir_.path().c_str(), TCL_GLOBAL_ONLY);
  }
  void TearDown() override {
    Tcl_DeleteInterp(interp_);
    Drain();
  }
  // Runs the event loop until nothing is left to do.
  static void Drain() {
    for (int quiet = 0; quiet < 3;) quiet = Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) ? 0 : quiet + 1;
  }
  // The script's result, or "ERR <message>".
  std::string Eval(const std::string &script) {
    int rc = Tcl_Eval(interp_, script.c_str());
    std::string r = Tcl_GetStringResult(interp_);
    return rc == TCL_OK ? r : "ERR " + r;
  }
  Tcl_Interp *interp_ = nullptr;
  th::TempDir dir_;
};
