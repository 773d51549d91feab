/*
 * Keeps a widget's window, its off-screen image and its view of the time axis in step. Commands,
 * option changes and window events merely update the requested start and the damaged columns and
 * queue an idle call; Display then brings the pixmap up to date, copies it to the window, draws
 * the mark on top and reports the view to the scroll bar. The requested start may run ahead of the
 * shown one until that happens. The record is tied to both the window and its Tcl command: losing
 * either removes the other, and the memory goes once no running command holds it.
 */
#include "frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xmalloc.h"

namespace {

void Display(ClientData data);
void ScrollNow(ClientData data);

// Runs through Tcl_EventuallyFree, when the window and all display resources are already gone, so
// freeRecord may release plain memory but must not draw or use tkwin.
void FreeFrame(char *data) {
  LyreFrame *f = reinterpret_cast<LyreFrame *>(data);
  if (f->kind->freeRecord) f->kind->freeRecord(f);
  XFREE(f);
}

void FreeGCs(LyreFrame *f) {
  if (f->fgGC) Tk_FreeGC(f->display, f->fgGC);
  if (f->markGC) Tk_FreeGC(f->display, f->markGC);
  if (f->copyGC) Tk_FreeGC(f->display, f->copyGC);
  // Cleared so that a second call, from a later configure or from WindowGone, does not free them
  // twice.
  f->fgGC = f->markGC = f->copyGC = nullptr;
  if (f->kind->freeGCs) f->kind->freeGCs(f);
}

void MakeGCs(LyreFrame *f) {
  XGCValues v;
  unsigned long mask = GCForeground | GCGraphicsExposures | GCLineWidth;
  v.foreground = f->foreground->pixel;
  v.graphics_exposures = True;
  // One-pixel lines by the wide-line rules, as Tk's canvas draws them.
  v.line_width = 1;
  if (f->font) {
    v.font = Tk_FontId(f->font);
    mask |= GCFont;
  }
  f->fgGC = Tk_GetGC(f->tkwin, mask, &v);
  // Drawing with XOR twice over the same column restores the pixels, which is how Lyre_DrawMark
  // erases the mark without redrawing what lies under it.
  v.function = GXxor;
  v.foreground = f->markColor->pixel;
  v.graphics_exposures = False;
  f->markGC = Tk_GetGC(f->tkwin, GCFunction | GCForeground | GCGraphicsExposures, &v);
  // With exposures off, the copies made for each redraw and shift send no extra events back to the
  // window.
  v.graphics_exposures = False;
  f->copyGC = Tk_GetGC(f->tkwin, GCGraphicsExposures, &v);
  if (f->kind->makeGCs) f->kind->makeGCs(f);
}

// The window went: everything that needs the display is freed now, the
// record when no command runs on it any more.
void WindowGone(LyreFrame *f) {
  if (f->kind->onDestroy) f->kind->onDestroy(f);
  // A queued idle call holds a bare pointer to the record, so it must not outlive it.
  if (f->redrawPending) Tcl_CancelIdleCall(Display, f);
  if (f->scrollPending) Tcl_CancelIdleCall(ScrollNow, f);
  f->redrawPending = f->scrollPending = false;
  FreeGCs(f);
  if (f->pixmap) Tk_FreePixmap(f->display, f->pixmap);
  f->pixmap = 0;
  if (f->cursor2) Tk_FreeCursor(f->display, f->cursor2);
  f->cursor2 = nullptr;
  // Freeing the options needs the window, so this comes before tkwin is cleared.
  Tk_FreeConfigOptions(reinterpret_cast<char *>(f), f->table, f->tkwin);
  // Cleared before the command is deleted: CommandDeleted then finds no window and does not
  // destroy it a second time.
  f->tkwin = nullptr;
  Tcl_DeleteCommandFromToken(f->interp, f->command);
  Tcl_EventuallyFree(f, FreeFrame);
}

void EventProc(ClientData data, XEvent *ev) {
  LyreFrame *f = static_cast<LyreFrame *>(data);
  if (!f->tkwin) return;
  switch (ev->type) {
    case Expose:
      Lyre_RedrawColumns(f, ev->xexpose.x, ev->xexpose.x + ev->xexpose.width);
      break;
    case ConfigureNotify: {
      // The view update may move the start, for instance when the window is fitted or a centre
      // time is kept, so the old value is saved to tell whether the image changed.
      int start = f->requestedStart;
      f->kind->viewUpdate(f);
      // A move alone needs no drawing.
      if (f->pixmapW != Tk_Width(f->tkwin) || f->pixmapH != Tk_Height(f->tkwin) || f->requestedStart != start)
        Lyre_RedrawAll(f);
      break;
    }
    case DestroyNotify:
      WindowGone(f);
      break;
    default:
      break;
  }
}

// Deleting the widget command destroys the window; the DestroyNotify that follows leads to
// WindowGone, which does the real cleanup.
void CommandDeleted(ClientData data) {
  LyreFrame *f = static_cast<LyreFrame *>(data);
  if (f->tkwin) Tk_DestroyWindow(f->tkwin);
}

// At most one redraw is queued at a time, so any number of changes before the next idle moment
// cost one drawing.
void ScheduleRedraw(LyreFrame *f) {
  if (!f->redrawPending && f->tkwin) {
    f->redrawPending = true;
    Tcl_DoWhenIdle(Display, f);
  }
}

// Keeps one range that covers all damage: [10, 20) and then [50, 60) become [10, 60). Once the
// whole window is damaged, ranges no longer matter.
void AddDamage(LyreFrame *f, int x0, int x1) {
  if (f->damageAll || x1 <= x0) return;
  if (f->damageX1 <= f->damageX0) {
    f->damageX0 = x0;
    f->damageX1 = x1;
  } else {
    f->damageX0 = std::min(f->damageX0, x0);
    f->damageX1 = std::max(f->damageX1, x1);
  }
}

// Shifts the image by what the requested view start differs from the shown
// one: the pixmap is copied onto itself and only the uncovered strip is
// drawn. A pixmap is never obscured, so nothing else needs drawing.
void Shift(LyreFrame *f) {
  int w = Lyre_WindowWidth(f), h = Lyre_WindowHeight(f);
  // Positive when the view moves to earlier times and the image therefore moves right. From 100
  // shown to 130 requested d is -30: in a 400-pixel window columns 30 to 399 move to 0, and [370,
  // 400) is left to draw.
  int d = f->shownStart - f->requestedStart;
  f->shownStart = f->requestedStart;
  if (d == 0) return;
  // Without a usable image, or when no old column stays in view, there is nothing worth copying.
  if (f->damageAll || !f->pixmap || std::abs(d) >= w) {
    f->damageAll = true;
    return;
  }
  XCopyArea(f->display, f->pixmap, f->pixmap, f->copyGC, d < 0 ? -d : 0, 0, w - std::abs(d), h, d > 0 ? d : 0, 0);
  // Damage not yet drawn belongs to the image, so it moves along with it; the part pushed out of
  // the window is dropped.
  if (f->damageX1 > f->damageX0) {
    f->damageX0 = std::clamp(f->damageX0 + d, 0, w);
    f->damageX1 = std::clamp(f->damageX1 + d, 0, w);
  }
  if (d < 0)
    AddDamage(f, w + d, w);
  else
    AddDamage(f, 0, d);
  // Each column of the window now shows something else, so the whole pixmap goes to the window
  // although just the strip is redrawn.
  f->copyWhole = true;
}

void Display(ClientData data) {
  LyreFrame *f = static_cast<LyreFrame *>(data);
  // Cleared first, so that a change made during this redraw can queue another one.
  f->redrawPending = false;
  if (!f->tkwin) return;
  // Nothing is visible, so the damage is kept for the redraw after mapping and the start is merely
  // taken over.
  if (!Tk_IsMapped(f->tkwin)) {
    f->shownStart = f->requestedStart;
    return;
  }
  // Lyre_ViewScale skips fitting and centring while the window is unmapped, so the view is worked
  // out again the first time it can be seen.
  if (f->firstDraw) {
    f->firstDraw = false;
    f->kind->viewUpdate(f);
    f->damageAll = true;
  }
  int w = Tk_Width(f->tkwin), h = Tk_Height(f->tkwin);
  if (!f->pixmap || f->pixmapW != w || f->pixmapH != h) {
    if (f->pixmap) Tk_FreePixmap(f->display, f->pixmap);
    f->pixmap = Tk_GetPixmap(f->display, Tk_WindowId(f->tkwin), w, h, Tk_Depth(f->tkwin));
    f->pixmapW = w;
    f->pixmapH = h;
    f->damageAll = true;
  }
  // Must run before the damage is read below, since it moves the old range and adds the uncovered
  // strip.
  if (f->kind->scrollsByCopy)
    Shift(f);
  else
    f->shownStart = f->requestedStart;
  int x0 = 0, x1 = w;
  if (!f->damageAll) {
    x0 = std::clamp(f->damageX0, 0, w);
    x1 = std::clamp(f->damageX1, 0, w);
  }
  if (x1 > x0) {
    Tk_Fill3DRectangle(f->tkwin, f->pixmap, f->background, x0, 0, x1 - x0, h, 0, TK_RELIEF_FLAT);
    f->kind->draw(f, f->pixmap, x0, x1);
  }
  int c0 = f->copyWhole ? 0 : x0, c1 = f->copyWhole ? w : x1;
  if (c1 > c0) {
    XCopyArea(f->display, f->pixmap, Tk_WindowId(f->tkwin), f->copyGC, c0, 0, c1 - c0, h, c0, 0);
    // The copy has painted over the mark here, so it must be forgotten: erasing it by XOR would
    // draw it instead. A mark outside the copied columns is still on screen and is erased in
    // Lyre_DrawMark.
    if (f->markColumn >= c0 && f->markColumn < c1) f->markColumn = -1;
  }
  f->copyWhole = false;
  Lyre_DrawMark(f);
  f->damageAll = false;
  f->damageX0 = f->damageX1 = 0;
  f->shownCentre = lyre::ShownCentre(w, f->shownStart, f->msPerPixel, f->begin);
  Lyre_NotifyScroll(f);
}

void ScrollNow(ClientData data) {
  LyreFrame *f = static_cast<LyreFrame *>(data);
  f->scrollPending = false;
  if (!f->tkwin || f->shownStart == f->requestedStart) return;
  // The display is brought up to date right here, so a redraw already queued would be repeated
  // work.
  if (f->redrawPending) Tcl_CancelIdleCall(Display, f);
  f->redrawPending = false;
  Display(f);
}

}  // namespace

