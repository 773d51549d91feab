// The desktop features of Misc on X11, through the display of the
// interpreter's Tk main window: the above-others state and tray icons.
#pragma once

#include <tcl.h>

/* Sets or clears _NET_WM_STATE_ABOVE of the window; false when there is no
 * display or no such window. */
bool XDesk_SetAbove(Tcl_Interp *interp, unsigned long window, bool on);

/* Docks an icon for (window, id) in the system tray; false without a tray. */
bool XDesk_TrayAdd(Tcl_Interp *interp, unsigned long window, int id);
/* The icon's tip text; false when there is no such icon. */
bool XDesk_TrayTip(Tcl_Interp *interp, unsigned long window, int id, const char *text);
bool XDesk_TrayRemove(Tcl_Interp *interp, unsigned long window, int id);
