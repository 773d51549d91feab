// ltwod: a float array drawn as a colour-mapped image whose horizontal axis is
// time (array column c at c * 1000 / -colpersecond ms), or as a 3-D surface
// through GL in the widget's own GLX window; marks, the process-wide XOR
// rectangle, label colours and the image operations.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "flat.h"
#include "ltwod.h"
#include "obj.h"
#include "split.h"
#include "vec.h"
#include "xmalloc.h"
#include "zfile.h"

namespace {

// Byte offset of a field in the LTwod record, for options that live there and not in the shared
// frame. Tk writes the parsed value straight to that place, so the option's type must match the
// field's C type.
#define TW(field) offsetof(LTwod, field)
#define TW_INT(name, db, cls, def, field) \
  {TK_OPTION_INT, name, db, cls, def, LYRE_NONE, TW(field), 0, nullptr, 0}

// Only -colors is kept as a Tcl object, and it may be null, which BuildColors tests for. -min and
// -max are fractions of the data's range, not data values. -columns and -rows report the shape:
// CheckOptions overwrites them whenever data is attached.
const Tk_OptionSpec kOptions[] = {
    {TK_OPTION_CURSOR, "-cursor", "cursor", "Cursor", "arrow", LYRE_NONE, LYRE_FRAME(cursor), TK_OPTION_NULL_OK,
     nullptr, 0},
    LYRE_OPT_XSCROLL,
    LYRE_OPT_WIDTH("400"),
    LYRE_OPT_HEIGHT("150"),
    TW_INT("-columns", "columns", "Columns", "0", columnsOpt),
    TW_INT("-rows", "rows", "Rows", "0", rowsOpt),
    LYRE_OPT_RESOLUTION,
    LYRE_OPT_BEGIN,
    LYRE_OPT_BACKGROUND,
    LYRE_OPT_MARKCOLOR,
    LYRE_OPT_FIT,
    {TK_OPTION_DOUBLE, "-colpersecond", "colPerSecond", "ColPerSecond", "1000.0", LYRE_NONE, TW(colPerSecond), 0,
     nullptr, 0},
    {TK_OPTION_DOUBLE, "-gamma", "gamma", "Gamma", "1.0", LYRE_NONE, TW(gamma), 0, nullptr, 0},
    TW_INT("-numcolors", "numColors", "NumColors", "25", numColors),
    {TK_OPTION_COLOR, "-lowcolor", "lowColor", "LowColor", "white", LYRE_NONE, TW(lowColor), 0, nullptr, 0},
    {TK_OPTION_COLOR, "-highcolor", "highColor", "HighColor", "red", LYRE_NONE, TW(highColor), 0, nullptr, 0},
    {TK_OPTION_DOUBLE, "-min", "min", "Min", "0.0", LYRE_NONE, TW(minFrac), 0, nullptr, 0},
    {TK_OPTION_DOUBLE, "-max", "max", "Max", "1.0", LYRE_NONE, TW(maxFrac), 0, nullptr, 0},
    {TK_OPTION_STRING, "-colors", "colors", "Colors", "", TW(colorsObj), LYRE_NONE, TK_OPTION_NULL_OK, nullptr, 0},
    TW_INT("-threed", "threed", "Threed", "0", threed),
    TW_INT("-displaycolumnpeaks", "displaycolumnpeaks", "Displaycolumnpeaks", "1", displayColumnPeaks),
    TW_INT("-doublebuffered", "doublebuffered", "Doublebuffered", "1", doubleBuffered),
    TW_INT("-filtertype", "filtertype", "Filtertype", "0", filterType),
    TW_INT("-edgetype", "edgetype", "Edgetype", "0", edgeType),
    TW_INT("-histogramtype", "histogramtype", "Histogramtype", "0", histogramType),
    TW_INT("-planestype", "planestype", "Planestype", "0", planesType),
    TW_INT("-texturex", "texturex", "Texturex", "0", textureX),
    TW_INT("-texturey", "texturey", "Texturey", "0", textureY),
    TW_INT("-texturestartx", "texturestartx", "Texturestartx", "0", textureStartX),
    TW_INT("-texturestarty", "texturestarty", "Texturestarty", "0", textureStartY),
    TW_INT("-textureendx", "textureendx", "Textureendx", "0", textureEndX),
    TW_INT("-textureendy", "textureendy", "Textureendy", "0", textureEndY),
    TW_INT("-clickcount", "clickcount", "Clickcount", "0", clickCount),
    TW_INT("-stopflag", "stopflag", "Stopflag", "0", stopFlag),
    TW_INT("-markflag", "markflag", "Markflag", "1", markFlag),
    TW_INT("-surface", "surfaceflag", "Surfaceflag", "0", surfaceFlag),
    TW_INT("-labeltype", "labeltype", "Labeltype", "1", labelType),
    LYRE_OPT_END,
};

/// The XOR rectangle of xysquare: one for the process, on the window it was drawn on.
struct Square {
  // The widget whose window carries the lines. OnDestroy resets the record when that widget goes,
  // so no later xysquare command follows a dead pointer.
  LTwod *owner = nullptr;
  // True while the XOR lines are on the window. They are erased by drawing them again, so the
  // corners below must stay as they were until that is done.
  bool drawn = false;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
Square gSquare;
/// The widget on which texture ran last.
LTwod *gTextureWidget = nullptr;

// The column count doubles as the "has data" flag: AttachMain zeroes it first and sets it again
// only after the copy is made. The cast relies on the frame being the first member of LTwod.
bool HasData(const LyreFrame *f) { return reinterpret_cast<const LTwod *>(f)->s->columns > 0; }

// Either option sends the drawing through GL. The planes sub-command sets planesType itself, so a
// widget can turn 3-D without -threed.
bool Mode3D(const LTwod *t) { return t->threed || t->planesType; }

// Turns the -min and -max fractions into data values. With data from -2 to 8, -min 0.25 and -max
// 0.5 give low = 0.5 and high = 3. It must run again after a change of either the options or the
// data, hence the calls from View and AttachMain.
void Thresholds(LTwod *t) {
  TwodState *s = t->s;
  double range = static_cast<double>(s->dmax) - s->dmin;
  s->low = s->dmin + range * t->minFrac;
  s->high = s->dmin + range * t->maxFrac;
}

// Derives what Draw and the pixel conversions read: scale, total width in pixels, mark positions
// and thresholds. Without data it clears the pending view requests and both marks, so nothing left
// from earlier data is applied to the next array.
void View(LyreFrame *f) {
  LTwod *t = Tw(f);
  TwodState *s = t->s;
  f->msPerPixel = f->resolution;
  if (!HasData(f)) {
    f->requestedStart = 0;
    f->centreRequest = -1;
    f->markTime = -1;
    f->markPixel = -1;
    f->total = 0;
    s->yRow = -1;
    Thresholds(t);
    return;
  }
  // Length of the data in milliseconds: 500 columns at 100 per second last 5000 ms. CheckOptions
  // has refused a zero or negative -colpersecond, which would spoil this division.
  double span = s->columns * 1000.0 / t->colPerSecond;
  int w = Lyre_WindowWidth(f);
  // The second argument is the scale at which the whole span just fills the window, 5000 ms over
  // 400 pixels being 12.5 ms per pixel. It is 0 while the window has no width, to avoid dividing
  // by it.
  Lyre_ViewScale(f, w > 0 ? span / w : 0);
  // The 0.001 takes one pixel off an exact quotient: 5000 / 12.5 = 400 becomes 399, while 400.5
  // still gives 400.
  f->total = lyre::ToPixel(std::trunc(span / f->msPerPixel - 0.001));
  if (Lyre_Mapped(f)) Lyre_MarkPixel(f);
  // The mark is stored as a fraction of the height and its row is worked out afresh here, so it
  // keeps its relative place when the window is resized. A fraction of 0.5 in 150 pixels is row
  // 75; a negative fraction means no mark.
  s->yRow = s->yFraction < 0 ? -1 : static_cast<int>(Lyre_WindowHeight(f) * s->yFraction);
  Thresholds(t);
}

// ---- colours ----

void FreeColors(LTwod *t) {
  // The list holds just the colours got from Tk. On visuals whose pixels are computed from masks
  // it is empty and this does nothing.
  for (XColor *c : t->s->allocated) Tk_FreeColor(c);
  t->s->allocated.clear();
}

// The colour table: the ramp or -colors, then the label classes, as pixel values.
int BuildColors(LTwod *t) {
  // The new colour list is complete before the old table is touched, so a bad -colors string
  // leaves the previous colours in use. A failed allocation further down leaves the table empty
  // instead.
  LyreFrame *f = &t->f;
  TwodState *s = t->s;
  if (Twod_LoadClasses(t) != TCL_OK) return TCL_ERROR;
  std::vector<lyre::Rgb16> colors;
  const char *spec = t->colorsObj ? Tcl_GetString(t->colorsObj) : "";
  if (spec[0]) {
    std::string err;
    if (!lyre::ParseColors(spec, &colors, &err)) {
      Tcl_SetObjResult(f->interp, Tcl_NewStringObj(err.c_str(), -1));
      return TCL_ERROR;
    }
    // A list with no colours still yields one black entry, so the ramp has at least one colour.
    if (colors.empty()) colors.push_back({0, 0, 0});
  } else {
    auto rgb = [](const XColor *c) { return lyre::Rgb16{c->red, c->green, c->blue}; };
    colors = lyre::RampColors(t->numColors, t->gamma, rgb(t->lowColor), rgb(t->highColor), Tk_Depth(f->tkwin));
  }
  // Taken before the class colours are appended, because it marks the border between the two parts
  // of the table. With 25 ramp colours, class 0 sits at index 25.
  int ramp = static_cast<int>(colors.size());
  for (const lyre::LabelClass &c : s->classes) colors.push_back(lyre::FractionColor(c.r, c.g, c.b));
  FreeColors(t);
  s->pixels.clear();
  Visual *v = Tk_Visual(f->tkwin);
  // These visuals let the pixel value be computed from the channel masks without asking the
  // server. The others need a colour cell from Tk, which has to be given back by FreeColors.
  bool masks = v->c_class == TrueColor || v->c_class == DirectColor;
  for (const lyre::Rgb16 &c : colors) {
    if (masks) {
      s->pixels.push_back(static_cast<uint32_t>(lyre::MaskPixel(c, v->red_mask, v->green_mask, v->blue_mask)));
      continue;
    }
    XColor want;
    want.red = c.r;
    want.green = c.g;
    want.blue = c.b;
    XColor *got = Tk_GetColorByValue(f->tkwin, &want);
    if (!got) {
      // Gives back the cells got so far and empties the table. Draw skips the image while pixels
      // is empty, so a half-filled table is never used.
      FreeColors(t);
      s->pixels.clear();
      Tcl_SetObjResult(f->interp, Tcl_NewStringObj(spec[0] ? "Cannot allocate all colors" : "Cannot allocate colors", -1));
      return TCL_ERROR;
    }
    s->allocated.push_back(got);
    s->pixels.push_back(static_cast<uint32_t>(got->pixel));
  }
  s->rampSize = ramp;
  return TCL_OK;
}

int CheckOptions(LyreFrame *f) {
  LTwod *t = Tw(f);
  // Written as a negated comparison so that NaN is refused too; infinity needs the separate test.
  // View and AttachMain divide by this value.
  if (!(t->colPerSecond > 0) || !std::isfinite(t->colPerSecond)) {
    Tcl_SetObjResult(f->interp, Tcl_ObjPrintf("bad colpersecond \"%g\": must be a positive number of columns per second",
                                              t->colPerSecond));
    return TCL_ERROR;
  }
  if (t->numColors > lyre::kMaxColors) {
    Tcl_SetObjResult(f->interp, Tcl_ObjPrintf("bad numcolors \"%d\": must be at most %d", t->numColors, lyre::kMaxColors));
    return TCL_ERROR;
  }
  // The colour table serves the flat image alone; the 3-D modes compute colours per vertex in
  // VertexColor. Leaving 3-D through configure comes back here and builds the table then.
  if (!Mode3D(t) && BuildColors(t) != TCL_OK) return TCL_ERROR;
  // The attached data decides the shape, so whatever was given for -columns and -rows is replaced
  // and cget reports the real size.
  if (t->s->columns > 0) {
    t->columnsOpt = t->s->columns;
    t->rowsOpt = t->s->rows;
  }
  return TCL_OK;
}

// ---- the y mark: XOR lines in the pixmap and the window alike ----

void XorRow(LTwod *t, int row) {
  // Drawing a row a second time erases it. Window and pixmap are changed together, otherwise the
  // next copy of the pixmap would bring back an erased line or drop a new one. A negative row
  // means no mark and is ignored.
  LyreFrame *f = &t->f;
  if (row < 0 || !Lyre_Mapped(f) || !f->markGC) return;
  int w = Lyre_WindowWidth(f);
  if (f->pixmap) XDrawLine(f->display, f->pixmap, f->markGC, 0, row, w - 1, row);
  XDrawLine(f->display, Tk_WindowId(f->tkwin), f->markGC, 0, row, w - 1, row);
}

// ---- GL ----

void ReleaseGL(LTwod *t) {
  TwodState *s = t->s;
  if (s->ctx) {
    // GLX puts off destroying a context that is still current, so it is released first.
    if (glXGetCurrentContext() == s->ctx) glXMakeCurrent(t->f.display, None, nullptr);
    glXDestroyContext(t->f.display, s->ctx);
  }
  // Draw3D draws nothing while this is null, and a second call of ReleaseGL finds nothing to do.
  s->ctx = nullptr;
}

// Before the window exists: a GL visual (RGBA, 32, 24 or 16 depth bits, double-buffered)
// for it, then the window and the context. False with the message in the result.
bool SetUpGL(LTwod *t) {
  // The order matters: Tk can change a window's visual only before the window exists. Where GL or
  // a fitting configuration is lacking, the window is still made with its old visual, so the flat
  // image works without a context.
  LyreFrame *f = &t->f;
  Tcl_Interp *interp = f->interp;
  Display *d = f->display;
  int screen = Tk_ScreenNumber(f->tkwin);
  int eb, ev;
  if (!d || !glXQueryExtension(d, &eb, &ev)) {
    Tk_MakeWindowExist(f->tkwin);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("oglInitPixmap: could not get hdc", -1));
    return false;
  }
  GLXFBConfig chosen = nullptr;
  XVisualInfo *vi = nullptr;
  // The depth size is a minimum for GLX, so the largest is asked for first and the search stops at
  // the first size that yields a usable configuration.
  for (int depth : {32, 24, 16}) {
    int attrs[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                   GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, depth,
                   GLX_DOUBLEBUFFER, True, None};
    int n = 0;
    GLXFBConfig *cfg = glXChooseFBConfig(d, screen, attrs, &n);
    // The window's own depth first, so that the frame's pixmap and copies fit it.
    for (int pass = 0; pass < 2 && !chosen; ++pass)
      for (int k = 0; k < n && !chosen; ++k) {
        XVisualInfo *v = glXGetVisualFromFBConfig(d, cfg[k]);
        // The first pass takes only a visual of the window's depth, the second takes any. In a
        // 24-bit window with configurations of depth 32 and 24, the second one wins although it is
        // listed later.
        if (v && (pass == 1 || v->depth == Tk_Depth(f->tkwin))) {
          chosen = cfg[k];
          vi = v;
        } else if (v) {
          // Each visual record is allocated by the call above and has to be freed; the chosen one
          // is kept until its visual and depth have been handed to Tk.
          XFree(v);
        }
      }
    // This frees the array alone. The chosen configuration is a handle that stays valid
    // afterwards.
    if (cfg) XFree(cfg);
    if (chosen) break;
  }
  if (!chosen) {
    Tk_MakeWindowExist(f->tkwin);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("oglInitPixmap: ChoosePixelFormat failed", -1));
    return false;
  }
  // X refuses to create a window whose colormap belongs to another visual, so a changed visual
  // comes with a colormap of its own. FreeRecord frees it.
  if (vi->visual != Tk_Visual(f->tkwin)) {
    t->s->colormap = XCreateColormap(d, RootWindow(d, screen), vi->visual, AllocNone);
    Tk_SetWindowVisual(f->tkwin, vi->visual, vi->depth, t->s->colormap);
  }
  XFree(vi);
  Tk_MakeWindowExist(f->tkwin);
  if (!Tk_WindowId(f->tkwin)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("oglInitPixmap: could not get hwnd", -1));
    return false;
  }
  t->s->fb = chosen;
  t->s->ctx = glXCreateNewContext(d, chosen, GLX_RGBA_TYPE, nullptr, True);
  if (!t->s->ctx) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("oglInitPixmap failed", -1));
    return false;
  }
  return true;
}