LyreFrame *Lyre_CreateFrame(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *className, size_t size,
                            const LyreKind *kind, Tk_OptionTable table, Tcl_ObjCmdProc *cmd) {
  Tk_Window main = Tk_MainWindow(interp);
  if (!main) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("Non existent Tk main window. Window creation failed.", -1));
    Tcl_Channel err = Tcl_GetStdChannel(TCL_STDERR);
    if (err) {
      char line[64];
      std::snprintf(line, sizeof line, "Num of main windows: %i\n", Tk_GetNumMainWindows());
      Tcl_WriteChars(err, line, -1);
    }
    return nullptr;
  }
  Tk_Window tkwin = Tk_CreateWindowFromPath(interp, main, Tcl_GetString(objv[1]), nullptr);
  if (!tkwin) return nullptr;
  Tk_SetClass(tkwin, className);
  LyreFrame *f = static_cast<LyreFrame *>(XMALLOC(size));
  // Null GCs, pixmap and cursor2 mean "not made yet" to the code that frees or replaces them.
  std::memset(f, 0, size);
  f->tkwin = tkwin;
  f->display = Tk_Display(tkwin);
  f->interp = interp;
  f->table = table;
  f->kind = kind;
  f->msPerPixel = 1;
  // In this and the three mark fields, -1 means that there is none.
  f->centreRequest = -1;
  f->markTime = -1;
  f->markPixel = -1;
  f->markColumn = -1;
  f->damageAll = true;
  f->firstDraw = true;
  f->command = Tcl_CreateObjCommand(interp, Tk_PathName(tkwin), cmd, f, CommandDeleted);
  Tk_CreateEventHandler(tkwin, ExposureMask | StructureNotifyMask | kind->extraEvents, EventProc, f);
  return f;
}

