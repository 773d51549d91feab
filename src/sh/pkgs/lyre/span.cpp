// What the ruler and the phone bar share: a time span of a given length,
// floor rounding, one view start and full redraws.
#include <algorithm>
#include <cstring>

#include "widgets.h"

int Lyre_Double(Tcl_Interp *interp, Tcl_Obj *word, double *v) { return Tcl_GetDoubleFromObj(interp, word, v); }

// Takes fractional columns too, as the word is read as a double and then converted. On failure x
// stays untouched and Tcl's message is the result.
int Lyre_Column(Tcl_Interp *interp, Tcl_Obj *word, int *x) {
  double v;
  if (Tcl_GetDoubleFromObj(interp, word, &v) != TCL_OK) return TCL_ERROR;
  *x = lyre::ToPixel(v);
  return TCL_OK;
}

// The total is counted in pixels of the current scale, so Lyre_ViewScale must run first. The cast
// relies on LyreSpan beginning with its LyreFrame.
void Lyre_SpanView(LyreFrame *f) {
  LyreSpan *s = reinterpret_cast<LyreSpan *>(f);
  Lyre_ViewScale(f, lyre::SpanFitScale(s->length, Lyre_WindowWidth(f)));
  f->total = lyre::SpanTotalWidth(s->length, f->begin, f->msPerPixel);
  Lyre_MarkPixel(f);
}

LyreFrame *Lyre_CreateSpan(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], size_t size, const LyreKind *kind,
                           Tk_OptionTable table, Tcl_ObjCmdProc *cmd) {
  if (objc < 3) {
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("wrong # args: should be \"%s pathName length ?options?\"", Tcl_GetString(objv[0])));
    return nullptr;
  }
  double length;
  // Parsed before the frame is made, so a bad length leaves no window behind.
  if (Lyre_Double(interp, objv[2], &length) != TCL_OK) return nullptr;
  // The bar shares the ruler's class name.
  LyreFrame *f = Lyre_CreateFrame(interp, objv, "LScale", size, kind, table, cmd);
  if (!f) return nullptr;
  // Must be set before the first configure, as the view is scaled from it.
  reinterpret_cast<LyreSpan *>(f)->length = length;
  if (Lyre_Configure(f, objc - 3, objv + 3, true) != TCL_OK) {
    Lyre_AbandonFrame(f);
    return nullptr;
  }
  Tcl_SetObjResult(interp, objv[1]);
  return f;
}

int Lyre_SpanCenterCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc > 3) return Lyre_Usage(f->interp, objv[0], "usage: ", " center [msec]");
  if (objc == 2 || f->fitToWindow) {
    Lyre_SetDouble(f->interp, f->shownCentre);
    return TCL_OK;
  }
  double msec;
  if (Lyre_Double(f->interp, objv[2], &msec) != TCL_OK) return TCL_ERROR;
  f->centreRequest = msec;
  // Turns the centre into a left edge: 1000 ms at 2 ms per pixel with no offset is column 500, and
  // a window of 400 then starts at 300.
  Lyre_SetViewStart(f, lyre::TimeToPixel(msec, f->begin, f->msPerPixel, lyre::Rounding::kFloor) -
                           Lyre_WindowWidth(f) / 2);
  Lyre_SetDouble(f->interp, msec);
  return TCL_OK;
}

int Lyre_SpanLengthCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  LyreSpan *s = reinterpret_cast<LyreSpan *>(f);
  if (objc > 3) return Lyre_Usage(f->interp, objv[0], "usage: ", " length [msec]");
  if (objc == 3) {
    double msec;
    if (Lyre_Double(f->interp, objv[2], &msec) != TCL_OK) return TCL_ERROR;
    s->length = msec;
    f->kind->viewUpdate(f);
    // Pulls the view back if the span now ends before it: total 1000, start 1200 and window 400
    // give 600. The total is current because viewUpdate ran just before.
    if (f->total < f->requestedStart) f->requestedStart = std::max(f->total - Lyre_WindowWidth(f), 0);
    Lyre_SetViewStart(f, f->requestedStart);
  }
  // The end time comes from whole pixels, so it can differ slightly from the length that was set.
  Lyre_SetDouble(f->interp, f->total * f->msPerPixel + f->begin);
  return TCL_OK;
}

// Three words place the mark by window column, four by time; the word before the time is not
// examined. Each accepted form, the plain query included, answers with the mark's time.
int Lyre_MarkCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc == 3) {
    int x;
    if (Lyre_Column(f->interp, objv[2], &x) != TCL_OK) return TCL_ERROR;
    Lyre_MarkAt(f, x);
  } else if (objc == 4) {
    double msec;
    if (Lyre_Double(f->interp, objv[3], &msec) != TCL_OK) return TCL_ERROR;
    Lyre_MarkTime(f, msec);
  } else if (objc != 2) {
    return Lyre_Usage(f->interp, objv[0], "usage: ", " mark ([x] | [m msec])");
  }
  Lyre_SetDouble(f->interp, f->markTime);
  return TCL_OK;
}

int Lyre_SpanXviewCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc < 4) {
    Tcl_SetObjResult(f->interp, Tcl_NewStringObj("xview confusion", -1));
    return TCL_ERROR;
  }
  // A fitted span is visible as a whole, so scroll requests are accepted and ignored.
  if (f->fitToWindow) return TCL_OK;
  return Lyre_XviewCmd(f, objc, objv);
}

int Lyre_SizeCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[], const char *prefix, const char *suffix) {
  // The subcommand word itself selects the dimension; whatever is not "height" reports the width.
  bool height = std::strcmp(Tcl_GetString(objv[1]), "height") == 0;
  if (objc != 2) {
    Tcl_SetObjResult(f->interp, Tcl_ObjPrintf("%s%s %s%s", prefix, Tcl_GetString(objv[0]), Tcl_GetString(objv[1]), suffix));
    return TCL_ERROR;
  }
  Lyre_SetInt(f->interp, height ? Lyre_WindowHeight(f) : Lyre_WindowWidth(f));
  return TCL_OK;
}

int Lyre_PixToMsecCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[], const char *prefix) {
  int x;
  if (objc != 3) return Lyre_Usage(f->interp, objv[0], prefix, " pixtomsec <x value>");
  if (Lyre_Column(f->interp, objv[2], &x) != TCL_OK) return TCL_ERROR;
  // Column 10 with shownStart 90, 2 ms per pixel and a begin of 500 is 100 * 2 + 500 = 700 ms. The
  // sum is made in double so a huge column cannot overflow.
  Lyre_SetDouble(f->interp, (static_cast<double>(x) + f->shownStart) * f->msPerPixel + f->begin);
  return TCL_OK;
}