struct Rgb {
  float r, g, b;
};

// A vertex's colour by the view's rules; false when the vertex has none.
bool VertexColor(LTwod *t, int i, int j, Rgb *c) {
  TwodState *s = t->s;
  // Data is stored column after column: with 128 rows, column 3, element 5 is at 3 * 128 + 5 =
  // 389. The colour planes share this index, which is why PlanesCmd insists on equal shapes.
  size_t k = static_cast<size_t>(i) * s->rows + j;
  float v = s->data[k];
  double range = s->high - s->low;
  // The range is 0 for constant data or for equal -min and -max; 1 then avoids a division by zero.
  if (range == 0) range = 1;
  if (t->planesType) {
    float p[3];
    // Negative values are raised to 0 first, since a fractional power of a negative number is NaN.
    // A plane that was not given contributes 0.
    for (int n = 0; n < 3; ++n) p[n] = s->hasPlane[n] ? std::pow(std::max(s->planes[n][k], 0.0f), t->gamma) : 0;
    if (p[0] == 0 && p[1] == 0 && p[2] == 0) {
      double dr = static_cast<double>(s->dmax) - s->dmin;
      // Where all three planes are 0 the intensity shows through as inverted grey over the full
      // data range, not over low to high. With data from 0 to 10, v = 2.5 and gamma 1 give 0.75, a
      // light grey.
      float grey = 1 - static_cast<float>(std::pow(dr > 0 ? (v - s->dmin) / dr : 0.0, t->gamma));
      *c = {grey, grey, grey};
    } else {
      *c = {p[0], p[1], p[2]};
    }
    return true;
  }
  int number = s->colPeaks.NumberAt(i, j);
  const lyre::Peak *pk = number ? s->colPeaks.Get(i, number) : nullptr;
  if (t->displayColumnPeaks) {
    // In this mode an element outside a peak, or not above the low threshold, has no colour, and
    // DrawSurface leaves out the triangles that touch it.
    if (!pk || !(v > s->low)) return false;
    // Share of white: 1 at the low threshold, 0 at the high one. A peak colour component of 0.2
    // with sh = 0.5 becomes 0.2 + 0.5 * 0.8 = 0.6.
    float sh = 1 - static_cast<float>((v - s->low) / range);
    // The top of the peak, elements topStart up to but not including topEnd, is drawn in grey, so
    // it stands out from the coloured flanks. A peak whose order lies outside the colour table is
    // grey throughout.
    if (pk->order >= 0 && pk->order < lyre::kPeakColors && (j < pk->topStart || j >= pk->topEnd)) {
      const lyre::PeakColor &cr = s->peakColors[pk->order];
      *c = {cr.r + sh * (1 - cr.r), cr.g + sh * (1 - cr.g), cr.b + sh * (1 - cr.b)};
    } else {
      *c = {sh, sh, sh};
    }
    return true;
  }
  lyre::LabelGrid g = Twod_Grid(t);
  // An element with an active label takes the plain colour of its column peak, unshaded, or black
  // when it has no such peak.
  if (lyre::ActiveClassAt(s->labels, g, t->labelType, i, j) >= 0) {
    if (pk && pk->order >= 0 && pk->order < lyre::kPeakColors) {
      const lyre::PeakColor &cr = s->peakColors[pk->order];
      *c = {cr.r, cr.g, cr.b};
    } else {
      *c = {0, 0, 0};
    }
    return true;
  }
  // Unlabelled elements are scaled by two thirds: an element at the low threshold gets about 0.67
  // and one at the high threshold 0, so none between them comes near white.
  float grey = (1 - static_cast<float>((v - s->low) / range)) * 0.6666667f;
  *c = {grey, grey, grey};
  return true;
}

