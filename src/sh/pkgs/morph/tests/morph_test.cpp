// The Morph package in an interpreter: the generated face loads as the
// application loads it, the commands' texts and results, building and
// preparation, JPEG textures, damaged records.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <string>

#include "enginetest.h"
#include "face_load.h"
#include "harness.h"
#include "morph_core.h"
#include "morphpkg.h"
#include "obj.h"
#include "raw.h"
#include "rasterthreads.h"
#include "rtcl.h"

namespace {

// Rows and checks below share one interpreter per test, so a variable set by one Eval, such as o
// or s, stays visible to the later ones. Tests go through scripts for texts and results, and
// through Object for fields that no command prints.
class MorphTest : public th::EngineTest {
 protected:
  // The base SetUp goes first because the calls after it already use interp_. A failed ASSERT here
  // is fatal in gtest, so the test body does not run on an interpreter without the Morph commands.
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    Tcl_PkgProvide(interp_, "OpenGL", "2.0");  // the glue's name-only package
    ASSERT_EQ(Morph_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
  // Turns a handle text, as the commands return it, into the C struct behind it. The pointer stays
  // the object's; no test frees it. Where creation may have failed, callers check the text or the
  // pointer before using a field.
  MorphObject *Object(const std::string &name) { return morphpkg::GetObject(interp_, name.c_str()); }
};

// Three stages: the generator's output is compared byte for byte, the stored object is read
// straight from the archive to see what it holds before preparation, and then the whole scene is
// loaded by the shared script, first with the full face and last with the small one.
TEST_F(MorphTest, GeneratedFaceIsTheSameEachRunAndLoads) {
  // The two runs write under different names, so a file name or a time that got into the bytes
  // would show up as a difference.
  th::RunResult a = th::Run(MKFACE, {"a.fob"}, dir_.path());
  th::RunResult b = th::Run(MKFACE, {"b.fob"}, dir_.path());
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  std::string bytes = dir_.Read("a.fob");
  EXPECT_EQ(bytes, dir_.Read("b.fob"));
  EXPECT_EQ(bytes, th::ReadFile(FACE_FOB));  // the archive's apps/face.fob
  // The exact listing also shows that the generator left no temporary file beside its output.
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"a.fob", "b.fob"}));

  Tcl_SetVar(interp_, "model", FACE_FOB, TCL_GLOBAL_ONLY);
  // Packed as stored: read it before the scene prepares it.
  ASSERT_EQ(Eval("set f [obfile open $model]; set o [obfile read $f obj_face]; obfile close $f; set o").rfind("morph/object", 0), 0u);
  // The pointer refers to the text held by the Tcl variable, so it is used at once, before another
  // script can set o again.
  const char *name = Tcl_GetVar(interp_, "o", TCL_GLOBAL_ONLY);
  MorphObject *o = Object(name);
  ASSERT_NE(o, nullptr);
  // Work arrays, normals and ranges are derived data. Zero here means the record carries none of
  // them, which is what makes the range counts checked after Morph_Prepare its own result.
  EXPECT_EQ(o->workCount, 0);
  for (int i = 0; i < o->targetCount; ++i) EXPECT_EQ(o->targets[i].normalCount + o->targets[i].rangeCount, 0);
  // Options come back in the command's own order, not in the order asked: -position is asked last
  // and printed first.
  EXPECT_EQ(Eval("Morph objectinfo -vertices -faces -textures -position $o"),
            "-position {0.0 0.0 0.0} -vertices 1450 -faces 1912 -textures {{software 512 512}}");
  // The reply is a flat list of option and value, so index 1 picks the value, here the list of
  // target names.
  EXPECT_EQ(Eval("llength [lindex [Morph objectinfo -targets $o] 1]"), "48");
  EXPECT_EQ(Eval("llength [lindex [Morph objectinfo -materials $o] 1]"), "16");
  bool opaque = true;
  // Alpha is the fourth byte of each RGBA pixel, hence the start at 3 and the step of 4. The
  // results are folded into one flag so that a bad texture gives one failure and not 262144.
  for (int i = 3; i < o->textures[0].byteCount; i += 4) opaque = opaque && o->textures[0].pixels[i] == 255;
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(Morph_Unified(o));
  std::string msgs, progress;
  EXPECT_TRUE(Morph_Prepare(o, &msgs, &progress)) << msgs;
  // Joining the two texts lets one comparison show whichever of them is not empty.
  EXPECT_EQ(msgs + progress, "");
  // The jaw and the lips change a few stretches of the vertex array, not all of it.
  for (int i = 1; i < o->targetCount; ++i) {
    // The loop starts at 1 because target 0 is the base shape the others are measured against. The
    // upper limit of 120 is small beside the 1450 vertices, so a preparation that split the
    // changes into single vertices would tend to fail here.
    EXPECT_GT(o->targets[i].rangeCount, 0) << Morph_NameText(o->targets[i].nameLength, o->targets[i].name);
    EXPECT_LT(o->targets[i].rangeCount, 120);
  }

  Tcl_SetVar(interp_, "model", FACE_FOB, TCL_GLOBAL_ONLY);
  // The variables face and scene used from here on are set by the sourced script, so this line has
  // to run before the queries below it.
  EXPECT_EQ(Eval(kLoadFace), "{config lights obj_face} 2");
  EXPECT_EQ(Eval("lindex [Morph objectinfo -targets $face] 1 18"), "vis_A");
  EXPECT_EQ(Eval("lindex [Morph objectinfo -targets $face] 1 19"), "vis_u_x");
  // Sorting the three extents makes the check independent of which axis is the longest.
  EXPECT_EQ(Eval("lsort -real [lindex [Morph objectinfo -boundingbox $face] 1]"), "0.7278639674186707 0.8742237687110901 1.0");  // scaled to 1 by its largest
  EXPECT_EQ(Eval("llength [lindex [Morph sceneinfo -lights $scene] 1]"), "3");
  EXPECT_EQ(Eval("lindex [Morph sceneinfo -bg $scene] 1"), "0.0 0.0 0.0 0.0");
  // The double index takes the second light of the list. The long decimals are single precision
  // values printed as doubles: 0.9 held as a float reads back as 0.8999999761581421.
  EXPECT_EQ(Eval("Morph lightinfo [lindex [Morph sceneinfo -lights $scene] 1 1]"),
            "-type directional -color {0.8999999761581421 0.8500000238418579 0.800000011920929 1.0} -specular {0.0 "
            "0.0 0.0 1.0} -direction {-0.30000001192092896 0.4000000059604645 -1.0}");

  a = th::Run(MKFACE, {"--small", "s.fob"}, dir_.path());
  ASSERT_EQ(a.status, 0) << a.err;
  // Pointing model at the small file and sourcing the same script again replaces face and scene,
  // so the queries that follow see the small object.
  Tcl_SetVar(interp_, "model", (dir_.path() / "s.fob").c_str(), TCL_GLOBAL_ONLY);
  EXPECT_EQ(Eval(kLoadFace), "{config lights obj_face} 2");
  EXPECT_EQ(Eval("Morph objectinfo -vertices $face"), "-vertices 26");
  EXPECT_EQ(Eval("lindex [Morph objectinfo -targets $face] 1"), "base vis_A vis_u_x vis_smile");
  EXPECT_EQ(Eval("llength [lindex [Morph objectinfo -materials $face] 1]"), "2");
  // The exit status tells the two failures apart: 2 for a call without an output name, 1 for a
  // file that cannot be written.
  EXPECT_EQ(th::Run(MKFACE, {}, dir_.path()).status, 2);
  EXPECT_EQ(th::Run(MKFACE, {"/nonexistent/dir/x.fob"}, dir_.path()).status, 1);
}

// A tetrahedron of 4 vertices with one target moving vertex 0.
const char kTetra[] = R"(
  set mats {{skin {0.1 0.1 0.1 1} {0.8 0.6 0.5 1} {0 0 0 1} {0 0 0 1} 0.5 {} 0 4}}
  set faces {{0 1 2} {0 3 1} {0 2 3} {1 3 2}}
  set base {{0 0 0} {1 0 0} {0 1 0} {0 0 1}}
  set up {{0 0 0.5} {1 0 0} {0 1 0} {0 0 1}}
  set o [Morph objcreate tet $mats {} $faces [list [list base $base] [list vis_A $up] [list vis_neutral $base]]]
)";

