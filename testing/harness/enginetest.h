// The engine packages' test fixture: a fresh interpreter for each test in a
// process set up as the packages expect (no installation prefix, the build's
// container definitions), with a fresh folder as $dir.
//
// The test target defines CNTR_GENERATED (the build's containers folder) and
// depends on cntr_definitions; a suite derives and loads its packages:
//
//     class WaveCmd : public th::EngineTest {
//       void SetUp() override {
//         EngineTest::SetUp();
//         ASSERT_EQ(Wave_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
//       }
//     };
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <tcl.h>

#include <string>

#include "harness.h"

#ifndef CNTR_GENERATED
#error "define CNTR_GENERATED, the build's container definitions, for the test target"
#endif

namespace th {

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Tcl_FindExecutable(nullptr);
    setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
    setenv("MARVISH_CONTAINER_PATH", CNTR_GENERATED, 1);
  }
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    Tcl_SetVar(interp_, "dir", dir_.path().c_str(), TCL_GLOBAL_ONLY);
  }
  void TearDown() override { Tcl_DeleteInterp(interp_); }
  /// The script's result, or "ERR <message>"; evaluated at the global level.
  std::string Eval(const std::string& script) {
    int rc = Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
    std::string r = Tcl_GetStringResult(interp_);
    return rc == TCL_OK ? r : "ERR " + r;
  }
  /// Runs the event loop until nothing is left to do (devices closing, idle callbacks).
  static void Drain() {
    for (int quiet = 0; quiet < 3;) quiet = Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) ? 0 : quiet + 1;
  }

  Tcl_Interp* interp_ = nullptr;
  TempDir dir_;
};

}  // namespace th
