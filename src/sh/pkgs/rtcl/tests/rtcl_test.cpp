// The Rtcl commands in an interpreter of this process: names and counters,
// cleanup commands, pack and unpack, object files, safe interpreters.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <string>

#include "enginetest.h"
#include "harness.h"
#include "obj.h"
#include "raw.h"
#include "rtcl.h"
#include "xmalloc.h"

namespace {

// mkraw text: a raw object holding the text's bytes (the raw command is not
// part of these tests).
int MkRaw(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Without an argument the length stays 0, and the object is an empty raw with a null data
  // pointer; the copy is skipped in that case. Words after the first are ignored. The struct and
  // its bytes are not freed here once they have been handed to Obj_Create.
  int n = 0;
  const char* s = objc > 1 ? Tcl_GetStringFromObj(objv[1], &n) : "";
  Raw* r = static_cast<Raw*>(XMALLOC(sizeof(Raw)));
  r->length = n;
  r->data = n ? static_cast<char*>(XMALLOC(n)) : nullptr;
  if (n) memcpy(r->data, s, n);
  return Obj_Create(interp, "raw", r);
}

// Gives each test an interpreter with the Rtcl commands plus mkraw. The base class must be set up
// first because it supplies interp_. A failed ASSERT in SetUp makes gtest skip the test body, so
// no test runs without the package.
class Rtcl : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    Tcl_CreateObjCommand(interp_, "mkraw", MkRaw, nullptr, nullptr);
  }
};

TEST_F(Rtcl, PackUnpackCloneAndCleanup) {
  // A clone takes the next number of the one counter.
  std::string raw = Eval("mkraw abc");
  // Checks the prefix before the number is parsed, as std::stol would throw on an error text.
  ASSERT_EQ(raw.rfind("raw:", 0), 0u) << raw;
  long n = std::stol(raw.substr(4));
  std::string copy = "raw:" + std::to_string(n + 1);
  EXPECT_EQ(Eval("object clone " + raw), copy);
  EXPECT_EQ(Eval("object container " + raw), "raw");
  // The length is that of the serial form: 4 for the length word, 5 for the type name with its NUL
  // and newline, 4 for the byte count and 3 for abc, 16 in all.
  EXPECT_EQ(Eval("object info " + raw), "container raw length 16 nuke {}");
  // Packing two raws and unpacking gives new objects in the same order.
  EXPECT_EQ(Eval("set p [object pack " + raw + " [mkraw defgh]]; object info $p"), "container raw length 47 nuke {}");
  // The pack is itself a raw whose bytes are the two forms: 13 of overhead plus 16 and 18 gives
  // the 47 seen above. Variables such as p and u live on between Eval calls, as the interpreter is
  // the same.
  EXPECT_EQ(Eval("set u [object unpack $p]; llength $u"), "2");
  EXPECT_EQ(Eval("object info [lindex $u 1]"), "container raw length 18 nuke {}");
  // Cleanup commands run at deletion with the name; a clone gets its own.
  EXPECT_EQ(Eval("object nuke " + raw + " lappend gone"), "");
  EXPECT_EQ(Eval("object nuke " + raw), "lappend gone");
  std::string third = Eval("object clone " + raw);
  // third was cloned after the cleanup command was set and so carries a copy of it; both append
  // their names, in list order. The unknown name no:such is passed over without an error.
  EXPECT_EQ(Eval("nuke [list " + raw + " " + third + "] no:such; set gone"), raw + " " + third);
  EXPECT_EQ(Eval("object nuke " + copy + " puts gone; object nuke " + copy + " {}; object info " + copy),
            "container raw length 16 nuke {}");
  EXPECT_EQ(Eval("object nuke raw:99999"), "ERR object \"raw:99999\" does not exist");
  EXPECT_EQ(Eval("object unpack nosuch"), "ERR \"raw\" object \"nosuch\" does not exist");
  // A form that cannot be read creates nothing.
  EXPECT_EQ(Eval("set before [llength [object list]]; catch {object unpack [mkraw xxxxxxxx]} m; set m"),
            "corrupt object: length word says 2021161080 bytes, 4 left");
  // The one extra object is the argument made by mkraw. Its first four bytes, xxxx, read as
  // 0x78787878 or 2021161080, far more than the 4 bytes behind them.
  EXPECT_EQ(Eval("expr {[llength [object list]] - $before}"), "1");
  EXPECT_EQ(Eval("object path {a b}"), "a b");
}

