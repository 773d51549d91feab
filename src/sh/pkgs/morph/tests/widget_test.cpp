// The face widget as glossaly loads it from its archive, on the virtual X
// server; the mouse through xdotool.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "face_load.h"
#include "harness.h"
#include "morphpkg.h"
#include "rtcl.h"
#include "rasterthreads.h"
#include "scene_dump.h"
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

// The view driving a light: its direction gives the view, the view moves it,
// and the camera comes back as it was.
TEST_F(MorphWidget, ViewFromALight) {
  EXPECT_EQ(Run(std::string(kFace) + R"tcl(
proc round {l} {lmap v $l {format %.3f $v}}
set before [.face getViewpoint]
set key [Morph newlight -direction {0 0 -1} directional {1 1 1 1}]
set fill [Morph newlight -position {0 4 3} omni {1 1 1 1}]
Morph add $s $key
Morph add $s $fill
puts [.face setViewFrom $key]
puts [round [.face getViewpoint]]
.face cylview [expr {acos(-1) / 2}] 0 10
puts [round [lindex [Morph lightinfo -direction $key] 1]]
.face setViewFrom camera
puts [expr {[.face getViewpoint] eq $before}]
.face setViewFrom $fill
puts [round [.face getViewpoint]]
.face cylview 0 0 2
puts [round [lindex [Morph lightinfo -position $fill] 1]]
# The state gives back the view it was taken with.
.face setViewFrom camera
set state [.face state]
.face setViewpoint {1 0.2 0.5}
.face state $state
puts [expr {[list setViewpoint [.face getViewpoint]] eq [lsearch -inline -index 0 $state setViewpoint]}]
)tcl"),
            "morph/light:1\n"
            "3.142 0.000 0.030\n"
            "1.000 0.000 0.000\n"
            "1\n"
            "0.000 0.927 0.013\n"
            "0.000 0.000 2.000\n"
            "1\n");
}

