/*
 * Sets up the fixed-function state, camera, projection and viewport of the current GL context, and
 * presents what was drawn in it. Steps that can fail finish by reading GL's error flag through one
 * shared helper, which builds the message from a prefix naming the step. A successful projection
 * step leaves the model-view matrix selected, and the view step depends on that, because it loads
 * its identity into whichever matrix is current.
 */
#include "morphgl.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>

namespace morphgl {

namespace {

bool Check(const std::string &prefix, std::string *err) {
  GLenum e = glGetError();
  if (e == GL_NO_ERROR) return true;
  *err = prefix + "OpenGL Error: " + reinterpret_cast<const char *>(gluErrorString(e));
  // The first error is the one reported. The rest are drained so that a later step is not blamed
  // for them.
  while (glGetError() != GL_NO_ERROR) {
  }
  return false;
}

}  // namespace

bool CheckStep(const char *step, std::string *err) { return Check(std::string("In ") + step + " ", err); }
bool CheckError(std::string *err) { return Check("", err); }

bool Setup(std::string *err) {
  const GLfloat ambient[4] = {0.1f, 0.1f, 0.1f, 0.1f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glEnable(GL_LIGHTING);
  glFrontFace(GL_CCW);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPolygonMode(GL_FRONT, GL_FILL);
  glShadeModel(GL_SMOOTH);
  glPixelZoom(1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  return Check("", err);
}

bool Viewpoint(const float cam[3], const float dir[3], std::string *err) {
  glLoadIdentity();
  if (!CheckStep("glLoadIndentity (view)", err)) return false;
  gluLookAt(cam[0], cam[1], cam[2], dir[0], dir[1], dir[2], 0, 1, 0);
  return CheckStep("glLookAt (view)", err);
}

bool Perspective(bool orthographic, float fov, float aspect, float znear, float zfar, std::string *err) {
  glMatrixMode(GL_PROJECTION);
  if (!CheckStep("glMatrixMode (perspective)", err)) return false;
  glLoadIdentity();
  if (!CheckStep("glLoadIdentity (perspective)", err)) return false;
  if (orthographic) {
    // Here fov and aspect are half extents, not an angle and a ratio: 2 and 1.5 show x from -2 to
    // 2 and y from -1.5 to 1.5.
    glOrtho(-fov, fov, -aspect, aspect, znear, zfar);
    if (!CheckStep("glOrtho (perspective)", err)) return false;
  } else {
    gluPerspective(fov, aspect, znear, zfar);
    if (!CheckStep("gluPerspective (perspective)", err)) return false;
  }
  glMatrixMode(GL_MODELVIEW);
  return CheckStep("glMatixMode (perspective)", err);
}

bool Shape(int x, int y, int w, int h, std::string *err) {
  glViewport(x, y, w, h);
  std::string step = "glViewport " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                     std::to_string(h) + " (shape)";
  return CheckStep(step.c_str(), err);
}

void Vendor(std::string out[3]) {
  const GLenum names[3] = {GL_VENDOR, GL_RENDERER, GL_VERSION};
  for (int i = 0; i < 3; i++) {
    // The result is null without a current context, and a std::string must not be built from null.
    const GLubyte *s = glGetString(names[i]);
    out[i] = s ? reinterpret_cast<const char *>(s) : "";
  }
}

void SwapBuffers() {
  if (glXGetCurrentContext() && glXGetCurrentDrawable() != None) {
    glXSwapBuffers(glXGetCurrentDisplay(), glXGetCurrentDrawable());
  } else {
    glFinish();
  }
}

}  // namespace morphgl
