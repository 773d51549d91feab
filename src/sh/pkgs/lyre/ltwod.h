/*
 * ltwod.h --
 *
 *	The 2-D array view's record, shared by its drawing, its commands and
 *	its label commands.
 */
#pragma once

#include <GL/glx.h>
#include <X11/extensions/XShm.h>

#include <memory>
#include <string>
#include <vector>

#include "bigarray.h"
#include "colortable.h"
#include "labels.h"
#include "imageops.h"
#include "widgets.h"

/// What the view holds beside its options (a C++ object the record points to).
struct TwodState {
  lyre::BigArray<float> data;  ///< element (c, r) at c * rows + r
  int columns = 0, rows = 0;
  float dmin = 0, dmax = 0;
  double low = 0, high = 1;
  std::vector<float> planes[3];
  bool hasPlane[3] = {false, false, false};

  lyre::PeakTable colPeaks, rowPeaks;
  bool rowPeaksBuilt = false;
  lyre::LabelSet labels;
  std::vector<lyre::LabelClass> classes;
  lyre::PeakColor peakColors[lyre::kPeakColors];

  std::vector<uint32_t> pixels;       ///< the ramp, then one per label class
  std::vector<XColor *> allocated;    ///< on visuals without masks
  int rampSize = 2;

  std::vector<uint32_t> image;  ///< a flat drawing's pixels, kept between draws
  // The same through shared memory, where the server can reach it: a few windows wide,
  // image column c at x = c mod its width, keeping image columns [keptFrom, keptTo) as
  // drawn with keptKey, so that scrolling back over them copies and computes nothing.
  XImage *shmImage = nullptr;
  XShmSegmentInfo shm{};
  unsigned long shmSerial = 0;  ///< the request reading it last
  bool shmRefused = false;
  long keptFrom = 0, keptTo = 0;
  std::vector<double> keptKey;

  std::vector<lyre::Texel> surface;
  int surfW = 0, surfH = 0;

  double yFraction = -1;
  int yRow = -1;     ///< row of the y mark now
  int yDrawn = -1;   ///< row where it is drawn in the pixmap and window

  GLXFBConfig fb = nullptr;
  GLXContext ctx = nullptr;
  Colormap colormap = 0;  ///< ours, for a GL visual other than the parent's
};

/// The 2-D view: the frame, its options and its state.
struct LTwod {
  LyreFrame f;
  int columnsOpt, rowsOpt;
  double colPerSecond, gamma;
  int numColors;
  XColor *lowColor, *highColor;
  double minFrac, maxFrac;
  Tcl_Obj *colorsObj;
  int threed, displayColumnPeaks, doubleBuffered;
  int filterType, edgeType, histogramType, planesType;
  int textureX, textureY, textureStartX, textureStartY, textureEndX, textureEndY;
  int clickCount, stopFlag, markFlag, surfaceFlag, labelType;
  TwodState *s;
};

inline LTwod *Tw(LyreFrame *f) { return reinterpret_cast<LTwod *>(f); }

/* Loads the label classes when not yet loaded; TCL_ERROR with the message. */
int Twod_LoadClasses(LTwod *t);
/* The grid the labels lie over (row peaks built when row labels are in use). */
lyre::LabelGrid Twod_Grid(LTwod *t);
/* Array column and element under window point (x, y); false outside the data. */
bool Twod_ElementAt(LTwod *t, int x, int y, int *column, int *element);
/* "label ..." sub-commands. */
int Twod_LabelCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]);
/* Reads a file through the engine's file layer, at most limit bytes of it; false when it
 * cannot be read, or (whole) when it is longer. */
bool Twod_ReadFile(const char *path, std::string *bytes, size_t limit, bool whole);
/// Largest label or class file read: as large as a named object may be.
constexpr size_t kMaxLabelFile = 256u << 20;
