// The face's GL state methods through the Morph class, on an OSMesa context.
#include <GL/osmesa.h>
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <tcl.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "enginetest.h"
#include "face_load.h"
#include "harness.h"
#include "morph_core.h"
#include "morphgl.h"
#include "morphpkg.h"
#include "obj.h"
#include "rtcl.h"
#include "scene_dump.h"

namespace {

class MorphDraw : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    Tcl_PkgProvide(interp_, "OpenGL", "2.0");  // the glue's name-only package
    ASSERT_EQ(Morph_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
  void TearDown() override {
    if (ctx_) OSMesaDestroyContext(ctx_);
    EngineTest::TearDown();
  }
  void MakeCurrent(int w = kSide, int h = kSide) {
    buf_.assign(static_cast<size_t>(w) * h * 4, 0);
    ctx_ = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 16, nullptr);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_TRUE(OSMesaMakeCurrent(ctx_, buf_.data(), GL_UNSIGNED_BYTE, w, h));
  }
  // The generated face loaded as the application loads it, on a w x h buffer.
  void LoadFace(int w, int h) {
    ASSERT_NO_FATAL_FAILURE(MakeCurrent(w, h));
    Tcl_SetVar(interp_, "model", FACE_FOB, TCL_GLOBAL_ONLY);
    ASSERT_EQ(Eval(kLoadFace), "{config lights obj_face} 2");
  }
  // RGB of the buffer's pixel (x, y from the bottom left).
  std::vector<int> Pixel(int x, int y) {
    const unsigned char *p = &buf_[static_cast<size_t>(y * kSide + x) * 4];
    return {p[0], p[1], p[2]};
  }
  // The buffer as a PPM, rows top down.
  void WritePpm(const std::string &name, int w, int h) {
    std::ofstream out(dir_.path() / name, std::ios::binary);
    out << "P6 " << w << " " << h << " 255\n";
    for (int y = h - 1; y >= 0; --y)
      for (int x = 0; x < w; ++x) out.write(reinterpret_cast<const char *>(&buf_[static_cast<size_t>(y * w + x) * 4]), 3);
  }
  static constexpr int kSide = 32;
  OSMesaContext ctx_ = nullptr;
  std::vector<unsigned char> buf_ = std::vector<unsigned char>(kSide * kSide * 4);
};

// A red-glowing square over the middle of an orthographic view on blue; the
// target "away" moves it out of sight at full weight.
const char kSquareScene[] = R"(
  set mats {{glow {0 0 0 1} {0 0 0 1} {0 0 0 1} {1 0 0 1} 0.5 {} 0 2}}
  set sq {{-1 -1 0} {1 -1 0} {1 1 0} {-1 1 0}}
  set far {{50 0 0} {50 0 0} {50 0 0} {50 0 0}}
  set o [Morph objcreate square $mats {} {{0 1 2} {0 2 3}} [list [list base $sq] [list away $far]]]
  set s [Morph newscene]
  Morph add $s $o
  Morph bg $s 0 0 1
  Morph setup
  Morph perspective -orthographic 2 2 1 10 $s
  Morph viewpoint 0 0 5 0 0 0
  Morph add $s [Morph newlight ambient {0.5 0.25 0 1}]
)";

TEST_F(MorphDraw, VendorWithoutAContextIsEmpty) {
  EXPECT_EQ(Eval("Morph vendor"), "{} {} {}");
}