// Destroying the window sets off WindowGone, so the caller must not use the record afterwards.
void Lyre_AbandonFrame(LyreFrame *f) {
  if (f->tkwin) Tk_DestroyWindow(f->tkwin);
}

int Lyre_Configure(LyreFrame *f, int objc, Tcl_Obj *const objv[], bool init) {
  Tcl_Interp *interp = f->interp;
  char *rec = reinterpret_cast<char *>(f);
  Tk_SavedOptions saved;
  if (init && Tk_InitOptions(interp, rec, f->table, f->tkwin) != TCL_OK) return TCL_ERROR;
  if (Tk_SetOptions(interp, rec, f->table, objc, objv, f->tkwin, init ? nullptr : &saved, nullptr) != TCL_OK)
    return TCL_ERROR;
  // Values Tk accepts that the views cannot show.
  int rc = TCL_OK;
  // Held apart from the record until all checks have passed, so a failed call leaves the cursor in
  // use untouched.
  Tk_Cursor cursor2 = nullptr;
  if (!lyre::ValidScale(f->resolution)) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad resolution \"%g\": must be a positive number of ms per pixel",
                                           f->resolution));
    rc = TCL_ERROR;
  } else if (f->kind->checkOptions && f->kind->checkOptions(f) != TCL_OK) {
    rc = TCL_ERROR;
  } else if (f->cursor2Obj && Tcl_GetString(f->cursor2Obj)[0]) {
    cursor2 = Tk_AllocCursorFromObj(interp, f->tkwin, f->cursor2Obj);
    if (!cursor2) rc = TCL_ERROR;
  }
  if (rc != TCL_OK) {
    if (!init) Tk_RestoreSavedOptions(&saved);
    return TCL_ERROR;
  }
  if (!init) Tk_FreeSavedOptions(&saved);
  if (f->cursor2) Tk_FreeCursor(f->display, f->cursor2);
  f->cursor2 = cursor2;

  f->kind->viewUpdate(f);
  Tk_SetWindowBackground(f->tkwin, Tk_3DBorderColor(f->background)->pixel);
  // Colours and font may have changed, so the GCs are made anew from the current options.
  FreeGCs(f);
  MakeGCs(f);
  Tk_GeometryRequest(f->tkwin, f->width, f->height);
  Tk_SetInternalBorder(f->tkwin, 0);
  Lyre_RedrawAll(f);
  return TCL_OK;
}

