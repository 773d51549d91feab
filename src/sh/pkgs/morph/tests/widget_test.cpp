// The face widget as glossaly loads it from its archive, on the virtual X
// server; the mouse through xdotool.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "tkenginetest.h"

namespace {

class MorphWidget : public th::TkEngineTest {
 protected:
  // The script's standard output after the load lines; leaks are not counted
  // in the child (the GL driver outlives its unloading there).
  std::string Run(const std::string &script) {
    dir_.Write("t.tcl", "package require Morph\n" + script + "\nexit 0\n");
    th::RunResult r = th::Run(th::BinPath("glossaly"), {"t.tcl"}, dir_.path(), "",
                              {{"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string loads = "OPENGL1\nOPENGL2\nOPENGL3\nOPENGL4\n";
    EXPECT_EQ(r.out.rfind(loads, 0), 0u) << r.out;
    return r.out.substr(std::min(loads.size(), r.out.size()));
  }
};

// A 400 x 300 face with a scene, mapped and drawn once.
const char kFace[] = R"tcl(
proc bgerror {m} {puts "BG $m"}
wm geometry . +0+0
Morph create .face -width 400 -height 300
pack .face -expand 1 -fill both
set s [Morph newscene]
.face activateScene $s {7.5 .6667 2 50}
update
after 200 {set done 1}
vwait done
)tcl";

TEST_F(MorphWidget, ViewportTextsAndEvents) {
  EXPECT_EQ(Run(std::string(kFace) + R"tcl(
.face sel&show
puts [Morph sceneinfo -viewport $s]
puts [.face colour2rgb #fff]
puts [.face colour2rgb #00000000ffff]
foreach c {#ff #ggg fff} {puts [catch {.face colour2rgb $c} m]$m}
puts [catch {.face setEffects {blink 2}} m]$m
puts [catch {.face setEffects {wobble 1}} m]$m
puts [.face getEffects]
proc heard {args} {puts "heard $args"}
.face addEvent-> heard
.face <-Event aborted
.face <-Event one 12
update
.face <-Abort
.face <-Event two
update
.face <-Event three
update
)tcl"),
            "-viewport {0 -150 400 600}\n"
            "1.0 1.0 1.0\n"
            "0.0 0.0 1.0\n"
            "1bad color format \"#ff\": should be \\#rgb, \\#rrggbb or \\#rrrrggggbbbb\n"
            "1bad color format \"#ggg\": should be \\#rgb, \\#rrggbb or \\#rrrrggggbbbb\n"
            "1bad color format \"fff\": should be \\#rgb, \\#rrggbb or \\#rrrrggggbbbb\n"
            "1bad value \"2\" for effect \"blink\", should be: 0 or 1\n"
            "1unknown idle effect \"wobble\"\n"
            "\n"
            "heard one 12\n"
            "heard aborted\n"
            "heard three\n");
}

// The display script draws the scene; the photo holds what the window shows.
TEST_F(MorphWidget, RedrawShowsTheScene) {
  EXPECT_EQ(Run(std::string(kFace) + R"tcl(
Morph bg $s 1 0 0
.face.face.togl postredisplay
update
image create photo p
.face.face.togl takephoto p
set colours {}
for {set y 0} {$y < 300} {incr y 7} {
    for {set x 0} {$x < 400} {incr x 7} {dict incr colours [p get $x $y]}
}
puts "[image width p] [image height p] [dict keys $colours]"
puts [lindex [Morph sceneinfo -camerapos $s] 1 2]
)tcl"),
            "400 300 {255 0 0}\n-10.0\n");  // the camera survives the first display's set-up
}

TEST_F(MorphWidget, DestroyCancelsQueuedWorkAndEffects) {
  EXPECT_EQ(Run(std::string(kFace) + R"tcl(
proc heard {args} {puts "heard $args"}
.face addEvent-> heard
.face <-Event queued
# The blink effect has no method: its loop reports a background error.
.face setEffects {blink 1}
puts [expr {[llength [after info]] > 0}]
rename .face ""
puts "[after info]|[winfo exists .face] [info commands .face*]"
after 100 {set done 1}
vwait done
)tcl"),
            "BG \"::.face\" has no method \"blink\"\n1\n|0 \n");
}

// Drags on the face: azimuth wraps, elevation and distance stop at their limits.
TEST_F(MorphWidget, MouseDrags) {
  EXPECT_EQ(Run(std::string(kFace) + R"tcl(
set id [winfo id .face.face]
proc drag {args} {
    exec xdotool {*}$args
    update
    after 100 {set ::dragged 1}
    vwait ::dragged
}
proc near {a b} {expr {abs($a - $b) < 1e-3}}
lassign [.face getViewpoint] a0 e0 d0
drag mousemove --window $id 390 150 mousedown 1 mousemove --window $id 10 150 mouseup 1
lassign [.face getViewpoint] a1 e1 d1
set want [expr {fmod($a0 + 2 * acos(-1) * 380 / 400.0, 2 * acos(-1))}]
puts "wrapped [near $a1 $want] [expr {$a1 >= 0 && $a1 <= 2 * acos(-1)}] [near $e1 $e0]"
drag mousemove --window $id 200 5 mousedown 1 mousemove --window $id 200 295 mouseup 1
puts "down [near [lindex [.face getViewpoint] 1] [expr {acos(-1) / 2}]]"
drag mousemove --window $id 200 295 mousedown 1 mousemove --window $id 200 5 mouseup 1
drag mousemove --window $id 200 295 mousedown 1 mousemove --window $id 200 5 mouseup 1
puts "up [near [lindex [.face getViewpoint] 1] [expr {-acos(-1) / 2}]]"
drag keydown shift mousemove --window $id 200 295 mousedown 1 mousemove --window $id 200 5 mouseup 1 keyup shift
puts "near [lindex [.face getViewpoint] 2]"
drag keydown shift mousemove --window $id 200 5 mousedown 1 mousemove --window $id 200 295 mouseup 1 keyup shift
drag keydown shift mousemove --window $id 200 5 mousedown 1 mousemove --window $id 200 295 mouseup 1 keyup shift
puts "far [lindex [.face getViewpoint] 2]"
)tcl"),
            "wrapped 1 1 1\ndown 1\nup 1\nnear 0.0\nfar 1.0\n");
}

}  // namespace
