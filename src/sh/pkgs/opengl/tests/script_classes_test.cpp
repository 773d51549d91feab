// The script packages as glossaly loads them from its archive: O, Datatypes'
// LILO, and the class OpenGL over togl, on the virtual X server.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "tkenginetest.h"

namespace {

// Runs Tcl scripts in a glossaly child process and compares everything they print with one
// expected text. Each test passes its script to Run, which stores it in the test's directory, runs
// it there and hands back standard output. The checks therefore lie in what the scripts print, and
// the order of the lines counts too.
class ScriptClasses : public th::TkEngineTest {
 protected:
  // The script's standard output from glossaly; leaks are not counted in the
  // child (see GlossalyLoadsThePackage).
  std::string Run(const std::string &script) {
    // The added exit ends the child with status 0 once the script has run through, without waiting
    // on its windows.
    dir_.Write("t.tcl", script + "\nexit 0\n");
    th::RunResult r = th::Run(th::BinPath("glossaly"), {"t.tcl"}, dir_.path(), "",
                              {{"ASAN_OPTIONS", "detect_leaks=0"}});
    // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

// The area is 10 because Square adds 3 * 3 to the 1 that next gets from Shape. Adding heard twice
// still gives one call per fire, and the failing listener reports through bgerror. After heard is
// removed only that report remains, and firing an event without listeners prints nothing.
TEST_F(ScriptClasses, OClassesInterfacesNextAndListeners) {
  EXPECT_EQ(Run(R"tcl(
package require O
O create Shape
Shape interface setColour {c} {$thing var colour; set colour $c}
Shape interface area {} {return 1}
Shape public hidden {} {return h}
Shape create Square
Square interface setSide {s} {$thing var side; set side $s}
Square method area {} {$thing var side; return [expr {$side * $side + [$thing next]}]}
Square create a
a setSide 3
puts "[a area] [a hidden] [a info isa]"
puts [a getInterface]
puts [a getWriteProperties]
proc bgerror {m} {puts "BG $m"}
proc heard {args} {puts "heard $args"}
a add-> moved heard
a add-> moved {error bad}
a add-> moved heard
a fire-> moved 1 2
a remove-> moved heard
a fire-> moved 3
a fire-> nobody
)tcl"),
            "10 h ::Square\n"
            "setSide setColour area\n"
            "setSide setColour\n"
            "heard 1 2\n"
            "BG ERROR: ::a moved bad\n"
            "BG ERROR: ::a moved bad\n");
}

// The scene's name is copied out first, as Object goes away with h. Component(gone) names no
// command, and destroying h must cope with that. The last line starts with a space because ::part
// no longer exists; the 1 is sceneinfo failing on the removed scene.
TEST_F(ScriptClasses, ODestroyRemovesComponentsAndNamedObjects) {
  EXPECT_EQ(Run(R"tcl(
package require O
package require Rtcl
package require Morph
O create Holder
Holder method init {} {
    $thing var Component Object
    proc ::part {} {}
    set Component(part) ::part
    set Component(gone) ::nosuch
    set Object(scene) [Morph newscene]
}
Holder create h
h var Object
set scene $Object(scene)
puts [catch {Morph sceneinfo $scene}]
rename h ""
puts "[info commands ::part] [catch {Morph sceneinfo $scene}]"
)tcl"),
            "OPENGL1\nOPENGL2\nOPENGL3\nOPENGL4\n0\n 1\n");  // Morph requires OpenGL
}

// Tcl substitutes from left to right, so the first length is 2 and the last, after both pops, is
// 0. The element {b c} comes back whole.
TEST_F(ScriptClasses, LiloIsFirstInFirstOut) {
  EXPECT_EQ(Run(R"tcl(
package require Datatypes
LILO create q
q push a
q push {b c}
q var Queue
puts "[q length] <$Queue> [q pop] [q pop] [q length]"
puts "[catch {q pop} m] $m"
q push x
q flush
puts [q length]
)tcl"),
            "2 <a {b c}> a b c 0\n"
            "1 queue \"::q\" is empty\n"
            "0\n");
}

// The count is saved after an update, so redraws caused by the resize don't disturb the
// differences: 0 with an empty command, then 1 once draw is back. Only the width was reconfigured,
// hence 50 30. A failed create must leave neither window nor commands.
TEST_F(ScriptClasses, OpenGLClassWrapsOneTogl) {
  EXPECT_EQ(Run(R"tcl(
package require OpenGL
set n 0
proc draw {} {incr ::n}
OpenGL create .w -command draw -width 40 -height 30
pack .w
update
puts [.w.togl callback]
puts [list [.w.togl cget -double] [.w.togl cget -rgba] [.w.togl cget -depth] [.w info isa]]
puts [.w configure -command]
.w configure -command {} -width 50
update
set before $n
.w.togl postredisplay
update
puts "[expr {$n - $before}] [.w.togl cget -width] <[.w configure -command]>"
.w configure -command draw
.w.togl postredisplay
update
puts [expr {$n - $before}]
puts "[llength [.w vendor]] [.w.togl bitmap]"
rename .w ""
update
puts [list [winfo exists .w] [info commands .w*]]
OpenGL create .v -double 0 -depth 0
puts "[.v.togl cget -double] [.v.togl cget -depth] [.v.togl cget -rgba] <[.v configure -command]>"
puts [catch {OpenGL create .x -colour red} m]
puts [list [winfo exists .x] [info commands .x*]]
)tcl"),
            "OPENGL1\nOPENGL2\nOPENGL3\nOPENGL4\n"
            "-display draw -reshape {} -destroy {}\n"
            "1 1 1 ::OpenGL\n"
            "draw\n"
            "0 50 <>\n"
            "1\n"
            "3 0x00000000 50 30\n"
            "0 {}\n"
            "0 0 1 <>\n"
            "1\n"
            "0 {}\n");
}

}  // namespace
