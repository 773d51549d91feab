// An interpreter with the Pronun, Rtcl and Mx packages, and script evaluation
// that shows the names of $m, $rt, $set and $bad as M, RT, SET and BAD.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <cctype>
#include <cstring>
#include <string>

#include "mx_fixture.h"
#include "pronunpkg.h"

class PronunCmd : public MxTest {
 protected:
  void SetUp() override {
    MxTest::SetUp();
    ASSERT_EQ(Pronun_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
  // The result or "ERR <message>", the names of $m, $rt, $set and $bad shown as M, RT, SET and BAD.
  std::string Eval(const std::string &script) {
    int rc = Tcl_Eval(interp_, script.c_str());
    std::string r = Tcl_GetStringResult(interp_);
    for (const char *var : {"bad", "set", "rt", "m"}) {
      const char *name = Tcl_GetVar(interp_, var, TCL_GLOBAL_ONLY);
      std::string tag = var;
      for (char &ch : tag) ch = static_cast<char>(toupper(ch));
      for (size_t at; name && *name && (at = r.find(name)) != std::string::npos;) r.replace(at, strlen(name), tag);
    }
    return rc == TCL_OK ? r : "ERR " + r;
  }
};
