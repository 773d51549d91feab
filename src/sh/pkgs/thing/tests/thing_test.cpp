// Thing: the object model of Thing.tcl on the native half, in an
// interpreter of this process.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "cmds.h"
#include "enginetest.h"
#include "thing.h"

namespace {

class ThingTest : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Tcl_StaticPackage(nullptr, "Thing", Thing_Init, Thing_Init);
    // As in glossaly, the index's library file is the linked static package.
    std::string script =
        "rename load _load; proc load {file args} {_load {} {*}$args}\n"
        "set dir {" THING_DIR "}; source [file join $dir pkgIndex.tcl]; package require Thing";
    ASSERT_EQ(Tcl_Eval(interp_, script.c_str()), TCL_OK) << Tcl_GetStringResult(interp_);
  }
};

TEST_F(ThingTest, MethodsInheritanceAndNext) {
  EXPECT_EQ(Eval("package require Thing 2.0.0"), "2.0");
  EXPECT_EQ(Eval("Thing create A; A method hi {} {return A}; A create a; a hi"), "A");
  EXPECT_EQ(Eval("a method hi {} {return a}; a hi"), "a");
  // Diamond: the shared ancestor comes once, at its last place.
  EXPECT_EQ(Eval("Thing create B; Thing create C; Thing create D; A isa {B C}; B isa D; C isa D; A info source"),
            "::A ::B ::C ::D ::Thing");
  EXPECT_EQ(Eval("foreach t {A B C D} {$t method who {} [list return $t]}\n"
                 "A method walk {} {list [$thing who] [$thing next]}\n"
                 "B method walk {} {concat B [$thing next]}\n"
                 "C method walk {} {concat C [$thing next]}\n"
                 "D method walk {} {concat D [$thing next]}\n"
                 "A walk"),
            "A {B C D}");
  // A thing's ancestry follows its ancestors' changes made after it was last called.
  EXPECT_EQ(Eval("D method onlyD {} {return D}; a onlyD"), "D");
  EXPECT_EQ(Eval("B isa Thing; C isa Thing; a onlyD"), "ERR \"::a\" has no method \"onlyD\"");
  EXPECT_EQ(Eval("C isa D; a onlyD"), "D");
  EXPECT_EQ(Eval("D isa A"), "ERR inheritance loop through \"A\"");
  EXPECT_EQ(Eval("A isa nothing"), "ERR \"nothing\" is not a Thing - can't set as ancestor of \"::A\"");
  EXPECT_EQ(Eval("a nosuch 1"), "ERR \"::a\" has no method \"nosuch\"");
  EXPECT_EQ(Eval("A method unknown {args} {return \"unknown $method $args\"}; a nosuch 1"), "unknown nosuch 1");
  // Usage errors name the thing and the method.
  EXPECT_EQ(Eval("A method two {x y} {}; a two 1"), "ERR wrong # args: should be \"::a two x y\"");
  EXPECT_EQ(Eval("catch {a two 1} m o; string match {*should be \"::a two x y\"*} [dict get $o -errorinfo]"), "1");
  // Methods run in their caller's frame.
  EXPECT_EQ(Eval("A method up {} {uplevel 1 {set here}}; proc caller {} {set here c; a up}; caller"), "c");
  EXPECT_EQ(Eval("a \"\""), "ERR wrong # args: should be \"::a method ?arg...?\"");
  EXPECT_EQ(Eval("a"), "ERR wrong # args: should be \"a method ?arg ...?\"");
  EXPECT_EQ(Eval("a info isa"), "::A");
  EXPECT_EQ(Eval("a info methods -local"), "hi");
  EXPECT_EQ(Eval("a info args two"), "x y");
  EXPECT_EQ(Eval("a info bogus"),
            "ERR bad option \"bogus\": should be args, body, children, default, isa, methods, procs, source or vars");
}

TEST_F(ThingTest, VariablesRenameAndCascadeDeletion) {
  EXPECT_EQ(Eval("Thing create K; K create k; k set x 5; K method getx {} {$thing var x; return $x}; k getx"), "5");
  EXPECT_EQ(Eval("k set x 1 2"), "ERR wrong # args: should be ::k set varName ?value?");
  EXPECT_EQ(Eval("k namespace x"), "::Thing::" + Eval("set ::Thing::NS(::k)") + "::x");
  EXPECT_EQ(Eval("rename k k2; k2 getx"), "5");
  EXPECT_EQ(Eval("K info children"), "::k2");
  // Deleting a class deletes what was made from it, destroy first, and leaves no trace.
  EXPECT_EQ(Eval("set log {}; K method destroy {} {lappend ::log $thing}; K create k3; K create k4\n"
                 "k3 create k5; rename K {}; list [lsort $log] [info commands k*]"),
            "{::K ::k2 ::k3 ::k4 ::k5} {}");
  EXPECT_EQ(Eval("lsort [array names ::Thing::Thing]"), "0 1");
  EXPECT_EQ(Eval("lsort [array names ::Thing::NS]"), "{} ::Thing");
  // A failing init leaves nothing behind.
  EXPECT_EQ(Eval("Thing create F; F method init {args} {error \"no $args\"}; F create f 1 2"), "ERR no 1 2");
  EXPECT_EQ(Eval("list [info commands f] [llength [array names ::Thing::Thing]] $::Thing::Child([set ::Thing::NS(::F)])"),
            "{} 3 {}");
}

