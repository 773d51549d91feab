// lwave: a recording drawn as its min/max envelope, one pixel column at a
// time, with a selected region, a mark, reference lines, pitch marks and a
// play-position mark that follows the wall clock.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "envelope.h"
#include "wavepkg.h"
#include "widgets.h"
#include "xmalloc.h"

namespace {

/// The waveform view: the frame, its copy of the samples and its own state.
struct LWave {
  // Must stay the first member: Wv turns a LyreFrame pointer into an LWave pointer by a plain
  // cast, and Lyre_CreateFrame is given sizeof(LWave) so that one block holds both.
  LyreFrame f;
  bool hasWave;
  // Owned block, replaced by Attach and released in FreeRecord. A sample s is kept as ~s, which is
  // -s - 1: 100 is stored as -101, so loud positive samples are the smallest stored values.
  int16_t *stored;  ///< the samples' complements
  long n;
  float rate;
  int minStored, maxStored;
  int low, high;  ///< display range
  // In milliseconds, with -1 for no region. These are the lasting values; View derives the pixel
  // columns from them again, since columns go stale when the scale changes.
  double regionStart, regionEnd;
  // Columns counted from the start of the recording, not of the window; Draw and RegionCmd
  // subtract shownStart to get window columns.
  int regionPx0, regionPx1;
  int regionDrawn0, regionDrawn1;
  // Owned block of times in milliseconds, null while npitch is 0.
  float *pitch;
  int npitch;
  // Play position.
  long startSec, startMs;
  // Both in milliseconds of the recording: fromOffset is the position at the start moment, endTime
  // the position where play ends.
  double fromOffset, endTime;
  // Share of the window width, so 0.25 means a quarter window; zero or less turns scrolling during
  // play off.
  float scrollFraction;
  bool moveMark, keepCentred, running;
  // Pending timer step of the play. The first step waits as an idle call instead, which tickIdle
  // records, and CancelTick has to deal with both kinds.
  Tcl_TimerToken tick;
  bool tickIdle;
  // Options of the view.
  XColor *selection;
  int pitchmark, zeroline, normWaveHeight, highLine, lowLine;
  GC selGC, redGC;
  // Fetched once and kept while MakeGCs runs again; OnDestroy gives it back.
  XColor *red;
};

LWave *Wv(LyreFrame *f) { return reinterpret_cast<LWave *>(f); }
const LWave *Wv(const LyreFrame *f) { return reinterpret_cast<const LWave *>(f); }

#define LW(field) offsetof(LWave, field)

const Tk_OptionSpec kOptions[] = {
    LYRE_OPT_CURSORS("crosshair"),
    LYRE_OPT_XSCROLL,
    LYRE_OPT_WIDTH("400"),
    LYRE_OPT_HEIGHT("150"),
    LYRE_OPT_RESOLUTION,
    LYRE_OPT_BEGIN,
    LYRE_OPT_BACKGROUND,
    LYRE_OPT_FOREGROUND,
    LYRE_OPT_FG,
    {TK_OPTION_COLOR, "-selection", "selection", "Selection", "#FFFF99", LYRE_NONE, LW(selection), 0,
     const_cast<char *>("white"), 0},
    LYRE_OPT_MARKCOLOR,
    {TK_OPTION_SYNONYM, "-sel", nullptr, nullptr, nullptr, LYRE_NONE, LYRE_NONE, 0, const_cast<char *>("-selection"), 0},
    LYRE_OPT_FIT,
    {TK_OPTION_BOOLEAN, "-pitchmark", "pitchMark", "Pitchmark", "0", LYRE_NONE, LW(pitchmark), 0, nullptr, 0},
    {TK_OPTION_BOOLEAN, "-zeroline", "zeroline", "Zeroline", "0", LYRE_NONE, LW(zeroline), 0, nullptr, 0},
    {TK_OPTION_BOOLEAN, "-normWaveHeight", "normWaveHeight", "NormWaveHeight", "0", LYRE_NONE, LW(normWaveHeight), 0,
     nullptr, 0},
    {TK_OPTION_INT, "-highLine", "highLine", "HighLine", "0", LYRE_NONE, LW(highLine), 0, nullptr, 0},
    {TK_OPTION_INT, "-lowLine", "lowLine", "LowLine", "0", LYRE_NONE, LW(lowLine), 0, nullptr, 0},
    LYRE_OPT_END,
};

// Gives a column of the recording, not of the window. Region, play position and message replies go
// through this one function, so equal times land on equal columns.
int Trunc(double msec, const LyreFrame *f) {
  return lyre::TimeToPixel(msec, f->begin, f->msPerPixel, lyre::Rounding::kTrunc);
}

// Derives the display range, total width and region columns from the options and the stored times.
// The order matters: total and Trunc both read msPerPixel, so Lyre_ViewScale has to run before
// them.
void View(LyreFrame *f) {
  LWave *w = Wv(f);
  f->msPerPixel = f->resolution;
  if (!w->hasWave) {
    // Without a wave there is nothing to scroll over, centre on or mark, so these go back to their
    // unset values.
    f->requestedStart = 0;
    f->centreRequest = -1;
    f->markTime = -1;
    f->markPixel = -1;
    f->total = 0;
    w->regionPx0 = w->regionPx1 = -1;
    return;
  }
  // The display range follows -normWaveHeight whenever the options change.
  if (w->normWaveHeight) {
    // The range is in stored units. Samples from -200 to 1000 are stored as 199 down to -1001,
    // giving low -1001 and high 199.
    w->low = w->minStored;
    w->high = w->maxStored;
  } else {
    // Complementing maps the 16-bit range onto itself, so the full range needs no conversion.
    w->low = -32768;
    w->high = 32767;
  }
  Lyre_ViewScale(f, lyre::WaveFitScale(w->n, w->rate, Lyre_WindowWidth(f)));
  f->total = lyre::WaveTotalWidth(w->n, w->rate, f->msPerPixel);
  // The -1 for no region is passed through as it is; converted as a time it could turn into an
  // ordinary column.
  w->regionPx0 = w->regionStart == -1 ? -1 : Trunc(w->regionStart, f);
  w->regionPx1 = w->regionEnd == -1 ? -1 : Trunc(w->regionEnd, f);
  w->regionDrawn0 = w->regionDrawn1 = -1;
  Lyre_MarkPixel(f);
}

// Gathers the values the envelope code needs. The samples are borrowed, not copied, so the result
// must not be used after Attach has replaced the block.
lyre::WaveImage Image(const LyreFrame *f) {
  const LWave *w = Wv(f);
  lyre::WaveImage img;
  img.stored = w->stored;
  img.n = w->n;
  img.low = w->low;
  img.high = w->high;
  img.height = Lyre_WindowHeight(f);
  img.rate = w->rate;
  img.mspp = f->msPerPixel;
  img.shownStart = f->shownStart;
  return img;
}

// A mark belongs to column c when its time is after that of c - 1 and not after that of c. At 10
// ms per pixel with no offset, a mark at 25 ms falls in column 3, which covers 20 to 30. The index
// j moves forward only, so the times need to be in ascending order.
void DrawPitchMarks(LyreFrame *f, Drawable d, int x0, int x1) {
  LWave *w = Wv(f);
  int h = Lyre_WindowHeight(f);
  // Summed in double so that a far scrolled view cannot overflow an int.
  auto timeOf = [f](int c) { return (static_cast<double>(f->shownStart) + c) * f->msPerPixel + f->begin; };
  int j = 0;
  while (j < w->npitch && w->pitch[j] < timeOf(x0)) ++j;
  for (int c = x0; c < x1 && j < w->npitch; ++c) {
    double t0 = timeOf(c - 1), t = timeOf(c);
    if (t0 < 0) continue;
    // Marks that fell into a column already drawn are used up.
    while (j < w->npitch && w->pitch[j] <= t0) ++j;
    // One line per column is enough: with marks at 21 and 25 ms, column 3 draws for the first, and
    // the loop above drops the second when column 4 starts.
    if (j < w->npitch && w->pitch[j] <= t) {
      XDrawLine(f->display, d, f->fgGC, c, h * 3 / 4, c, h);
      ++j;
    }
  }
}

// Paints window columns x0 to x1 from back to front: the region's fill first, since it would cover
// the envelope, then the envelope, the reference lines and the pitch marks.
void Draw(LyreFrame *f, Drawable d, int x0, int x1) {
  LWave *w = Wv(f);
  if (!w->hasWave) return;
  int h = Lyre_WindowHeight(f);
  // An unset region has -1 as its end column and fails the first test.
  if (w->regionPx1 >= 0 && w->regionPx0 < f->total) {
    // Shifts the region to window columns and clips it to the strip. Region 500 to 700 with
    // shownStart 450 and a strip of 0 to 200 gives 50 to 200, a fill 150 wide. The test that
    // follows keeps a negative width from reaching Xlib, which takes it as unsigned.
    int from = std::max(w->regionPx0 - f->shownStart, x0), to = std::min(w->regionPx1 - f->shownStart, x1);
    if (to > from) XFillRectangle(f->display, d, w->selGC, from, 0, to - from, h);
    w->regionDrawn0 = w->regionPx0;
    w->regionDrawn1 = w->regionPx1;
  }
  lyre::WaveImage img = Image(f);
  std::vector<lyre::Point> pts;
  // Two points per column, with two columns to spare; this is a reservation, not a limit.
  pts.reserve(2 * static_cast<size_t>(x1 - x0 + 2));
  lyre::EnvelopePoints(img, x0, x1, &pts);
  if (!pts.empty()) {
    std::vector<XPoint> xp(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
      xp[i].x = static_cast<short>(pts[i].x);
      // XPoint holds shorts. Unclamped, a row beyond 16 bits would wrap round and draw a spike to
      // the opposite side.
      xp[i].y = static_cast<short>(std::clamp(pts[i].y, -32768, 32767));
    }
    XDrawLines(f->display, d, f->fgGC, xp.data(), static_cast<int>(xp.size()), CoordModeOrigin);
  }
  // Takes a value in stored units and uses the same image as the envelope, so the lines keep to
  // the waveform when -normWaveHeight changes the range.
  auto line = [&](int value) {
    int y = lyre::SampleRow(img, value);
    XDrawLine(f->display, d, w->redGC, x0, y, x1, y);
  };
  if (w->zeroline) line(0);
  // Stored samples run opposite to real ones, hence the minus: a line at sample 1000 is asked for
  // as -1000, next to the stored -1001. Zero means no line.
  if (w->highLine) line(-w->highLine);
  if (w->lowLine) line(-w->lowLine);
  if (w->npitch) DrawPitchMarks(f, d, x0, x1);
}

// Overwrites both handles without releasing them, so FreeGCs must have run before a second call.
void MakeGCs(LyreFrame *f) {
  LWave *w = Wv(f);
  XGCValues v;
  v.foreground = w->selection->pixel;
  v.graphics_exposures = True;
  w->selGC = Tk_GetGC(f->tkwin, GCForeground | GCGraphicsExposures, &v);
  // Red as the display has it, not a pixel value that means red elsewhere.
  if (!w->red) w->red = Tk_GetColor(f->interp, f->tkwin, "red");
  // Tk_GetColor returns null when it cannot supply the colour; the lines then take the foreground.
  v.foreground = w->red ? w->red->pixel : f->foreground->pixel;
  v.line_width = 1;
  w->redGC = Tk_GetGC(f->tkwin, GCForeground | GCGraphicsExposures | GCLineWidth, &v);
}

void FreeGCs(LyreFrame *f) {
  LWave *w = Wv(f);
  if (w->selGC) Tk_FreeGC(f->display, w->selGC);
  if (w->redGC) Tk_FreeGC(f->display, w->redGC);
  // Cleared so that a repeated call does not release the same GC twice.
  w->selGC = w->redGC = nullptr;
}

bool HasData(const LyreFrame *f) { return Wv(f)->hasWave; }

// Declared early because CancelTick names it to withdraw the idle call.
void TickProc(ClientData data);

// Tcl finds an idle call by its procedure and client data, so the pair here must match the one
// SyncCmd registers.
void CancelTick(LWave *w) {
  if (w->tick) Tcl_DeleteTimerHandler(w->tick);
  if (w->tickIdle) Tcl_CancelIdleCall(TickProc, w);
  w->tick = nullptr;
  w->tickIdle = false;
}

void OnDestroy(LyreFrame *f) {
  LWave *w = Wv(f);
  // A step still pending would run on a record that is going away, so it has to be withdrawn
  // first.
  CancelTick(w);
  w->running = false;
  if (w->red) Tk_FreeColor(w->red);
  w->red = nullptr;
}

void FreeRecord(LyreFrame *f) {
  LWave *w = Wv(f);
  if (w->stored) XFREE(w->stored);
  if (w->pitch) XFREE(w->pitch);
}

const LyreKind kKind = {"lw",    lyre::Rounding::kTrunc, true,   View,     Draw, nullptr, MakeGCs,
                        FreeGCs, HasData,                OnDestroy, FreeRecord, 0};

// Wall clock rather than a monotonic one, since a script may supply the start moment through
// -begin in the same seconds and milliseconds.
void Now(long *sec, long *ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *sec = ts.tv_sec;
  *ms = ts.tv_nsec / 1000000;
}

// One step of the play, run first from the idle loop and then from timers it sets itself. The
// position comes from the clock, not from counting steps, so late steps do not add up to a lag.
void TickProc(ClientData data) {
  LWave *w = static_cast<LWave *>(data);
  LyreFrame *f = &w->f;
  // The callback now running is spent; keeping its token would let CancelTick act on a timer that
  // no longer exists.
  w->tick = nullptr;
  w->tickIdle = false;
  long sec, ms;
  // Started at {100 900} with an offset of 500 and now at {102 150}, the position is -750 + 2000 +
  // 500 = 1750 ms.
  Now(&sec, &ms);
  // In doubles: a -begin from a script may lie anywhere.
  double e = (static_cast<double>(ms) - static_cast<double>(w->startMs)) +
             (static_cast<double>(sec) - static_cast<double>(w->startSec)) * 1000 + w->fromOffset;
  int x = Trunc(e, f);
  if (e >= w->endTime || !w->running) {
    if (w->moveMark) {
      f->markTime = w->endTime;
      f->markPixel = Trunc(w->endTime, f);
      if (!w->keepCentred) Lyre_DrawMark(f);
    }
    // No new timer is set on this path, which is how the chain ends.
    w->running = false;
    return;
  }
  if (w->moveMark) {
    f->markPixel = x;
    f->markTime = e;
    // With keepCentred the mark is just recorded here, since the view itself is moved below.
    if (!w->keepCentred) Lyre_DrawMark(f);
  }
  if (w->scrollFraction > 0 || w->keepCentred) {
    int width = Lyre_WindowWidth(f), start = f->requestedStart;
    if (w->keepCentred) {
      // Puts the play column in mid-window: column 1000 in a window of 400 starts the view at 800.
      start = x - width / 2;
    } else if (x < start) {
      start = x;
    } else if (x - start >= width) {
      // Jumps ahead once the mark leaves on the right. With width 400, fraction 0.25, start 0 and
      // x 400 the new start is 100, so the mark shows at column 300. The start + 1 keeps the view
      // moving when the fraction is too small to yield a pixel.
      start = std::max(x - width + static_cast<int>(width * w->scrollFraction), start + 1);
    }
    if (start != f->requestedStart) Lyre_SetViewStart(f, start);
  }
  // Waits about as long as play takes to cross one pixel, and at least 1 ms: below that the cast
  // would give 0 and the timer would fire without pause.
  int next = static_cast<int>(std::max(f->msPerPixel, 1.0));
  w->tick = Tcl_CreateTimerHandler(next, TickProc, w);
}

// Copies the wave's samples as complements; the range, region and mark start afresh.
int Attach(LWave *w, Tcl_Interp *interp, Wave *wave) {
  double rate;
  // Asked for before anything is released, so a failure leaves the previous wave in place.
  if (!Wave_Rate(interp, wave, &rate)) return TCL_ERROR;
  LyreFrame *f = &w->f;
  if (w->stored) XFREE(w->stored);
  if (w->pitch) XFREE(w->pitch);
  w->stored = nullptr;
  w->pitch = nullptr;
  w->npitch = 0;
  w->n = std::max(wave->n, 0);
  w->rate = static_cast<float>(rate);
  // At least one element, so an empty wave does not ask for a block of size zero.
  w->stored = static_cast<int16_t *>(XMALLOC(sizeof(int16_t) * static_cast<size_t>(std::max(w->n, 1L))));
  lyre::ComplementSamples(wave->samples, w->n, w->stored);
  // These stand for an empty wave, which has no first or last sample to search between.
  w->minStored = -32768;
  w->maxStored = 32767;
  if (w->n > 0) lyre::MinMax(w->stored, 0, w->n - 1, &w->minStored, &w->maxStored);
  w->hasWave = true;
  if (f->requestedStart > 0) {
    // Keeps an old scroll position from lying beyond a shorter wave. If the last sample is at 1000
    // ms, at 2 ms per pixel and a window of 400, the limit is 500 - 400 = 100.
    int limit = lyre::ToPixel(std::trunc((w->n - 1) * 1000.0 / w->rate / f->msPerPixel)) - Lyre_WindowWidth(f);
    f->requestedStart = std::max(std::min(f->requestedStart, limit), 0);
  }
  f->markTime = -1;
  f->markPixel = -1;
  w->regionStart = w->regionEnd = -1;
  w->regionPx0 = w->regionPx1 = w->regionDrawn0 = w->regionDrawn1 = -1;
  return TCL_OK;
}

int Usage(LyreFrame *f, Tcl_Obj *const objv[], const char *prefix, const char *text) {
  return Lyre_Usage(f->interp, objv[0], prefix, text);
}

int CenterCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  LWave *w = Wv(f);
  // When the wave is fitted to the window there is nothing to scroll, so a given time is not even
  // parsed and the shown centre is the answer.
  if (objc == 2 || f->fitToWindow) {
    Lyre_SetDouble(f->interp, f->shownCentre);
    return TCL_OK;
  }
  double msec;
  if (Lyre_Double(f->interp, objv[2], &msec) != TCL_OK) return TCL_ERROR;
  if (w->hasWave) {
    f->centreRequest = msec;
    // With a further word ("noscroll") the request waits for the next view update.
    if (objc == 3) Lyre_SetViewStart(f, Trunc(msec, f) - Lyre_WindowWidth(f) / 2);
  }
  return TCL_OK;
}

int CursorCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  int which = std::strcmp(Tcl_GetString(objv[1]), "cursor1") == 0 ? 1 : 2;
  if (objc != 2) return Usage(f, objv, "usage: ", which == 1 ? " cursor1" : " cursor2");
  Lyre_ShowCursor(f, which);
  return TCL_OK;
}

int DataCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) return Usage(f, objv, "wrong # args: should be \"", " data <waveobj>\"");
  Wave *wave = Wave_Get(f->interp, Tcl_GetString(objv[2]));
  if (!wave) {
    Tcl_AppendResult(f->interp, "wave object error", static_cast<char *>(nullptr));
    return TCL_ERROR;
  }
  if (Attach(Wv(f), f->interp, wave) != TCL_OK) return TCL_ERROR;
  // Attach leaves the total width and display range of the previous wave standing; they must be
  // worked out anew before the scroll notice and the redraw.
  if (Lyre_Configure(f, 0, nullptr, false) != TCL_OK) return TCL_ERROR;
  Lyre_NotifyScroll(f);
  Lyre_RedrawAll(f);
  Tcl_ResetResult(f->interp);
  return TCL_OK;
}

int SizeCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) { return Lyre_SizeCmd(f, objc, objv, "usage:  ", ""); }

int MarkCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  LWave *w = Wv(f);
  int x;
  // During play TickProc owns the mark, and without a wave there is none to place. The column is
  // still checked for being a number, then answered with -1. The query and the time form go on to
  // Lyre_MarkCmd.
  if (objc == 3 && (w->running || !w->hasWave)) {
    if (Lyre_Column(f->interp, objv[2], &x) != TCL_OK) return TCL_ERROR;
    Tcl_SetObjResult(f->interp, Tcl_NewStringObj("-1", -1));
    return TCL_OK;
  }
  return Lyre_MarkCmd(f, objc, objv);
}

int MsecToPixCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  double msec;
  if (objc != 3) return Usage(f, objv, "usage: ", " msectopix <msec value>");
  if (Lyre_Double(f->interp, objv[2], &msec) != TCL_OK) return TCL_ERROR;
  // Relative to the window, so the result is negative left of it. At 2 ms per pixel with no offset
  // and shownStart 100, 1000 ms gives 400.
  Lyre_SetInt(f->interp, Wv(f)->hasWave ? Trunc(msec, f) - f->shownStart : 0);
  return TCL_OK;
}

int PixToMsecCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc == 3 && !Wv(f)->hasWave) {
    Tcl_SetObjResult(f->interp, Tcl_NewStringObj("0", -1));
    return TCL_OK;
  }
  return Lyre_PixToMsecCmd(f, objc, objv, "usage: ");
}

// Reads numbers until strtod finds none and keeps those before that point: "10 20 x 30" yields 10
// and 20. The new list replaces the old one, so a string without numbers removes the marks.
int PitchmarkCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  LWave *w = Wv(f);
  if (objc != 3) return Usage(f, objv, "wrong # args: should be \"", " pitchmark <pitchmarkstring>\"");
  std::vector<float> marks;
  const char *p = Tcl_GetString(objv[2]);
  for (;;) {
    char *end;
    double v = std::strtod(p, &end);
    if (end == p) break;
    marks.push_back(static_cast<float>(v));
    p = end;
  }
  if (w->pitch) XFREE(w->pitch);
  w->pitch = nullptr;
  w->npitch = static_cast<int>(marks.size());
  if (!marks.empty()) {
    w->pitch = static_cast<float *>(XMALLOC(sizeof(float) * marks.size()));
    std::copy(marks.begin(), marks.end(), w->pitch);
  }
  Lyre_RedrawAll(f);
  return TCL_OK;
}

int RegionCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  LWave *w = Wv(f);
  if (objc == 2) {
    Tcl_Obj *items[2] = {Tcl_ObjPrintf("%f", w->regionStart), Tcl_ObjPrintf("%f", w->regionEnd)};
    Tcl_SetObjResult(f->interp, Tcl_NewListObj(2, items));
    return TCL_OK;
  }
  if (objc != 4) return Usage(f, objv, "usage: ", "  region [<first msec> <last msec>]");
  double first, last;
  if (Lyre_Double(f->interp, objv[2], &first) != TCL_OK || Lyre_Double(f->interp, objv[3], &last) != TCL_OK)
    return TCL_ERROR;
  // The numbers are checked even without a wave, but nothing is stored.
  if (!w->hasWave) return TCL_OK;
  // Taken before the new columns overwrite them, to find out what has to be repainted.
  int oldStart = w->regionPx0, oldEnd = w->regionPx1;
  w->regionStart = first;
  w->regionEnd = last;
  w->regionPx0 = Trunc(first, f);
  w->regionPx1 = Trunc(last, f);
  // When just the end moved, as in dragging, the strip between old and new end is enough: from 700
  // to 730 with shownStart 500 it is columns 200 to 230. With no earlier region, or a redraw
  // already waiting, the whole view is repainted.
  if (w->regionPx0 == oldStart && oldEnd >= 0 && !f->redrawPending)
    Lyre_RedrawColumns(f, std::min(oldEnd, w->regionPx1) - f->shownStart, std::max(oldEnd, w->regionPx1) - f->shownStart);
  else
    Lyre_RedrawAll(f);
  return TCL_OK;
}

int UnsetRegionCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  LWave *w = Wv(f);
  if (objc != 2) return Usage(f, objv, "usage: ", "  unsetregion");
  // The times are cleared along with the columns, or View would bring the region back.
  w->regionStart = w->regionEnd = -1;
  w->regionPx0 = w->regionPx1 = -1;
  Lyre_RedrawAll(f);
  return TCL_OK;
}

// Applies the sync start options one by one; what came before a faulty one stays.
int SyncOptions(LWave *w, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Options begin after the widget name, "sync" and "start". The letter after the dash alone
  // selects one, and words without a dash are passed over.
  for (int i = 3; i < objc; ++i) {
    const char *word = Tcl_GetString(objv[i]);
    if (word[0] != '-') continue;
    bool more = i + 1 < objc;
    switch (word[1]) {
      case 'b': {
        int n;
        Tcl_Obj **items;
        long sec, ms;
        // Tcl gets a null interpreter so that it leaves no message of its own; the one set below
        // is the result.
        if (!more || Tcl_ListObjGetElements(nullptr, objv[i + 1], &n, &items) != TCL_OK || n != 2 ||
            Tcl_GetLongFromObj(nullptr, items[0], &sec) != TCL_OK || Tcl_GetLongFromObj(nullptr, items[1], &ms) != TCL_OK) {
          Tcl_SetObjResult(interp, Tcl_NewStringObj("-begin requires {sec msec} argument", -1));
          return TCL_ERROR;
        }
        w->startSec = sec;
        w->startMs = ms;
        // Steps over the value, as do the other options that take one; otherwise a negative number
        // such as -5 would be read as an option.
        ++i;
        break;
      }
      case 'c':
        // Accepted without effect in a fitted view, which has nothing to scroll.
        if (!w->f.fitToWindow) w->keepCentred = true;
        break;
      case 'f':
        if (!more || Tcl_GetDoubleFromObj(nullptr, objv[i + 1], &w->fromOffset) != TCL_OK) {
          Tcl_SetObjResult(interp, Tcl_NewStringObj("-from requires float msec argument", -1));
          return TCL_ERROR;
        }
        ++i;
        break;
      case 'n':
        w->moveMark = false;
        break;
      case 's': {
        double v;
        if (!more || Tcl_GetDoubleFromObj(nullptr, objv[i + 1], &v) != TCL_OK) {
          Tcl_SetObjResult(interp, Tcl_NewStringObj("-scroll requires float % argument", -1));
          return TCL_ERROR;
        }
        if (!w->f.fitToWindow) w->scrollFraction = static_cast<float>(v);
        ++i;
        break;
      }
      case 't': {
        double v;
        if (!more || Tcl_GetDoubleFromObj(nullptr, objv[i + 1], &v) != TCL_OK) {
          Tcl_SetObjResult(interp, Tcl_NewStringObj("-to requires float msec argument", -1));
          return TCL_ERROR;
        }
        // Capped at the wave's length: 16000 samples at a rate of 16000 end at 1000 ms whatever
        // later time is given.
        w->endTime = std::min(v, w->n * 1000.0 / w->rate);
        ++i;
        break;
      }
      default:
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown option%s", word));
        return TCL_ERROR;
    }
  }
  return TCL_OK;
}

int SyncCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  LWave *w = Wv(f);
  const char *what = objc >= 3 ? Tcl_GetString(objv[2]) : "";
  bool start = std::strcmp(what, "start") == 0, stop = std::strcmp(what, "stop") == 0;
  if (!start && !stop) return Usage(f, objv, "usage: ", " sync (start | stop) options");
  if (!w->hasWave) {
    Tcl_SetObjResult(f->interp, Tcl_NewStringObj("no wave", -1));
    return TCL_ERROR;
  }
  if (stop) {
    // Just lowers the flag; the pending step sees it and sets no further timer.
    w->running = false;
    return TCL_OK;
  }
  // A second start replaces the running play, never adds a tick chain.
  CancelTick(w);
  // The defaults go in before the options are read, since an option changes just the value it
  // names.
  Now(&w->startSec, &w->startMs);
  w->fromOffset = 0;
  w->endTime = w->n * 1000.0 / w->rate;
  w->scrollFraction = -1;
  w->moveMark = true;
  w->keepCentred = false;
  // Stays false until the options are accepted, so a faulty one leaves the earlier play cancelled
  // and no step scheduled.
  w->running = false;
  if (SyncOptions(w, f->interp, objc, objv) != TCL_OK) return TCL_ERROR;
  w->running = true;
  // The answer has the {sec msec} form that -begin takes, so a script can start another view from
  // the same moment.
  Tcl_Obj *items[2] = {Tcl_ObjPrintf("%d", static_cast<int>(w->startSec)), Tcl_ObjPrintf("%d", static_cast<int>(w->startMs))};
  Tcl_SetObjResult(f->interp, Tcl_NewListObj(2, items));
  w->tickIdle = true;
  Tcl_DoWhenIdle(TickProc, w);
  return TCL_OK;
}

int ValueCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  LWave *w = Wv(f);
  int x;
  if (objc != 3) return Usage(f, objv, "usage:  ", " value xpix");
  if (Lyre_Column(f->interp, objv[2], &x) != TCL_OK) return TCL_ERROR;
  int value = 0;
  if (w->hasWave) {
    // Floor sends a position just left of the start to -1, which the range test rejects, where
    // truncation would give sample 0. Column 10 with shownStart 90, rate 8000 and 2 ms per pixel
    // gives sample 1600. The test is made in double, before the cast to long.
    double i = std::floor((static_cast<double>(x) + f->shownStart) * w->rate * f->msPerPixel * 0.001);
    if (i >= 0 && i < w->n) value = static_cast<int16_t>(~w->stored[static_cast<long>(i)]);
  }
  Lyre_SetInt(f->interp, value);
  return TCL_OK;
}

int XviewCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc < 4) {
    Tcl_Obj *msg = Tcl_NewStringObj("xview confusion: ", -1);
    for (int i = 0; i < objc; ++i) {
      Tcl_AppendObjToObj(msg, objv[i]);
      Tcl_AppendToObj(msg, "; ", 2);
    }
    Tcl_SetObjResult(f->interp, msg);
    return TCL_ERROR;
  }
  return Lyre_XviewCmd(f, objc, objv);
}

