// The matrix tests' interpreter with the Wave package, and "mk samples ?rate?"
// in it: a wave of those samples (8000 Hz unless given), for the tests of
// packages that work on waves.
#pragma once

#include "mx_fixture.h"
#include "wavepkg.h"

class WaveTest : public MxTest {
 protected:
  void SetUp() override {
    MxTest::SetUp();
    ASSERT_EQ(Wave_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Eval(R"(
      proc mk {samples {rate 8000}} {
        set f [open $::dir/in.raw wb]
        puts -nonewline $f [binary format s* $samples]
        close $f
        set f [open $::dir/in.raw rb]
        set w [wave readpipe -rate $rate $f]
        close $f
        return $w
      }
    )"),
              "");
  }
};
