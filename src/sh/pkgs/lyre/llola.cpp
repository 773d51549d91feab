// llola: a time axis divided into labelled segments (the phones of an
// utterance), which scripts load, select and edit.
#include <algorithm>
#include <cmath>
#include <string>

#include "segments.h"
#include "widgets.h"

namespace {

/// The bar: its span, its segments and the active segment's colour.
struct LLola {
  // Must stay first: the frame's functions pass a LyreFrame pointer, and Bar casts it to this
  // type.
  LyreSpan span;
  // Owned by the record: made in Lyre_LlolaCmd after the frame exists, deleted in FreeRecord, null
  // in between if creation fails.
  lyre::SegmentList *segs;
  XColor *activeColor;
  GC activeGC;
};

LLola *Bar(LyreFrame *f) { return reinterpret_cast<LLola *>(f); }

const Tk_OptionSpec kOptions[] = {
    LYRE_OPT_CURSORS("arrow"),
    LYRE_OPT_XSCROLL,
    LYRE_OPT_WIDTH("400"),
    LYRE_OPT_HEIGHT("100"),
    LYRE_OPT_BEGIN,
    LYRE_OPT_RESOLUTION,
    LYRE_OPT_BACKGROUND,
    LYRE_OPT_FOREGROUND,
    LYRE_OPT_FIT,
    {TK_OPTION_COLOR, "-active", "active", "Active", "lightBlue", LYRE_NONE, offsetof(LLola, activeColor), 0,
     const_cast<char *>("white"), 0},
    LYRE_OPT_MARKCOLOR,
    LYRE_OPT_FG,
    LYRE_OPT_FONT,
    LYRE_OPT_END,
};

// Works through the segments from the one under the first damaged column to the last that starts
// before x1. For the active one the colour is filled first, so the boundary line and the label
// stay visible on top of it.
void Draw(LyreFrame *f, Drawable d, int x0, int x1) {
  LLola *b = Bar(f);
  if (!b->segs || b->segs->segments().empty()) return;
  const auto &segs = b->segs->segments();
  int h = Lyre_WindowHeight(f);
  float t0 = static_cast<float>((x0 + f->shownStart) * f->msPerPixel + f->begin);
  // The segment that began before x0 may still reach into the range, so drawing starts with it;
  // when none did, it starts with the first.
  int i = std::max(b->segs->LastAtOrBefore(t0), 0);
  for (int n = static_cast<int>(segs.size()); i < n; ++i) {
    int x = lyre::TimeToPixel(segs[i].start, f->begin, f->msPerPixel, lyre::Rounding::kFloor) - f->shownStart;
    // Relies on the segments being in order of their start: all later ones lie further right.
    if (x >= x1) break;
    if (i == b->segs->active()) {
      int xe = lyre::TimeToPixel(b->segs->End(i, b->span.length), f->begin, f->msPerPixel, lyre::Rounding::kFloor) -
               f->shownStart;
      // The fill is cut to the damaged columns. With columns [100, 200) damaged, a segment from 50
      // to 150 is filled from 100 to 150.
      int from = std::max(x, x0), to = std::min(xe, x1);
      if (to > from) XFillRectangle(f->display, d, b->activeGC, from, 0, to - from, h);
    }
    XDrawLine(f->display, d, f->fgGC, x, 0, x, h);
    const std::string &label = segs[i].label;
    if (!label.empty())
      Tk_DrawChars(f->display, d, f->fgGC, f->font, label.data(), static_cast<int>(label.size()), x + 2, h - 5);
  }
}

// Called by the frame on each successful configure, after the old GC was freed, so a new -active
// colour takes effect.
void MakeGCs(LyreFrame *f) {
  XGCValues v;
  v.foreground = Bar(f)->activeColor->pixel;
  Bar(f)->activeGC = Tk_GetGC(f->tkwin, GCForeground, &v);
}

void FreeGCs(LyreFrame *f) {
  if (Bar(f)->activeGC) Tk_FreeGC(f->display, Bar(f)->activeGC);
  Bar(f)->activeGC = nullptr;
}

// The list may still be null when the widget failed to be created; delete accepts that.
void FreeRecord(LyreFrame *f) { delete Bar(f)->segs; }

// Scrolling redraws the bar instead of shifting its image. The null entries mean no option checks
// of its own, no data condition on notifying the scroll bar and no timers to cancel.
const LyreKind kKind = {"sc",    lyre::Rounding::kFloor, false,   Lyre_SpanView, Draw,           nullptr, MakeGCs,
                        FreeGCs, nullptr,                nullptr, FreeRecord,    FocusChangeMask};

// {start end label} of segment i.
Tcl_Obj *SegmentTriple(LLola *b, int i) {
  const lyre::Segment &s = b->segs->segments()[i];
  Tcl_Obj *items[3] = {Tcl_ObjPrintf("%f", static_cast<double>(s.start)),
                       Tcl_ObjPrintf("%f", b->segs->End(i, b->span.length)),
                       Tcl_NewStringObj(s.label.data(), static_cast<int>(s.label.size()))};
  return Tcl_NewListObj(3, items);
}

int NoActive(LyreFrame *f) {
  Tcl_SetObjResult(f->interp, Tcl_NewStringObj("no active segment", -1));
  return TCL_ERROR;
}

// Word-count check with the bar's "usage: <path><text>".
bool Count(LyreFrame *f, int objc, Tcl_Obj *const objv[], int want, const char *text) {
  if (objc == want) return true;
  Lyre_Usage(f->interp, objv[0], "usage: ", text);
  return false;
}

int LoadCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 3, " load <lola>")) return TCL_ERROR;
  LLola *b = Bar(f);
  Tcl_Interp *interp = f->interp;
  // The old segments and the mark go before the new list is read, so a load that fails does not
  // bring them back.
  b->segs->Clear();
  f->markTime = -1;
  f->markPixel = -1;
  // Drawing waits for idle time, so this shows the segments as they stand when the load is over.
  Lyre_RedrawAll(f);
  lyre::LolaLoader loader(b->segs);
  int n;
  Tcl_Obj **items;
  bool ok = Tcl_ListObjGetElements(interp, objv[2], &n, &items) == TCL_OK;
  for (int i = 0; ok && i < n; ++i) {
    int m;
    Tcl_Obj **fields;
    double start, stop;
    // The chain stops at the first failure, so fields are read after the count is known to be at
    // least three. Further fields are ignored.
    ok = Tcl_ListObjGetElements(interp, items[i], &m, &fields) == TCL_OK && m >= 3 &&
         Tcl_GetDoubleFromObj(interp, fields[0], &start) == TCL_OK &&
         Tcl_GetDoubleFromObj(interp, fields[1], &stop) == TCL_OK;
    if (ok && !loader.Add(start, stop, Tcl_GetString(fields[2]))) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("duplicate segment", -1));
      ok = false;
    }
  }
  if (!ok) {
    // Appended to whatever message the failing step left, so the specific reason comes first.
    Tcl_AppendResult(interp, "malformed segment \"", Tcl_GetString(objv[2]), "\",",
                     "should be: {start stop phone} ?{start stop phone}?", static_cast<char *>(nullptr));
    return TCL_ERROR;
  }
  loader.Finish(b->span.length);
  // A successful load returns an empty result.
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// Unlike load, this leaves the mark where it is.
int ResetCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 2, " reset")) return TCL_ERROR;
  Bar(f)->segs->Clear();
  Lyre_RedrawAll(f);
  return TCL_OK;
}

int NewSegmentCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  double msec;
  if (!Count(f, objc, objv, 3, " newsegment <msec>")) return TCL_ERROR;
  if (Lyre_Double(f->interp, objv[2], &msec) != TCL_OK) return TCL_ERROR;
  int at;
  // The time is narrowed to float before insertion. The new segment has an empty label, so get
  // does not list it until it is given one.
  if (!Bar(f)->segs->Insert(static_cast<float>(msec), "", &at)) {
    Tcl_SetObjResult(f->interp, Tcl_NewStringObj("duplicate segment", -1));
    return TCL_ERROR;
  }
  // Made active at once, so that label or append can name it next.
  Bar(f)->segs->SetActive(at);
  Lyre_RedrawAll(f);
  return TCL_OK;
}

int DeleteCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 2, " delete")) return TCL_ERROR;
  if (Bar(f)->segs->active() == lyre::SegmentList::kNone) return NoActive(f);
  Bar(f)->segs->RemoveActive();
  Lyre_RedrawAll(f);
  return TCL_OK;
}

int SetActiveCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  double msec;
  if (!Count(f, objc, objv, 3, " setactive <msec>")) return TCL_ERROR;
  if (Lyre_Double(f->interp, objv[2], &msec) != TCL_OK) return TCL_ERROR;
  // Selects by position in time, so any moment within a segment will do, not just its start.
  Bar(f)->segs->SetActive(Bar(f)->segs->LastAtOrBefore(msec));
  Lyre_RedrawAll(f);
  return TCL_OK;
}

int UnsetActiveCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 2, " unsetactive")) return TCL_ERROR;
  Bar(f)->segs->SetActive(lyre::SegmentList::kNone);
  Lyre_RedrawAll(f);
  return TCL_OK;
}

// Shared by nextactive and prevactive. Stepping past either end leaves nothing active: with five
// segments and number 4 active, a step forward gives 5, which is out of range. A further step then
// reports an error.
int StepActive(LyreFrame *f, int objc, Tcl_Obj *const objv[], int step, const char *usage) {
  if (!Count(f, objc, objv, 2, usage)) return TCL_ERROR;
  lyre::SegmentList *l = Bar(f)->segs;
  if (l->active() == lyre::SegmentList::kNone) return NoActive(f);
  int next = l->active() + step;
  // An empty active state is a normal outcome here, not a failure, so the command still succeeds.
  l->SetActive(next >= 0 && next < static_cast<int>(l->segments().size()) ? next : lyre::SegmentList::kNone);
  Lyre_RedrawAll(f);
  return TCL_OK;
}

int NextActiveCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) { return StepActive(f, objc, objv, 1, " nextactive"); }
int PrevActiveCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) { return StepActive(f, objc, objv, -1, " prevactive"); }

// The result is 1 or 0; having no active segment is an error, not 0.
int ActiveIsLastCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 2, " activeislast")) return TCL_ERROR;
  lyre::SegmentList *l = Bar(f)->segs;
  if (l->active() == lyre::SegmentList::kNone) return NoActive(f);
  Lyre_SetInt(f->interp, l->active() + 1 == static_cast<int>(l->segments().size()));
  return TCL_OK;
}

int SetBeginCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  double msec;
  if (!Count(f, objc, objv, 3, " setbegin <msec>")) return TCL_ERROR;
  if (Lyre_Double(f->interp, objv[2], &msec) != TCL_OK) return TCL_ERROR;
  if (Bar(f)->segs->active() == lyre::SegmentList::kNone) return NoActive(f);
  // When the list does not accept the new start nothing is redrawn, yet the command succeeds; a
  // script has to ask with getactive to see the outcome.
  if (Bar(f)->segs->SetActiveBegin(msec, Bar(f)->span.length)) Lyre_RedrawAll(f);
  return TCL_OK;
}

// The active segment's label, for editing in place.
std::string *ActiveLabel(LyreFrame *f) {
  lyre::SegmentList *l = Bar(f)->segs;
  if (l->active() == lyre::SegmentList::kNone) return nullptr;
  return const_cast<std::string *>(&l->segments()[l->active()].label);
}

