/*
 * frame.h --
 *
 *	The view frame the Lyre widgets share: a Tk window showing part of a
 *	time axis at a scale in ms per pixel, drawn at idle into an off-screen
 *	pixmap for the damaged columns only and copied in one operation, an
 *	XOR-drawn vertical mark, and the xview / -xscrollcommand pair that lets
 *	one scroll bar move several widgets. Each widget's record begins with a
 *	LyreFrame and names what it adds in a LyreKind.
 */
#pragma once

#include <tcl.h>
#include <tk.h>

#include "view.h"

struct LyreFrame;

/// What a widget kind adds to the frame.
struct LyreKind {
  const char *scrollTag;  ///< named in the scroll command's error information
  lyre::Rounding rounding;
  bool scrollsByCopy;  ///< view changes shift the image instead of redrawing it
  /// The view update: scale, view start, total width, mark pixel and the kind's own.
  void (*viewUpdate)(LyreFrame *f);
  /// Draws window columns [x0, x1) into the pixmap (already filled with the background).
  void (*draw)(LyreFrame *f, Drawable d, int x0, int x1);
  /// The kind's own checks of new option values (NULL: none); TCL_ERROR with a message.
  int (*checkOptions)(LyreFrame *f);
  /// Makes the kind's own GCs (NULL: none); the frame frees them through freeGCs.
  void (*makeGCs)(LyreFrame *f);
  void (*freeGCs)(LyreFrame *f);
  /// Whether the scroll bar hears of this widget (data attached).
  bool (*hasData)(const LyreFrame *f);
  /// Cancels the kind's timers while the window goes (NULL: none).
  void (*onDestroy)(LyreFrame *f);
  /// Frees the kind's own buffers, just before the record.
  void (*freeRecord)(LyreFrame *f);
  /// Events selected beside Expose and StructureNotify (the frame ignores them).
  long extraEvents;
};

/// The handles, options and view state every Lyre widget has.
struct LyreFrame {
  Tk_Window tkwin;  ///< NULL once the window is gone
  Display *display;
  Tcl_Interp *interp;
  Tcl_Command command;
  Tk_OptionTable table;
  const LyreKind *kind;

  // Options.
  Tcl_Obj *xscrollObj;
  int width, height;
  double begin, resolution;
  Tk_3DBorder background;
  XColor *foreground, *markColor;
  int fitToWindow;
  Tk_Cursor cursor;
  Tcl_Obj *cursor2Obj;
  Tk_Font font;  ///< the widgets with text

  // View.
  double msPerPixel;
  int total;
  int requestedStart, shownStart;
  double centreRequest, shownCentre;

  // Redraw and scroll.
  bool damageAll;
  int damageX0, damageX1;  ///< window columns; empty when equal
  bool redrawPending, scrollPending, firstDraw, copyWhole;
  Pixmap pixmap;
  int pixmapW, pixmapH;

  // Mark.
  double markTime;
  int markPixel;
  int markColumn;  ///< window column where it is drawn now, -1 none

  GC fgGC, markGC, copyGC;
  Tk_Cursor cursor2;
};

/*
 * Creates a widget: checks that a Tk main window exists, makes the window
 * of objv[1] with the class, allocates the record (size bytes, zeroed, the
 * frame's initial values set), the command and the event handler. NULL with
 * the error in the result; the caller then has nothing to free.
 */
LyreFrame *Lyre_CreateFrame(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *className, size_t size,
                            const LyreKind *kind, Tk_OptionTable table, Tcl_ObjCmdProc *cmd);
/* Destroys a widget whose creation failed (the record goes with it). */
void Lyre_AbandonFrame(LyreFrame *f);
/* Applies option words (all defaults first when init); the widget is unchanged on error. */
int Lyre_Configure(LyreFrame *f, int objc, Tcl_Obj *const objv[], bool init);

/* The frame's part of the view update: scale (fit scale when mapped and fitted, if usable) and centre request. */
void Lyre_ViewScale(LyreFrame *f, double fitScale);
/* Recomputes the mark pixel from its time. */
void Lyre_MarkPixel(LyreFrame *f);
bool Lyre_Mapped(const LyreFrame *f);
int Lyre_WindowWidth(const LyreFrame *f);
int Lyre_WindowHeight(const LyreFrame *f);

/* Schedules a redraw of the whole window, or of window columns [x0, x1). */
void Lyre_RedrawAll(LyreFrame *f);
void Lyre_RedrawColumns(LyreFrame *f, int x0, int x1);
/* Moves the requested view start: a scroll by copying, or a full redraw. */
void Lyre_SetViewStart(LyreFrame *f, int start);
/* Erases the mark where it is drawn and draws it at its pixel. */
void Lyre_DrawMark(LyreFrame *f);
/* Calls -xscrollcommand with the view's fractions; errors are background errors. */
void Lyre_NotifyScroll(LyreFrame *f);

/* The common sub-commands; objv[0] the path, objv[1] the sub-command. */
int Lyre_CgetCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]);
int Lyre_ConfigureCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]);
/* xview with its scroll words (the caller checks the word count). */
int Lyre_XviewCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]);
/* Shows -cursor (which 1) or -cursor2 (which 2). */
void Lyre_ShowCursor(LyreFrame *f, int which);
/* "mark", "mark x", "mark m msec": pixel/time updates and the redraw (no messages). */
void Lyre_MarkAt(LyreFrame *f, int x);
void Lyre_MarkTime(LyreFrame *f, double msec);

/* Results. */
void Lyre_SetDouble(Tcl_Interp *interp, double v);  ///< "%f"
void Lyre_SetInt(Tcl_Interp *interp, int v);        ///< "%d"

/// A sub-command of a widget.
struct LyreSub {
  const char *name;
  int (*proc)(LyreFrame *f, int objc, Tcl_Obj *const objv[]);
};
/// A widget's texts for a missing or unknown sub-command.
struct LyreWords {
  const char *form;     ///< after the path in the wrong # args text
  const char *listSep;  ///< between "commands are:" and the list
  const char *list;
  const char *bad;      ///< format of the unknown-word text: the word, then the list
};
/* Runs the sub-command objv[1] of the table, the record preserved meanwhile. */
int Lyre_Dispatch(LyreFrame *f, const LyreSub *table, int objc, Tcl_Obj *const objv[], const LyreWords &words);
/* prefix + path + text as the error; TCL_ERROR. */
int Lyre_Usage(Tcl_Interp *interp, Tcl_Obj *path, const char *prefix, const char *text);