bool Lyre_Mapped(const LyreFrame *f) { return f->tkwin && Tk_IsMapped(f->tkwin); }
int Lyre_WindowWidth(const LyreFrame *f) { return f->tkwin ? Tk_Width(f->tkwin) : 0; }
int Lyre_WindowHeight(const LyreFrame *f) { return f->tkwin ? Tk_Height(f->tkwin) : 0; }

void Lyre_ViewScale(LyreFrame *f, double fitScale) {
  f->msPerPixel = f->resolution;
  // Fitting and centring need the real window size, so until then the start and the centre request
  // stay as they are.
  if (!Lyre_Mapped(f)) return;
  if (f->fitToWindow) {
    f->requestedStart = 0;
    // An empty fit (no data yet) keeps -resolution.
    if (lyre::ValidScale(fitScale)) f->msPerPixel = fitScale;
    f->centreRequest = -1;
  }
  // A centre time that falls on pixel 500 gives start 300 in a 400-pixel window. The request stays
  // set, so later view updates centre on it again.
  if (f->centreRequest != -1)
    f->requestedStart = lyre::TimeToPixel(f->centreRequest, f->begin, f->msPerPixel, f->kind->rounding) -
                        Lyre_WindowWidth(f) / 2;
  // Kinds that scroll by copying keep the old shown start, because Shift needs the difference.
  if (!f->kind->scrollsByCopy) f->shownStart = f->requestedStart;
}