// Needs the widget's context to be current, which Draw3D sees to. It draws a white base, then the
// mesh of the visible columns, then the texture surface if there is one. The depth test settles
// what hides what.
void DrawSurface(LTwod *t) {
  LyreFrame *f = &t->f;
  TwodState *s = t->s;
  int w = Lyre_WindowWidth(f), h = Lyre_WindowHeight(f);
  glViewport(0, 0, w, h);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  double aspect = h > 0 ? static_cast<double>(w) / h : 1;
  // Half of a 15 degree vertical field of view, as a height at the near distance of 1: about
  // 0.1317.
  double top = std::tan(7.5 * M_PI / 180);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-top * aspect, top * aspect, -top, top, 1, 10);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // The translation below applies to a vertex first, then this scaling. The unit square is centred
  // and put at depth -9.5 * 0.4 = -3.8, where the visible half height is 0.1317 * 3.8, about 0.5,
  // so the base just fills the window. Height 1 lands at -3.4, nearer the eye and still inside the
  // clipping range.
  glScaled(aspect, 1, 0.4);
  glTranslated(-0.5, -0.5, -9.5);
  // The base plane lies at height 0. Parts of the mesh below the low threshold get negative
  // heights and are hidden behind it.
  glColor3f(1, 1, 1);
  glBegin(GL_QUADS);
  glVertex3f(0, 0, 0);
  glVertex3f(1, 0, 0);
  glVertex3f(1, 1, 0);
  glVertex3f(0, 1, 0);
  glEnd();
  // A mesh cell needs two columns and two rows; this also keeps the later division by rows - 1
  // from being one by zero.
  if (s->columns < 2 || s->rows < 2) return;
  // Array columns per pixel: 100 columns per second at 12.5 ms per pixel give 1.25. For a window
  // 400 wide at start 0 the columns run from 0 to floor(401 * 1.25 - 0.001) = 501.
  double step = t->colPerSecond * f->msPerPixel * 0.001;
  long i0 = static_cast<long>(std::floor(step * f->shownStart));
  long i1 = static_cast<long>(std::floor((w + f->shownStart + 1) * step - 0.001));
  // An empty range would also make the divisor i1 - i0 of the x coordinates zero.
  if (i1 <= i0) return;
  double range = s->high - s->low;
  if (range == 0) range = 1;
  lyre::LabelGrid g = Twod_Grid(t);
  glBegin(GL_TRIANGLES);
  // The last column is left out as a starting point because each cell also reads column i + 1; the
  // rows are treated likewise.
  for (long i = std::max(i0, 0L); i < i1 && i < s->columns - 1; ++i) {
    for (int j = 0; j < s->rows - 1; ++j) {
      // Corner numbers: 0 is (i, j), 1 is (i+1, j), 2 is (i, j+1) and 3 is (i+1, j+1). The table
      // kTris refers to them.
      const int ci[4] = {static_cast<int>(i), static_cast<int>(i) + 1, static_cast<int>(i), static_cast<int>(i) + 1};
      const int cj[4] = {j, j, j + 1, j + 1};
      float v[4], z[4];
      bool above = false;
      for (int k = 0; k < 4; ++k) {
        v[k] = s->data[static_cast<size_t>(ci[k]) * s->rows + cj[k]];
        above = above || v[k] > s->low;
      }
      if (above) {
        // One corner above the threshold is enough to raise the whole cell. Height 0 is the low
        // threshold and 1 the high one, with no clamping beyond either.
        for (int k = 0; k < 4; ++k) z[k] = static_cast<float>((v[k] - s->low) / range);
      } else {
        // A cell wholly at or below the threshold is skipped, unless labels are being shown and
        // its first corner carries an active class.
        if (t->displayColumnPeaks || lyre::ActiveClassAt(s->labels, g, t->labelType, ci[0], j) < 0) continue;
        // Slightly above the base at 0, so the depth test lets the flat labelled cell show over
        // the white.
        std::fill(z, z + 4, 0.01f);
      }
      Rgb c[4];
      bool has[4];
      for (int k = 0; k < 4; ++k) has[k] = VertexColor(t, ci[k], cj[k], &c[k]);
      // Corners (i+1, j+1), (i, j), (i+1, j), then (i+1, j+1), (i, j+1), (i, j); a
      // triangle one of whose corners has no colour is left out.
      static const int kTris[2][3] = {{3, 0, 1}, {3, 2, 0}};
      for (const auto &tri : kTris) {
        if (!has[tri[0]] || !has[tri[1]] || !has[tri[2]]) continue;
        for (int k : tri) {
          // GL gives a vertex the colour current at that moment, so the colour has to come first;
          // differing corner colours are blended across the triangle.
          glColor3f(c[k].r, c[k].g, c[k].b);
          // The visible columns i0 to i1 are stretched over 0 to 1, and rows 0 to rows - 1
          // likewise, which matches the base square.
          glVertex3f(static_cast<float>((ci[k] - i0) / static_cast<double>(i1 - i0)),
                     static_cast<float>(cj[k] / static_cast<double>(s->rows - 1)), z[k]);
        }
      }
    }
  }
  glEnd();
  glFlush();
  // The surface belongs to the widget that last ran texture, which may be another one than the
  // widget being drawn. OnDestroy clears the pointer when that widget goes.
  if (t->planesType && t->surfaceFlag && gTextureWidget && !gTextureWidget->s->surface.empty()) {
    TwodState *ts = gTextureWidget->s;
    auto at = [ts](int a, int b) -> const lyre::Texel & { return ts->surface[static_cast<size_t>(a) * ts->surfH + b]; };
    glBegin(GL_TRIANGLES);
    for (int a = 0; a + 1 < ts->surfW; ++a)
      for (int b = 0; b + 1 < ts->surfH; ++b) {
        const lyre::Texel *tri[2][3] = {{&at(a + 1, b + 1), &at(a, b), &at(a + 1, b)},
                                        {&at(a + 1, b + 1), &at(a, b + 1), &at(a, b)}};
        for (auto &tr : tri)
          for (const lyre::Texel *x : tr) {
            glColor3f(x->r, x->g, x->bl);
            // The texel's column is placed by this view's own i0 and i1, so the surface scrolls
            // and zooms with the mesh.
            glVertex3f(static_cast<float>((x->a - i0) / static_cast<double>(i1 - i0)), (x->b + 1) / s->rows, x->t);
          }
      }
    glEnd();
  }
}

// The 3-D modes draw with GL into the window; the frame then copies its pixmap
// over the window, so the pixmap takes the window's picture first.
void Draw3D(LTwod *t, Drawable pixmap) {
  LyreFrame *f = &t->f;
  TwodState *s = t->s;
  // Without a context the 3-D modes leave the pixmap as it is, so a display without GL gives no
  // error here.
  if (!s->ctx || !Tk_WindowId(f->tkwin)) return;
  Window win = Tk_WindowId(f->tkwin);
  if (!glXMakeCurrent(f->display, win, s->ctx)) return;
  // Errors left from earlier calls are drained, so the check after the drawing reports this
  // drawing alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  glDrawBuffer(t->doubleBuffered ? GL_BACK : GL_FRONT);
  DrawSurface(t);
  glFinish();
  if (GLenum e = glGetError(); e != GL_NO_ERROR) {
    // A drawing GL refused is said, not left looking drawn.
    Tcl_Interp *interp = f->interp;
    // Drawing can run while some script's result is in the interpreter. It is saved and put back
    // around the background report.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("GL error 0x%x drawing %s", e, Tk_PathName(f->tkwin)));
    Tcl_BackgroundException(interp, TCL_ERROR);
    Tcl_RestoreInterpState(interp, state);
  }
  if (t->doubleBuffered) glXSwapBuffers(f->display, win);
  // GL and X requests travel separately. Waiting here makes sure the picture is in the window
  // before XCopyArea reads it.
  glXWaitGL();
  glXMakeCurrent(f->display, None, nullptr);
  XCopyArea(f->display, win, pixmap, f->copyGC, 0, 0, Lyre_WindowWidth(f), Lyre_WindowHeight(f), 0, 0);
  f->markColumn = -1;
}

