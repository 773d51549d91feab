// One frame of a scene: state refresh, lights, background, objects, passes.
#include <time.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

#include "morph_core.h"
#include "morphgl.h"

namespace morphgl {

namespace {

// 100-ns units, the statistics' unit.
double Ticks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Two seconds and 500 ns give 20000005. The clock is monotonic, so setting the system time
  // cannot bend a measured difference.
  return static_cast<double>(ts.tv_sec) * 1e7 + static_cast<double>(ts.tv_nsec) / 100.0;
}

// Takes a copy because nth_element reorders it. The list must not be empty; with an even count the
// upper middle is returned, so 32 times give the 17th smallest.
double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// One antialiasing pattern: an offset in fractions of a pixel for each pass, and the weight, one
// over the passes, that makes the accumulated passes add up to 1.
struct Jitter {
  int passes;
  float offsets[5][2];
  float weight;
};
const Jitter kJitter[] = {
    {2, {{0.25f, 0.75f}, {0.75f, 0.25f}}, 0.5f},
    {3, {{0.503f, 0.832f}, {0.781f, 0.25f}, {0.226f, 0.413f}}, 1.0f / 3.0f},
    {4, {{0.375f, 0.25f}, {0.125f, 0.75f}, {0.875f, 0.25f}, {0.625f, 0.75f}}, 0.25f},
    {5, {{0.5f, 0.5f}, {0.3f, 0.1f}, {0.7f, 0.9f}, {0.9f, 0.3f}, {0.1f, 0.7f}}, 0.2f},
};

// Null for a count without a pattern, such as 0 or 1; Show then leaves out both jitter and
// accumulation.
const Jitter *JitterFor(int passes) {
  for (const Jitter &j : kJitter)
    if (j.passes == passes) return &j;
  return nullptr;
}

// 640 gives 1024, 512 stays 512, and zero or less gives 1. The bound at 2^30 keeps the shift from
// overflowing an int.
int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v && p < (1 << 30)) p <<= 1;
  return p;
}

// Zero and negative names stand for no texture and are skipped. The field keeps its old value, so
// the caller has to reset or overwrite it.
void DeleteTexture(int32_t *name) {
  if (*name > 0) {
    GLuint n = static_cast<GLuint>(*name);
    glDeleteTextures(1, &n);
  }
}

// A new texture name, bound, with repeat wrapping and the scene's filter.
GLuint NewTexture(GLint filter) {
  GLuint n = 0;
  glGenTextures(1, &n);
  glBindTexture(GL_TEXTURE_2D, n);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  // GL's default minification filter needs mipmaps. Only level 0 is uploaded here, so without this
  // line the texture would be incomplete and not be applied.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  return n;
}

// A proxy upload allocates nothing and raises no error for a size GL cannot hold; it reports a
// width of 0 instead.
bool ProxyFits(int w, int h) {
  glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLint got = 0;
  glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &got);
  return got != 0;
}

GLint Filter(const MorphScene *s) { return s->textureFilter == GL_NEAREST ? GL_NEAREST : GL_LINEAR; }

void UploadTextures(const ShowItem &item, const MorphScene *s, bool textured, std::string *notes) {
  MorphObject *o = item.object;
  // Goes before the texturing test so that switching textures off also frees them. It sets the
  // names to -1, which a refused texture below keeps, and TexturedMaterial then has its materials
  // drawn in plain colours.
  ReleaseObject(o);
  if (!textured) return;
  for (int i = 0; i < o->textureCount; ++i) {
    MorphTexture &t = o->textures[i];
    GLuint n = NewTexture(Filter(s));
    // A record whose pixels do not cover its size is refused like one the hardware refuses.
    bool sound = t.pixels && t.width > 0 && t.height > 0 && int64_t{t.byteCount} == int64_t{t.width} * t.height * 4;
    if (!sound || !ProxyFits(t.width, t.height)) {
      glDeleteTextures(1, &n);
      *notes += "Texture map of: \"" + item.name +
                "\" does not fit in your hardware; it is either too big or its size is not a power of 2. It has "
                "been disabled for now. ";
      continue;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.pixels);
    t.glName = static_cast<int32_t>(n);
  }
}