void SetLabelResult(LyreFrame *f, const std::string &s) {
  Tcl_SetObjResult(f->interp, Tcl_NewStringObj(s.data(), static_cast<int>(s.size())));
}

// With no string it reads the label, with one it replaces it; the current label is the result
// either way.
int LabelCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (objc > 3) return Lyre_Usage(f->interp, objv[0], "usage: ", " label [string]");
  std::string *label = ActiveLabel(f);
  if (!label) return NoActive(f);
  if (objc == 3) {
    *label = Tcl_GetString(objv[2]);
    Lyre_RedrawAll(f);
  }
  SetLabelResult(f, *label);
  return TCL_OK;
}

int AppendCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 3, " append <string>")) return TCL_ERROR;
  std::string *label = ActiveLabel(f);
  if (!label) return NoActive(f);
  *label += Tcl_GetString(objv[2]);
  Lyre_RedrawAll(f);
  return TCL_OK;
}

int BackspaceCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 2, " backspace")) return TCL_ERROR;
  std::string *label = ActiveLabel(f);
  if (!label) return NoActive(f);
  // The string is edited in place through the pointer into the list, so a redraw is all that
  // remains to do.
  lyre::BackspaceLabel(label);
  Lyre_RedrawAll(f);
  return TCL_OK;
}

int GetCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 2, " get")) return TCL_ERROR;
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  const auto &segs = Bar(f)->segs->segments();
  // Segments without a label are left out, so the triples returned need not cover the axis without
  // gaps.
  for (int i = 0; i < static_cast<int>(segs.size()); ++i)
    if (!segs[i].label.empty()) Tcl_ListObjAppendElement(nullptr, list, SegmentTriple(Bar(f), i));
  Tcl_SetObjResult(f->interp, list);
  return TCL_OK;
}

int GetActiveCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 2, " getactive")) return TCL_ERROR;
  int a = Bar(f)->segs->active();
  // With no active segment the result is empty and the command succeeds, unlike the editing
  // commands, which fail.
  if (a != lyre::SegmentList::kNone) Tcl_SetObjResult(f->interp, SegmentTriple(Bar(f), a));
  return TCL_OK;
}

int GetNearestCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  double msec;
  if (!Count(f, objc, objv, 3, " getnearest <msec>")) return TCL_ERROR;
  if (Lyre_Double(f->interp, objv[2], &msec) != TCL_OK) return TCL_ERROR;
  int i = Bar(f)->segs->Nearest(msec);
  // An empty result means that the list has no segment to offer.
  if (i != lyre::SegmentList::kNone) Tcl_SetObjResult(f->interp, SegmentTriple(Bar(f), i));
  return TCL_OK;
}

int BeginCenterCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 2, " begincenter")) return TCL_ERROR;
  // The time in the middle of the window when the view starts at pixel 0. The halving is in whole
  // pixels: a width of 401 gives 200, which at 2 ms per pixel and begin 0 is 400 ms.
  Lyre_SetDouble(f->interp, (Lyre_WindowWidth(f) / 2) * f->msPerPixel + f->begin);
  return TCL_OK;
}

int EndCenterCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 2, " endcenter")) return TCL_ERROR;
  // The time in the middle when the view ends with the axis. For a length of 10000 ms, begin 0, 2
  // ms per pixel and width 400 it is pixel 5000 - 200 = 4800, so 9600 ms.
  double p = std::floor((Bar(f)->span.length - f->begin) / f->msPerPixel) - Lyre_WindowWidth(f) / 2;
  Lyre_SetDouble(f->interp, p * f->msPerPixel + f->begin);
  return TCL_OK;
}

int MsecToPixCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  double msec;
  if (!Count(f, objc, objv, 3, " msectopix <msec value>")) return TCL_ERROR;
  if (Lyre_Double(f->interp, objv[2], &msec) != TCL_OK) return TCL_ERROR;
  // The pixel is relative to the window's left edge, so it is negative for times before the view
  // and may exceed the width for times after it.
  Lyre_SetInt(f->interp, lyre::TimeToPixel(msec, f->begin, f->msPerPixel, lyre::Rounding::kFloor) - f->shownStart);
  return TCL_OK;
}

int PixToMsecCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) { return Lyre_PixToMsecCmd(f, objc, objv, "usage:  "); }

// Serves both height and width; the words are passed on whole, with the sub-command in them.
int SizeCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) { return Lyre_SizeCmd(f, objc, objv, "usage:  ", ""); }

int Cursor1Cmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 2, " cursor1")) return TCL_ERROR;
  Lyre_ShowCursor(f, 1);
  return TCL_OK;
}

int Cursor2Cmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  if (!Count(f, objc, objv, 2, " cursor2")) return TCL_ERROR;
  Lyre_ShowCursor(f, 2);
  return TCL_OK;
}

// Lyre_Dispatch compares whole words and stops at the null name, so the last entry must stay. The
// help list in kWords is separate text and has to be changed along with this table.
const LyreSub kSubs[] = {
    {"activeislast", ActiveIsLastCmd},
    {"append", AppendCmd},
    {"backspace", BackspaceCmd},
    {"begincenter", BeginCenterCmd},
    {"center", Lyre_SpanCenterCmd},
    {"cget", Lyre_CgetCmd},
    {"configure", Lyre_ConfigureCmd},
    {"cursor1", Cursor1Cmd},
    {"cursor2", Cursor2Cmd},
    {"delete", DeleteCmd},
    {"endcenter", EndCenterCmd},
    {"get", GetCmd},
    {"getactive", GetActiveCmd},
    {"getnearest", GetNearestCmd},
    {"height", SizeCmd},
    {"label", LabelCmd},
    {"length", Lyre_SpanLengthCmd},
    {"load", LoadCmd},
    {"mark", Lyre_MarkCmd},
    {"msectopix", MsecToPixCmd},
    {"newsegment", NewSegmentCmd},
    {"nextactive", NextActiveCmd},
    {"prevactive", PrevActiveCmd},
    {"pixtomsec", PixToMsecCmd},
    {"reset", ResetCmd},
    {"setactive", SetActiveCmd},
    {"setbegin", SetBeginCmd},
    {"unsetactive", UnsetActiveCmd},
    {"xview", Lyre_SpanXviewCmd},
    {"width", SizeCmd},
    {nullptr, nullptr},
};

const LyreWords kWords = {
    "command ?arg arg ...?", " ",
    "activeislast, append, backspace, begincenter, center, cget, configure, cursor1, cursor2, delete, endcenter, "
    "get, getactive, getnearest, height, label, length, load, mark, msectopix, newsegment, nextactive, prevactive,  "
    "pixtomsec, reset, setactive, setbegin, unsetactive, xview, width",
    "bad command \"%s\"; should be%s"};

// The client data is the frame pointer given when the command was created.
int WidgetCmd(ClientData data, Tcl_Interp *, int objc, Tcl_Obj *const objv[]) {
  return Lyre_Dispatch(static_cast<LyreFrame *>(data), kSubs, objc, objv, kWords);
}

}  // namespace

/*
 * Lyre_LlolaCmd --
 *	"llola pathName length ?options?".
 * Results: the path name, or an error (no widget is left).
 * Side effects: makes the window and its widget command.
 */
int Lyre_LlolaCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Tk keeps one table per interpreter for the same option array, so asking again for each new bar
  // is cheap.
  Tk_OptionTable table = Tk_CreateOptionTable(interp, kOptions);
  LyreFrame *f = Lyre_CreateSpan(interp, objc, objv, sizeof(LLola), &kKind, table, WidgetCmd);
  if (!f) return TCL_ERROR;
  // Set after the frame is complete. Drawing happens at idle time, so the list is in place before
  // the first sub-command or redraw needs it.
  Bar(f)->segs = new lyre::SegmentList;
  return TCL_OK;
}
