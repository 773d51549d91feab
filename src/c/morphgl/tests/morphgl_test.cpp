// The face's GL steps on an OSMesa context: the state and matrices they
// leave, the errors they report, and the swap without a window.
#include <GL/osmesa.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "morphgl.h"
#include "rasterthreads.h"

namespace {

class MorphGL : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 16, nullptr);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_TRUE(OSMesaMakeCurrent(ctx_, buf_.data(), GL_UNSIGNED_BYTE, 16, 16));
  }
  void TearDown() override { OSMesaDestroyContext(ctx_); }
  static std::vector<float> Matrix(GLenum which) {
    std::vector<float> m(16);
    glGetFloatv(which, m.data());
    return m;
  }
  OSMesaContext ctx_ = nullptr;
  std::vector<unsigned char> buf_ = std::vector<unsigned char>(16 * 16 * 4);
  std::string err_;
};

void ExpectNear(const std::vector<float> &got, const std::vector<float> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-5) << "element " << i;
}

TEST_F(MorphGL, SetupState) {
  glTranslatef(1, 2, 3);
  ASSERT_TRUE(morphgl::Setup(&err_)) << err_;
  GLfloat ambient[4];
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
  for (float a : ambient) EXPECT_FLOAT_EQ(a, 0.1f);
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  auto get = [](GLenum what) {
    GLint v = -1;
    glGetIntegerv(what, &v);
    return v;
  };
  EXPECT_EQ(get(GL_FRONT_FACE), GL_CCW);
  EXPECT_EQ(get(GL_LIGHT_MODEL_TWO_SIDE), 0);
  EXPECT_EQ(get(GL_UNPACK_ALIGNMENT), 1);
  EXPECT_EQ(get(GL_SHADE_MODEL), GL_SMOOTH);
  EXPECT_EQ(get(GL_MATRIX_MODE), GL_MODELVIEW);
  GLint modes[2];
  glGetIntegerv(GL_POLYGON_MODE, modes);
  EXPECT_EQ(modes[0], GL_FILL);
  ExpectNear(Matrix(GL_MODELVIEW_MATRIX), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

TEST_F(MorphGL, ViewpointLooksAtThePoint) {
  // From (0, 0, 5) at the origin: the camera's frame is the world's, moved back 5.
  const float cam[3] = {0, 0, 5}, at[3] = {0, 0, 0};
  glTranslatef(7, 7, 7);  // replaced, not multiplied
  ASSERT_TRUE(morphgl::Viewpoint(cam, at, &err_)) << err_;
  ExpectNear(Matrix(GL_MODELVIEW_MATRIX), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1});
  // From (3, 0, 0) at the origin: world x is the camera's -z (column-major).
  const float side[3] = {3, 0, 0};
  ASSERT_TRUE(morphgl::Viewpoint(side, at, &err_)) << err_;
  ExpectNear(Matrix(GL_MODELVIEW_MATRIX), {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, -3, 1});
}

TEST_F(MorphGL, PerspectiveAndOrthographicProjections) {
  ASSERT_TRUE(morphgl::Perspective(false, 90, 2, 1, 3, &err_)) << err_;
  // f = cot(45 degrees) = 1: f / aspect, f, (far + near) / (near - far), 2 far near / (near - far).
  ExpectNear(Matrix(GL_PROJECTION_MATRIX), {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0});
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  ASSERT_TRUE(morphgl::Perspective(true, 2, 4, 1, 3, &err_)) << err_;
  ExpectNear(Matrix(GL_PROJECTION_MATRIX), {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, -1, 0, 0, 0, -2, 1});
  // near = far is refused by glOrtho.
  EXPECT_FALSE(morphgl::Perspective(true, 2, 4, 1, 1, &err_));
  EXPECT_EQ(err_, "In glOrtho (perspective) OpenGL Error: invalid value");
}

TEST_F(MorphGL, ShapeSetsTheViewportOrReportsItsError) {
  ASSERT_TRUE(morphgl::Shape(0, -63, 250, 375, &err_)) << err_;
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{0, -63, 250, 375}));
  EXPECT_FALSE(morphgl::Shape(1, 2, -3, 4, &err_));
  EXPECT_EQ(err_, "In glViewport 1 2 -3 4 (shape) OpenGL Error: invalid value");
  EXPECT_TRUE(morphgl::Shape(0, 0, 16, 16, &err_)) << err_;  // the error was taken
}

TEST_F(MorphGL, VendorAndSwapWithoutAWindow) {
  std::string v[3];
  morphgl::Vendor(v);
  EXPECT_EQ(v[1], reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
  EXPECT_NE(v[2], "");
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  morphgl::SwapBuffers();  // no GLX context: the drawing is finished into the buffer
  EXPECT_EQ(buf_[0], 255);
  EXPECT_EQ(buf_[1], 0);
  EXPECT_EQ(buf_[4 * 255 + 3], 255);
}

// The chooser keeps the way whose trial frames took the lowest median, a single
// slow frame notwithstanding, and tries them all again after kKeep frames.
TEST(EarlyFlush, KeepsTheFastestWay) {
  using morphgl::EarlyFlush;
  struct Case {
    double times[EarlyFlush::kWays];
    EarlyFlush::Way kept;
  } cases[] = {{{2.0, 1.0, 1.5}, EarlyFlush::kAfterFirstDraw},
               {{1.0, 2.0, 3.0}, EarlyFlush::kAtEnd},
               {{1.2, 1.1, 1.0}, EarlyFlush::kAfterClear},
               {{1.0, 1.0, 1.0}, EarlyFlush::kAtEnd}};  // a tie keeps the fewer flushes
  for (const Case &c : cases) {
    EarlyFlush f;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < EarlyFlush::kTrial; ++i) {
        ASSERT_EQ(f.Now(), i / EarlyFlush::kBlock % EarlyFlush::kWays) << i;
        f.Took(i == 9 ? 100.0 : c.times[f.Now()]);  // frame 9 was preempted
      }
      for (int i = 0; i < EarlyFlush::kKeep; ++i) {
        ASSERT_EQ(f.Now(), c.kept) << c.kept << " " << i;
        f.Took(1000.0);  // kept frames do not count
      }
    }
  }
}

}  // namespace