// Replaces the background texture; having no pixels counts as success. A refused picture is freed
// and its sizes zeroed, so this frame fails but the next refresh finds no background and goes on.
bool UploadBackground(MorphScene *s, std::string *err) {
  if (s->bgList >= 0) glDeleteLists(static_cast<GLuint>(s->bgList), 1);
  s->bgList = -1;
  if (!s->bgPixels) return true;
  const int pw = NextPowerOfTwo(s->bgWidth), ph = NextPowerOfTwo(s->bgHeight);
  DeleteTexture(&s->bgGlName);
  GLuint n = NewTexture(Filter(s));
  // The pixel buffer must cover the padded size, because the first upload below reads that much
  // from it: 640 x 480 pads to 1024 x 512 and needs 2097152 bytes.
  bool sound = s->bgWidth > 0 && s->bgHeight > 0 && int64_t{s->bgByteCount} >= int64_t{pw} * ph * 4;
  if (!sound || !ProxyFits(pw, ph)) {
    glDeleteTextures(1, &n);
    s->bgGlName = 0;
    *err =
        "Background texture map of does not fit in your hardware; it is either too big or its size is not a power "
        "of 2. It has been disabled.";
    XFREE(s->bgPixels);
    s->bgPixels = nullptr;
    s->bgWidth = s->bgHeight = s->bgByteCount = 0;
    return false;
  }
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pw, ph, 0, GL_RGBA, GL_UNSIGNED_BYTE, s->bgPixels);
  // The call above creates the padded texture but reads the buffer with rows of the padded width.
  // This one lays the picture into the corner with its true row length, and DrawBackground's
  // coordinates stop at its edge.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, s->bgWidth, s->bgHeight, GL_RGBA, GL_UNSIGNED_BYTE, s->bgPixels);
  s->bgGlName = static_cast<int32_t>(n);
  return true;
}