// The rows form one story about a single object. Each builds on the tracks and multipliers left by
// those before it, so a row cannot be moved or dropped without changing the results expected
// later.
TEST_F(MorphTest, TracksThroughTheCommands) {
  // The second Eval belongs to the failure message and runs only when the check fails, so the
  // usual run creates a single object.
  ASSERT_EQ(Eval(kTetra).rfind("morph/object", 0), 0u) << Eval(kTetra);
  // A point at a time already present is ignored: {300 40} leaves 300 at 100. Points are stored as
  // they are read, so {6000 10} stays although {x 2} after it fails. With -relative the time
  // counts from the latest point of the object's tracks: 6000 + 10 + 0 = 6010, although
  // vis_neutral itself was empty.
  const struct {
    // Multipliers apply when a point is added: 100 on vis_A becomes 100 * 0.5 * 0.5 = 25, while
    // vis_neutral has just the general factor and gets 50. A target name that does not exist is
    // skipped without an error, so one script can serve objects with different targets.
    const char *script, *want;
  } cases[] = {
      {"Morph addtrack $o vis_A {{0 0} {300 100} {5000 0}}; Morph objectinfo -tracks $o",
       "-tracks {vis_A {{0 0.0} {300 100.0} {5000 0.0}} vis_neutral {}}"},
      {"Morph addtrack $o vis_A {{300 40}}; lindex [Morph objectinfo -tracks $o] 1 1",
       "{0 0.0} {300 100.0} {5000 0.0}"},
      {"Morph addtrack $o vis_A {{1 2 3}}", "ERR Expecting \"time percentage\", not this: 1 2 3"},
      {"Morph addtrack $o vis_A {{x 2}}", "ERR expected integer but got \"x\""},
      {"Morph addtrack $o vis_A {{6000 10} {x 2}}; lindex [Morph objectinfo -tracks $o] 1 1",
       "ERR expected integer but got \"x\""},
      {"lindex [Morph objectinfo -tracks $o] 1 1", "{0 0.0} {300 100.0} {5000 0.0} {6000 10.0}"},
      {"Morph prunetrack $o all 0 4000; lindex [Morph objectinfo -tracks $o] 1 1", "{5000 0.0} {6000 10.0}"},
      {"Morph addtrack -relative -offset 10 $o vis_neutral {{0 50}}; lindex [Morph objectinfo -tracks $o] 1 3",
       "{6010 50.0}"},
      {"Morph prunetrack $o all 0 end; lindex [Morph objectinfo -tracks $o] 1", "vis_A {} vis_neutral {}"},
      {"Morph multtrack $o vis_A 0.5; Morph gmulttracks $o 0.5; Morph addtrack $o vis_A {{0 100}};"
       "Morph objectinfo -tracks -gmult -mult $o",
       "-gmult 0.5 -mult {base 1.0 vis_A 0.5 vis_neutral 1.0} -tracks {vis_A {{0 25.0}} vis_neutral {}}"},
      {"Morph addtracksbytime $o {{7 100}}; lindex [Morph objectinfo -tracks $o] 1",
       "vis_A {{0 25.0} {7 25.0}} vis_neutral {{7 50.0}}"},
      {"Morph addtrack $o nosuch {{0 1}}", ""},
      {"catch {Morph addtrack $o} m; string match {wrong # args: should be \"*Morph addtrack ?-relative? ?-offset int? object target tracks\"} $m", "1"},
  };
  for (const auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

// Light options are checked against the light's type both at creation and in lightconfigure, and
// the scene commands are checked by the values they return. The object from kTetra joins the scene
// halfway through the table, and later rows rely on it being there.
TEST_F(MorphTest, ScenesAndLights) {
  ASSERT_EQ(Eval(kTetra).rfind("morph/object", 0), 0u);
  ASSERT_EQ(Eval("set s [Morph newscene]").rfind("morph/scene", 0), 0u);
  // Row order matters: the light kept in l is configured before it is listed, the loop fills the
  // scene's eight light places so that the ninth is refused, and -wireframe reads 1.0 because an
  // earlier row switched it on.
  const struct {
    // Background values above 1 are divided by 256, so 255 gives 0.996094 and 128 gives 0.5, while
    // 0.5 and 1 pass unchanged, inf is held at 1, and a missing alpha becomes 0. An absolute scale
    // is divided by the object's largest extent: 2 / 0.75 = 2.6666667.
    const char *script, *want;
  } cases[] = {
      {"Morph newlight -position {1 2 3} ambient {1 1 1 1}", "ERR Only the color of an ambient light can be specified."},
      {"Morph newlight -spotCutoff 90 directional {1 1 1 1}",
       "ERR Only the color, direction and attenuation of a directional light can be specified."},
      {"Morph newlight -direction {0 0 1} omni {1 1 1 1}", "ERR An omni light does not have direction, falloff or cutoff.."},
      {"Morph lightinfo [Morph newlight -direction {0 0 1} directional {1 1 1 1}]",
       "-type directional -color {1.0 1.0 1.0 1.0} -specular {0.0 0.0 0.0 1.0} -direction {0.0 0.0 1.0}"},
      {"Morph lightinfo -type [Morph newlight -position {1 2 3} lamp {1 1 1 1}]", "-type spot"},
      {"Morph newlight omni {1 1 1}", "ERR Expecting colorlist: R G B A, not this: 1 1 1"},
      {"set l [Morph newlight -position {0 1 2} omni {1 1 1 1}]; Morph lightconfigure -linearAttenuation 0.5 $l",
       "-linearAttenuation 0.5"},
      {"Morph lightconfigure -spotCutoff 10 $l", "ERR An omni light does not have direction, falloff or cutoff."},
      {"Morph lightinfo $l",
       "-type omni -color {1.0 1.0 1.0 1.0} -specular {0.0 0.0 0.0 1.0} -position {0.0 1.0 2.0} -attenuation 0.0 "
       "-linearAttenuation 0.5 -quadraticAttenuation 0.0"},
      {"for {set i 0} {$i < 8} {incr i} { Morph add $s [Morph newlight ambient {1 1 1 1}] };"
       "Morph add $s [Morph newlight ambient {1 1 1 1}]",
       "ERR Too many lights for openGL (8 allowed)"},
      {"Morph add $s $o; Morph add $s nosuch", "ERR Unknown object type for: \"nosuch\""},
      {"Morph remove $s nosuch", "ERR Unknown object: \"nosuch\""},
      {"Morph bg $s 255 128 0", "0.996094 0.500000 0.000000 0.000000"},
      {"Morph bg $s inf 0 0.5 1", "1.000000 0.000000 0.500000 1.000000"},
      {"Morph antialias -repetitions 9 $s 1", "ERR Set the scene perspective view first"},
      {"Morph antialias $s", "0"},
      {"Morph texturefilter $s nearest", "nearest"},
      {"Morph texturefilter $s cubic", "ERR expecting linear or nearest, not cubic"},
      {"Morph wireframe $s yes", "1"},
      {"Morph sceneinfo -objects $s", "-objects morph/object:"},
      {"lmap {k v} [Morph sceneinfo $s] {set k}",
       "-perspective -camerapos -viewport -bg -bgimage -smoothing -textures -antialias -wireframe -cull "
       "-texturefilter -lights -objects -prof"},
      {"lrange [Morph sceneinfo $s] 10 19", "-smoothing 1.0 -textures 1.0 -antialias 0.0 -wireframe 1.0 -cull 1.0"},
      {"Morph objectrotate $o 10 20; Morph objectrotate -relative $o 1 1; Morph objectinfo -rotation $o",
       "-rotation {11.0 21.0}"},
      {"Morph objrename $o vis_neutral neutral", "neutral"},
      {"Morph objrename $o vis_neutral x", "ERR Object morph/object:"},
      {"Morph objectscale -absolute $o 2; Morph objectinfo -scale $o", "-scale 2.6666667461395264"},
      {"Morph objectinfo -mult $o", "-mult {base 1.0 vis_A 1.0 neutral 1.0}"},
      {"lindex [Morph priority high {above normal}] 0", "high"},
      {"llength [Morph rusage]", "3"},
      {"Morph clearstats $s; Morph reset", ""},
  };
  for (const auto &c : cases) {
    std::string got = Eval(c.script);
    // A handle continues after its colon with text the table cannot know, so rows that contain one
    // are compared by prefix and the others in full.
    if (std::string(c.want).find("morph/object:") != std::string::npos || std::string(c.want) == "ERR Object morph/object:")
      EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.script << " gave " << got;
    else
      EXPECT_EQ(got, c.want) << c.script;
  }
}

// The table gives objcreate one broken argument at a time and pins the message, then the part
// after it runs the checks and edits that work on objects already built.
TEST_F(MorphTest, BuildingAndPreparationTexts) {
  // The last row is the one that succeeds: four empty lists make a valid object with nothing in
  // it, and its name is a list of one element.
  const struct {
    const char *script, *want;
  } cases[] = {
      {"Morph objcreate q {} {} {{0 1 2 3}} {{b {{0 0 0} {1 0 0} {1 1 0} {0 1 0}}}}",
       "ERR Cannot deal with non-triangle faces: \"0 1 2 3\""},
      {"Morph objcreate q {} {} {{0 1 70000}} {{b {{0 0 0} {1 0 0} {1 1 0}}}}",
       "ERR face vertex index out of range: \"0 1 70000\""},
      {"Morph objcreate q {{m {1 1 1} {1 1 1 1} {1 1 1 1} {1 1 1 1} 0 {} 0 1}} {} {} {}",
       "ERR Ambient color specification syntax error: \"1 1 1\" in \"m {1 1 1} {1 1 1 1} {1 1 1 1} {1 1 1 1} 0 {} 0 1\""},
      {"Morph objcreate q {{m {1 1 1 1} {1 1 1 1} {1 1 1 1} {1 1} 0 {} 0 1}} {} {} {}",
       "ERR Emissive color specification syntax error: \"1 1\""},
      {"Morph objcreate q {{m 1}} {} {} {}", "ERR Material specification syntax error: \"m 1\""},
      {"Morph objcreate q {} {} {} {{b {{0 0 0}}} {c {}}}", "ERR targets must have an equal number of vertices"},
      {"Morph objcreate q {} {} {} {{b {{0 0}}}}", "ERR expecting vertex triplet, not: \"0 0\""},
      {"Morph objcreate q {} {} {} {{b}}", "ERR syntax error, expecting name and vertices: \"b\""},
      {"Morph objcreate q {{m {1 1 1 1} {1 1 1 1} {1 1 1 1} {1 1 1 1} 0 nosuch.jpg 0 1}} {} {{0 1 2}} "
       "{{b {{0 0 0} {1 0 0} {1 1 0}}}}",
       "ERR Error reading texturemap: \"nosuch.jpg\": No such file or directory"},
      {"llength [lmap n [Morph objcreate q {} {} {} {}] {}]", "1"},
  };
  for (const auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
  // The single object counted here is the empty one from the last row, so a failed objcreate must
  // leave no handle behind.
  EXPECT_EQ(Eval("llength [object list]"), "1");  // nothing registered by the failures

  // Vertices 10 to 12 and 20 unused; a vcodebook of a packed object.
  std::string script =
      "set v {}; for {set i 0} {$i < 22} {incr i} { lappend v [list $i [expr {$i % 2}] 0] }\n"
      "set f {}; for {set i 0} {$i < 8} {incr i} { lappend f [list $i [expr {$i+1}] [expr {$i+2}]] }\n"
      "lappend f {13 14 15} {15 16 17} {17 18 19} {19 21 18}\n"
      "set o [Morph objcreate line {{m {1 1 1 1} {1 1 1 1} {1 1 1 1} {1 1 1 1} 0 {} 0 12}} {} $f [list [list b $v]]]\n"
      "Morph objcheck $o";
  // Faces 0 to 7 use vertices 0 to 9 and the four appended ones use 13 to 19 and 21, which leaves
  // 10, 11, 12 and 20 of the 22. Ranges are given with both ends included, so a lone vertex
  // appears as {20 20}.
  EXPECT_EQ(Eval(script), "ERR Unreferenced vertices {{10 12} {20 20} } ");
  // Adding to a scene runs into the same check and returns the same text, so such an object is
  // refused before it can be drawn.
  EXPECT_EQ(Eval("Morph add [Morph newscene] $o"), "ERR Unreferenced vertices {{10 12} {20 20} } ");
  // After objpack the faces are no longer plain triangles, and the codebook refuses them. Had
  // objpack itself failed, its own message would stand here.
  EXPECT_EQ(Eval("Morph objpack $o; Morph vcodebook $o h"), "ERR Can only do triangle models.");
  // Running the script again sets o to a fresh tetrahedron and restores mats, faces and base,
  // which the lines below use to build a second object.
  ASSERT_EQ(Eval(kTetra).rfind("morph/object", 0), 0u);
  EXPECT_EQ(Eval("Morph objcheck $o"), "ok");
  // The base counts 4 vertices times 3 coordinates = 12 values. vis_neutral equals the base, so it
  // has nothing to encode and counts 0.
  EXPECT_EQ(Eval("Morph vcodebook $o h"), "base 12 vis_A 9 vis_neutral 0");  // vis_A's range: its normals too
  EXPECT_EQ(Eval("array get h 5461"), "5461 1");  // z moved by 0.5 of an extent of 0.75
  EXPECT_EQ(Eval("Morph objcheck $o"), "ok");
  // Combining appends the second object whole: 4 + 4 vertices and 4 + 4 faces, without merging
  // vertices at equal positions.
  EXPECT_EQ(Eval("set t [Morph objcreate t2 $mats {} $faces [list [list b $base]]]; Morph objcombine $o $t;"
                 "Morph objectinfo -vertices -faces $o"),
            "-vertices 8 -faces 8");
  // o now has 8 vertices and t still has 4. Targets can be taken over only between objects of
  // equal vertex count, since a target holds one position per vertex.
  EXPECT_EQ(Eval("Morph objcombine -targetonly $o $t"), "ERR Objects have different # of vertices");
}

// Textures through libjpeg: files made by cjpeg and ImageMagick.
TEST_F(MorphTest, JpegTextures) {
  std::string cjpeg = th::RequireTool("cjpeg", "libjpeg-turbo-progs");
  std::string convert = th::RequireTool("convert", "imagemagick");
  std::string ppm = "P6\n4 2\n255\n";
  // Red climbs by 30 per pixel, green stays at 200 and blue falls, so swapped channels or pixels
  // in the wrong order would be far outside the tolerance used below.
  for (int i = 0; i < 8; ++i) ppm += std::string{char(i * 30), char(200), char(255 - i * 30)};
  dir_.Write("rgb.ppm", ppm);
  dir_.Write("grey.pgm", "P5\n4 2\n255\n" + std::string("\x10\x20\x30\x40\x50\x60\x70\x80", 8));
  // Quality 100 and 1x1 sampling keep the colour channels at full resolution. With the usual
  // subsampling, neighbouring pixels would share colour and miss the tolerance of 3.
  ASSERT_EQ(th::Run(cjpeg, {"-quality", "100", "-sample", "1x1", "-outfile", "rgb.jpg", "rgb.ppm"}, dir_.path()).status, 0);
  ASSERT_EQ(th::Run(cjpeg, {"-quality", "100", "-grayscale", "-outfile", "grey.jpg", "grey.pgm"}, dir_.path()).status, 0);
  // A four-channel file is well formed, but libjpeg has no conversion from CMYK to RGB, so it
  // fails on the conversion and not on the data.
  ASSERT_EQ(th::Run(convert, {"rgb.jpg", "-colorspace", "CMYK", "cmyk.jpg"}, dir_.path()).status, 0);
  std::string rgb = dir_.Read("rgb.jpg");
  // In an image this small the tables take up most of the file, so half of it ends before the scan
  // starts. That is why the expected message speaks of a missing SOS marker.
  dir_.Write("short.jpg", rgb.substr(0, rgb.size() / 2));
  dir_.Write("empty.jpg", "");
  // Builds a one-triangle object whose two materials name the same file; the second covers no
  // faces. The cd lets the bare file name resolve, and keeps the temporary directory out of the
  // error texts. The result is a handle or a text starting with ERR.
  auto make = [&](const std::string &file) {
    return Eval("cd $dir; Morph objcreate t {{m {1 1 1 1} {1 1 1 1} {1 1 1 1} {1 1 1 1} 0 " + file +
                " 0 1} {n {1 1 1 1} {1 1 1 1} {1 1 1 1} {1 1 1 1} 0 " + file +
                " 1 0}} {{0 0} {1 0} {1 1}} {{0 1 2}} {{b {{0 0 0} {1 0 0} {1 1 0}}}}");
  };
  std::string name = make("rgb.jpg");
  ASSERT_EQ(name.rfind("morph/object", 0), 0u) << name;
  MorphObject *o = Object(name);
  ASSERT_EQ(o->textureCount, 1);  // two materials, one file
  EXPECT_EQ(o->materials[1].textureIndex, 0);
  // 4 x 2 pixels of 4 bytes each: the texture is held as RGBA although the file has three
  // channels.
  ASSERT_EQ(o->textures[0].byteCount, 32);
  // Colours are compared within 3 because JPEG is lossy. Alpha must be exactly 255, since it does
  // not come from the file.
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(o->textures[0].pixels[4 * i], i * 30, 3);
    EXPECT_NEAR(o->textures[0].pixels[4 * i + 1], 200, 3);
    EXPECT_EQ(o->textures[0].pixels[4 * i + 3], 255);
  }
  o = Object(make("grey.jpg"));
  ASSERT_NE(o, nullptr);
  // Pixel 5 is the second of the second row, written as 0x60 above. Reading its blue channel shows
  // that the single grey value is spread over the colour channels.
  EXPECT_NEAR(o->textures[0].pixels[4 * 5 + 2], 0x60, 2);
  EXPECT_EQ(o->textures[0].pixels[4 * 5], o->textures[0].pixels[4 * 5 + 1]);
  EXPECT_EQ(make("cmyk.jpg"), "ERR JPEG Error: \"Unsupported color conversion request\"");
  EXPECT_EQ(make("empty.jpg"), "ERR JPEG Error: \"Empty input file\"");
  // Two messages stand together without a separator: the library's warning about the early end is
  // kept and the error that stopped it is appended.
  EXPECT_EQ(make("short.jpg"),
            "ERR JPEG Error: \"Premature end of JPEG file\"JPEG Error: \"Invalid JPEG file structure: missing SOS marker\"");
  // A file that fails in its scan, after the pixels are allocated, leaves nothing behind.
  const char scan[] =
      "\xff\xd8\xff\xdb\x00\x43\x00\x08\x1f\x27\x39\x3d\x38\x32\x01\x00\x60\xf0\xad\xb2\xa7\xff\x48\xff"
      "\xff\xc0\x00\x0b\x08\x00\x0a\x00\x0c\x01\x01\x11\x00\xff\x01\xf9\xfa\xff\xda\x00\x08\xfa\xff\xda"
      "\x00\x08\x01\x01\x00\x00\x64\xa7\xff\x48\xff\xd9\x00\x00\x64\xa7\xff\x48\xff\xd9\x48\xff\xd9\xff"
      "\xc0\x00\x0b\x08\x00\x0a\x00\x0c\x01\x01\x11\x00\xff\xda\x00\x08\x01\x01\x00\x00\x64\xa7\xff\x48";
  // The bytes contain zeros, so the length is given explicitly; sizeof less 1 leaves out the
  // terminator the compiler adds to the literal.
  dir_.Write("scan.jpg", std::string(scan, sizeof scan - 1));
  EXPECT_EQ(make("scan.jpg"),
            "ERR JPEG Error: \"Invalid SOS parameters for sequential JPEG\"JPEG Error: \"Unsupported marker type 0x48\"");
  // A header claiming a side past any texture's is refused before a row is decoded.
  std::string wide = rgb;
  // In a baseline frame header the marker and length take four bytes, the precision one and the
  // height two, so the width lies at offsets 7 and 8, high byte first: 0x4001 is 16385.
  const size_t sof = wide.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  wide[sof + 7] = '\x40', wide[sof + 8] = '\x01';  // 16385 wide
  dir_.Write("wide.jpg", wide);
  EXPECT_EQ(make("wide.jpg"), "ERR Error reading texturemap: \"wide.jpg\": image too large");
  // A grey header whose scan ends at once: every row comes from the inserted end, grey in R, G
  // and B, opaque, decoded by the library straight into the texture.
  const char dryBytes[] =  // 1000 x 1500
      "\xff\xd8\xff\xdb\x00\x43\x00\x08\x06\x06\x00\xff\xc2\x8a\x0d\x0c\x3f\x00\xe2\x7c\xff\xd8\x15\xe0"
      "\xab\xe1\xfb\x48\x7c\x00\x0f\x17\xf6\x8e\xa7\x15\xac\xae\xa4\x75\xf2\xf6\xb6\x06\x0c\x0b\x00\xff"
      "\xe0\x2c\x2e\x31\x34\x34\x34\x1f\x27\x39\xff\xd8\xff\x3d\x38\x32\xbc\x2e\xff\xe0\x33\x34\x32\xff"
      "\xc0\x00\x0b\x08\x05\xdc\x03\xe8\x01\x01\x11\x00\xf5\xf6\xf7\xf8\xf9\xfa\xff\xda\x00\x08\x01\x01"
      "\x00\x00\x00\x5f";
  const std::string dry(dryBytes, sizeof dryBytes - 1);
  dir_.Write("dry.jpg", dry);
  o = Object(make("dry.jpg"));
  ASSERT_NE(o, nullptr);
  // The size is asserted before the loop below, which runs over 1000 * 1500 pixels and would leave
  // the array if the texture were smaller.
  ASSERT_EQ(o->textures[0].width, 1000);
  ASSERT_EQ(o->textures[0].height, 1500);
  const unsigned char *px = o->textures[0].pixels;
  // Mismatches are counted and checked once, so a wrong decode gives one number and not a failure
  // for each of 1.5 million pixels.
  size_t odd = 0;
  for (size_t i = 0; i < size_t{1000} * 1500; ++i)
    odd += px[4 * i] != px[4 * i + 1] || px[4 * i] != px[4 * i + 2] || px[4 * i + 3] != 255;
  EXPECT_EQ(odd, 0u);
  // A marker claiming 60 KB where the data ends is skipped over the inserted end markers.
  const size_t sos = rgb.find("\xff\xda");
  ASSERT_NE(sos, std::string::npos);
  // The length bytes 0xEA61 claim 60001 bytes, themselves included, but three follow. Skipping has
  // to stop at the inserted end instead of reading on past the buffer.
  dir_.Write("skip.jpg", rgb.substr(0, sos) + "\xff\xe1\xea\x61xyz");
  EXPECT_EQ(make("skip.jpg"),
            "ERR JPEG Error: \"Premature end of JPEG file\"JPEG Error: \"Invalid JPEG file structure: missing SOS marker\"");
  // The last two bytes are the end marker. Unlike short.jpg this file has its whole scan, so the
  // picture is complete and the object is built.
  dir_.Write("noend.jpg", rgb.substr(0, rgb.size() - 2));
  EXPECT_EQ(make("noend.jpg").rfind("morph/object", 0), 0u);  // a warning only: an end is inserted
  EXPECT_EQ(Eval("cd $dir; Morph objcreate t {{m {1 1 1 1} {1 1 1 1} {1 1 1 1} {1 1 1 1} 0 rgb.jpg 0 1}} {{0 0}} "
                 "{{0 1 2}} {{b {{0 0 0} {1 0 0} {1 1 0}}}}"),
            "ERR must have equal one texture coordinate per vertex!");
}

// Records whose counts lie, made through the serial form, are refused with messages.
TEST_F(MorphTest, DamagedRecordsGiveMessages) {
  th::RunResult made = th::Run(MKFACE, {"--small", "s.fob"}, dir_.path());
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(Eval("set f [obfile open $dir/s.fob]; set o [obfile read $f obj_face]; obfile close $f; set p [object pack $o]")
                .rfind("raw", 0),
            0u);
  // Gives direct access to the bytes behind the handle p, so each trial can overwrite them in
  // place and unpack the same handle again.
  Raw *raw = static_cast<Raw *>(Obj_GetData(interp_, "raw", Tcl_GetVar(interp_, "p", TCL_GLOBAL_ONLY)));
  ASSERT_NE(raw, nullptr);
  // The intact bytes are kept so that each trial starts from them; otherwise damage would pile up
  // and later trials would all be refused early.
  std::string good(raw->data, static_cast<size_t>(raw->length));
  int unpacked = 0;
  // A fixed seed makes the sequence the same on each run, so a failing trial can be repeated. The
  // 32-bit unsigned product wraps by definition and does not depend on the platform.
  uint32_t seed = 12345;
  for (int trial = 0; trial < 300; ++trial) {
    std::string bad = good;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1103515245u + 12345u;
      // The position comes from the higher bits and the bit number from others, because the lowest
      // bits of a generator of this kind repeat after short cycles.
      size_t at = (seed >> 8) % bad.size();
      bad[at] = static_cast<char>(bad[at] ^ (1 << ((seed >> 4) % 8)));
    }
    // Only bits were flipped, so bad has the same size as good and fits the raw's buffer without
    // touching its length.
    memcpy(raw->data, bad.data(), bad.size());
    std::string r = Eval("set u [object unpack $p]");
    if (r.rfind("ERR", 0) == 0) continue;
    ++unpacked;
    // Each command has its own catch, so an error in one does not keep the next from running on
    // the same object. nuke then frees what was unpacked, which keeps 300 trials from filling the
    // interpreter.
    Eval("foreach x $u { catch {Morph objcheck $x}; catch {Morph objectinfo $x}; catch {Morph addtrack $x all {{0 50}}} }"
         "; nuke {*}$u");
  }
  memcpy(raw->data, good.data(), good.size());
  // Without at least one accepted record the commands above would not have run at all, and the
  // test would pass without showing anything about them.
  EXPECT_GT(unpacked, 0);
  // Counts that disagree, each told.
  MorphObject *o = Object(Tcl_GetVar(interp_, "o", TCL_GLOBAL_ONLY));
  // The true count is 26 vertices * 3 = 78 floats, and the texture is 16 x 16. Both fields are
  // wrong at once to show that the check goes on after its first finding and lists both.
  o->targets[1].positionCount = 3;
  o->textures[0].byteCount = 16;
  // The check runs on a packed and unpacked copy, so the wrong counts have to survive the serial
  // form and be found in what was read back.
  EXPECT_EQ(Eval("set u [object unpack [object pack $o]]; Morph objcheck $u"),
            "ERR target 1 does not hold 26 vertices, texture 0 size does not match its pixels, ");
  // The two counts are put back before the face is changed, so that the next message comes from
  // the face alone.
  o->targets[1].positionCount = 78;
  o->textures[0].byteCount = 16 * 16 * 4;
  // Entry 4 is the middle corner of the second triangle, as faces hold three indices each. The
  // value 4000 is far beyond the 26 vertices.
  o->faces[4] = 4000;
  EXPECT_EQ(Eval("set u [object unpack [object pack $o]]; Morph objcheck $u"),
            "ERR Face point 4=4000 outside vertex array.");
}

}  // namespace