// Installed while ShmImage attaches: the flag it is given is that function's "failed". Returning 0
// tells Tk the error is dealt with.
int RefuseShm(ClientData data, XErrorEvent *) {
  *static_cast<bool *>(data) = true;
  return 0;
}

void FreeShm(LyreFrame *f, TwodState *s) {
  if (!s->shmImage) return;
  // The server lets go first, and the sync makes sure it has done so before the memory is unmapped
  // here.
  XShmDetach(f->display, &s->shm);
  XSync(f->display, False);
  shmdt(s->shm.shmaddr);
  // XDestroyImage would otherwise call free on the data, which is shared memory and not from
  // malloc.
  s->shmImage->data = nullptr;
  XDestroyImage(s->shmImage);
  s->shmImage = nullptr;
}

// A flat drawing's image in memory the server shares, at least w x h; null where the
// server cannot share it (another host, no extension): then it is sent.
XImage *ShmImage(LyreFrame *f, TwodState *s, int w, int h) {
  if (s->shmRefused) return nullptr;
  // A wider image serves as well, but the height has to be equal. Reusing it keeps the columns
  // DrawKept has stored in it.
  if (s->shmImage && s->shmImage->width >= w && s->shmImage->height == h) return s->shmImage;
  FreeShm(f, s);
  // A new image holds no computed columns yet.
  s->keptFrom = s->keptTo = 0;
  // Assumed refused until the very end, so each early return below leaves it set and later draws
  // go straight to the plain image without trying again.
  s->shmRefused = true;
  if (!XShmQueryExtension(f->display)) return nullptr;
  XImage *img = XShmCreateImage(f->display, Tk_Visual(f->tkwin), Tk_Depth(f->tkwin), ZPixmap, nullptr, &s->shm, w, h);
  if (!img) return nullptr;
  s->shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * h, IPC_CREAT | 0600);
  void *at = s->shm.shmid < 0 ? reinterpret_cast<void *>(-1) : shmat(s->shm.shmid, nullptr, 0);
  bool failed = at == reinterpret_cast<void *>(-1);
  if (!failed) {
    s->shm.shmaddr = img->data = static_cast<char *>(at);
    // The server only reads the segment, for XShmPutImage.
    s->shm.readOnly = True;
    // A refused attach arrives as an X error some time after the call. The sync forces it in while
    // the handler is still installed; otherwise it would reach the default handling.
    Tk_ErrorHandler eh = Tk_CreateErrorHandler(f->display, -1, -1, -1, RefuseShm, &failed);
    if (!XShmAttach(f->display, &s->shm)) failed = true;
    XSync(f->display, False);
    Tk_DeleteErrorHandler(eh);
  }
  // Marked for removal now, so it goes with the last detach however the process ends.
  if (s->shm.shmid >= 0) shmctl(s->shm.shmid, IPC_RMID, nullptr);
  // Undoes the local side: memory unmapped, and the data pointer cleared so that destroying the
  // image does not free it.
  if (failed) {
    if (!(at == reinterpret_cast<void *>(-1))) shmdt(at);
    img->data = nullptr;
    XDestroyImage(img);
    return nullptr;
  }
  s->shmImage = img;
  s->shmRefused = false;
  return img;
}

// The kept image is this many windows wide.
constexpr int kKeptWindows = 4;

// Before the shared image is written: a round trip only when no reply has come since the
// server last read it.
void WaitShm(LyreFrame *f, TwodState *s) {
  // The server reads the segment when it reaches the put request, not when the request is made.
  // Writing sooner could change pixels that are still to be shown.
  if (LastKnownRequestProcessed(f->display) < s->shmSerial) XSync(f->display, False);
}

// Whether pixels are the host's 32-bit words in the image.
bool Direct(const XImage *img) {
  // The first byte of a 32-bit 1 is 1 on a little-endian host; comparing that with the image's
  // byte order shows whether words can be stored unswapped. The line length must also be whole
  // words for the stride to be counted in them.
  const uint32_t one = 1;
  return img->bits_per_pixel == 32 && img->bytes_per_line % 4 == 0 &&
         (img->byte_order == LSBFirst) == (*reinterpret_cast<const char *>(&one) == 1);
}

// Draws window columns [from, to) (all within the image) from the kept image, computing
// only the columns it does not hold yet. False when it cannot serve: pixels that are not
// the host's 32-bit words, or active labels, whose edits it would not see.
bool DrawKept(LyreFrame *f, TwodState *s, const lyre::FlatView &v, XImage *img, Drawable d, int from, int to,
              uint32_t bg) {
  // On false nothing has been drawn, and Draw computes the strip itself.
  if (!Direct(img) || lyre::AnyActive(s->labels)) return false;
  // What the pixels depend on, apart from the scroll position: stored columns are numbered from
  // the start of the image, so scrolling keeps them. The data pointer alone does not reveal new
  // data, as AttachMain may reuse the buffer; it therefore empties the kept range itself.
  std::vector<double> key = {static_cast<double>(reinterpret_cast<uintptr_t>(v.data)), double(v.columns),
                             double(v.rows), v.low, v.high, v.colPerSecond, v.msPerPixel, double(v.total),
                             double(v.height), double(v.rampSize), double(bg)};
  for (uint32_t p : s->pixels) key.push_back(p);
  if (key != s->keptKey) {
    s->keptKey = std::move(key);
    s->keptFrom = s->keptTo = 0;
  }
  // The image is used as a ring: image column c is stored at c % ring, so with a ring of 1600
  // column 1700 is at 100.
  const long ring = img->width;
  // Window columns turned into image columns: at start 1500, window columns 0 to 400 are 1500 to
  // 1900. Draw has cut the strip to the image, so neither end is negative and the remainder is a
  // valid place.
  long a = static_cast<long>(f->shownStart) + from, b = static_cast<long>(f->shownStart) + to;
  // The kept columns must form one unbroken range. If the wanted ones do not at least touch it,
  // the range restarts empty at a.
  if (s->keptTo <= s->keptFrom || b < s->keptFrom || a > s->keptTo) s->keptFrom = s->keptTo = a;
  uint32_t *px = reinterpret_cast<uint32_t *>(img->data);
  size_t stride = static_cast<size_t>(img->bytes_per_line / 4);
  bool waited = false;
  // Image columns [c0, c1) into their places, split where the ring wraps.
  auto compute = [&](long c0, long c1) {
    // One wait at most for each drawing, and none when all the columns are already held.
    if (!waited) WaitShm(f, s), waited = true;
    while (c0 < c1) {
      // With a ring of 1600, columns 1500 to 1900 are written as 100 columns at place 1500 and
      // then 300 at place 0.
      long at = c0 % ring, n = std::min(c1 - c0, ring - at);
      // FlatPixels counts in window columns, so the start of the view is taken off again; the
      // result may lie outside the window.
      int w0 = static_cast<int>(c0 - f->shownStart);
      lyre::FlatPixels(v, w0, 0, w0 + static_cast<int>(n), v.height, s->pixels.data(),
                       static_cast<int>(s->pixels.size()), bg, px + at, stride);
      c0 += n;
    }
  };
  // Only what sticks out on either side is computed. With 1500 to 1900 kept, a view of 1520 to
  // 1920 computes 1900 to 1920, and one of 1480 to 1880 computes 1480 to 1500.
  if (a < s->keptFrom) compute(a, std::min(b, s->keptFrom));
  if (b > s->keptTo) compute(std::max(a, s->keptTo), b);
  long keepFrom = std::min(a, s->keptFrom), keepTo = std::max(b, s->keptTo);
  // No more than the ring holds, the shown columns kept.
  if (keepTo - keepFrom > ring) {
    // The new columns have overwritten the ones a full ring away, so those are dropped from the
    // far end. Keeping 400 to 1900 and adding up to 2100 in a ring of 1600 leaves 500 to 2100:
    // columns 2000 to 2099 took the places of 400 to 499.
    if (a < s->keptFrom)
      keepTo = keepFrom + ring;
    else
      keepFrom = keepTo - ring;
  }
  s->keptFrom = keepFrom;
  s->keptTo = keepTo;
  s->shmSerial = NextRequest(f->display);
  // Sent in the same pieces as it was written, since a range that crosses the end of the ring is
  // not contiguous in the image.
  for (long c = a; c < b;) {
    long at = c % ring, n = std::min(b - c, ring - at);
    XShmPutImage(f->display, d, f->copyGC, img, static_cast<int>(at), 0, static_cast<int>(c - f->shownStart), 0,
                 static_cast<unsigned>(n), static_cast<unsigned>(v.height), False);
    c += n;
  }
  return true;
}