bool RefreshState(MorphScene *s, const std::vector<MorphLight *> &lights, const std::vector<ShowItem> &items,
                  std::string *notes, std::string *err) {
  glClearColor(s->background[0], s->background[1], s->background[2], s->background[3]);
  if (s->wireframe) {
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glShadeModel(GL_FLAT);
    glDisable(GL_TEXTURE_2D);
  } else {
    glPolygonMode(GL_FRONT, GL_FILL);
    glShadeModel(s->smooth ? GL_SMOOTH : GL_FLAT);
    if (s->textures) {
      glEnable(GL_TEXTURE_2D);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    } else {
      glDisable(GL_TEXTURE_2D);
    }
  }
  glCullFace(GL_BACK);
  if (s->cull)
    glEnable(GL_CULL_FACE);
  else
    glDisable(GL_CULL_FACE);

  glDisable(GL_LIGHTING);
  const GLfloat black[4] = {0, 0, 0, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
  // Every light goes off first, since the list may have become shorter since the last refresh.
  for (int i = 0; i < 8; ++i) glDisable(GL_LIGHT0 + i);
  int next = 0;
  for (MorphLight *l : lights) {
    // Marking the lights changed makes Show send their values again after this refresh.
    l->changed = 1;
    // The numbering has to match SpecifyLights: ambient lights take no number and the others count
    // up in list order. Ambient, spot, directional gives the spot light 0 and the directional
    // light 1; lights past the eighth are left out.
    if (l->type != MORPH_AMBIENT && next < 8) glEnable(GL_LIGHT0 + next++);
  }
  glEnable(GL_LIGHTING);

  const bool textured = s->textures && !s->wireframe;
  for (const ShowItem &item : items) UploadTextures(item, s, textured, notes);
  if (!UploadBackground(s, err)) return false;
  // Reached only on success, so a frame that failed on the background refreshes everything again
  // next time.
  s->stateChanged = 0;
  return true;
}

// GL transforms a light's position and direction by the model-view matrix current at the call, so
// this must run under the camera's matrix, before an object's own transform. Each ambient light
// sets the same global value, so the last in the list wins.
void SpecifyLights(const std::vector<MorphLight *> &lights) {
  int next = 0;
  for (MorphLight *l : lights) {
    if (l->type == MORPH_AMBIENT) {
      glLightModelfv(GL_LIGHT_MODEL_AMBIENT, l->colour);
    } else if (next < 8) {
      GLenum n = GL_LIGHT0 + next++;
      glLightfv(n, GL_SPECULAR, l->specular);
      glLightfv(n, GL_DIFFUSE, l->colour);
      glLightfv(n, GL_POSITION, l->position);
      if (l->type == MORPH_DIRECTIONAL) {
        glLightf(n, GL_CONSTANT_ATTENUATION, 0);
        glLightf(n, GL_LINEAR_ATTENUATION, 0);
        glLightf(n, GL_QUADRATIC_ATTENUATION, 0);
      } else {
        glLightfv(n, GL_SPOT_DIRECTION, l->direction);
        glLightf(n, GL_SPOT_EXPONENT, l->spotExponent);
        glLightf(n, GL_SPOT_CUTOFF, l->spotCutoff);
        glLightf(n, GL_LINEAR_ATTENUATION, l->linearAttenuation);
        glLightf(n, GL_QUADRATIC_ATTENUATION, l->quadraticAttenuation);
        // A light made without attenuation would divide by zero: it does not fall off.
        const bool none = l->constantAttenuation == 0 && l->linearAttenuation == 0 && l->quadraticAttenuation == 0;
        glLightf(n, GL_CONSTANT_ATTENUATION, none ? 1.0f : l->constantAttenuation);
      }
    }
    // Cleared for ambient and surplus lights too; otherwise Show would send all lights again on
    // every pass.
    l->changed = 0;
  }
}

void DrawBackground(const MorphScene *s) {
  const int pw = NextPowerOfTwo(s->bgWidth), ph = NextPowerOfTwo(s->bgHeight);
  // Without the depth test nothing is written to the depth buffer either, so the objects drawn
  // later cover the picture. Show turns the test on again.
  glDisable(GL_DEPTH_TEST);
  if (!s->textures) glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glDisable(GL_LIGHTING);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // Looking along +z with x as the up direction swaps the axes: a vertex's x becomes the screen's
  // height and its y the screen's width. The corner (q, -1) with texture coordinate (0, 0) thus
  // lands at the left of the upper edge, which puts the first pixel row on top.
  gluLookAt(0, 0, -1, 0, 0, 0, 1, 0, 0);
  glOrtho(-1, 1, -1, 1, -1, 1);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s->bgGlName));
  // The used share of the padded texture: 640 of 1024 gives 0.625 and 480 of 512 gives 0.9375.
  const float sx = static_cast<float>(s->bgWidth) / pw, tx = static_cast<float>(s->bgHeight) / ph;
  // The picture fills the width and q is its half height, keeping its proportions. An 800 x 400
  // viewport with a 400 x 300 picture gives 2 * 0.75 = 1.5, so top and bottom are cut off; below 1
  // a band stays empty above and below.
  const float q = (s->viewport[3] != 0 ? static_cast<float>(s->viewport[2]) / s->viewport[3] : 1.0f) *
                  (static_cast<float>(s->bgHeight) / s->bgWidth);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex3f(q, -1, 0);
  glTexCoord2f(0, tx);
  glVertex3f(-q, -1, 0);
  glTexCoord2f(sx, tx);
  glVertex3f(-q, 1, 0);
  glTexCoord2f(sx, 0);
  glVertex3f(q, 1, 0);
  glEnd();
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  if (!s->textures) glDisable(GL_TEXTURE_2D);
  glEnable(GL_LIGHTING);
}

// True means a matrix was pushed, and JitterOff must then follow to pop it. An empty viewport
// returns false before anything is divided by its size.
bool JitterOn(const MorphScene *s, const float off[2]) {
  const float vw = static_cast<float>(s->viewport[2]), vh = static_cast<float>(s->viewport[3]);
  if (vw <= 0 || vh <= 0) return false;
  if (s->orthographic > 0) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(off[0] / vw, off[1] / vh, 0);
  } else {
    const double fov = s->projection[0], aspect = s->projection[1], znear = s->projection[2], zfar = s->projection[3];
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Rebuilds the projection from the scene's stored values, which must therefore agree with the
    // loaded one. Half of fov in radians is fov * pi / 360: 90 degrees with a near plane at 1
    // gives a top of 1.
    const double top = znear * std::tan(fov * M_PI / 360.0), right = top * aspect;
    // Moves the frustum by the offset in pixels, measured on the near plane: with right at 1 and a
    // width of 800, an offset of 0.5 gives -0.00125.
    const double dx = -off[0] * 2 * right / vw, dy = -off[1] * 2 * top / vh;
    glFrustum(dx - right, dx + right, dy - top, dy + top, znear, zfar);
    glMatrixMode(GL_MODELVIEW);
  }
  return true;
}