TEST_F(Rtcl, ObjectFilesThroughTheCommands) {
  EXPECT_EQ(Eval("obfile open $dir/f.ob x"), "ERR unknown file mode \"x\"");
  // Runs as one script because the steps share the handle f and the object x. The file is written,
  // closed and reopened without a mode, which must refuse writing, so what is read back comes from
  // disk.
  std::string script = R"tcl(
    set f [obfile open $dir/f.ob w]
    obfile write $f one [mkraw abc]
    obfile write $f {two words} [mkraw defg]
    set r [list [lsort [obfile fields $f]] [obfile info $f one]]
    lappend r [catch {obfile write $f three $f} m] $m
    obfile nuke $f one
    lappend r [obfile stat $f]
    obfile close $f
    set f [obfile open $dir/f.ob]
    set x [obfile read $f {two words}]
    lappend r [object container $x] [catch {obfile write $f a $x} m] [string match *writing $m]
    lappend r [catch {obfile read $f one} m] $m
    obfile close $f
    lappend r [catch {obfile close $f} m] [expr {$m eq "\"objfile\" object \"$f\" does not exist"}]
    lappend r [catch {obfile fields $x} m] [expr {$m eq "\"$x\" is not a \"objfile\" object"}]
  )tcl";
  std::string path = (dir_ / "f.ob").string();
  // The second entry takes 32 bytes against 25, six for its longer name and one for its longer
  // data, and starts at 25. Deleting one leaves its 25 bytes as an empty slot, and the other entry
  // does not move.
  EXPECT_EQ(Eval(script),
            "{one {two words}} {offset 0 length 21 container raw} 1 "
            "{objects of container \"objfile\" hold native handles and cannot be copied or serialised} "
            "{   0:       0      25 --- empty slot ---   \n"
            "   1:      25      32 raw                  two words} "
            "raw 1 1 1 {field \"one\" doesn't exist in file \"" + path + "\"} 1 1 1 1");
  EXPECT_EQ(Eval("object clone [obfile open $dir/f.ob]"),
            "ERR objects of container \"objfile\" hold native handles and cannot be copied or serialised");
}

TEST_F(Rtcl, TransferAndSafeInterpreters) {
  ASSERT_EQ(Eval("interp create child"), "child");
  Tcl_Interp* child = Tcl_GetSlave(interp_, "child");
  ASSERT_EQ(Rtcl_Init(child), TCL_OK);
  std::string x = Eval("mkraw q");
  // A transfer moves the object under its old name: the source list becomes empty and the child
  // lists it. The empty path means the calling interpreter. The child needed its own Rtcl_Init to
  // have the object command.
  EXPECT_EQ(Eval("object transfer {} " + x + " child"), "");
  EXPECT_EQ(Eval("object list"), "");
  EXPECT_EQ(Eval("child eval object list"), x);
  EXPECT_EQ(Eval("object transfer nowhere " + x + " child"), "ERR interpreter \"nowhere\" not found");
  EXPECT_EQ(Eval("object transfer {} " + x + " child"), "ERR object \"" + x + "\" does not exist");
  // A safe interpreter has no object files and no search path.
  ASSERT_EQ(Eval("interp create -safe s"), "s");
  ASSERT_EQ(Rtcl_SafeInit(Tcl_GetSlave(interp_, "s")), TCL_OK);
  EXPECT_EQ(Eval("s eval {info commands obfile}"), "");
  // Only the start of the message is compared, as the option list follows it; the full text is
  // printed on failure.
  EXPECT_EQ(Eval("s eval {catch {object path} m; set m}").rfind("bad option \"path\"", 0), 0u)
      << Eval("s eval {catch {object path} m; set m}");
  EXPECT_EQ(Eval("s eval {object list}"), "");
}

}  // namespace