namespace {

// The object as the reader's OBJECT lines: base vertices, exported targets, materials, faces.
std::string Describe(const MorphObject *o, const std::vector<int> &targets) {
  // The text built here is what zeb_reader.py compares the exported file with, so the line letters
  // and the field order are a contract with that script.
  std::string s;
  char buf[64];
  for (int v = 0; v < o->vertexCount; ++v) {
    // Nine significant digits are enough to bring a float back unchanged, so differences the
    // reader finds come from the export and not from this text.
    snprintf(buf, sizeof buf, "V %.9g %.9g %.9g\n", o->targets[0].positions[3 * v], o->targets[0].positions[3 * v + 1],
             o->targets[0].positions[3 * v + 2]);
    s += buf;
  }
  for (int t : targets) {
    s += std::string("T ") + Morph_NameText(o->targets[t].nameLength, o->targets[t].name);
    // positionCount counts floats, three per vertex, and the whole target goes on one line.
    for (int j = 0; j < o->targets[t].positionCount; ++j) {
      snprintf(buf, sizeof buf, " %.9g", o->targets[t].positions[j]);
      s += buf;
    }
    s += "\n";
  }
  for (int m = 0; m < o->materialCount; ++m)
    s += std::string("M ") + Morph_NameText(o->materials[m].nameLength, o->materials[m].name) + " " +
         std::to_string(o->materials[m].firstFace) + " " + std::to_string(o->materials[m].faceCount) + " " +
         std::to_string(o->materials[m].textured) + "\n";
  for (int f = 0; f < o->faceCount; ++f)
    s += "F " + std::to_string(o->faces[3 * f]) + " " + std::to_string(o->faces[3 * f + 1]) + " " +
         std::to_string(o->faces[3 * f + 2]) + "\n";
  return s + "X " + std::to_string(o->textureCount > 0) + "\n";
}

// Picks the targets that the export is expected to take when no -targets option is given: a vis_
// prefix and at most two more characters. vis_A and vis_ao pass, while vis_u_x with 7 characters
// and vis_neutral do not. Index 0, the base, is left out because Describe writes it as vertices.
std::vector<int> DefaultTargets(const MorphObject *o) {
  std::vector<int> out;
  for (int t = 1; t < o->targetCount; ++t) {
    std::string n = Morph_NameText(o->targets[t].nameLength, o->targets[t].name);
    if (n.rfind("vis_", 0) == 0 && n.size() < 7) out.push_back(t);
  }
  return out;
}

}  // namespace

