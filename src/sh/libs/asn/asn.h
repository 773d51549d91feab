/*
 * asn.h --
 *
 *	Signals to scripts: a process signal (or a mark made by name) runs a Tcl
 *	script at the interpreter's next safe point, through Tcl's async
 *	handlers. The script template may hold "%k" (the handler's name), "%s"
 *	(the signal's description, "user mark" for a handler bound to no signal)
 *	and "%%". A failing script ends the interrupted command of its own
 *	interpreter with the script's error; elsewhere it is a background error.
 *
 *	Handlers are named; a name that is a recognised signal ("SIGFPE",
 *	"sigint", ...) binds the handler to that signal, any other name makes a
 *	user mark. The table is one for the process. The signal handler only
 *	marks, and only signals that were sent (kill, raise, a terminal): a
 *	SIGFPE, SIGSEGV, SIGILL or SIGBUS raised by a faulting instruction takes
 *	the default action, since it would come back each time the handler
 *	returned. Code therefore never divides integers by values it did not
 *	check.
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Once per interpreter; TCL_OK. */
int Asn_Init(Tcl_Interp *interp);
/* Creates (or replaces, whichever interpreter owned it) a handler; TCL_OK. */
int Asn_Create(Tcl_Interp *interp, const char *name, const char *script);
/* TCL_OK, or TCL_ERROR with the message in the result. */
int Asn_Delete(Tcl_Interp *interp, const char *name);
/* Marks a handler for its next safe point. */
int Asn_Mark(Tcl_Interp *interp, const char *name);
/* The handler's script template as the result. */
int Asn_Script(Tcl_Interp *interp, const char *name);
/* Appends the names of every handler (owner NULL) or of one interpreter's to the result. */
int Asn_List(Tcl_Interp *interp, Tcl_Interp *owner);
/* Appends the names of the recognised signals to the result. */
int Asn_Signals(Tcl_Interp *interp);

/* The expansion of a script template (for tests and the async procedure). */
char *Asn_Expand(const char *script, const char *name, const char *description);

#ifdef __cplusplus
}
#endif