void JitterOff(const MorphScene *s) {
  if (s->orthographic > 0) {
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
  } else {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
  }
}

bool TexturedMaterial(const MorphObject *o, const MorphMaterial &m, bool textured) {
  return textured && m.textured && m.textureIndex >= 0 && m.textureIndex < o->textureCount &&
         o->textures[m.textureIndex].glName >= 0;
}

// DrawObject records these calls in the material's display list, so later changes to the colours
// or the texture name show only after ReleaseObject has dropped the list.
void MaterialState(const MorphObject *o, const MorphMaterial &m, bool tex) {
  if (tex) {
    const GLfloat white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(o->textures[m.textureIndex].glName));
  } else {
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, m.ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, m.diffuse);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m.specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, m.emission);
  // The stored value runs opposite to GL's exponent: 0 gives 128, the largest GL accepts, and 1
  // gives 0.
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, (1 - m.shininess) * 128);
}

// *flush: flush after the next draw (and clear it).
bool DrawObject(MorphObject *o, int32_t time, bool textured, bool *flush, std::string *err) {
  o->statistics[0] += 1;
  double t0 = Ticks();
  // Must come before the draw calls, which read the work arrays it fills.
  Morph_Blend(o, time);
  double t1 = Ticks();
  o->statistics[1] += static_cast<float>(t1 - t0);

  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // GL applies the last call first: a vertex is scaled, turned by azimuth, tilted by elevation and
  // then moved.
  glTranslatef(o->position[0], o->position[1], o->position[2]);
  if (o->elevation != 0) glRotatef(o->elevation, 1, 0, 0);
  if (o->azimuth != 0) glRotatef(o->azimuth, 0, 1, 0);
  // Undoes the effect of the uniform scale on the normals, which would otherwise change the
  // lighting with the object's size.
  glEnable(GL_RESCALE_NORMAL);
  glScalef(o->scale, o->scale, o->scale);

  const int64_t n3 = int64_t{3} * o->vertexCount;
  // The arrays must hold three floats for each vertex, or the draw calls would read past them. The
  // face count test also guards the division for the vertices per face.
  const bool arrays = o->workCount == n3 && o->workPositions && o->workNormals && o->faceCount > 0;
  if (arrays) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, o->workPositions);
    glNormalPointer(GL_FLOAT, 0, o->workNormals);
    // Coordinates only when material 0 holds one pair per vertex.
    const bool coords = o->materialCount > 0 && o->materials[0].texCoords &&
                        int64_t{o->materials[0].texCoordCount} >= 2 * int64_t{o->vertexCount};
    if (coords) glTexCoordPointer(2, GL_FLOAT, 0, o->materials[0].texCoords);
    const int vpf = o->indexCount / o->faceCount;
    for (int i = 0; i < o->materialCount; ++i) {
      MorphMaterial &m = o->materials[i];
      const bool tex = coords && TexturedMaterial(o, m, textured);
      if (m.displayList == -1) {
        GLuint list = glGenLists(1);
        // Executing while compiling gives the first frame its state as well; later frames just
        // call the list.
        glNewList(list, GL_COMPILE_AND_EXECUTE);
        MaterialState(o, m, tex);
        glEndList();
        m.displayList = static_cast<int32_t>(list);
      } else {
        glCallList(static_cast<GLuint>(m.displayList));
      }
      // Client state is not stored in display lists, so it has to be set on every frame.
      if (tex)
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      else
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      // A face range outside the object is skipped: first face 3 with 2 faces does not fit in 4.
      // The sum is made in 64 bits so that large values cannot wrap.
      if (m.faceCount <= 0 || m.firstFace < 0 || int64_t{m.firstFace} + m.faceCount > o->faceCount) continue;
      glDrawElements(vpf == 4 ? GL_QUADS : GL_TRIANGLES, m.faceCount * vpf, GL_UNSIGNED_SHORT,
                     o->faces + static_cast<size_t>(m.firstFace) * vpf);
      if (*flush) {
        glFlush();
        *flush = false;
      }
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
  }

  glDisable(GL_RESCALE_NORMAL);
  glPopMatrix();
  // This is the time taken to issue the calls; GL may still be drawing.
  o->statistics[2] += static_cast<float>(Ticks() - t1);
  return CheckStep("renderObject", err);
}

}  // namespace