// The same object is written twice, once by objjava and once as plain text by Describe, and a
// separate Python reader compares the two for each format version. The strip count and the
// exported texture are then measured against vtk and numpy.
TEST_F(MorphTest, ExportIsReadBackByAnIndependentReader) {
  Tcl_SetVar(interp_, "model", FACE_FOB, TCL_GLOBAL_ONLY);
  ASSERT_EQ(Eval("set f [obfile open $model]; set o [obfile read $f obj_face]; obfile close $f;"
                 "set s [Morph newscene]; Morph add $s $o").rfind("ERR", 0), std::string::npos);
  MorphObject *o = Object(Tcl_GetVar(interp_, "o", TCL_GLOBAL_ONLY));
  dir_.Write("face.txt", Describe(o, DefaultTargets(o)));
  // vtk's own strip builder over the whole face, for a count ours should be near (version 2: one set).
  std::string obj;
  // Six decimals from to_string are enough here, because the strip count depends on how the faces
  // connect and not on exact positions.
  for (int v = 0; v < o->vertexCount; ++v)
    obj += "v " + std::to_string(o->targets[0].positions[3 * v]) + " " + std::to_string(o->targets[0].positions[3 * v + 1]) +
           " " + std::to_string(o->targets[0].positions[3 * v + 2]) + "\n";
  // OBJ files count vertices from 1, hence the + 1 on each index.
  for (int f = 0; f < o->faceCount; ++f)
    obj += "f " + std::to_string(o->faces[3 * f] + 1) + " " + std::to_string(o->faces[3 * f + 1] + 1) + " " +
           std::to_string(o->faces[3 * f + 2] + 1) + "\n";
  dir_.Write("face.obj", obj);
  dir_.Write("stripper.py", R"(
import meshio, vtk
m = meshio.read('face.obj')
pts = vtk.vtkPoints()
for p in m.points: pts.InsertNextPoint(*p)
cells = vtk.vtkCellArray()
for t in m.cells_dict['triangle']:
    cells.InsertNextCell(3); [cells.InsertCellPoint(int(i)) for i in t]
poly = vtk.vtkPolyData(); poly.SetPoints(pts); poly.SetPolys(cells)
s = vtk.vtkStripper(); s.SetInputData(poly); s.Update()
print(s.GetOutput().GetNumberOfStrips() + s.GetOutput().GetNumberOfPolys())
)");
  // The script prints strips plus leftover polygons, since a triangle that joins no strip would
  // otherwise be missing from the count.
  th::RunResult vs = th::Run(PYTHON3, {"stripper.py"}, dir_.path());
  ASSERT_EQ(vs.status, 0) << vs.err;
  const int vtkStrips = std::stoi(vs.out);
  // Each version gets its own name, which becomes part of Model_v0.zeb and so on, so no export
  // overwrites another and versions 2 and 4 can be read again after the loop.
  for (int version = 0; version <= 4; ++version) {
    std::string v = std::to_string(version);
    ASSERT_EQ(Eval("Morph objjava $s $o $dir v" + v + " -version " + v), "") << version;
    th::RunResult r = th::Run(PYTHON3, {TESTS_DIR "/zeb_reader.py", "Model_v" + v + ".zeb", "face.txt"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("DIFFERENT"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("v" + v + " vertices 1450 materials 16 targets 16 unit 4096", 0), 0u) << r.out;
  }
  EXPECT_NE(th::Run(PYTHON3, {TESTS_DIR "/zeb_reader.py", "Model_v4.zeb", "face.txt"}, dir_.path()).out.find("names ao p a"),
            std::string::npos);
  th::RunResult v2 = th::Run(PYTHON3, {TESTS_DIR "/zeb_reader.py", "Model_v2.zeb", "face.txt"}, dir_.path());
  // The last occurrence of the label is taken, and 7 is the length of "strips " with its blank, so
  // stoi starts on the number.
  int ours = std::stoi(v2.out.substr(v2.out.rfind("strips ") + 7));
  // Up to half as many strips again is accepted, because two strip builders seldom agree. The
  // integer product is rounded down: 101 strips would allow 151.
  EXPECT_LE(ours, vtkStrips * 3 / 2) << "ours " << ours << ", vtkStripper " << vtkStrips;
  // Textures: baseline JPEGs of the largest power of two up to 64, the box filter of the source.
  std::string identify = th::RequireTool("identify", "imagemagick");
  th::RunResult id = th::Run(identify, {"-format", "%w %h %Q %[jpeg:sampling-factor]", "Model_v2_0.jpg"}, dir_.path());
  // The first eight characters hold width, height and quality; the sampling factor after them is
  // shown in the message only.
  EXPECT_EQ(id.out.substr(0, 8), "64 64 98") << id.out << id.err;
  EXPECT_NE(th::Run(identify, {"-verbose", "Model_v2_0.jpg"}, dir_.path()).out.find("Interlace: None"), std::string::npos);
  std::string djpeg = th::RequireTool("djpeg", "libjpeg-turbo-progs");
  // djpeg writes raw pixels after a short text header, which lets the script take the last 64 * 64
  // * 3 bytes without parsing it.
  ASSERT_EQ(th::Run(djpeg, {"-pnm", "-outfile", "t.ppm", "Model_v2_0.jpg"}, dir_.path()).status, 0);
  const MorphTexture &t = o->textures[0];
  std::string src(reinterpret_cast<const char *>(t.pixels), static_cast<size_t>(t.byteCount));
  dir_.Write("src.rgba", src);
  // From 512 to 64 each output pixel is the mean of an 8 x 8 block, rounded to nearest by adding
  // 0.5 and taking the floor. The mean and largest differences are limited and not zero, because
  // the picture went through JPEG once.
  const char *check = R"(
import numpy as np, sys
src = np.frombuffer(open('src.rgba', 'rb').read(), dtype=np.uint8).reshape(512, 512, 4)[:, :, :3].astype(float)
ppm = open('t.ppm', 'rb').read()
out = np.frombuffer(ppm[-64 * 64 * 3:], dtype=np.uint8).reshape(64, 64, 3).astype(float)
want = np.zeros((64, 64, 3))
for r in range(64):
    for c in range(64):
        want[r, c] = np.floor(src[r * 8:(r + 1) * 8, c * 8:(c + 1) * 8].mean(axis=(0, 1)) + 0.5)
d = np.abs(out - want)
print('%.2f %d' % (d.mean(), d.max()))
sys.exit(0 if d.mean() < 1.5 and d.max() < 12 else 1)
)";
  dir_.Write("check.py", check);
  th::RunResult c = th::Run(PYTHON3, {"check.py"}, dir_.path());
  EXPECT_EQ(c.status, 0) << c.out << c.err;
}

// A small object makes the number of changed ranges countable by hand, and the table then covers
// the option errors and what a failed export leaves on disk.
TEST_F(MorphTest, ExportRangesNamesAndErrors) {
  // vis_A moves vertices 0 and 1, which are neighbours and make one range. vis_B moves 0 and 2,
  // which makes two, and vis_Z equals the base and makes none. vis_neutral does change a vertex,
  // but its name is too long for the default choice.
  std::string make = R"(
    set mats {{m {0 0 0 1} {1 1 1 1} {0 0 0 1} {0 0 0 1} 0 {} 0 2}}
    set base {{0 0 0} {1 0 0} {0 1 0} {1 1 0}}
    set o [Morph objcreate two $mats {} {{0 1 2} {2 1 3}} [list [list base $base] \
        [list vis_A {{0.5 0 0} {1 0.5 0} {0 1 0} {1 1 0}}] [list vis_B {{0.5 0 0} {1 0 0} {0.5 1 0} {1 1 0}}] \
        [list vis_Z $base] [list vis_neutral {{0 0 1} {1 0 0} {0 1 0} {1 1 0}}]]]
    set s [Morph newscene]
    Morph objjava $s $o $dir two -version 0
  )";
  ASSERT_EQ(Eval(make), "");
  MorphObject *o = Object(Tcl_GetVar(interp_, "o", TCL_GLOBAL_ONLY));
  // Indices 1 to 3 are vis_A, vis_B and vis_Z in creation order.
  dir_.Write("two.txt", Describe(o, {1, 2, 3}));
  th::RunResult r = th::Run(PYTHON3, {TESTS_DIR "/zeb_reader.py", "Model_two.zeb", "two.txt"}, dir_.path());
  // The two triangles share the edge from 1 to 2, so one strip holds both.
  EXPECT_EQ(r.out, "v0 vertices 4 materials 1 targets 3 unit 4096; A:1; B:2; Z:0; 0 same strips 1\n") << r.err;
  // The limits are tried just outside: version 5 after the accepted 0 to 4, a height of 0, and a
  // quality of 101. base exists as a target but cannot be asked for, since it is already exported
  // as the vertices.
  const struct {
    const char *script, *want;
  } cases[] = {
      {"Morph objjava $s $o $dir x -version 5", "ERR Unknown version type 5\n"},
      {"Morph objjava $s $o $dir x -targets {vis_A base}", "ERR target \"base\" not found"},
      {"Morph objjava $s $o $dir x -texture {64 0 90}", "ERR expecting W, H and Q, not \"64 0 90\"."},
      {"Morph objjava $s $o $dir x -texture {64 64 101}", "ERR expecting W, H and Q, not \"64 64 101\"."},
      {"Morph objjava $s $o /nonexistent x", "ERR Error while opening \"/nonexistent/Model_x.zeb\"; No such file or directory"},
      {"Morph objjava $s $o $dir y -targets vis_neutral -version 3", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
  // Model_x.zeb is absent, so the refused calls had not created a file by the time they failed.
  // Neither export wrote a picture, as this object has no texture.
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"Model_two.zeb", "Model_y.zeb", "two.txt"}));
}

