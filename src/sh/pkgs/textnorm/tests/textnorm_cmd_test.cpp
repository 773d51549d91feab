// The textnorm commands: their texts and messages, object lifetimes, object
// files, damaged rule sets.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mx_fixture.h"
#include "obj.h"
#include "tnpkg.h"

namespace {

// The matrix tests' interpreter (Rtcl for objects and files), with Textnorm.
class TextnormCmd : public MxTest {
 protected:
  // MxTest::SetUp runs first because Textnorm_Init needs interp_. A failed init ends the setup
  // with the interpreter's own message.
  void SetUp() override {
    MxTest::SetUp();
    ASSERT_EQ(Textnorm_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
  // The result or "ERR <message>", the names of $c, $rt and $bad shown as C, RT and BAD.
  std::string Eval(const std::string &script) {
    int rc = Tcl_Eval(interp_, script.c_str());
    std::string r = Tcl_GetStringResult(interp_);
    // Object names are made at run time, so expected texts can only match once the names are
    // replaced by fixed tags.
    for (const char *var : {"bad", "rt", "c"}) {
      const char *name = Tcl_GetVar(interp_, var, TCL_GLOBAL_ONLY);
      std::string tag = var;
      for (char &ch : tag) ch = static_cast<char>(toupper(ch));
      // A variable that is unset or empty is skipped. An empty name would be found at position 0
      // each time, and the loop would never end.
      for (size_t at; name && *name && (at = r.find(name)) != std::string::npos;) r.replace(at, strlen(name), tag);
    }
    return rc == TCL_OK ? r : "ERR " + r;
  }
};

// The rules run in list order, and each name is counted from 0, hence date-0 and date-1. For "  On
// 1/5  IT", whitespace drops the leading blanks and narrows the inner gap to one, giving "On 1/5
// IT". The first date rule makes that "On -MON-1 5 IT", the second "On january 5 IT", and lower
// adds 32 to each capital (O is 79, o is 111), ending in "on january 5 it".
const char kRules[] = R"(
set rules {
  {whitespace {(^| ) +} {\0}}
  {date {([0-9]+)/([0-9]+)} {-MON-\0 \1}}
  {date {-MON-1 } {january }}
  {lower {([A-Z])} {\0+32}}
}
set c [textnorm create $rules]
set rt [textnorm init $c]
)";

// The rows share one interpreter and run in order. The "object list" row expects just the two
// objects of kRules, so it also shows that the refused create and init rows before it left nothing
// behind. Rows that create further objects must therefore stay below it. The two long texts mark
// the length limit: 65535 characters pass and 65536 fail.
TEST_F(TextnormCmd, TableOfCases) {
  ASSERT_EQ(Eval(kRules), "RT");
  struct Case {
    const char *script, *want;
  } cases[] = {
      {"textnorm print $c", "whitespace-0 date-0 date-1 lower-0"},
      {"textnorm print $rt", "whitespace-0 date-0 date-1 lower-0"},
      {"textnorm print $c date-1", "date {-MON-1 } {january }"},
      {"textnorm print $c whitespace-0", "whitespace {(^| ) +} {\\0}"},
      {"textnorm print $c date-2", "ERR Unknown rule \"date-2\""},
      {"textnorm print $c date", "ERR Unknown rule \"date\""},
      {"textnorm normalize $rt {  On 1/5  IT}", "{on january 5 it}"},
      {"textnorm normalize $rt {  On 1/5  IT} -history", "{on january 5 it} {whitespace-0 date-0 date-1 lower-0}"},
      {"textnorm normalize -history $rt {1/5} date-0", "{-MON-1 5} date-0"},
      {"textnorm normalize $rt abc -history", "abc {}"},
      {"textnorm normalize $rt abc nope-0", "ERR Unknown rule \"nope-0\""},
      {"textnorm normalize $rt [string repeat x 65536]", "ERR Booboo during normalization"},
      {"string length [lindex [textnorm normalize $rt [string repeat x 65535]] 0]", "65535"},
      {"textnorm normalize $c abc", "ERR \"C\" is not a \"textnorm/regexp\" object"},
      {"textnorm init $rt", "ERR \"RT\" is not a \"textnorm/regexpC\" object"},
      {"textnorm init nothing:7", "ERR \"textnorm/regexpC\" object \"nothing:7\" does not exist"},
      {"textnorm create {{a b}}", "ERR Expecting name, from and to patterns, not: \"a b\""},
      {"textnorm create {{ok a b} {bad {[a-} x}}", "ERR Error adding rule \"bad {[a-} x\""},
      {"textnorm create {{bad (a) {\\1}}}", "ERR Error adding rule \"bad (a) {\\1}\""},
      {"textnorm create {{a b c} x}", "ERR Expecting name, from and to patterns, not: \"x\""},
      {"textnorm create", "ERR wrong # args: should be \"textnorm create rules\""},
      {"textnorm normalize", "ERR wrong # args: should be \"textnorm normalize ?-history? rules text ?rule?\""},
      {"lsort [object list]", "RT C"},
      {"textnorm normalize [textnorm init [textnorm create {}]] {a  b}", "{a  b}"},
      {"textnorm print [textnorm create {{e {} x}}] e-0", "e {} x"},
  };
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

// A runtime keeps its rule set when the set's name is deleted first.
TEST_F(TextnormCmd, RuntimeOutlivesItsSet) {
  // Eval puts "ERR " before a failed script's message, so comparing three characters is enough to
  // detect a failed setup.
  ASSERT_NE(Eval(kRules).substr(0, 3), "ERR");
  // With rt from kRules and rt2 from here, two runtimes hold the set when its name goes.
  // Textnorm_Free then only marks the set as unnamed.
  EXPECT_EQ(Eval("set rt2 [textnorm init $c]; nuke $c; textnorm normalize $rt2 ABC"), "abc");
  // Deleting rt lowers the count from 2 to 1, so rt2 must still find its rules.
  EXPECT_EQ(Eval("nuke $rt; textnorm normalize $rt2 1/5"), "{january 5}");
  // The last runtime takes the count to 0, which frees the unnamed set.
  EXPECT_EQ(Eval("nuke $rt2; object list"), "");
}

// Through an object file and back; damaged copies are refused at init.
TEST_F(TextnormCmd, ObjectFilesAndDamage) {
  ASSERT_NE(Eval(kRules).substr(0, 3), "ERR");
  EXPECT_EQ(Eval("set f [obfile open $dir/t.ob w]; obfile write $f textnorm $c; obfile close $f; "
                 "set f [obfile open $dir/t.ob]; set c2 [obfile read $f textnorm]; obfile close $f; "
                 "textnorm normalize [textnorm init $c2] {  On 1/5  IT} -history"),
            "{on january 5 it} {whitespace-0 date-0 date-1 lower-0}");
  // The pattern is rebuilt from the compiled rule, so ([0-9]+) comes back spelled ([0-9])+, while
  // the template comes back as it was written.
  EXPECT_EQ(Eval("textnorm print $c2 date-0"), "date {([0-9])+/([0-9])+} {-MON-\\0 \\1}");
  // The pool's last byte, its terminator, is the serial form's last byte.
  EXPECT_EQ(Eval("set r [object pack $c]; set n [raw length $r]; raw char $r [expr {$n - 1}] 120; "
                 "set bad [object unpack $r]; textnorm init $bad"),
            "ERR Malformed textnorm rule set \"BAD\": pool is not terminated");
  // Printing checks the set as init does, before it reads names or templates from the pool.
  EXPECT_EQ(Eval("textnorm print $bad"),
            "ERR Malformed textnorm rule set \"BAD\": pool is not terminated");
  // The runtime's declaration carries CNTR_NOSERIAL, which makes pack refuse it.
  EXPECT_EQ(Eval("object pack $rt"),
            "ERR objects of container \"textnorm/regexp\" hold native handles and cannot be copied or serialised");
}

}  // namespace

// Objects read before the package is loaded get its destructors when it is.
TEST_F(TextnormCmd, DestructorsReachObjectsReadBefore) {
  ASSERT_NE(Eval(kRules).substr(0, 3), "ERR");
  ASSERT_EQ(Eval("set f [obfile open $dir/t.ob w]; obfile write $f textnorm $c; obfile close $f"), "");
  Tcl_Interp *other = Tcl_CreateInterp();
  // Only Rtcl is initialised here, so the object file is read before Textnorm_Init has run on this
  // interpreter.
  ASSERT_EQ(Rtcl_Init(other), TCL_OK);
  Tcl_SetVar(other, "dir", dir_.path().c_str(), TCL_GLOBAL_ONLY);
  ASSERT_EQ(Tcl_Eval(other, "set f [obfile open $dir/t.ob]; set c [obfile read $f textnorm]; obfile close $f; set c"),
            TCL_OK);
  std::string name = Tcl_GetStringResult(other);
  // The entry itself is needed, since the destructor can't be seen from a script.
  ObjEntry *e = Obj_Get(other, "textnorm/regexpC", name.c_str());
  ASSERT_TRUE(e);
  // The type is the process's: as it stands before any interpreter loaded the package.
  e->destructor = nullptr;
  // Init must reach entries that already exist, not just set the destructor on the type for later
  // ones.
  ASSERT_EQ(Textnorm_Init(other), TCL_OK) << Tcl_GetStringResult(other);
  EXPECT_EQ(e->destructor, Textnorm_Free);
  EXPECT_EQ(Tcl_Eval(other, "lindex [textnorm normalize [textnorm init $c] {  On 1/5  IT}] 0"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(other), "on january 5 it");
  Tcl_DeleteInterp(other);
}

// Rule sets rebuilt from damaged bytes are refused or work: never a bad read.
TEST_F(TextnormCmd, DamagedFormsAreRefusedOrWork) {
  ASSERT_NE(Eval(kRules).substr(0, 3), "ERR");
  // The fixed seed makes the damage repeatable. Each of the 400 rounds unpacks and repacks $r to
  // get a fresh copy, then writes 1 to 4 random bytes into it, so damage doesn't build up. Refusal
  // by unpack or init is accepted. Once init accepts a set, listing its rules and normalizing are
  // not caught, so an error there ends the script and Eval returns "ERR ..." instead of "1". The
  // final test on made ensures that some damaged sets got that far.
  EXPECT_EQ(Eval(R"(
expr {srand(41)}
set r [object pack $c]
set n [raw length $r]
set made 0
for {set i 0} {$i < 400} {incr i} {
  set d [object unpack $r]
  set bad [object pack $d]
  nuke $d
  for {set k 0} {$k < 1 + $i % 4} {incr k} {
    raw char $bad [expr {int(rand() * $n)}] [expr {int(rand() * 256)}]
  }
  if {[catch {object unpack $bad} d]} { nuke $bad; continue }
  nuke $bad
  if {![catch {textnorm init $d} rt]} {
    incr made
    foreach name [textnorm print $rt] { catch {textnorm print $rt $name} }
    textnorm normalize $rt {  On 1/5  IT}
    nuke $rt
  }
  nuke $d
}
expr {$made > 0}
)"),
            "1");
}
