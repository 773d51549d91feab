// The face's GL state methods through the Morph class, on an OSMesa context.
#include <GL/osmesa.h>
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

#include "enginetest.h"
#include "morphpkg.h"
#include "rtcl.h"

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
  void MakeCurrent() {
    ctx_ = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 16, nullptr);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_TRUE(OSMesaMakeCurrent(ctx_, buf_.data(), GL_UNSIGNED_BYTE, 16, 16));
  }
  OSMesaContext ctx_ = nullptr;
  std::vector<unsigned char> buf_ = std::vector<unsigned char>(16 * 16 * 4);
};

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

TEST_F(MorphDraw, UsageTexts) {
  EXPECT_EQ(Eval("Morph viewpoint 1 2"),
            "ERR wrong # args: should be \"::Morph viewpoint camx camy camz dirx diry dirz\"");
  EXPECT_EQ(Eval("Morph shape 1 2 3"), "ERR wrong # args: should be \"::Morph shape x y w h\"");
  EXPECT_EQ(Eval("Morph setup 1"), "ERR wrong # args: should be \"::Morph setup\"");
}

}  // namespace