void EarlyFlush::Took(double time) {
  if (!trial_) {
    if (++frame_ == kKeep) {
      trial_ = true;
      frame_ = 0;
    }
    return;
  }
  // Now() must be read before frame_ moves on, so that the time is booked to the way this frame
  // used. Frames 0 to 7 flush at the end, 8 to 15 after the first draw, 16 to 23 after the clear,
  // and so on; 96 frames give 32 times for each way.
  times_[Now()].push_back(time);
  if (++frame_ < kTrial) return;
  kept_ = kAtEnd;
  double best = Median(times_[kAtEnd]);
  for (int w = kAtEnd + 1; w < kWays; ++w) {
    const double m = Median(times_[w]);
    // On a tie the way with fewer flushes stays.
    if (m < best) {
      best = m;
      kept_ = static_cast<Way>(w);
    }
  }
  for (std::vector<double> &t : times_) t.clear();
  trial_ = false;
  frame_ = 0;
}

// Each thread has its own chooser, shared by all scenes that thread draws, so no lock is needed.
EarlyFlush &FrameFlush() {
  static thread_local EarlyFlush chooser;
  return chooser;
}

void ReleaseObject(MorphObject *o) {
  for (int m = 0; m < o->materialCount; ++m) {
    MorphMaterial &mat = o->materials[m];
    if (mat.displayList >= 0) glDeleteLists(static_cast<GLuint>(mat.displayList), 1);
    // -1 makes DrawObject build the list again on its next draw.
    mat.displayList = -1;
  }
  for (int i = 0; i < o->textureCount; ++i) {
    DeleteTexture(&o->textures[i].glName);
    o->textures[i].glName = -1;
  }
}

bool ShowEmpty(std::string *err) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glFlush();
  SwapBuffers();
  return CheckError(err);
}

bool Show(MorphScene *s, const std::vector<MorphLight *> &lights, const std::vector<ShowItem> &items, int32_t time,
          std::string *notes, std::string *err) {
  s->statistics[0] += 1;
  const double start = Ticks();

  GLfloat mv[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, mv);
  bool relight = false;
  for (int i = 0; i < 3; ++i)
    if (mv[12 + i] != s->cameraTranslation[i]) relight = true;
  if (relight)
    for (int i = 0; i < 3; ++i) s->cameraTranslation[i] = mv[12 + i];
  // Read before the passes because JitterOn and DrawBackground compute with it.
  glGetIntegerv(GL_VIEWPORT, s->viewport);

  if (s->stateChanged && !RefreshState(s, lights, items, notes, err)) return false;

  const Jitter *jitter = JitterFor(s->antialias);
  const bool textured = s->textures && !s->wireframe;
  const EarlyFlush::Way way = FrameFlush().Now();
  bool flush = way != EarlyFlush::kAtEnd;
  // The first pass runs even when antialias is 0.
  for (int pass = 0; pass == 0 || pass < s->antialias; ++pass) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (pass == 0 && way == EarlyFlush::kAfterClear) glFlush();
    const bool jittered = jitter && JitterOn(s, jitter->offsets[pass]);
    if (s->bgByteCount != 0 && s->bgPixels) DrawBackground(s);
    glEnable(GL_DEPTH_TEST);
    bool changed = relight;
    for (const MorphLight *l : lights) changed = changed || l->changed;
    if (changed) SpecifyLights(lights);
    relight = false;
    for (const ShowItem &item : items)
      if (!DrawObject(item.object, time, textured, &flush, err)) return false;
    if (jitter) {
      // The first pass replaces the accumulation buffer and the later ones add to it; after the
      // last, the weighted sum goes back to the colour buffer.
      glAccum(pass == 0 ? GL_LOAD : GL_ACCUM, jitter->weight);
      if (jittered) JitterOff(s);
      if (pass == s->antialias - 1) glAccum(GL_RETURN, 1);
    }
  }

  s->statistics[1] += static_cast<float>(Ticks() - start);
  glFlush();
  SwapBuffers();
  // Taken after the swap so that the ways are compared on the whole frame. A frame that failed
  // earlier returns without being counted.
  FrameFlush().Took(Ticks() - start);
  return CheckError(err);
}

}  // namespace morphgl
