/*
 * Finds the running executable, puts up a splash window through plain Xlib, and reports errors on
 * standard error and in a Tk message box. The splash keeps its own X connection in the record that
 * SplashCreate returns and SplashDestroy releases. The error box runs in a short-lived interpreter
 * of its own, which takes its library path from SetBoxLibrary, so that call has to come before the
 * first error to have an effect.
 */
#include "desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xmalloc.h"

// Tcl's own way to give Tcl_Init its pre-init script; not in the public header.
extern "C" char* TclSetPreInitScript(char* script);

namespace glossaly {

namespace {

constexpr int kSplashWidth = 465;
constexpr int kSplashHeight = 281;

std::string box_library;

bool HaveDisplay() {
  const char* d = getenv("DISPLAY");
  return d && *d;
}

// The splash picture: a dark-to-light band with the program's name.
Pixmap PaintSplash(Display* dpy, Window win) {
  int screen = DefaultScreen(dpy);
  int depth = DefaultDepth(dpy, screen);
  Pixmap pm = XCreatePixmap(dpy, win, kSplashWidth, kSplashHeight, depth);
  GC gc = XCreateGC(dpy, pm, 0, nullptr);
  Colormap cmap = DefaultColormap(dpy, screen);
  for (int y = 0; y < kSplashHeight; y += 4) {
    XColor c;
    // Stays within 16 bits: the last band, y = 280, gives 8192 + 36732 = 44924.
    unsigned short v = static_cast<unsigned short>(0x2000 + (0x9000 * y) / kSplashHeight);
    c.red = v / 3;
    c.green = v / 2;
    c.blue = v;
    c.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(dpy, cmap, &c);
    XSetForeground(dpy, gc, c.pixel);
    XFillRectangle(dpy, pm, gc, 0, y, kSplashWidth, 4);
  }
  XSetForeground(dpy, gc, WhitePixel(dpy, screen));
  const char* title = "glossaly";
  const char* line = "lip sync from speech";
  XDrawString(dpy, pm, gc, kSplashWidth / 2 - 24, kSplashHeight / 2 - 6, title, static_cast<int>(strlen(title)));
  XDrawString(dpy, pm, gc, kSplashWidth / 2 - 60, kSplashHeight / 2 + 14, line, static_cast<int>(strlen(line)));
  XFreeGC(dpy, gc);
  return pm;
}

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  while (true) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "";
    // readlink cuts a long path without an error and adds no terminator, so only a result shorter
    // than the buffer is known to be whole; a full buffer is doubled and read again.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

Splash* SplashCreate() {
  auto* s = static_cast<Splash*>(XMALLOC(sizeof(Splash)));
  *s = Splash{};
  // Without a display the caller still gets a record, with all fields zero, which SplashDestroy
  // accepts.
  if (!HaveDisplay()) return s;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return s;
  int screen = DefaultScreen(dpy);
  // Integer division, as the window's place is computed everywhere else.
  int x = (DisplayWidth(dpy, screen) - kSplashWidth) / 2;
  int y = (DisplayHeight(dpy, screen) - kSplashHeight) / 2;
  XSetWindowAttributes attrs{};
  // The window manager leaves such a window alone, so it gets no frame and keeps the place
  // computed above.
  attrs.override_redirect = True;
  attrs.border_pixel = BlackPixel(dpy, screen);
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, kSplashWidth, kSplashHeight, 1,
                             CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBorderPixel,
                             &attrs);
  XStoreName(dpy, win, "splash");
  Pixmap pm = PaintSplash(dpy, win);
  XSetWindowBackgroundPixmap(dpy, win, pm);
  XMapRaised(dpy, win);
  XFlush(dpy);
  s->display = dpy;
  s->window = win;
  s->pixmap = pm;
  return s;
}

void SplashDestroy(Splash* s) {
  if (!s) return;
  // The window and pixmap ids mean something only on this connection, so they are released before
  // it closes.
  if (s->display) {
    auto* dpy = static_cast<Display*>(s->display);
    XDestroyWindow(dpy, s->window);
    if (s->pixmap) XFreePixmap(dpy, s->pixmap);
    XCloseDisplay(dpy);
  }
  XFREE(s);
}

void SetBoxLibrary(const std::string& tcl_library) { box_library = tcl_library; }

void ShowErrorBox(const char* title, const char* text) {
  if (!HaveDisplay()) return;
  // A fresh interpreter: the one that failed may be in any state. It must not
  // run the boot scripts again.
  char* pre_init = TclSetPreInitScript(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  // Has to be set before Tcl_Init, which looks there for its init.tcl.
  if (!box_library.empty()) Tcl_SetVar(interp, "tcl_library", box_library.c_str(), TCL_GLOBAL_ONLY);
  if (Tcl_Init(interp) == TCL_OK && Tk_Init(interp) == TCL_OK) {
    // Built as a list, so that blanks, brackets or dollar signs in the title and text stay plain
    // characters and are not evaluated.
    Tcl_Obj* cmd = Tcl_NewListObj(0, nullptr);
    for (const char* word : {"tk_messageBox", "-icon", "error", "-type", "ok", "-title", title, "-message", text})
      Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj(word, -1));
    Tcl_IncrRefCount(cmd);
    Tcl_Eval(interp, "wm withdraw .; bell");
    // Returns only once the user has dismissed the box, so callers wait here.
    Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);
  }
  Tcl_DeleteInterp(interp);
  TclSetPreInitScript(pre_init);
}

void ReportError(const char* title, const std::string& text) {
  // Written and flushed first, so the message is out even when no box can be shown or while it
  // waits.
  fprintf(stderr, "%s: %s\n", title, text.c_str());
  fflush(stderr);
  ShowErrorBox(title, text.c_str());
}

}  // namespace glossaly