// Removing a material renumbers vertices and moves the centre, so faces cannot be compared by
// index. The helper tris writes each triangle as coordinates, which stay comparable up to one
// common shift.
TEST_F(MorphTest, RemoveMaterials) {
  // Nine vertices form a 3 x 3 grid, and materials a, b and c take two triangles each. The lists
  // in before are taken before objremove, because the object is changed in place.
  std::string make = R"(
    set v {}; for {set i 0} {$i < 9} {incr i} { lappend v [list [expr {$i % 3}] [expr {$i / 3}] 0] }
    set c {1 1 1 1}
    set mats [list [list a $c $c $c $c 0 {} 0 2] [list b $c $c $c $c 0 {} 2 2] [list c $c $c $c $c 0 {} 4 2]]
    set o [Morph objcreate three $mats {} {{0 1 4} {0 4 3} {1 2 5} {1 5 4} {3 4 7} {3 7 6}} [list [list base $v]]]
    proc tris {o} {
      set vs [lindex [Morph objectinfo -vertexvalues $o] 1]
      set out {}
      foreach f [lindex [Morph objectinfo -facevalues $o] 1] {
        set t {}
        foreach i $f { lappend t [lmap x [lindex $vs $i] {expr {round($x * 10) / 10.0}}] }
        lappend out $t
      }
      return $out
    }
    set before [tris $o]
    Morph objremove $o b
    list [Morph objectinfo -vertices -faces $o] [lmap m [lindex [Morph objectinfo -materials $o] 1] {lindex $m 6}]
  )";
  // The remaining faces use vertices 0, 1, 3, 4, 6 and 7, so six are left. The faces of c move up
  // from 4 to 2 to close the gap left by b.
  EXPECT_EQ(Eval(make), "{-vertices 6 -faces 4} {{run 0 2} {run 2 2}}");
  // The same triangles as before, moved with the re-centring.
  EXPECT_EQ(Eval("set after [tris $o]; llength $after"), "4");
  // d is the shift of one corner of the first triangle. The other corners must show the same
  // shift, with triangles 0, 1, 4 and 5 of the old list paired with the four that remain.
  EXPECT_EQ(Eval("set d [lmap a [lindex $before 0 0] b [lindex $after 0 0] {expr {$a - $b}}];"
                 "set ok 1; foreach t [concat [lrange $before 0 1] [lrange $before 4 5]] u $after {"
                 "  foreach p $t q $u { foreach a $p b $q e $d { if {abs($a - $b - $e) > 1e-5} { set ok 0 } } } }; set ok"),
            "1");
  EXPECT_EQ(Eval("Morph objremove $o nosuch"), "ERR no such material as \"nosuch\"");
  // Taking away the last materials must end in an empty object with zero counts and not in an
  // error.
  EXPECT_EQ(Eval("Morph objremove $o a; Morph objremove $o c; Morph objectinfo -vertices -faces -materials -textures $o"),
            "-vertices 0 -faces 0 -materials {} -textures {}");
}