// A transcription and a wave through the queue, with the application's two
// procedures standing in: the tracks are prepared, then spoken with the wave.
TEST_F(MorphWidget, QueueWorksOffTranscriptionsAndWaves) {
  EXPECT_EQ(Run(std::string(kFace) + R"tcl(
proc computeTargets {t} {
    array set a $t
    puts "phonemes [lmap row $a(phoneme) {lindex $row 0}]"
    return [list vis_A {{0 0} {300 100}} vis_neutral {{0 100}}]
}
proc speak {data wave sync} {puts "speak {$data} [string match morph/scene:* $wave] $sync"}
set t {palign,1 {{0 100 pc} {100 200 p} {200 450 a}} walign,1 {{0 450 pa}} wpos,1 {1}
       embed,1 {{100 {happy 1 100}} {200 {wink 1 1}}}}
puts [.face converttrans $t]
.face <-Transcription $t
.face <-Wave [Morph newscene]
update
.face var Render
puts "[.face lockQ 0] [expr {$Render(wave) ne {}}]"
)tcl"),
            "phone {{p 0.0 0.2 1 115 {} pa 1} {a 0.2 0.25 1 115 {} {} {}}} embed {{0.1 {happy 1 100}} {0.2 {wink 1 1}}}\n"
            "phonemes p a\n"
            "Ignoring tag: wink\n"
            "speak {vis_A {{0 0} {300 100}}\n"
            "vis_smile {{0 0.0} {300 100.0} {5000 0.0}}} 1 1\n"
            "0 1\n");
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

// The application's face in the window at three times of a vis_A track,
// against the reference rasteriser's drawing of the same records.
TEST_F(MorphWidget, FaceWindowMatchesTheReferenceRasteriser) {
  Run(R"tcl(
package require Rtcl
wm geometry . +0+0
Morph create .face -width 250 -height 250
pack .face -expand 1 -fill both
set model [file join $env(MARVISH_PREFIX) apps face.fob]
)tcl" + std::string(kLoadFace) + R"tcl(
.face setObject $face
.face activateScene $scene {7.5 .6667 2 50}
update
.face markPosition 0 0
.face rotate -5 0
.face zoom 5
Morph addtrack $face vis_A {{0 0} {300 100} {600 0}}
foreach t {0 150 300} {
    .face select
    Morph show $scene $t
    update
    image create photo p$t
    .face.face.togl takephoto p$t
    p$t write window$t.ppm -format ppm
}
puts [Morph sceneinfo -viewport $scene]
)tcl");
  // The same records in this interpreter, with the camera the widget computed.
  ASSERT_EQ(Rtcl_Init(interp_), TCL_OK);
  Tcl_PkgProvide(interp_, "OpenGL", "2.0");
  ASSERT_EQ(Morph_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  Tcl_SetVar(interp_, "model", FACE_FOB, TCL_GLOBAL_ONLY);
  ASSERT_EQ(Eval(kLoadFace), "{config lights obj_face} 2");
  ASSERT_EQ(Eval("Morph perspective 7.5 .6667 2 50 $scene; Morph addtrack $face vis_A {{0 0} {300 100} {600 0}}"), "");
  MorphScene *s = morphpkg::GetScene(interp_, Tcl_GetVar(interp_, "scene", TCL_GLOBAL_ONLY));
  const int viewport[4] = {0, -63, 250, 375};
  std::copy(viewport, viewport + 4, s->viewport);
  const double pi = std::acos(-1.0), az = pi - 0.17 + 2 * pi * 5 / 250, el = 0.1, d = 10 + 299.0 * 5 / 250;
  const float eye[3] = {static_cast<float>(std::sin(az) * std::cos(el) * d), static_cast<float>(std::sin(el) * d),
                        static_cast<float>(std::cos(az) * std::cos(el) * d)};
  const float centre[3] = {0, 0, 0};
  scenedump::DumpScene(interp_, dir_.path(), Tcl_GetVar(interp_, "scene", TCL_GLOBAL_ONLY), 250, 250, eye, centre);
  for (int time : {0, 150, 300})
    scenedump::ExpectLikeTheReference(dir_.path(), time, "window" + std::to_string(time) + ".ppm", 250 * 250 / 3);
}

// The GL calls of show, traced: a second show of an unchanged scene uploads
// no texture, compiles no list and specifies no light; after viewpoint every
// light is specified again; antialiasing draws each pass with its jitter.
TEST_F(MorphWidget, ShowCallsUnderTrace) {
  dir_.Write("t.tcl", R"tcl(
package require Morph
package require Rtcl
togl .t -width 64 -height 96 -double 1 -rgba 1 -depth 1 -accum 1
pack .t
update
.t makecurrent
set model [file join $env(MARVISH_PREFIX) apps face.fob]
)tcl" + std::string(kLoadFace) + R"tcl(
Morph setup
Morph shape -- 0 0 64 96
Morph perspective 7.5 .6667 2 50 $scene
Morph viewpoint -- 0 0 -16 0 0 0
Morph show $scene 0
Morph show $scene 0
Morph viewpoint -- 0 1 -16 0 0 0
Morph show $scene 0
Morph antialias -repetitions 3 $scene 1
Morph show $scene 0
exit 0
)tcl");
  th::RunResult r = th::Run("apitrace", {"trace", "-o", "t.trace", th::BinPath("glossaly"), "t.tcl"}, dir_.path(), "",
                            {{"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}});
  ASSERT_EQ(r.status, 0) << r.err;
  r = th::Run("apitrace", {"dump", "--color=never", "t.trace"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Calls by frame (frames end at the swap); frustums of the last one.
  std::vector<std::map<std::string, int>> frames(1);
  std::vector<double> lefts;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // "<number> <name>(<arguments>)"
    size_t space = line.find(' '), open = line.find('(');
    if (space == std::string::npos || open == std::string::npos || open < space || line[0] < '0' || line[0] > '9')
      continue;
    std::string name = line.substr(space + 1, open - space - 1);
    if (name == "glXSwapBuffers") {
      frames.emplace_back();
      continue;
    }
    if (name.rfind("glLight", 0) == 0) name = "glLight*";
    frames.back()[name]++;
    if (name == "glFrustum" && line.compare(open, 8, "(left = ") == 0) lefts.push_back(std::stod(line.substr(open + 8)));
  }
  ASSERT_EQ(frames.size(), 5u) << r.out.substr(0, 2000);
  const char *names[] = {"glTexImage2D", "glNewList", "glLight*", "glDrawElements", "glFrustum", "glAccum"};
  auto counts = [&](int f) {
    std::string out;
    for (const char *n : names) out += std::to_string(frames[static_cast<size_t>(f)][n]) + " ";
    return out;
  };
  // The face: one texture (and the proxy test), 16 materials, an ambient and two other lights;
  // the first frame also holds setup's two light-model calls.
  EXPECT_EQ(counts(0), "2 16 19 16 0 0 ");
  EXPECT_EQ(counts(1), "0 0 0 16 0 0 ");
  EXPECT_EQ(counts(2), "0 0 16 16 0 0 ");
  EXPECT_EQ(counts(3), "2 16 17 48 3 4 ");  // antialiasing refreshes the state
  const double pi = std::acos(-1.0), top = 2 * std::tan(7.5 * pi / 360), right = top * 0.6667f;
  const double jx[3] = {0.503, 0.781, 0.226};
  ASSERT_EQ(lefts.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(lefts[static_cast<size_t>(i)], -jx[i] * 2 * right / 64 - right, 1e-6) << i;
}

}  // namespace