// Paints window columns x0 up to x1 into d from the values View has worked out. The flat image
// goes through the kept shared image if possible, else a shared image written anew, else an
// ordinary image sent to the server; the y mark comes last.
void Draw(LyreFrame *f, Drawable d, int x0, int x1) {
  LTwod *t = Tw(f);
  TwodState *s = t->s;
  // The GL picture is always redrawn whole, so the strip limits are ignored.
  if (Mode3D(t)) {
    Draw3D(t, d);
    return;
  }
  int h = Lyre_WindowHeight(f);
  if (x1 <= x0 || h <= 0) return;
  if (HasData(f) && !s->pixels.empty()) {
    lyre::LabelGrid g = Twod_Grid(t);
    // The view borrows the data, the labels and the local grid, so it must not outlive this call.
    lyre::FlatView v;
    v.data = s->data.get();
    v.columns = s->columns;
    v.rows = s->rows;
    v.low = s->low;
    v.high = s->high;
    v.colPerSecond = t->colPerSecond;
    v.msPerPixel = f->msPerPixel;
    v.shownStart = f->shownStart;
    v.total = f->total;
    v.height = h;
    v.rampSize = s->rampSize;
    v.labels = &s->labels;
    v.grid = &g;
    v.labelType = t->labelType;
    // Only columns of the image: the rest keeps the background.
    int from = std::clamp(std::max(x0, -f->shownStart), x0, x1), to = std::clamp(std::min(x1, f->total - f->shownStart), x0, x1);
    if (to > from) {
      int iw = to - from;
      uint32_t bg = static_cast<uint32_t>(Tk_3DBorderColor(f->background)->pixel);
      int nc = static_cast<int>(s->pixels.size());
      // Asks for four window widths so that scrolling finds columns already computed: 1600 pixels
      // for a window of 400. A wider strip raises the size.
      XImage *img = ShmImage(f, s, std::max(iw, kKeptWindows * Lyre_WindowWidth(f)), h);
      bool shared = img != nullptr;
      if (shared && DrawKept(f, s, v, img, d, from, to, bg)) {
        // DrawKept has already sent the strip; a null image skips the drawing below.
        img = nullptr;
      } else if (shared) {
        // Written over from its first column: it keeps nothing now.
        s->keptFrom = s->keptTo = 0;
      } else {
        // The buffer stays with the widget, so its memory is used again by the next drawing. The
        // image made from it merely points to it.
        s->image.resize(static_cast<size_t>(iw) * h);
        img = XCreateImage(f->display, Tk_Visual(f->tkwin), Tk_Depth(f->tkwin), ZPixmap, 0,
                           reinterpret_cast<char *>(s->image.data()), iw, h, 32, iw * 4);
      }
      if (img) {
        // 32-bit pixels in the host's order are written straight into the image.
        if (Direct(img)) {
          if (shared) WaitShm(f, s);
          lyre::FlatPixels(v, from, 0, to, h, s->pixels.data(), nc, bg, reinterpret_cast<uint32_t *>(img->data),
                           static_cast<size_t>(img->bytes_per_line / 4));
        } else {
          // Other pixel layouts are computed as plain words first and then converted one by one,
          // as XPutPixel knows the image's depth and byte order.
          std::vector<uint32_t> px(static_cast<size_t>(iw) * h);
          lyre::FlatPixels(v, from, 0, to, h, s->pixels.data(), nc, bg, px.data(), static_cast<size_t>(iw));
          if (shared) WaitShm(f, s);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < iw; ++x) XPutPixel(img, x, y, px[static_cast<size_t>(y) * iw + x]);
        }
        if (shared) {
          // The number of the put request about to be sent, which WaitShm compares with what the
          // server has processed before the image is written again.
          s->shmSerial = NextRequest(f->display);
          XShmPutImage(f->display, d, f->copyGC, img, 0, 0, from, 0, iw, h, False);
        } else {
          XPutImage(f->display, d, f->copyGC, img, 0, 0, from, 0, iw, h);
          // The pixels belong to s->image, so the pointer is cleared before XDestroyImage can free
          // them.
          img->data = nullptr;
          XDestroyImage(img);
        }
      }
    }
  }
  // The line goes over the finished image, limited to the strip, since XOR-ing it a second time
  // over unpainted columns would erase it. yDrawn remembers the row that YmarkCmd later has to
  // erase.
  if (s->yRow >= 0 && s->yRow < h && f->markGC && t->markFlag) {
    XDrawLine(f->display, d, f->markGC, x0, s->yRow, x1 - 1, s->yRow);
    s->yDrawn = s->yRow;
  }
}

// Nothing to free: drawing here uses the frame's copyGC and markGC and makes no GC of its own.
void FreeGCs(LyreFrame *) {}

void OnDestroy(LyreFrame *f) {
  LTwod *t = Tw(f);
  // The process-wide pointers are cleared first, so that commands of other widgets no longer reach
  // this one.
  if (gSquare.owner == t) gSquare = Square();
  if (gTextureWidget == t) gTextureWidget = nullptr;
  FreeColors(t);
  ReleaseGL(t);
  FreeShm(f, t->s);
  // The foreground was fetched by hand in Lyre_LtwodCmd and is not in the option table, so it is
  // given back here and cleared.
  if (f->foreground) Tk_FreeColor(f->foreground);
  f->foreground = nullptr;
}

// Ends what OnDestroy leaves standing: the colormap made by SetUpGL and the state with its data
// copy. OnDestroy still reads t->s, so it has to run before this.
void FreeRecord(LyreFrame *f) {
  LTwod *t = Tw(f);
  if (t->s->colormap) XFreeColormap(f->display, t->s->colormap);
  delete t->s;
  t->s = nullptr;
}

const LyreKind kKind = {"twod",  lyre::Rounding::kFloor, true,     View,      Draw,       CheckOptions, nullptr,
                        FreeGCs, HasData,                OnDestroy, FreeRecord, 0};

// ---- data ----

ArrayF *Array2D(Tcl_Interp *interp, const char *name, const char *missing, const char *notTwoD) {
  ArrayF *a = static_cast<ArrayF *>(Obj_GetData(interp, "arrayF", name));
  if (!a) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(missing, -1));
    return nullptr;
  }
  // A negative size would turn into a huge one when cast to size_t for the copies. A size of 0 is
  // accepted. The array stays the property of its object; callers only borrow it.
  if (a->ndims != 2 || a->dims[0] < 0 || a->dims[1] < 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(notTwoD, -1));
    return nullptr;
  }
  return a;
}

// Copies an array's elements column after column into dst, in a few threads for a
// large one (their first writes bring the new pages in side by side).
// The range and the lines' peak counts, when asked for, are taken as each line is
// copied, while it is in cache.
void CopyArray(const ArrayF *a, float *dst, lyre::Range *range = nullptr, int32_t *peaks = nullptr) {
  // dims[0] counts the columns and dims[1] the elements in each, which are contiguous in the copy.
  size_t rows = static_cast<size_t>(a->dims[1]);
  std::mutex merge;
  lyre::Split(a->dims[0], static_cast<long>(a->dims[0]) * a->dims[1], [&](long first, long end) {
    // Each part gathers its own range and merges it once at the end, so the lock is not taken per
    // column. The peak counts need no lock, because each column writes its own entry.
    lyre::Range part;
    for (long i = first; i < end; ++i) {
      // An array with a table of column pointers may have them anywhere; without one the data is
      // taken as one block.
      const float *src = a->rows ? a->rows[i] : a->data + i * rows;
      std::memcpy(dst + i * rows, src, rows * sizeof(float));
      if (range) part.Add(dst + i * rows, rows);
      if (peaks) peaks[i] = lyre::CountPeaks(dst + i * rows, 1, static_cast<int>(rows));
    }
    if (range) {
      std::lock_guard<std::mutex> hold(merge);
      range->Merge(part);
    }
  });
}

void CopyPlane(const ArrayF *a, std::vector<float> *out) {
  out->resize(static_cast<size_t>(a->dims[0]) * a->dims[1]);
  CopyArray(a, out->data());
}

// Attaches the main data ("" for none); the slot is empty after an error.
int AttachMain(LTwod *t, const char *name) {
  LyreFrame *f = &t->f;
  TwodState *s = t->s;
  // The old copy and peak table serve again when the new data fits them.
  lyre::BigArray<float> oldData = std::move(s->data);
  // The new data may land in the same buffer and so give DrawKept the same key, hence the kept
  // columns are discarded here.
  s->keptFrom = s->keptTo = 0;
  lyre::BigArray<lyre::Peak> oldPeaks = std::move(s->colPeaks.peaks);
  // From here to the end of the copy the widget counts as empty, so every early return leaves it
  // without data and not with a mixture of old and new.
  s->columns = s->rows = 0;
  s->dmin = s->dmax = 0;
  s->colPeaks = lyre::PeakTable();
  s->rowPeaks = lyre::PeakTable();
  s->rowPeaksBuilt = false;
  s->labels.Free();
  s->surface.clear();
  s->surfW = s->surfH = 0;
  for (int n = 0; n < 3; ++n) {
    s->planes[n].clear();
    s->hasPlane[n] = false;
  }
  // An empty name stops after the clearing, which is how data is detached; the error path further
  // down uses it too.
  if (!name[0]) return TCL_OK;
  ArrayF *a = Array2D(f->interp, name, "expecting 2-D arrayf object", "expecting a 2-D arrayf object");
  if (!a) return TCL_ERROR;
  size_t n = static_cast<size_t>(a->dims[0]) * a->dims[1];
  try {
    lyre::RenewBig(&oldData, n);
    s->data = std::move(oldData);
  } catch (const std::bad_alloc &) {
    Tcl_SetObjResult(f->interp, Tcl_NewStringObj("not enough memory for a copy of the 2-D arrayf object", -1));
    return TCL_ERROR;
  }
  lyre::Range range;
  std::vector<int32_t> counts;
  try {
    // Reserved before the copy, so a shortage of memory is found before that work is done.
    counts.resize(static_cast<size_t>(a->dims[0]));
  } catch (const std::bad_alloc &) {
    s->data.reset();
    Tcl_SetObjResult(f->interp, Tcl_NewStringObj("not enough memory for the peaks of the 2-D arrayf object", -1));
    return TCL_ERROR;
  }
  // One pass over the array yields the copy, the value range and the peak counts that
  // BuildColumnPeaks is given below.
  CopyArray(a, s->data.get(), &range, counts.data());
  s->columns = a->dims[0];
  s->rows = a->dims[1];
  range.Result(&s->dmin, &s->dmax);
  Thresholds(t);
  if (f->requestedStart > 0) {
    // Keeps the scroll position within the new data. With 500 columns at 100 per second and 12.5
    // ms per pixel the last column is at pixel 399; in a window of 300 a start of 250 is cut to
    // 99. Data narrower than the window starts at 0.
    int limit = lyre::ToPixel(std::trunc((s->columns - 1) * 1000.0 / t->colPerSecond / f->msPerPixel)) -
                Lyre_WindowWidth(f);
    f->requestedStart = std::max(std::min(f->requestedStart, limit), 0);
  }
  // Both marks belonged to the old data and are dropped, along with the note of what is drawn.
  f->markTime = -1;
  f->markPixel = -1;
  f->markColumn = -1;
  s->yFraction = -1;
  s->yRow = s->yDrawn = -1;
  try {
    s->colPeaks.peaks = std::move(oldPeaks);
    lyre::BuildColumnPeaks(s->data.get(), s->columns, s->rows, &s->colPeaks, counts.data());
  } catch (const std::bad_alloc &) {
    // Calls itself with an empty name to undo the data set above. The message comes after it, so
    // that it is what the caller finds.
    AttachMain(t, "");
    Tcl_SetObjResult(f->interp, Tcl_NewStringObj("not enough memory for the peaks of the 2-D arrayf object", -1));
    return TCL_ERROR;
  }
  return TCL_OK;
}

