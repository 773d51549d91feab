// An interpreter with the Rtcl and Mx packages, and script evaluation.
#pragma once

#include "enginetest.h"
#include "mx.h"
#include "rtcl.h"

class MxTest : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Mx_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
  // The matrix a word names, as mx puts shows it.
  std::string Show(const std::string& word) { return Eval("mx puts " + word); }
};