// Two textures and one plain colour are packed into one picture, and a Python model of the same
// arithmetic has to agree with it to the last bit. The coordinates are checked afterwards, since
// they must follow their pixels into the atlas.
TEST_F(MorphTest, AtlasIsTheBoxFilterOfItsTextures) {
  std::string cjpeg = th::RequireTool("cjpeg", "libjpeg-turbo-progs");
  // The pictures are flat because only their sizes matter, 8 x 8 and 16 x 4; their pixels are
  // replaced below.
  dir_.Write("a.ppm", "P6\n8 8\n255\n" + std::string(8 * 8 * 3, '\x40'));
  dir_.Write("b.ppm", "P6\n16 4\n255\n" + std::string(16 * 4 * 3, '\x80'));
  ASSERT_EQ(th::Run(cjpeg, {"-outfile", "a.jpg", "a.ppm"}, dir_.path()).status, 0);
  ASSERT_EQ(th::Run(cjpeg, {"-outfile", "b.jpg", "b.ppm"}, dir_.path()).status, 0);
  std::string make = R"(
    cd $dir
    set c {1 1 1 1}
    set mats [list [list a $c $c $c $c 0 a.jpg 0 1] [list b $c $c $c $c 0 b.jpg 1 1] [list u $c {0.5 0.25 1 1} $c $c 0 {} 2 1]]
    set o [Morph objcreate atlas $mats {{0 0} {1 0} {1 1} {0 1} {0.5 0.5}} {{0 1 2} {0 2 3} {2 3 4}} \
        {{base {{0 0 0} {1 0 0} {1 1 0} {0 1 0} {0.5 0.5 1}}}}]
  )";
  ASSERT_EQ(Eval(make).rfind("morph/object", 0), 0u) << Eval(make);
  MorphObject *o = Object(Tcl_GetVar(interp_, "o", TCL_GLOBAL_ONLY));
  ASSERT_EQ(o->textureCount, 2);
  // Known pixels in place of what the decoder gave.
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < o->textures[t].byteCount; ++i) o->textures[t].pixels[i] = static_cast<unsigned char>((i * (7 + 5 * t)) % 251);
  // The sources are saved now because the successful call further down replaces both textures by
  // the atlas.
  for (int t = 0; t < 2; ++t)
    dir_.Write("t" + std::to_string(t) + ".rgba",
               std::string(reinterpret_cast<char *>(o->textures[t].pixels), static_cast<size_t>(o->textures[t].byteCount)));
  // The refused calls come first, and the listing after them shows both textures still in their
  // old sizes. A cell 64 wide does not fit an area 32 wide, so there is room for 0 materials; with
  // 4 x 4 cells the untextured one finds its place.
  const struct {
    const char *script, *want;
  } errors[] = {
      {"Morph objcombinetextures $o 0 16 {{0 0 8 8} {8 0 8 4}}", "ERR the target area does not fit into the texture"},
      {"Morph objcombinetextures $o 32 16 {{0 0 8 0} {8 0 8 4}}", "ERR the target area does not fit into the texture"},
      {"Morph objcombinetextures $o 32 16 {{0 0 8 8}}", "ERR expecting 2 sets of per textures data, not \"{0 0 8 8}\"."},
      {"Morph objcombinetextures $o 32 16 {{0 0 8 8} {8 0 8}}",
       "ERR expecting one x0, y0, Width, Height and optional light meanpos and stdv, not \"8 0 8\""},
      {"Morph objcombinetextures $o 32 16 {{0 0 8 8} {8 0 8 4}} -mattextures {0 8 32 8 0 4}",
       "ERR expecting x0, y0, Width, Height, pixWidth, and pixHeight, not \"0 8 32 8 0 4\""},
      {"Morph objcombinetextures $o 32 16 {{0 0 8 8} {8 0 8 4}} -mattextures {0 8 32 8 64 4}",
       "ERR only room for 0, and we have 1 materials to map."},
      {"Morph objectinfo -textures $o", "-textures {{software 8 8} {software 16 4}}"},
      {"Morph objcombinetextures $o 32 16 {{0 0 8 8} {8 0 8 4 0.25 0.5}} -mattextures {0 8 32 8 4 4}", ""},
      {"Morph objectinfo -textures $o", "-textures {{software 32 16}}"},
      {"lmap m [lindex [Morph objectinfo -materials $o] 1] {lindex $m 7}",
       "{texture 0 enabled} {texture 0 enabled} {texture 0 enabled}"},
  };
  for (const auto &c : errors) EXPECT_EQ(Eval(c.script), c.want) << c.script;
  // The handle is looked up again after the commands that rebuilt the object's textures, and not
  // assumed to lead to the same struct.
  o = Object(Tcl_GetVar(interp_, "o", TCL_GLOBAL_ONLY));
  dir_.Write("atlas.rgba", std::string(reinterpret_cast<char *>(o->textures[0].pixels), 32 * 16 * 4));
  // With mean 0.25 and strength 0.5 over 8 columns, column 2 lies at the mean and keeps full
  // light, 0.5 + 2 * 0.5 * 0.5 = 1, while column 6 is half a turn away and gets 0.5. Alpha is
  // averaged but not lit. Box ends are held at one pixel at least, so enlarging cannot average
  // nothing.
  const char *model = R"(