int Usage(LyreFrame *f, Tcl_Obj *const objv[], const char *prefix, const char *text) {
  return Lyre_Usage(f->interp, objv[0], prefix, text);
}

int Error(Tcl_Interp *interp, const std::string &m) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(m.c_str(), -1));
  return TCL_ERROR;
}

int Int(Tcl_Interp *interp, Tcl_Obj *w, int *v) { return Tcl_GetIntFromObj(interp, w, v); }

// ---- sub-commands ----

int CenterCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc == 2) {
    Lyre_SetDouble(f->interp, f->shownCentre);
    return TCL_OK;
  }
  double msec;
  if (Lyre_Double(f->interp, objv[2], &msec) != TCL_OK) return TCL_ERROR;
  if (HasData(f)) {
    // Puts the time at the middle of the window: 2000 ms at 12.5 ms per pixel, with begin at 0, is
    // pixel 160, so a window of 400 starts at -40. Without data the command is accepted and
    // changes nothing.
    f->centreRequest = msec;
    int start = lyre::TimeToPixel(msec, f->begin, f->msPerPixel, lyre::Rounding::kFloor) - Lyre_WindowWidth(f) / 2;
    // With a further word ("noscroll") the request waits for the next redraw.
    if (objc == 3 && !f->redrawPending)
      Lyre_SetViewStart(f, start);
    else
      f->requestedStart = start;
  }
  Tcl_ResetResult(f->interp);
  return TCL_OK;
}

int CgetCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) return Usage(f, objv, "wrong # args: should be \"", " cget option\"");
  return Lyre_CgetCmd(f, objc, objv);
}

int ConfigureCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) { return Lyre_ConfigureCmd(f, objc, objv); }

int ColormapCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  LTwod *t = Tw(f);
  if (objc != 3) return Usage(f, objv, "usage: ", " colormap <filename>");
  const char *name = Tcl_GetString(objv[2]);
  // Asked for before the outcome is known, since each path below sets the peak colours, the
  // failing one included.
  Lyre_RedrawAll(f);
  if (std::strcmp(name, "normal") == 0) {
    lyre::DefaultPeakColors(t->s->peakColors);
    return TCL_OK;
  }
  std::string bytes;
  // Eight lines are wanted: a device that never ends is read no further than this.
  if (Tcl_IsSafe(f->interp) || !Twod_ReadFile(name, &bytes, 1u << 20, false)) {
    // An unreadable file, or a safe interpreter, which may not read files, brings back the default
    // colours as well as the error.
    lyre::DefaultPeakColors(t->s->peakColors);
    return Error(f->interp, std::string(Tcl_GetString(objv[0])) + " Unable to open colormap file" + name);
  }
  lyre::ParseColormap(bytes, t->s->peakColors);
  return TCL_OK;
}

int DataCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc < 3) return Usage(f, objv, "usage: ", " data <arrayFob> [config options]");
  LTwod *t = Tw(f);
  // The data goes first so that the options that follow are checked and applied against its shape.
  // A failed attach leaves an empty widget, which still has to be redrawn.
  if (AttachMain(t, Tcl_GetString(objv[2])) != TCL_OK) {
    Lyre_RedrawAll(f);
    return TCL_ERROR;
  }
  int rc = Lyre_Configure(f, objc - 3, objv + 3, false);
  if (rc != TCL_OK) {
    // Options that cannot be applied to the new data end the widget.
    Tcl_Obj *msg = Tcl_GetObjResult(f->interp);
    // The message is held by a reference of our own while the widget is taken down, then put back
    // as the result.
    Tcl_IncrRefCount(msg);
    Lyre_AbandonFrame(f);
    Tcl_SetObjResult(f->interp, msg);
    Tcl_DecrRefCount(msg);
  }
  return rc;
}

int DisplayCmd(LyreFrame *f, int, Tcl_Obj *const[]) {
  Lyre_RedrawAll(f);
  return TCL_OK;
}

int SizeCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) { return Lyre_SizeCmd(f, objc, objv, "usage:  ", ""); }

int MsecToPixCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) return Usage(f, objv, "usage: ", " msectopix <msec value>");
  double msec;
  if (Lyre_Double(f->interp, objv[2], &msec) != TCL_OK) return TCL_ERROR;
  if (!HasData(f)) return Lyre_SetInt(f->interp, -1), TCL_OK;
  // Relative to the window's left edge: pixel 160 with the view starting at 100 gives 60. Times
  // outside the view give a negative number or one beyond the width.
  Lyre_SetInt(f->interp, lyre::TimeToPixel(msec, f->begin, f->msPerPixel, lyre::Rounding::kFloor) - f->shownStart);
  return TCL_OK;
}

int PixToMsecCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) return Usage(f, objv, "usage: ", " pixtomsec <x value>");
  double x;
  if (Lyre_Double(f->interp, objv[2], &x) != TCL_OK) return TCL_ERROR;
  if (!HasData(f)) return Lyre_SetInt(f->interp, -1), TCL_OK;
  Lyre_SetDouble(f->interp, lyre::PixelToTime(x + f->shownStart, f->msPerPixel, f->begin));
  return TCL_OK;
}

int PlanesCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc < 3 || objc > 6)
    return Usage(f, objv, "usage: ",
                 " planes intensityplane (redplane|NULL (greenplane|NULL (blueplane|NULL)))");
  LTwod *t = Tw(f);
  Tcl_Interp *interp = f->interp;
  const char *name = Tcl_GetString(objv[2]);
  if (AttachMain(t, name) != TCL_OK) {
    Lyre_RedrawAll(f);
    return Error(interp, std::string(name) + " error in intensity object");
  }
  static const char *const kErrors[3] = {" error in flow object", " error in red object",
                                         " expecting 2-D arrayf blue object"};
  TwodState *s = t->s;
  int rc = TCL_OK;
  // Words 3 to 5 are the red, green and blue planes, and trailing ones may be left out. "NULL"
  // keeps a plane's place but leaves it unset, as AttachMain has just cleared all three.
  for (int n = 0; n + 3 < objc + 0 && n < 3; ++n) {
    const char *p = Tcl_GetString(objv[3 + n]);
    if (std::strcmp(p, "NULL") == 0) continue;
    ArrayF *a = static_cast<ArrayF *>(Obj_GetData(interp, "arrayF", p));
    // The shape must be that of the intensity array, since VertexColor reads the planes with the
    // same index.
    if (!a || a->ndims != 2 || a->dims[0] != s->columns || a->dims[1] != s->rows) {
      rc = Error(interp, std::string(p) + kErrors[n]);
      break;
    }
    CopyPlane(a, &s->planes[n]);
    s->hasPlane[n] = true;
  }
  if (rc != TCL_OK) {
    Lyre_RedrawAll(f);
    return rc;
  }
  // Set only once all planes are accepted; it moves the widget to GL drawing and to plane colours.
  t->planesType = 1;
  Tcl_Obj *none[1];
  if (Lyre_Configure(f, 0, none, false) != TCL_OK) return TCL_ERROR;
  // Drawn before returning; the widget may go while events run.
  while (f->tkwin && Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
  // The events just handled may have left a result of their own.
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int ValueCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc != 4) return Usage(f, objv, "usage: ", " value <x> <y>");
  int x, y, c, r;
  if (Lyre_Column(f->interp, objv[2], &x) != TCL_OK || Lyre_Column(f->interp, objv[3], &y) != TCL_OK)
    return TCL_ERROR;
  Tcl_ResetResult(f->interp);
  LTwod *t = Tw(f);
  // A point outside the image gives an empty result, not an error.
  if (!Twod_ElementAt(t, x, y, &c, &r)) return TCL_OK;
  Tcl_SetObjResult(f->interp, Tcl_ObjPrintf("%d %d %f", c, r, t->s->data[static_cast<size_t>(c) * t->s->rows + r]));
  return TCL_OK;
}

int XmarkCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  LTwod *t = Tw(f);
  Tcl_ResetResult(f->interp);
  // With -markflag 0 the command does nothing and returns an empty result, before its arguments
  // are even checked.
  if (!t->markFlag) return TCL_OK;
  if (objc != 2 && objc != 3 && !(objc == 4 && std::strcmp(Tcl_GetString(objv[2]), "m") == 0))
    return Usage(f, objv, "usage: ", " xmark ([x] | [m msec])");
  if (!HasData(f)) return Lyre_SetInt(f->interp, -1), TCL_OK;
  return Lyre_MarkCmd(f, objc, objv);
}

int YmarkCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  LTwod *t = Tw(f);
  TwodState *s = t->s;
  Tcl_ResetResult(f->interp);
  if (!t->markFlag) return TCL_OK;
  if (objc != 2 && objc != 3 && !(objc == 4 && std::strcmp(Tcl_GetString(objv[3]), "%") == 0))
    return Usage(f, objv, "usage: ", " ymark (<y> | <y> %)");
  if (!HasData(f)) return Lyre_SetInt(f->interp, -1), TCL_OK;
  int h = Lyre_WindowHeight(f);
  if (objc >= 3) {
    double y;
    if (Lyre_Double(f->interp, objv[2], &y) != TCL_OK) return TCL_ERROR;
    // A plain number is a pixel row, 75 in a height of 150 being 0.5. With a "%" word the number
    // is itself the fraction, so the middle is 0.5 and not 50.
    if (objc == 3) {
      s->yFraction = h > 0 ? y / h : 0;
    } else {
      s->yFraction = y;
    }
    s->yRow = s->yFraction < 0 ? -1 : lyre::ToPixel(std::trunc(s->yFraction * h));
    // A pending redraw paints the mark itself, so XOR-ing a line now would only be painted over;
    // the 3-D view is redrawn as a whole.
    if (f->redrawPending || Mode3D(t)) {
      Lyre_RedrawAll(f);
    } else {
      // The erased row is the one actually drawn, since View may have moved yRow after a resize.
      XorRow(t, s->yDrawn);
      s->yDrawn = -1;
      // A row outside the window is remembered as the mark but not drawn, and yDrawn stays -1 so
      // that nothing is erased for it later.
      if (s->yRow >= 0 && s->yRow < h) {
        XorRow(t, s->yRow);
        s->yDrawn = s->yRow;
      }
    }
  }
  Lyre_SetDouble(f->interp, s->yFraction);
  return TCL_OK;
}

void XorSquare() {
  // The owner must be set; the callers check "drawn" or have just set it.
  LTwod *t = gSquare.owner;
  LyreFrame *f = &t->f;
  if (!Lyre_Mapped(f) || !f->markGC) return;
  Window win = Tk_WindowId(f->tkwin);
  // A filled rectangle of vertical lines, one per column from x0 up to but not including x1: 10 to
  // 13 gives three. Repeating it with the same corners erases it. It goes to the window alone, not
  // to the pixmap.
  for (int x = gSquare.x0; x < gSquare.x1; ++x) XDrawLine(f->display, win, f->markGC, x, gSquare.y0, x, gSquare.y1);
}

int XysquareCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  const char *w = objc == 3 ? Tcl_GetString(objv[2]) : "";
  if (objc == 3 && std::strcmp(w, "initialize") == 0) {
    // Forgets the rectangle without touching the window, whereas "terminate" erases it first.
    gSquare = Square();
    return TCL_OK;
  }
  if (objc == 3 && std::strcmp(w, "terminate") == 0) {
    if (gSquare.drawn) XorSquare();
    gSquare = Square();
    return TCL_OK;
  }
  if (objc != 6)
    return Usage(f, objv, "wrong # args: should be \"",
                 " xysquare [initialize | terminate | startx starty endx endy]\"");
  int v[4];
  for (int k = 0; k < 4; ++k)
    if (Lyre_Column(f->interp, objv[2 + k], &v[k]) != TCL_OK) return TCL_ERROR;
  // Erased before the owner and corners change, because XorSquare works on the recorded ones,
  // perhaps in another widget's window. All four numbers have been read by now, so a bad one
  // leaves the old rectangle alone.
  if (gSquare.drawn) XorSquare();
  gSquare.owner = Tw(f);
  // Limited to the window, so that a wild number draws no endless row of lines.
  int w0 = Lyre_WindowWidth(f), h0 = Lyre_WindowHeight(f);
  // The corners may come in any order. From x 300 to -20 in a window 200 wide the result is 0 to
  // 200.
  gSquare.x0 = std::clamp(std::min(v[0], v[2]), 0, w0);
  gSquare.x1 = std::clamp(std::max(v[0], v[2]), 0, w0);
  gSquare.y0 = std::clamp(std::min(v[1], v[3]), -1, h0);
  gSquare.y1 = std::clamp(std::max(v[1], v[3]), -1, h0);
  gSquare.drawn = true;
  XorSquare();
  return TCL_OK;
}

int XviewCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc < 4) return Usage(f, objv, "usage:  ", " xview <standard scroll commands>");
  return Lyre_XviewCmd(f, objc, objv);
}

// ---- image operations ----

lyre::Grid DataGrid(LTwod *t) {
  // Borrows the widget's own copy of the data; it is valid until the next AttachMain.
  TwodState *s = t->s;
  return lyre::Grid{s->data.get(), s->columns, s->rows, s->dmin, s->dmax};
}

// A view without a copy, so the image operations write their results straight into the caller's
// array.
lyre::Mat MatOf(ArrayF *a) { return lyre::Mat{a->data, a->dims[0], a->dims[1]}; }

ArrayF *Output(Tcl_Interp *interp, Tcl_Obj *word, const char *what) {
  const char *name = Tcl_GetString(word);
  std::string m = std::string(name) + what;
  return Array2D(interp, name, m.c_str(), m.c_str());
}

int FilterCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc != 4) return Usage(f, objv, "usage: ", " filter type filterarray");
  int type;
  if (Int(f->interp, objv[2], &type) != TCL_OK) return TCL_ERROR;
  if (type < 1 || type > 4)
    return Error(f->interp, std::string(Tcl_GetString(objv[0])) + " Invalid filter type " + std::to_string(type));
  ArrayF *out = Output(f->interp, objv[3], " expecting 2-D arrayf object");
  if (!out) return TCL_ERROR;
  // Types 1 to 4 become box widths 3, 5, 7 and 9, odd so that the box has a middle element.
  lyre::BoxFilter(DataGrid(Tw(f)), 2 * type + 1, MatOf(out));
  Tcl_ResetResult(f->interp);
  return TCL_OK;
}

int EdgeCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc != 5) return Usage(f, objv, "usage: ", " edge type magarray oriarray");
  int type;
  if (Int(f->interp, objv[2], &type) != TCL_OK) return TCL_ERROR;
  if (type != 1)
    return Error(f->interp, std::string(Tcl_GetString(objv[0])) + " Invalid edge type" + std::to_string(type));
  ArrayF *mag = Output(f->interp, objv[3], " expecting 2-D arrayf object");
  // The second array is looked up only when the first is good, so the message already set is the
  // one reported.
  ArrayF *ori = mag ? Output(f->interp, objv[4], " expecting 2-D arrayf object") : nullptr;
  if (!ori) return TCL_ERROR;
  lyre::CompassEdges(DataGrid(Tw(f)), MatOf(mag), MatOf(ori));
  Tcl_ResetResult(f->interp);
  return TCL_OK;
}

int HistogramCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc != 5) return Usage(f, objv, "usage: ", " histogram type edgemagnitude array histogramarrays");
  int type;
  if (Int(f->interp, objv[2], &type) != TCL_OK) return TCL_ERROR;
  if (type < 0 || type > 3)
    return Error(f->interp, std::string(Tcl_GetString(objv[0])) + " Invalid histogram type " + std::to_string(type));
  ArrayF *mag = Output(f->interp, objv[3], " expecting 2-D arrayf object");
  ArrayF *hist = mag ? Output(f->interp, objv[4], " expecting 2-D arrayf object") : nullptr;
  if (!hist) return TCL_ERROR;
  lyre::JointHistogram(DataGrid(Tw(f)), MatOf(mag), MatOf(hist));
  Tcl_ResetResult(f->interp);
  return TCL_OK;
}

int TextureCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc != 9)
    return Usage(f, objv, "usage: ",
                 " texture intensityarray  redarray greenarray bluearray gaussianarray meanarray clusterarray");
  static const char *const kWhat[7] = {" expecting intensity 2-D object", " expecting red 2-D object",
                                       " expecting green 2-D object",     " expecting blue 2-D object",
                                       " expecting Gaussian 2-D object",  " expecting mean 2-D object",
                                       " expecting cluster 2-D object"};
  ArrayF *a[7];
  // All arrays are checked before any work starts, so a wrong one leaves the outputs untouched.
  // The first is the intensity array, whose shape the others are measured against.
  for (int k = 0; k < 7; ++k) {
    a[k] = Output(f->interp, objv[2 + k], kWhat[k]);
    if (!a[k]) return TCL_ERROR;
    // The outputs are indexed with the intensity array's shape; the mean is not written.
    if (k > 0 && k != 5 && (a[k]->dims[0] != a[0]->dims[0] || a[k]->dims[1] != a[0]->dims[1]))
      return Error(f->interp, std::string(Tcl_GetString(objv[2 + k])) + kWhat[k]);
  }
  LTwod *t = Tw(f);
  lyre::TextureArgs r;
  r.startx = t->textureStartX;
  r.endx = t->textureEndX;
  r.starty = t->textureStartY;
  r.endy = t->textureEndY;
  r.dx = t->textureX;
  r.dy = t->textureY;
  std::string err;
  std::vector<lyre::Texel> surface;
  int w = 0, h = 0;
  if (!lyre::Texture(DataGrid(t), r, MatOf(a[0]), MatOf(a[1]), MatOf(a[2]), MatOf(a[3]), MatOf(a[4]), MatOf(a[6]),
                     t->surfaceFlag ? &surface : nullptr, &w, &h, &err))
    return Error(f->interp, err);
  // The old surface is replaced only after a successful run, and stays when -surface is off.
  if (t->surfaceFlag) {
    t->s->surface = std::move(surface);
    t->s->surfW = w;
    t->s->surfH = h;
  }
  // From now on a planes widget with -surface draws this widget's surface; see DrawSurface.
  gTextureWidget = t;
  Tcl_ResetResult(f->interp);
  return TCL_OK;
}

