/*
 * Sends X11 requests for the above-others state and for icons in the system tray. Each entry point
 * first gets the display from the interpreter's Tk main window and returns false when there is
 * none. Tray icons are small windows made here and kept in one map under the pair (window, id), so
 * adding has to come before setting a tip or removing. Requests are flushed at the end of each
 * successful call, because no reply is awaited.
 */
#include "xdesk.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <tk.h>

#include <map>
#include <string>
#include <utility>

namespace {

// Tk_MainWindow leaves a message in the interpreter when there is no main window. It is cleared
// because callers report failure by their return value.
Display *DisplayOf(Tcl_Interp *interp) {
  Tk_Window main = Tk_MainWindow(interp);
  Tcl_ResetResult(interp);
  return main ? Tk_Display(main) : nullptr;
}

// Set by Catch and read by WindowExists, which clears it before each check.
int failed = 0;
int Catch(ClientData, XErrorEvent *) {
  failed = 1;
  return 0;
}

// Whether the window exists, without Xlib's default handler ending the process.
bool WindowExists(Display *d, unsigned long window) {
  failed = 0;
  // The three -1 values match any error, request and minor code. XSync makes pending errors arrive
  // while Catch is still installed.
  Tk_ErrorHandler h = Tk_CreateErrorHandler(d, -1, -1, -1, Catch, nullptr);
  XWindowAttributes a;
  Status ok = XGetWindowAttributes(d, static_cast<Window>(window), &a);
  XSync(d, False);
  Tk_DeleteErrorHandler(h);
  return ok && !failed;
}

std::map<std::pair<unsigned long, int>, Window> icons;

}  // namespace

bool XDesk_SetAbove(Tcl_Interp *interp, unsigned long window, bool on) {
  Display *d = DisplayOf(interp);
  if (!d || !WindowExists(d, window)) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = static_cast<Window>(window);
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  // 1 adds the state and 0 removes it.
  e.xclient.data.l[0] = on ? 1 : 0;
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
  e.xclient.data.l[3] = 1;
  Window root = DefaultRootWindow(d);
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  // Without a window manager the state is kept on the window itself.
  Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  if (on) {
    XChangeProperty(d, static_cast<Window>(window), state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&above), 1);
  } else {
    XDeleteProperty(d, static_cast<Window>(window), state);
  }
  XFlush(d);
  return true;
}

bool XDesk_TrayAdd(Tcl_Interp *interp, unsigned long window, int id) {
  Display *d = DisplayOf(interp);
  if (!d) return false;
  // The tray's owner is found by a selection named after the screen: screen 0 gives
  // _NET_SYSTEM_TRAY_S0.
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
  Window tray = XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False));
  if (tray == None) return false;
  Window icon = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 16, 16, 0, 0,
                                    WhitePixel(d, DefaultScreen(d)));
  long info[2] = {0, 1};  // XEmbed version 0, mapped
  Atom xembed = XInternAtom(d, "_XEMBED_INFO", False);
  XChangeProperty(d, icon, xembed, xembed, 32, PropModeReplace, reinterpret_cast<unsigned char *>(info), 2);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = tray;
  e.xclient.message_type = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 0;  // request dock
  e.xclient.data.l[2] = static_cast<long>(icon);
  XSendEvent(d, tray, False, NoEventMask, &e);
  XFlush(d);
  auto key = std::make_pair(window, id);
  // Adding the same pair again replaces its icon; the old window must be destroyed before its
  // handle is overwritten.
  if (icons.count(key)) XDestroyWindow(d, icons[key]);
  icons[key] = icon;
  return true;
}

bool XDesk_TrayTip(Tcl_Interp *interp, unsigned long window, int id, const char *text) {
  Display *d = DisplayOf(interp);
  auto it = icons.find(std::make_pair(window, id));
  if (!d || it == icons.end()) return false;
  XStoreName(d, it->second, text);
  XFlush(d);
  return true;
}

bool XDesk_TrayRemove(Tcl_Interp *interp, unsigned long window, int id) {
  Display *d = DisplayOf(interp);
  auto it = icons.find(std::make_pair(window, id));
  if (!d || it == icons.end()) return false;
  XDestroyWindow(d, it->second);
  XFlush(d);
  // Without this the map would keep the handle of a destroyed window.
  icons.erase(it);
  return true;
}