import numpy as np
W, H = 32, 16
want = np.zeros((H, W, 4))
def cell(src, h, w, x0, y0, cw, ch, mean=0.0, s=0.0):
    for r in range(ch):
        r0 = int(np.floor(r * h / ch + 0.5)); r1 = max(r0 + 1, int(np.floor((r + 1) * h / ch + 0.5)))
        for c in range(cw):
            c0 = int(np.floor(c * w / cw + 0.5)); c1 = max(c0 + 1, int(np.floor((c + 1) * w / cw + 0.5)))
            avg = src[r0:r1, c0:c1].reshape(-1, 4).mean(axis=0)
            light = 1.0 if s <= 0 else (1 - s) + (np.cos((c / cw - mean) * 2 * np.pi) + 1) * s * 0.5
            want[y0 + r, x0 + c, :3] = np.clip(np.floor(avg[:3] * light + 0.5), 0, 255)
            want[y0 + r, x0 + c, 3] = np.floor(avg[3] + 0.5)
a = np.frombuffer(open('t0.rgba', 'rb').read(), np.uint8).reshape(8, 8, 4).astype(float)
b = np.frombuffer(open('t1.rgba', 'rb').read(), np.uint8).reshape(4, 16, 4).astype(float)
cell(a, 8, 8, 0, 0, 8, 8)
cell(b, 4, 16, 8, 0, 8, 4, 0.25, 0.5)
want[8:12, 0:4] = np.floor(np.array([0.5, 0.25, 1, 1]) * 255 + 0.5)  # the untextured material's solid cell
got = np.frombuffer(open('atlas.rgba', 'rb').read(), np.uint8).reshape(H, W, 4).astype(float)
print(int(np.abs(got - want).max()))
)";
  dir_.Write("model.py", model);
  th::RunResult r = th::Run(PYTHON3, {"model.py"}, dir_.path());
  // The comparison covers the whole 32 x 16 picture, so the places outside the cells have to be
  // zero too.
  EXPECT_EQ(r.out, "0\n") << r.err;
  // Coordinates moved into the cells: texture 1's vertices into x 8..16 of 32, the solid cell's centre.
  const float *uv = o->materials[0].texCoords;
  EXPECT_FLOAT_EQ(uv[2 * 1], 1.0f * 8 / 32);  // vertex 1 of texture 0: u 1 -> 8/32
  // A vertex has one coordinate pair, but 2 and 3 are used by a textured face and by the plain
  // one, which need different places in the atlas. So 5 + 2 = 7.
  EXPECT_EQ(o->vertexCount, 7);  // vertices 2 and 3 copied for the solid cell
  // The cell starts at x 0, y 8 and is 4 wide, so the point is (1, 9) in pixels, or 1/32 and 9/16.
  // Lying inside the cell, it keeps neighbouring colours out when the texture is filtered.
  EXPECT_FLOAT_EQ(uv[2 * 4], (0 + 4 / 2 - 1) / 32.0f);
  EXPECT_FLOAT_EQ(uv[2 * 4 + 1], (8 + 4 / 2 - 1) / 16.0f);
}

// Reduction of the face to a quarter of its triangles, checked by vtk's feature edges.
TEST_F(MorphTest, ReducedFaceStaysAMesh) {
  Tcl_SetVar(interp_, "model", FACE_FOB, TCL_GLOBAL_ONLY);
  // 478 is a quarter of 1912, and it limits the faces of the two named materials. The first dump
  // has to come before objreduce, which changes the object in place.
  std::string dump = R"(
    proc dump {o file} {
      set f [open $file w]
      foreach v [lindex [Morph objectinfo -vertexvalues $o] 1] { puts $f "v $v" }
      foreach t [lindex [Morph objectinfo -facevalues $o] 1] { puts $f "f [lmap i $t {expr {$i + 1}}]" }
      close $f
    }
    set f [obfile open $model]; set o [obfile read $f obj_face]; obfile close $f
    dump $o $dir/before.obj
    Morph objreduce $o 478 -materials {skin hair}
    dump $o $dir/after.obj
    Morph objectinfo -faces $o
  )";
  std::string faces = Eval(dump);
  EXPECT_EQ(faces.rfind("-faces ", 0), 0u) << faces;
  int n = std::stoi(faces.substr(7));
  EXPECT_LT(n, 1912);
  // skin and hair have 1064 + 426 = 1490 faces, so 422 belong to the others and the least possible
  // total is 422 + 478 = 900. More is accepted, as the reduction may stop before its goal.
  EXPECT_GE(n, 1912 - (1064 + 426) + 478);  // the other materials' faces stay
  const char *check = R"(
