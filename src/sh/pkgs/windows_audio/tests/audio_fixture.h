// An interpreter with Rtcl and the Windows_Audio package (which brings Thing),
// for the TapiLine and Winaudio tests, on an ALSA configuration of the tests' own.
#pragma once

#include "alsaconf.h"
#include "enginetest.h"
#include "rtcl.h"
#include "winaudio.h"

class AudioTest : public th::EngineTest {
 protected:
  static void SetUpTestSuite() {
    EngineTest::SetUpTestSuite();
    static th::TempDir alsa;
    th::UseOwnAlsaConfig(alsa.path());
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Windows_Audio_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
  // The interpreter goes, then the loop runs until its devices have closed.
  void TearDown() override {
    EngineTest::TearDown();
    Drain();
  }
};