// The null pair marks the end, so new entries go before it.
const LyreSub kSubs[] = {
    {"center", CenterCmd},       {"cget", Lyre_CgetCmd},         {"configure", Lyre_ConfigureCmd},
    {"cursor1", CursorCmd},      {"cursor2", CursorCmd},         {"data", DataCmd},
    {"height", SizeCmd},       {"mark", MarkCmd},              {"msectopix", MsecToPixCmd},
    {"pixtomsec", PixToMsecCmd}, {"pitchmark", PitchmarkCmd},    {"region", RegionCmd},
    {"unsetregion", UnsetRegionCmd}, {"sync", SyncCmd},          {"value", ValueCmd},
    {"width", SizeCmd},         {"xview", XviewCmd},            {nullptr, nullptr},
};

const LyreWords kWords = {
    "option ?arg arg ...?", "",
    "center, cget, configure, cursor1, cursor2, data, height, mark, msectopix, pixtomsec, region, sync, unsetregion, "
    "wave, width or xview",
    "bad option \"%s\": must be %s"};

int WidgetCmd(ClientData data, Tcl_Interp *, int objc, Tcl_Obj *const objv[]) {
  return Lyre_Dispatch(static_cast<LyreFrame *>(data), kSubs, objc, objv, kWords);
}

}  // namespace

/*
 * Lyre_LwaveCmd --
 *	"lwave pathName waveob ?options?"; waveob may be empty.
 * Results: the path name, or an error (no widget is left).
 * Side effects: makes the window and its widget command; copies the wave's samples.
 */
int Lyre_LwaveCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 3) {
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("wrong # args: should be \"%s pathName waveob ?options?\"", Tcl_GetString(objv[0])));
    return TCL_ERROR;
  }
  // Stays null when no wave is named; the data subcommand can attach one later.
  Wave *wave = nullptr;
  if (Tcl_GetString(objv[2])[0]) {
    wave = Wave_Get(interp, Tcl_GetString(objv[2]));
    if (!wave) return TCL_ERROR;
    double rate;
    // Tested before the window exists, so a wave without a usable rate leaves nothing to undo.
    if (!Wave_Rate(interp, wave, &rate)) return TCL_ERROR;
  }
  Tk_OptionTable table = Tk_CreateOptionTable(interp, kOptions);
  LyreFrame *f = Lyre_CreateFrame(interp, objv, "Lw", sizeof(LWave), &kKind, table, WidgetCmd);
  if (!f) return TCL_ERROR;
  LWave *w = Wv(f);
  // Set before Attach and Lyre_Configure, because 0 would count as a real time or column, not as
  // unset.
  w->regionStart = w->regionEnd = -1;
  w->regionPx0 = w->regionPx1 = w->regionDrawn0 = w->regionDrawn1 = -1;
  w->scrollFraction = -1;
  w->low = -32768;
  w->high = 32767;
  // The wave goes in first so that the first configure already works with its length and range.
  if ((wave && Attach(w, interp, wave) != TCL_OK) || Lyre_Configure(f, objc - 3, objv + 3, true) != TCL_OK) {
    Lyre_AbandonFrame(f);
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, objv[1]);
  return TCL_OK;
}
