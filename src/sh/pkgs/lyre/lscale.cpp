// lscale: a millisecond ruler whose labelled ticks stay 50 to 250 pixels
// apart at any zoom.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ticks.h"
#include "widgets.h"

namespace {

/// The ruler: its span and the tick spacing of the scale in use.
struct LScale {
  LyreSpan span;
  lyre::TickSpacing ticks;
};

const Tk_OptionSpec kOptions[] = {
    LYRE_OPT_XSCROLL,   LYRE_OPT_WIDTH("400"), LYRE_OPT_HEIGHT("20"), LYRE_OPT_RESOLUTION, LYRE_OPT_BEGIN,
    LYRE_OPT_BACKGROUND, LYRE_OPT_FOREGROUND,  LYRE_OPT_FG,           LYRE_OPT_MARKCOLOR,  LYRE_OPT_FONT,
    LYRE_OPT_FIT,       LYRE_OPT_END,
};

void View(LyreFrame *f) {
  // A scale that stopped following -resolution (fit to window) drops the centre.
  if (f->msPerPixel != f->resolution) f->centreRequest = -1;
  Lyre_SpanView(f);
  reinterpret_cast<LScale *>(f)->ticks = lyre::ChooseTickSpacing(f->msPerPixel);
}

void Draw(LyreFrame *f, Drawable d, int x0, int x1) {
  const lyre::TickSpacing &sp = reinterpret_cast<LScale *>(f)->ticks;
  int h = Lyre_WindowHeight(f);
  std::string format = lyre::LabelFormat(sp.major);
  for (const lyre::Tick &t :
       lyre::RulerTicks(f->begin, f->msPerPixel, f->shownStart, x0, x1, f->total, sp.minor)) {
    int len = static_cast<int>(h * (t.tall ? 0.66 : 0.33));
    XDrawLine(f->display, d, f->fgGC, t.x, 0, t.x, len);
    if (t.labelled) {
      char label[64];
      int n = std::snprintf(label, sizeof label, format.c_str(), t.t);
      Tk_DrawChars(f->display, d, f->fgGC, f->font, label, n, t.x + 1, h - 2);
    }
  }
}

const LyreKind kKind = {"sc", lyre::Rounding::kFloor, false, View, Draw, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, 0};

int SizeCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  return Lyre_SizeCmd(f, objc, objv, "wrong # args: should be \"", "\"");
}

int MsecToPixCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  double msec;
  if (objc != 3) return Lyre_Usage(f->interp, objv[0], "usage: ", " msectopix <msec>");
  if (Lyre_Double(f->interp, objv[2], &msec) != TCL_OK) return TCL_ERROR;
  Lyre_SetDouble(f->interp, std::floor((msec - f->begin) / f->msPerPixel) - f->shownStart);
  return TCL_OK;
}

int PixToMsecCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) { return Lyre_PixToMsecCmd(f, objc, objv, "usage: "); }

const LyreSub kSubs[] = {
    {"center", Lyre_SpanCenterCmd}, {"cget", Lyre_CgetCmd},      {"configure", Lyre_ConfigureCmd},
    {"height", SizeCmd},          {"length", Lyre_SpanLengthCmd}, {"mark", Lyre_MarkCmd},
    {"msectopix", MsecToPixCmd},    {"pixtomsec", PixToMsecCmd}, {"width", SizeCmd},
    {"xview", Lyre_SpanXviewCmd},   {nullptr, nullptr},
};

const LyreWords kWords = {"command ?arg arg ...?", " ",
                          "center, cget, configure, height, length, mark, msectopix, pixtomsec, width, xview",
                          "bad command \"%s\"; should be%s"};

int WidgetCmd(ClientData data, Tcl_Interp *, int objc, Tcl_Obj *const objv[]) {
  return Lyre_Dispatch(static_cast<LyreFrame *>(data), kSubs, objc, objv, kWords);
}

}  // namespace

/*
 * Lyre_LscaleCmd --
 *	"lscale pathName length ?options?".
 * Results: the path name, or an error (no widget is left).
 * Side effects: makes the window and its widget command.
 */
int Lyre_LscaleCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Tk_OptionTable table = Tk_CreateOptionTable(interp, kOptions);
  return Lyre_CreateSpan(interp, objc, objv, sizeof(LScale), &kKind, table, WidgetCmd) ? TCL_OK : TCL_ERROR;
}