void Lyre_MarkPixel(LyreFrame *f) {
  f->markPixel = f->markTime < 0 ? -1 : lyre::TimeToPixel(f->markTime, f->begin, f->msPerPixel, f->kind->rounding);
}

void Lyre_RedrawAll(LyreFrame *f) {
  f->damageAll = true;
  ScheduleRedraw(f);
}

void Lyre_RedrawColumns(LyreFrame *f, int x0, int x1) {
  AddDamage(f, x0, x1);
  ScheduleRedraw(f);
}

void Lyre_SetViewStart(LyreFrame *f, int start) {
  f->requestedStart = start;
  if (!f->kind->scrollsByCopy) {
    f->shownStart = start;
    Lyre_RedrawAll(f);
    return;
  }
  // Further scrolls before the idle call just change the requested start, so a fast drag of the
  // scroll bar is drawn once, at its last position.
  if (!f->scrollPending && f->tkwin) {
    f->scrollPending = true;
    Tcl_DoWhenIdle(ScrollNow, f);
  }
}

void Lyre_DrawMark(LyreFrame *f) {
  if (!Lyre_Mapped(f)) {
    f->markColumn = -1;
    return;
  }
  Window win = Tk_WindowId(f->tkwin);
  int h = Tk_Height(f->tkwin), w = Tk_Width(f->tkwin);
  if (f->markColumn >= 0) XDrawLine(f->display, win, f->markGC, f->markColumn, 0, f->markColumn, h - 1);
  f->markColumn = -1;
  // The mark pixel counts from the start of the axis: pixel 350 with the view at 300 is window
  // column 50. Outside the total width or the window nothing is drawn.
  if (f->markPixel >= 0 && f->markPixel < f->total) {
    int x = f->markPixel - f->shownStart;
    if (x >= 0 && x < w) {
      XDrawLine(f->display, win, f->markGC, x, 0, x, h - 1);
      f->markColumn = x;
    }
  }
}

void Lyre_NotifyScroll(LyreFrame *f) {
  if (!f->xscrollObj || !Tcl_GetString(f->xscrollObj)[0] || !f->tkwin) return;
  if (f->kind->hasData && !f->kind->hasData(f)) return;
  double first, last;
  lyre::ScrollFractions(f->shownStart, Lyre_WindowWidth(f), f->total, &first, &last);
  // The two fractions are appended to a copy, so the option value itself stays unchanged. The
  // reference taken next keeps the script alive while it runs.
  Tcl_Obj *script = Tcl_DuplicateObj(f->xscrollObj);
  Tcl_IncrRefCount(script);
  char tail[64];
  std::snprintf(tail, sizeof tail, " %g %g", first, last);
  Tcl_AppendToObj(script, tail, -1);
  Tcl_Interp *interp = f->interp;
  Tcl_Preserve(interp);
  // The script runs from an idle call, so whatever result the interpreter holds is put back
  // afterwards.
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  if (Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL) != TCL_OK) {
    char info[96];
    std::snprintf(info, sizeof info, "\n    (horizontal scrolling command executed by %s)", f->kind->scrollTag);
    Tcl_AddErrorInfo(interp, info);
    Tcl_BackgroundException(interp, TCL_ERROR);
  }
  Tcl_RestoreInterpState(interp, state);
  Tcl_Release(interp);
  Tcl_DecrRefCount(script);
}

int Lyre_CgetCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(f->interp, 2, objv, "option");
    return TCL_ERROR;
  }
  Tcl_Obj *v = Tk_GetOptionValue(f->interp, reinterpret_cast<char *>(f), f->table, objv[2], f->tkwin);
  if (!v) return TCL_ERROR;
  Tcl_SetObjResult(f->interp, v);
  return TCL_OK;
}