TEST_F(MorphDraw, MethodsSetTheStateAndReportGLErrors) {
  MakeCurrent();
  EXPECT_EQ(Eval("Morph setup"), "");
  // Words after "--" are never flags, so the application's negative origins pass.
  EXPECT_EQ(Eval("Morph shape -- 0 -63 250 375"), "");
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{0, -63, 250, 375}));
  EXPECT_EQ(Eval("Morph shape -- 1 2 -3 4"), "ERR In glViewport 1 2 -3 4 (shape) OpenGL Error: invalid value");
  EXPECT_EQ(Eval("Morph viewpoint 0 0 5 0 0 0"), "");
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  EXPECT_FLOAT_EQ(m[14], -5);
  EXPECT_EQ(Eval("lindex [Morph vendor] 1"), reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
  // A named scene keeps the projection.
  EXPECT_EQ(Eval("set s [Morph newscene]; Morph perspective -orthographic 2 4 1 3 $s; Morph sceneinfo -perspective $s"),
            "-perspective {2.0 4.0 1.0 3.0}");
  glGetFloatv(GL_PROJECTION_MATRIX, m);
  EXPECT_FLOAT_EQ(m[0], 0.5f);
  EXPECT_EQ(Eval("Morph perspective 30 1 1 10 nosuch"), "ERR \"morph/scene\" object \"nosuch\" does not exist");
}

TEST_F(MorphDraw, ShowDrawsTheSceneAtTheLastShownTime) {
  MakeCurrent();
  Eval(kSquareScene);
  EXPECT_EQ(Eval("Morph show $s 0"), "");
  const std::vector<int> red{255, 0, 0}, blue{0, 0, 255};
  EXPECT_EQ(Pixel(kSide / 2, kSide / 2), red);
  EXPECT_EQ(Pixel(0, 0), blue);
  // Only an ambient light: no GL light, the global ambient is its colour.
  EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
  GLfloat amb[4];
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, amb);
  EXPECT_EQ(std::vector<GLfloat>(amb, amb + 4), (std::vector<GLfloat>{0.5f, 0.25f, 0, 1}));
  EXPECT_EQ(Eval("lindex [Morph sceneinfo -viewport $s] 1"), "0 0 32 32");
  // At 1200 the square is away; a show without a time stays there.
  Eval("Morph addtrack $o away {{0 0} {1200 100}}");
  EXPECT_EQ(Eval("Morph show $s 1200"), "");
  EXPECT_EQ(Pixel(kSide / 2, kSide / 2), blue);
  EXPECT_EQ(Eval("Morph show $s"), "");
  EXPECT_EQ(Pixel(kSide / 2, kSide / 2), blue);
  EXPECT_EQ(Eval("Morph show $s 0; lindex [Morph sceneinfo -prof $s] 1 5"), "4");
  EXPECT_EQ(Pixel(kSide / 2, kSide / 2), red);
  // A directional light takes GL light 0.
  Eval("Morph add $s [Morph newlight -direction {0 0 1} directional {1 1 1 1}]; Morph show $s 0");
  EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
  EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
}