// A native class through the stub table: a method that reads its thing's data.
int CountMethod(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  int by = 1;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "by ?i", &by) != TCL_OK) return TCL_ERROR;
  int* n = static_cast<int*>(thingStubsPtr->thingGetData(interp, Tcl_GetString(objv[2])));
  if (!n) return TCL_ERROR;
  *n += by;
  Tcl_SetObjResult(interp, Tcl_NewIntObj(*n));
  return TCL_OK;
}

int freed = 0;
void FreeCounter(ClientData cd) {
  delete static_cast<int*>(cd);
  ++freed;
}

TEST_F(ThingTest, NativeClassesThroughTheStubTable) {
  ASSERT_NE(Thing_InitStubs(interp_, "2.0", 0), nullptr) << Tcl_GetStringResult(interp_);
  ASSERT_EQ(thingStubsPtr->thingCreate(interp_, "Counter", 0, nullptr), TCL_OK) << Tcl_GetStringResult(interp_);
  ASSERT_EQ(thingStubsPtr->thingIsa(interp_, "Counter", "Thing"), TCL_OK);
  ASSERT_NE(thingStubsPtr->thingCreateObjMethod(interp_, "Counter", "count", CountMethod, nullptr, nullptr), nullptr);
  EXPECT_EQ(Eval("Counter create c1"), "");
  ASSERT_EQ(thingStubsPtr->thingSetData(interp_, "c1", new int(10), FreeCounter), 0);
  EXPECT_EQ(Eval("c1 count; c1 count 5"), "16");
  EXPECT_EQ(Eval("::Thing::methodName c1 count"), "::Thing::" + Eval("set ::Thing::NS(::c1)") + "::`count");
  EXPECT_EQ(thingStubsPtr->thingMethodName(interp_, "nothere", "x"), nullptr);
  EXPECT_EQ(std::string(Tcl_GetStringResult(interp_)), "command \"nothere\" not found");
  EXPECT_EQ(thingStubsPtr->thingSetData(interp_, "nothere", nullptr, nullptr), 1);
  freed = 0;
  EXPECT_EQ(Eval("rename c1 {}"), "");
  EXPECT_EQ(freed, 1);
}

// Packages that need Thing call Thing_Require in interpreters that cannot
// read the archive's index (safe ones) or hold only the native half.
TEST_F(ThingTest, RequireLoadsThingWhereItIsMissing) {
  Tcl_Interp* safe = Tcl_CreateSlave(interp_, "safe", 1);
  ASSERT_NE(safe, nullptr);
  ASSERT_EQ(Eval("safe eval {catch {package require Thing} m; set m}"), "can't find package Thing");
  ASSERT_EQ(Thing_Require(safe), TCL_OK) << Tcl_GetStringResult(safe);
  EXPECT_EQ(Eval("safe eval {Thing create A; A method hi {} {return hi}; A create a; list [a hi] [a info isa]}"),
            "hi ::A");
  EXPECT_EQ(Eval("info loaded safe"), "{{} Thing}");
  // A bare `load {} Thing` gives the native half; the object model follows.
  EXPECT_EQ(Eval("interp create half; load {} Thing half; half eval {info commands ::Thing}"), "");
  ASSERT_EQ(Thing_Require(Tcl_GetSlave(interp_, "half")), TCL_OK);
  EXPECT_EQ(Eval("half eval {Thing create B; B create b; b info isa}"), "::B");
  // Where Thing is whole, nothing is loaded again: things and their state stay.
  std::string before = Eval("Thing create K; K create k; set ::Thing::I");
  ASSERT_EQ(Thing_Require(interp_), TCL_OK);
  ASSERT_EQ(Thing_Require(safe), TCL_OK);
  EXPECT_EQ(Eval("list [set ::Thing::I] [k info isa] [safe eval {a hi}]"), before + " ::K hi");
}

}  // namespace