// The null entry ends the table. A new sub-command is entered here, and in kList below if the
// messages are to offer it.
const LyreSub kSubs[] = {
    {"center", CenterCmd},       {"cget", CgetCmd},         {"configure", ConfigureCmd}, {"colormap", ColormapCmd},
    {"data", DataCmd},           {"display", DisplayCmd},   {"edge", EdgeCmd},           {"filter", FilterCmd},
    {"height", SizeCmd},       {"histogram", HistogramCmd}, {"label", Twod_LabelCmd}, {"msectopix", MsecToPixCmd},
    {"pixtomsec", PixToMsecCmd}, {"planes", PlanesCmd},     {"texture", TextureCmd},     {"value", ValueCmd},
    {"width", SizeCmd},         {"xmark", XmarkCmd},       {"xview", XviewCmd},         {"xysquare", XysquareCmd},
    {"ymark", YmarkCmd},         {nullptr, nullptr}};

// The words the error messages offer. The table above accepts more, among them planes, texture and
// xysquare.
const char kList[] = "center, cget, configure, data, height, label, msectopix, pixtomsec, value, width, xmark, xview, ymark";

int WidgetCmd(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  LyreFrame *f = static_cast<LyreFrame *>(data);
  if (objc < 2) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be \"%s option ?arg arg ...?\"\nCommands are: %s",
                                           Tcl_GetString(objv[0]), kList));
    return TCL_ERROR;
  }
  static const LyreWords kWords = {"", "", kList, "Bad option \"%s\": must be %s"};
  return Lyre_Dispatch(f, kSubs, objc, objv, kWords);
}

bool DisplayHasGL(Tcl_Interp *interp) {
  Tk_Window main = Tk_MainWindow(interp);
  int eb, ev;
  return main && Tk_Display(main) && glXQueryExtension(Tk_Display(main), &eb, &ev);
}

}  // namespace

int Twod_LoadClasses(LTwod *t) {
  TwodState *s = t->s;
  // The classes are read once per widget; later calls return here, so a changed file has no effect
  // on a widget that already has them.
  if (!s->classes.empty()) return TCL_OK;
  const char *prefix = getenv("MARVISH_EXEC_PREFIX");
  std::string bytes;
  if (prefix && !Twod_ReadFile((std::string(prefix) + "/pkg/lyre_1.0/labelclasses.dat").c_str(), &bytes,
                               kMaxLabelFile, true))
    bytes.clear();
  // An unset variable and an unreadable or oversized file both arrive here as empty bytes, so the
  // one check below covers them all.
  s->classes = lyre::ParseLabelClasses(bytes);
  if (s->classes.empty()) return Error(t->f.interp, "File 'labelclasses.dat' not found or invalid");
  return TCL_OK;
}

lyre::LabelGrid Twod_Grid(LTwod *t) {
  TwodState *s = t->s;
  // Row peaks are built at the first use of row labels and kept until AttachMain replaces the
  // data. After a shortage of memory the flag stays false, so the next call tries again.
  if ((t->labelType & lyre::kRowLabels) && !s->rowPeaksBuilt && s->columns > 0) {
    // Without memory for them no element has a row peak.
    try {
      lyre::BuildRowPeaks(s->data.get(), s->columns, s->rows, &s->rowPeaks);
      s->rowPeaksBuilt = true;
    } catch (const std::bad_alloc &) {
      s->rowPeaks = lyre::PeakTable();
    }
  }
  // The grid points into the widget's state, so it is to be fetched anew for each use and not kept
  // over a change of data.
  lyre::LabelGrid g;
  g.columns = s->columns;
  g.rows = s->rows;
  g.colPeaks = &s->colPeaks;
  g.rowPeaks = s->rowPeaksBuilt ? &s->rowPeaks : nullptr;
  return g;
}

bool Twod_ElementAt(LTwod *t, int x, int y, int *column, int *element) {
  LyreFrame *f = &t->f;
  TwodState *s = t->s;
  int h = Lyre_WindowHeight(f);
  if (s->columns <= 0 || h <= 0) return false;
  // Column at 100 columns per second and 12.5 ms per pixel: x = 160 with the view at 0 is column
  // 200. It stays a double until the range check, so a wild x cannot overflow an int.
  double c = std::floor((static_cast<double>(x) + f->shownStart) * t->colPerSecond * f->msPerPixel * 0.001);
  // Element 0 is at the bottom. With 128 rows in 150 pixels, y = 0 gives 127 and y = 149 gives 128
  // - 127 - 1 = 0.
  long r = s->rows - static_cast<long>(y) * s->rows / h - 1;
  // The separate test of y is needed because integer division rounds towards zero: y = -1 would
  // otherwise pass as the top row. The outputs are set only when the point is inside.
  if (!(c >= 0 && c < s->columns) || r < 0 || r >= s->rows || y < 0) return false;
  *column = static_cast<int>(c);
  *element = static_cast<int>(r);
  return true;
}

bool Twod_ReadFile(const char *path, std::string *bytes, size_t limit, bool whole) {
  Z_File *z = Z_fopen(path, "rb");
  if (!z) return false;
  bytes->clear();
  char buf[65536];
  size_t n;
  bool ok = true;
  while ((n = Z_fread(buf, 1, sizeof buf, z)) > 0) {
    // Past the limit, a caller that wants the whole file gets a failure; the others get the first
    // "limit" bytes as a success. A file of exactly the limit passes either way.
    if (bytes->size() + n > limit) {
      bytes->append(buf, limit - bytes->size());
      ok = !whole;
      break;
    }
    bytes->append(buf, n);
  }
  // A read error also ends the loop with 0 bytes, so it has to be told from the end of the file
  // here. After a failure the string may hold part of the file.
  ok = ok && !Z_ferror(z);
  Z_fclose(z);
  return ok;
}

/*
 * Lyre_LtwodCmd --
 *
 *	"ltwod hasOpenGL", "ltwod labelclasses file" and "ltwod path arrayFob ?options?".
 *
 * Results:
 *	"1"/"0", "", or the path; an error with the message.
 *
 * Side effects:
 *	Creates a widget with its GL window.
 */
int Lyre_LtwodCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc == 2 && std::strcmp(Tcl_GetString(objv[1]), "hasOpenGL") == 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(DisplayHasGL(interp) ? "1" : "0", -1));
    return TCL_OK;
  }
  // Accepted with an empty result and without opening the file; Twod_LoadClasses finds the classes
  // by itself.
  if (objc == 3 && std::strcmp(Tcl_GetString(objv[1]), "labelclasses") == 0) {
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (objc < 3) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be \"%s pathName arrayFob ?options?\"",
                                           Tcl_GetString(objv[0])));
    return TCL_ERROR;
  }
  static Tk_OptionTable table = nullptr;
  if (!table) table = Tk_CreateOptionTable(interp, kOptions);
  LyreFrame *f = Lyre_CreateFrame(interp, objv, "OGL3DWINDOW", sizeof(LTwod), &kKind, table, WidgetCmd);
  if (!f) return TCL_ERROR;
  LTwod *t = Tw(f);
  // Made at once, as SetUpGL, AttachMain and the kind's functions all go through t->s.
  t->s = new TwodState;
  lyre::DefaultPeakColors(t->s->peakColors);
  // The frame's foreground GC wants a colour; this view draws no lines in it.
  f->foreground = Tk_GetColor(interp, f->tkwin, "black");
  // A failure of GL is not fatal: it is written to stderr, the result is cleared, and the widget
  // goes on with the flat image.
  if (!SetUpGL(t)) {
    Tcl_Channel err = Tcl_GetStdChannel(TCL_STDERR);
    if (err) {
      Tcl_WriteChars(err, "oglInitPixmap in CreateWindow failed.\n", -1);
      Tcl_WriteObj(err, Tcl_GetObjResult(interp));
      Tcl_WriteChars(err, "\n", 1);
    }
    Tcl_ResetResult(interp);
  }
  // Data comes before the options, as in the data sub-command, because the option check and the
  // view read its shape. If either fails the widget is removed, with the message held across the
  // removal.
  if (AttachMain(t, Tcl_GetString(objv[2])) != TCL_OK || Lyre_Configure(f, objc - 3, objv + 3, true) != TCL_OK) {
    Tcl_Obj *msg = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(msg);
    Lyre_AbandonFrame(f);
    Tcl_SetObjResult(interp, msg);
    Tcl_DecrRefCount(msg);
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(f->tkwin), -1));
  return TCL_OK;
}
