// TapiLine on a system without telephony: the Part's messages and error texts.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "tapi.h"
#include "thing.h"
#include "winaudio.h"

namespace {

class TapiLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    Tcl_StaticPackage(nullptr, "Thing", Thing_Init, Thing_Init);
    std::string script =
        "rename load _load; proc load {file args} {_load {} {*}$args}\n"
        "set dir {" THING_DIR "}; source [file join $dir pkgIndex.tcl]; package require Thing";
    ASSERT_EQ(Tcl_Eval(interp_, script.c_str()), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Windows_Audio_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
  void TearDown() override { Tcl_DeleteInterp(interp_); }
  std::string Eval(const std::string &script) {
    int rc = Tcl_Eval(interp_, script.c_str());
    std::string r = Tcl_GetStringResult(interp_);
    return rc == TCL_OK ? r : "ERR " + r;
  }
  Tcl_Interp *interp_ = nullptr;
};

TEST_F(TapiLineTest, MethodsWithoutTelephony) {
  struct Case {
    const char *script;
    const char *want;
  } cases[] = {
      {"TapiLine numdevs", "ERR \"::TapiLine\" has not been initialized"},
      {"TapiLine init myapp", "ERR operation not available"},
      {"TapiLine init myapp", "ERR ::TapiLine cannot be reinitialized"},
      {"TapiLine numdevs", "ERR operation not available"},
      {"TapiLine open 0 cb", "ERR operation not available"},
      {"TapiLine callstatus tapi/line:1 3", "ERR operation not available"},
      {"TapiLine gendigits tapi/line:1 3 123 -duration 100", "ERR operation not available"},
      {"catch {TapiLine devcaps} m; string match {wrong # args: should be *devcaps devid\"} $m", "1"},
      {"TapiLine dump", "apphandle 0x0 0x0"},
      {"TapiLine dump tapi/line:9", "ERR \"tapi/line\" object \"tapi/line:9\" does not exist"},
      {"string match 0x* [TapiLine lib libc.so.6 strlen]", "1"},
      {"catch {TapiLine lib libc.so.6 no_such_function_here} m; string match {*: undefined symbol: no_such_function_here} $m", "1"},
  };
  for (const auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
  EXPECT_STREQ(Tapi_ErrorText(0), "ok");
  EXPECT_STREQ(Tapi_ErrorText((int32_t)0x80000017), "invalid call completion mode");
  EXPECT_STREQ(Tapi_ErrorText((int32_t)0x80000050), "tapi not initialized");
  EXPECT_STREQ(Tapi_ErrorText(0x1234), "error 0x1234");
}

}  // namespace
