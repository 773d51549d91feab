/*
 * widgets.h --
 *
 *	The widget commands of the package and the option entries they share.
 */
#pragma once

#include <cstddef>

#include "frame.h"

#define LYRE_FRAME(field) offsetof(LyreFrame, field)
#define LYRE_NONE (-1)  // no field of that kind

/* Option entries every widget has, in the tables' own order. */
#define LYRE_OPT_XSCROLL                                                                                           \
  {TK_OPTION_STRING, "-xscrollcommand", "xScrollCommand", "XScrollCommand", "", LYRE_FRAME(xscrollObj), LYRE_NONE, \
   TK_OPTION_NULL_OK, nullptr, 0}
#define LYRE_OPT_WIDTH(def) \
  {TK_OPTION_INT, "-width", "width", "Width", def, LYRE_NONE, LYRE_FRAME(width), 0, nullptr, 0}
#define LYRE_OPT_HEIGHT(def) \
  {TK_OPTION_INT, "-height", "height", "Height", def, LYRE_NONE, LYRE_FRAME(height), 0, nullptr, 0}
#define LYRE_OPT_BEGIN \
  {TK_OPTION_DOUBLE, "-begin", "begin", "Begin", "0.0", LYRE_NONE, LYRE_FRAME(begin), 0, nullptr, 0}
#define LYRE_OPT_RESOLUTION \
  {TK_OPTION_DOUBLE, "-resolution", "resolution", "Resolution", "1.0", LYRE_NONE, LYRE_FRAME(resolution), 0, nullptr, 0}
#define LYRE_OPT_BACKGROUND                                                                                         \
  {TK_OPTION_BORDER, "-background", "background", "Background", "white", LYRE_NONE, LYRE_FRAME(background), 0, \
   const_cast<char *>("white"), 0},                                                                                 \
  {TK_OPTION_SYNONYM, "-bg", nullptr, nullptr, nullptr, LYRE_NONE, LYRE_NONE, 0, const_cast<char *>("-background"), 0}
#define LYRE_OPT_FOREGROUND                                                                                         \
  {TK_OPTION_COLOR, "-foreground", "foreground", "Foreground", "black", LYRE_NONE, LYRE_FRAME(foreground), 0,   \
   const_cast<char *>("black"), 0}
#define LYRE_OPT_FG \
  {TK_OPTION_SYNONYM, "-fg", nullptr, nullptr, nullptr, LYRE_NONE, LYRE_NONE, 0, const_cast<char *>("-foreground"), 0}
#define LYRE_OPT_MARKCOLOR                                                                                     \
  {TK_OPTION_COLOR, "-markcolor", "markColor", "MarkColor", "yellow", LYRE_NONE, LYRE_FRAME(markColor), 0, \
   const_cast<char *>("black"), 0}
#define LYRE_OPT_FIT \
  {TK_OPTION_BOOLEAN, "-fittowindow", "fitToWindow", "FitToWindow", "0", LYRE_NONE, LYRE_FRAME(fitToWindow), 0, nullptr, 0}
#define LYRE_OPT_FONT \
  {TK_OPTION_FONT, "-font", "font", "Font", "times 9 bold", LYRE_NONE, LYRE_FRAME(font), 0, nullptr, 0}
#define LYRE_OPT_CURSORS(def)                                                                                        \
  {TK_OPTION_CURSOR, "-cursor", "cursor", "Cursor", def, LYRE_NONE, LYRE_FRAME(cursor), TK_OPTION_NULL_OK, nullptr, \
   0},                                                                                                               \
  {TK_OPTION_STRING, "-cursor2", "cursor2", "Cursor2", "sb_h_double_arrow", LYRE_FRAME(cursor2Obj), LYRE_NONE,       \
   TK_OPTION_NULL_OK, nullptr, 0}
#define LYRE_OPT_END {TK_OPTION_END, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0}

int Lyre_LwaveCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Lyre_LscaleCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Lyre_LlolaCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Lyre_LtwodCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/* Reads a double or an int word; TCL_ERROR with Tcl's message. */
int Lyre_Double(Tcl_Interp *interp, Tcl_Obj *word, double *v);
int Lyre_Column(Tcl_Interp *interp, Tcl_Obj *word, int *x);

/* The ruler's and the bar's shared sub-commands: the time span widgets. */
struct LyreSpan {
  LyreFrame f;
  double length;
};
int Lyre_SpanCenterCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]);
int Lyre_SpanLengthCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]);
int Lyre_SpanXviewCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]);
/* Sub-commands every widget has in one form: "mark ?x | m msec?"; "height",
 * "width" whose usage is prefix + path + word + suffix; "pixtomsec x". */
int Lyre_MarkCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]);
int Lyre_SizeCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[], const char *prefix, const char *suffix);
int Lyre_PixToMsecCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[], const char *prefix);
/* The span widgets' view update: -resolution or the fit scale, floor rounding. */
void Lyre_SpanView(LyreFrame *f);
/* Creation of a span widget: "path length ?options?". */
LyreFrame *Lyre_CreateSpan(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], size_t size, const LyreKind *kind,
                           Tk_OptionTable table, Tcl_ObjCmdProc *cmd);
