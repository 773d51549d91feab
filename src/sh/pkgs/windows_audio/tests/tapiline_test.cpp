// TapiLine on a system without telephony: the Part's messages and error texts.
#include "audio_fixture.h"
#include "tapi.h"

namespace {

using TapiLineTest = AudioTest;

// Runs the scripts in order in one interpreter, as later rows need what earlier ones left. The
// first numdevs fails for want of init; init then fails in the telephony layer yet keeps its
// record, so a second init is refused while numdevs now gets as far as the layer's error. The lib
// rows match patterns because addresses and library paths vary.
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
  // The error codes have the top bit set, hence the casts to a signed type; an unknown code comes
  // back in hexadecimal.
  EXPECT_STREQ(Tapi_ErrorText((int32_t)0x80000017), "invalid call completion mode");
  EXPECT_STREQ(Tapi_ErrorText((int32_t)0x80000050), "tapi not initialized");
  EXPECT_STREQ(Tapi_ErrorText(0x1234), "error 0x1234");
}

}  // namespace