import meshio, vtk, sys
def edges(name):
    m = meshio.read(name)
    pts = vtk.vtkPoints()
    for p in m.points: pts.InsertNextPoint(*p)
    cells = vtk.vtkCellArray()
    for t in m.cells_dict['triangle']:
        cells.InsertNextCell(3); [cells.InsertCellPoint(int(i)) for i in t]
    poly = vtk.vtkPolyData(); poly.SetPoints(pts); poly.SetPolys(cells)
    out = []
    for boundary in (1, 0):
        fe = vtk.vtkFeatureEdges(); fe.SetInputData(poly)
        fe.SetBoundaryEdges(boundary); fe.SetNonManifoldEdges(1 - boundary)
        fe.FeatureEdgesOff(); fe.ManifoldEdgesOff(); fe.Update()
        out.append(fe.GetOutput().GetNumberOfLines())
    return out
b, a = edges('before.obj'), edges('after.obj')
print(b, a)
)";
  dir_.Write("check.py", check);
  th::RunResult r = th::Run(PYTHON3, {"check.py"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Boundary edges (the open parts: hair cards, teeth, brows) as before, and no edge of three faces.
  EXPECT_EQ(r.out, "[812, 0] [812, 0]\n");
}

// replace puts a new object in the old one's place by giving it an extra target with the old shape
// and a track that fades it out. Failures are tried first, and the row that lists the targets
// shows they left no such target behind.
TEST_F(MorphTest, ReplaceCrossFadesIntoTheNewObject) {
  ASSERT_EQ(Eval(kTetra).rfind("morph/object", 0), 0u);
  // The new object has the same faces at twice the size, so old and new positions differ clearly
  // and vertex i of one belongs to vertex i of the other.
  std::string make = R"(
    set old $o
    set new [Morph objcreate new $mats {} $faces [list [list base {{0 0 0} {2 0 0} {0 2 0} {0 0 2}}]]]
    set s [Morph newscene]
    Morph add $s $old
  )";
  ASSERT_EQ(Eval(make), "");
  // With four vertices, a map may hold up to four entries with values 0 to 3, so five entries or
  // the value 4 are refused. The track for start 100 and length 200 runs from 100 percent at 100
  // to 0 at 100 + 200 = 300.
  const struct {
    const char *script, *want;
  } errors[] = {
      {"Morph replace $s $new [list [list $new {}]] 0 10", "ERR Object morph/object:"},
      {"Morph replace $s $old [list $new] 0 10", "ERR Expecting target_object {{source_object {vertices}} ...}, not: morph/object:"},
      {"Morph replace $s $old [list [list $new {{0}}]] 0 10", "ERR Expecting {{source_object {vertices}} ...}, not: 0"},
      {"Morph replace $s $old [list [list $new {{1 {0}}}]] 0 10", "ERR mapping source is out of range"},
      {"Morph replace $s $old [list [list $new {{0 {0 1 2 3 0}}}]] 0 10", "ERR Number of mappings is out of range"},
      {"Morph replace $s $old [list [list $new {{0 {0 4}}}]] 0 10", "ERR mapping vertex is out of range"},
      {"lindex [Morph objectinfo -targets $new] 1", "base"},  // nothing appended by the failures
      {"Morph replace $s $old [list [list $new {{0 {0 1 2 3}}}]] 100 200", ""},
      {"Morph sceneinfo -objects $s", "-objects morph/object:"},
      {"lindex [Morph objectinfo -tracks $new] 1", "transition_morph {{100 100.0} {300 0.0}}"},
  };
  for (const auto &c : errors) {
    std::string got = Eval(c.script);
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.script << " gave " << got;
  }
  // The prefix row in the table cannot tell two handles apart, so this comparison shows that the
  // scene now holds the new object.
  EXPECT_EQ(Eval("expr {[lindex [Morph sceneinfo -objects $s] 1] eq $new}"), "1");
  MorphObject *n = Object(Tcl_GetVar(interp_, "new", TCL_GLOBAL_ONLY));
  MorphObject *old = Object(Tcl_GetVar(interp_, "old", TCL_GLOBAL_ONLY));
  // Morph_Blend computes the shape for a given time into workPositions, which lets the fade be
  // checked without drawing. The twelve values are 4 vertices times 3 coordinates.
  Morph_Blend(n, 100);  // the old shape at the start
  for (int j = 0; j < 12; ++j) EXPECT_NEAR(n->workPositions[j], old->targets[0].positions[j], 1e-6) << j;
  // At 200 the track stands at 50 percent, so each coordinate is the average of the old and the
  // new one.
  Morph_Blend(n, 200);  // half way
  for (int j = 0; j < 12; ++j)
    EXPECT_NEAR(n->workPositions[j], 0.5f * (old->targets[0].positions[j] + n->targets[0].positions[j]), 1e-6) << j;
  Morph_Blend(n, 300);  // its own shape at the end
  for (int j = 0; j < 12; ++j) EXPECT_NEAR(n->workPositions[j], n->targets[0].positions[j], 1e-6) << j;
}

// Moving, scaling, merging targets and resampling textures.
TEST_F(MorphTest, GeometryAndTextureEdits) {
  ASSERT_EQ(Eval(kTetra).rfind("morph/object", 0), 0u);
  // The tetrahedron's mean is 0.25 on each axis, so applying the move from position 1 2 3 gives
  // 0.25 - 1 = -0.75 and so on. Applying a scale of 2 writes it into the vertices: the extent of
  // 0.75 becomes 1.5 and the scale returns to 1.
  const struct {
    const char *script, *want;
  } cases[] = {
      {"Morph objectmove $o 1 2 3; Morph objectinfo -position $o", "-position {1.0 2.0 3.0}"},
      {"Morph objectmove -apply $o 0 0 0; Morph objectinfo -position -vertices $o",
       "-position {-0.75 -1.75 -2.75} -vertices 4"},  // the centre computation keeps the mean as the position
      {"Morph objectscale -apply $o 2; Morph objectinfo -scale -boundingbox $o", "-scale 1.0 -boundingbox {1.5 1.5 1.5}"},
      {"Morph objcheck $o", "ok"},
      {"set z [Morph objcreate z $mats {} $faces [list [list base {{1 1 1} {1 1 1} {1 1 1} {1 1 1}}]]];"
       "Morph objectscale -absolute $z 3; Morph objectinfo -scale $z",
       "-scale 3.0"},  // an object of no size keeps the factor
      {"set t [Morph objcreate t2 $mats {} $faces [list [list b $base] [list extra $up]]];"
       "Morph objcombine -targetonly $o $t; lindex [Morph objectinfo -targets $o] 1",
       "base vis_A vis_neutral b extra"},
      {"Morph objcombine -targetonly $o [Morph objcreate q {} {} {{0 1 2}} {{b {{0 0 0} {1 0 0} {0 1 0}}}}]",
       "ERR Objects have different # of vertices"},
      {"Morph objscaletexture $o 0 2 2", "ERR texture index out of range"},
  };
  for (const auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
  // A 4 x 2 texture halved and doubled by the box filter; an enlarged box takes the pixel at its start.
  MorphObject *o = Object(Tcl_GetVar(interp_, "o", TCL_GLOBAL_ONLY));
  // kTetra has no texture, so one is attached by hand with pixels the test can choose. The object
  // owns both allocations from here on, and the test does not free them.
  o->textureCount = 1;
  o->textures = Morph_Zeroed<MorphTexture>(1);
  o->textures[0] = {-1, 4, 2, 32, Morph_Zeroed<unsigned char>(32)};
  // Red of pixel p is 32 * p, so the second row starts at 128. The largest value, 31 * 8 = 248,
  // still fits a byte.
  for (int i = 0; i < 32; ++i) o->textures[0].pixels[i] = static_cast<unsigned char>(i * 8);
  EXPECT_EQ(Eval("Morph objscaletexture $o 0 2 1; Morph objectinfo -textures $o"), "-textures {{software 2 1}}");
  // Columns 0-1 and rows 0-1 of red: (0, 32, 128, 160) -> 80.
  EXPECT_EQ(o->textures[0].pixels[0], 80);
  EXPECT_EQ(Eval("Morph objscaletexture $o 0 4 2"), "");
  // The doubled texture has a source box of less than one pixel, so pixel 0 repeats the 80 it was
  // reduced to.
  EXPECT_EQ(o->textures[0].pixels[0], 80);
  // A size of zero is accepted and leaves an empty texture in the list, so the texture's index
  // stays valid.
  EXPECT_EQ(Eval("Morph objscaletexture $o 0 0 0; Morph objectinfo -textures $o"), "-textures {{software 0 0}}");
}
