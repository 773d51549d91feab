// The engine packages' test fixture with Tk: one virtual X server for the whole
// test program (Tk keeps its display open after an interpreter goes, so a
// server stopped between suites would end the program), DISPLAY and
// XAUTHORITY set to it, Tcl and Tk in each test's interpreter,
// and background errors kept in ::bgerrors for the test to read.
#pragma once

#include <stdlib.h>
#include <tk.h>

#include "enginetest.h"
#include "xserver.h"

namespace th {

class TkEngineTest : public EngineTest {
 protected:
  static void SetUpTestSuite() {
    EngineTest::SetUpTestSuite();
    if (x_) return;
    static XServer server;
    if (!server.Start()) return;
    x_ = &server;
    setenv("DISPLAY", x_->Display().c_str(), 1);
    setenv("XAUTHORITY", x_->AuthFile().c_str(), 1);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Tcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Tk_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    Eval("set ::bgerrors {}; proc bgerror {m} {lappend ::bgerrors $m}; wm geometry . +0+0");
  }
  void TearDown() override {
    EngineTest::TearDown();
    Drain();
  }

  static inline XServer *x_ = nullptr;
};

}  // namespace th