TEST_F(MorphDraw, ShowEdgeCases) {
  MakeCurrent();
  Eval(kSquareScene);
  // No scene: the buffer is only cleared (to the last clear colour).
  EXPECT_EQ(Eval("Morph show $s 0; Morph show {}"), "");
  EXPECT_EQ(Pixel(kSide / 2, kSide / 2), (std::vector<int>{0, 0, 255}));
  // A packed object is prepared again and drawn.
  EXPECT_EQ(Eval("Morph objectscale -apply $o 0.5; Morph show $s 0"), "");
  EXPECT_EQ(Pixel(kSide / 2, kSide / 2), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(Pixel(kSide / 2 + 12, kSide / 2), (std::vector<int>{0, 0, 255}));
  // Antialiasing without an accumulation buffer fails with the GL error; the
  // check after the first pass's object is before the accumulation.
  OSMesaContext plain = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(OSMesaMakeCurrent(plain, buf_.data(), GL_UNSIGNED_BYTE, kSide, kSide));
  EXPECT_EQ(Eval("Morph antialias -repetitions 3 $s 1; Morph setup; Morph show $s 0"),
            "ERR In renderObject OpenGL Error: invalid operation");
  OSMesaMakeCurrent(ctx_, buf_.data(), GL_UNSIGNED_BYTE, kSide, kSide);
  OSMesaDestroyContext(plain);
  EXPECT_EQ(Eval("Morph perspective -orthographic 2 2 1 10 $s; Morph viewpoint 0 0 5 0 0 0; Morph show $s 0"), "");
  EXPECT_EQ(Pixel(kSide / 2, kSide / 2), (std::vector<int>{255, 0, 0}));
  // A scene that lists a deleted object fails with the lookup error.
  EXPECT_EQ(Eval("nuke $o; Morph show $s 0"),
            "ERR \"morph/object\" object \"" + Eval("set o") + "\" does not exist");
}

// A background image fills the width, keeps its aspect ratio, is centred
// vertically and shows its first row at the top.
TEST_F(MorphDraw, BackgroundImage) {
  MakeCurrent();
  const std::string name = Eval("set s [Morph newscene]; Morph bg $s 0 0 1; set s");
  MorphScene *s = morphpkg::GetScene(interp_, name.c_str());
  ASSERT_NE(s, nullptr);
  // 4 x 2 pixels: the first row red, the second green.
  s->bgPixels = Morph_Zeroed<unsigned char>(4 * 2 * 4);
  for (int x = 0; x < 4; ++x) {
    s->bgPixels[x * 4] = 255;
    s->bgPixels[16 + x * 4 + 1] = 255;
    s->bgPixels[x * 4 + 3] = s->bgPixels[16 + x * 4 + 3] = 255;
  }
  s->bgWidth = 4;
  s->bgHeight = 2;
  s->bgByteCount = 32;
  s->textureFilter = GL_NEAREST;
  s->stateChanged = 1;
  EXPECT_EQ(Eval("Morph setup; Morph shape 0 0 32 32; Morph show $s 0"), "");
  // Half the height (2 / 4 of a square window), rows 8 to 23 from the bottom.
  const std::vector<int> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  for (int x : {0, 16, 31}) {
    EXPECT_EQ(Pixel(x, 23), red) << x;
    EXPECT_EQ(Pixel(x, 8), green) << x;
    EXPECT_EQ(Pixel(x, 25), blue) << x;
    EXPECT_EQ(Pixel(x, 6), blue) << x;
  }
}

// An omni light made without attenuation lights like one of attenuation 1,
// not with the infinite factor a zero divisor gives.
TEST_F(MorphDraw, LightWithoutAttenuationDoesNotFallOff) {
  MakeCurrent();
  Eval(kSquareScene);
  Eval("set g [Morph objcreate grey {{m {0 0 0 1} {0.5 0.5 0.5 1} {0 0 0 1} {0 0 0 1} 0.5 {} 0 2}} {} {{0 1 2} {0 2 3}} "
       "[list [list base $sq]]]");
  Eval("Morph remove $s $o; Morph add $s $g; Morph remove $s [lindex [Morph sceneinfo -lights $s] 1 0]");
  std::vector<std::vector<int>> seen;
  for (const char *light : {"-position {0 0 5} omni {1 1 1 1}", "-position {0 0 5} -attenuation 1 omni {1 1 1 1}"}) {
    Eval(std::string("foreach l [lindex [Morph sceneinfo -lights $s] 1] {Morph remove $s $l}; Morph add $s [Morph newlight ") +
         light + "]; Morph show $s 0");
    seen.push_back(Pixel(kSide / 2, kSide / 2));
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_NEAR(seen[0][0], 0.5 * 5 / std::sqrt(27.0) * 255, 1);  // lit at the corners, 5 from the light
}

// The face as the application sets it up, at three times of a vis_A track,
// against the reference rasteriser; the jaw moves, the rest of the head not.
TEST_F(MorphDraw, FaceFramesMatchTheReferenceRasteriser) {
  constexpr int kW = 250, kH = 250;
  ASSERT_NO_FATAL_FAILURE(LoadFace(kW, kH));
  // The widget's camera after the application's marks: azimuth pi - 0.17 turned by 5 of 250 pixels,
  // elevation 0.1, distance 10 zoomed by 5 of 250 pixels.
  const double pi = std::acos(-1.0), az = pi - 0.17 + 2 * pi * 5 / kW, el = 0.1, d = 10 + 299.0 * 5 / kW;
  const double t = std::cos(el) * d;
  const float eye[3] = {static_cast<float>(std::sin(az) * t), static_cast<float>(std::sin(el) * d),
                        static_cast<float>(std::cos(az) * t)};
  const float centre[3] = {0, 0, 0};
  Eval("Morph setup; Morph shape -- 0 -63 250 375; Morph perspective 7.5 .6667 2 50 $scene");
  ASSERT_EQ(Eval("Morph viewpoint -- " + std::to_string(eye[0]) + " " + std::to_string(eye[1]) + " " +
                 std::to_string(eye[2]) + " 0 0 0"),
            "");
  ASSERT_EQ(Eval("Morph addtrack $face vis_A {{0 0} {300 100} {600 0}}"), "");
  std::vector<std::vector<unsigned char>> frames;
  for (int time : {0, 150, 300}) {
    ASSERT_EQ(Eval("Morph show $scene " + std::to_string(time)), "");
    frames.push_back(buf_);
    const std::string frame = "frame" + std::to_string(time) + ".ppm";
    WritePpm(frame, kW, kH);
    if (time == 0) {
      scenedump::DumpScene(interp_, dir_.path(), Tcl_GetVar(interp_, "scene", TCL_GLOBAL_ONLY), kW, kH, eye, centre);
    }
    scenedump::ExpectLikeTheReference(dir_.path(), time, frame, kW * kH / 3);
  }
  // Rows from the top: the upper half is the same at 0 and 300, the lower half is not.
  auto differs = [&](int from, int to) {
    int n = 0;
    for (int y = kH - to; y < kH - from; ++y)
      for (int x = 0; x < kW * 4; ++x) n += frames[0][static_cast<size_t>(y * kW * 4 + x)] != frames[2][static_cast<size_t>(y * kW * 4 + x)];
    return n;
  };
  EXPECT_EQ(differs(0, kH / 2), 0);
  EXPECT_GT(differs(kH / 2, kH), 100);
}

// A frame flushed early (after its first draw, or its clear as well) holds the
// same pixels as one flushed at its end only, at each time of a vis_A track.
TEST_F(MorphDraw, EarlyFlushDrawsTheSameFrame) {
  constexpr int kW = 250, kH = 375;
  ASSERT_NO_FATAL_FAILURE(LoadFace(kW, kH));
  Eval("Morph setup; Morph shape -- 0 0 250 375; Morph perspective 7.5 .6667 2 50 $scene");
  ASSERT_EQ(Eval("Morph viewpoint -- 1.7 1 -9.8 0 0 0; Morph addtrack $face vis_A {{0 0} {300 100} {600 0}}"), "");
  using morphgl::EarlyFlush;
  morphgl::FrameFlush() = EarlyFlush();  // a trial, taking turns, whatever was shown before
  for (int time : {0, 150, 300}) {
    std::vector<unsigned char> frame[EarlyFlush::kWays];
    for (int shown = 0; shown < EarlyFlush::kBlock * EarlyFlush::kWays; ++shown) {
      const EarlyFlush::Way way = morphgl::FrameFlush().Now();
      ASSERT_EQ(Eval("Morph show $scene " + std::to_string(time)), "");
      frame[way] = buf_;
    }
    for (int way = EarlyFlush::kAfterFirstDraw; way < EarlyFlush::kWays; ++way) {
      ASSERT_FALSE(frame[way].empty()) << "way " << way << " was not taken";
      EXPECT_TRUE(frame[way] == frame[EarlyFlush::kAtEnd]) << "way " << way << " at " << time;
    }
  }
}

TEST_F(MorphDraw, UsageTexts) {
  EXPECT_EQ(Eval("Morph viewpoint 1 2"),
            "ERR wrong # args: should be \"::Morph viewpoint camx camy camz dirx diry dirz\"");
  EXPECT_EQ(Eval("Morph shape 1 2 3"), "ERR wrong # args: should be \"::Morph shape x y w h\"");
  EXPECT_EQ(Eval("Morph setup 1"), "ERR wrong # args: should be \"::Morph setup\"");
}

}  // namespace
