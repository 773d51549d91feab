// An interpreter with the Rtcl and Mx packages, and script evaluation.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <string>

#include "harness.h"
#include "mx.h"
#include "rtcl.h"

class MxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Tcl_FindExecutable(nullptr);
    setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
    setenv("MARVISH_CONTAINER_PATH", CNTR_GENERATED, 1);
  }
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Mx_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    Tcl_SetVar(interp_, "dir", dir_.path().c_str(), TCL_GLOBAL_ONLY);
  }
  void TearDown() override { Tcl_DeleteInterp(interp_); }
  // The script's result, or "ERR <message>".
  std::string Eval(const std::string& script) {
    int rc = Tcl_Eval(interp_, script.c_str());
    std::string r = Tcl_GetStringResult(interp_);
    return rc == TCL_OK ? r : "ERR " + r;
  }
  // The matrix a word names, as mx puts shows it.
  std::string Show(const std::string& word) { return Eval("mx puts " + word); }
  Tcl_Interp* interp_ = nullptr;
  th::TempDir dir_;
};