int Lyre_ConfigureCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc <= 3) {
    Tcl_Obj *v = Tk_GetOptionInfo(f->interp, reinterpret_cast<char *>(f), f->table, objc == 3 ? objv[2] : nullptr,
                                  f->tkwin);
    if (!v) return TCL_ERROR;
    Tcl_SetObjResult(f->interp, v);
    return TCL_OK;
  }
  return Lyre_Configure(f, objc - 2, objv + 2, false);
}

int Lyre_XviewCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  double fraction;
  int count;
  // Counts from the requested start, not the shown one, so several steps made before a redraw add
  // up.
  int start = f->requestedStart;
  switch (Tk_GetScrollInfoObj(f->interp, objc, objv, &fraction, &count)) {
    case TK_SCROLL_MOVETO:
      start = lyre::MovetoStart(f->total, fraction);
      break;
    case TK_SCROLL_PAGES:
      start = lyre::ScrollStart(start, Lyre_WindowWidth(f), count, true);
      break;
    case TK_SCROLL_UNITS:
      start = lyre::ScrollStart(start, Lyre_WindowWidth(f), count, false);
      break;
    default:
      return TCL_ERROR;
  }
  Lyre_SetViewStart(f, lyre::LimitViewStart(start, f->total, Lyre_WindowWidth(f)));
  return TCL_OK;
}

void Lyre_ShowCursor(LyreFrame *f, int which) {
  Tk_Cursor c = which == 1 ? f->cursor : f->cursor2;
  if (c)
    Tk_DefineCursor(f->tkwin, c);
  else
    Tk_UndefineCursor(f->tkwin);
}

void Lyre_MarkAt(LyreFrame *f, int x) {
  if (x >= 0) {
    // Column 50 with the view at 300 is pixel 350; at 2 ms per pixel and begin 0 that is 700 ms.
    f->markPixel = x + f->shownStart;
    f->markTime = f->markPixel * f->msPerPixel + f->begin;
  } else {
    f->markPixel = -1;
  }
  Lyre_DrawMark(f);
}

void Lyre_MarkTime(LyreFrame *f, double msec) {
  f->markTime = msec;
  Lyre_MarkPixel(f);
  Lyre_DrawMark(f);
}

void Lyre_SetDouble(Tcl_Interp *interp, double v) { Tcl_SetObjResult(interp, Tcl_ObjPrintf("%f", v)); }
void Lyre_SetInt(Tcl_Interp *interp, int v) { Tcl_SetObjResult(interp, Tcl_ObjPrintf("%d", v)); }

int Lyre_Dispatch(LyreFrame *f, const LyreSub *table, int objc, Tcl_Obj *const objv[], const LyreWords &words) {
  Tcl_Interp *interp = f->interp;
  if (objc < 2) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be \"%s %s\"\ncommands are:%s%s", Tcl_GetString(objv[0]),
                                           words.form, words.listSep, words.list));
    return TCL_ERROR;
  }
  const char *word = Tcl_GetString(objv[1]);
  for (const LyreSub *s = table; s->name; ++s) {
    if (std::strcmp(word, s->name) != 0) continue;
    // A sub-command can lead to the window's destruction; the hold keeps the record readable until
    // the call returns.
    Tcl_Preserve(f);
    // Once the window is gone a known word does nothing and succeeds.
    int rc = f->tkwin ? s->proc(f, objc, objv) : TCL_OK;
    Tcl_Release(f);
    return rc;
  }
  Tcl_SetObjResult(interp, Tcl_ObjPrintf(words.bad, word, words.list));
  return TCL_ERROR;
}

int Lyre_Usage(Tcl_Interp *interp, Tcl_Obj *path, const char *prefix, const char *text) {
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s%s%s", prefix, Tcl_GetString(path), text));
  return TCL_ERROR;
}
