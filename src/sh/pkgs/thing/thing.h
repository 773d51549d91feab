/*
 * thing.h --
 *
 *	The native half of the Thing prototype object system (package Thing
 *	2.0; the object model itself is the script Thing.tcl of the archive).
 *	Each thing's command dispatches as ::Thing::dispatch does (calling it for
 *	next and for a thing whose order of ancestors is not kept yet) and
 *	carries native data for compiled classes. Native packages reach the entry points
 *	through the stub table:
 *
 *	    if (Thing_Require(interp) != TCL_OK) return TCL_ERROR;
 *	    if (!Thing_InitStubs(interp, "2.0", 0)) return TCL_ERROR;
 *	    thingStubsPtr->thingCreate(interp, "Winaudio", 0, NULL);
 *	    thingStubsPtr->thingIsa(interp, "Winaudio", "Thing");
 *	    thingStubsPtr->thingCreateObjMethod(interp, "Winaudio", "open", OpenProc, NULL, NULL);
 *
 *	A native method is called with the words source, thing, method and its
 *	own arguments; it reads the thing's data with thingGetData on objv[2]
 *	and parses its arguments with Cmds_ParseArgs from word 4.
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { THING_STUBS_MAGIC = (int)0xfca3bacf };

/// Native data of one thing.
typedef struct ThingInfo {
  ClientData data;
  ClientData deleteData;
  Tcl_CmdDeleteProc *deleteProc;
  Tcl_Command token;
} ThingInfo;

typedef struct ThingStubs {
  int magic;
  void *hooks;
  int (*thingCreate)(Tcl_Interp *interp, const char *name, int objc, Tcl_Obj *const objv[]);
  ClientData (*thingGetData)(Tcl_Interp *interp, const char *thing);
  int (*thingSetData)(Tcl_Interp *interp, const char *thing, ClientData data, Tcl_CmdDeleteProc *proc);
  int (*thingGetInfo)(Tcl_Interp *interp, const char *thing, ThingInfo *info);
  int (*thingSetInfo)(Tcl_Interp *interp, const char *thing, const ThingInfo *info);
  const char *(*thingMethodName)(Tcl_Interp *interp, const char *thing, const char *method);
  Tcl_Command (*thingCreateMethod)(Tcl_Interp *interp, const char *thing, const char *method, Tcl_CmdProc *proc,
                                   ClientData cd, Tcl_CmdDeleteProc *deleteProc);
  Tcl_Command (*thingCreateObjMethod)(Tcl_Interp *interp, const char *thing, const char *method,
                                      Tcl_ObjCmdProc *proc, ClientData cd, Tcl_CmdDeleteProc *deleteProc);
  int (*thingIsa)(Tcl_Interp *interp, const char *thing, const char *ancestors);
} ThingStubs;

/// Set by Thing_InitStubs.
extern const ThingStubs *thingStubsPtr;

/* Requires package Thing and takes its stub table; the version, or NULL. */
const char *Thing_InitStubs(Tcl_Interp *interp, const char *version, int exact);

/* The package init (also the safe init). */
int Thing_Init(Tcl_Interp *interp);

/* The entry points themselves (slots 0 to 8). */
int Thing_Create(Tcl_Interp *interp, const char *name, int objc, Tcl_Obj *const objv[]);
ClientData Thing_GetData(Tcl_Interp *interp, const char *thing);
int Thing_SetData(Tcl_Interp *interp, const char *thing, ClientData data, Tcl_CmdDeleteProc *proc);
int Thing_GetInfo(Tcl_Interp *interp, const char *thing, ThingInfo *info);
int Thing_SetInfo(Tcl_Interp *interp, const char *thing, const ThingInfo *info);
const char *Thing_MethodName(Tcl_Interp *interp, const char *thing, const char *method);
Tcl_Command Thing_CreateMethod(Tcl_Interp *interp, const char *thing, const char *method, Tcl_CmdProc *proc,
                               ClientData cd, Tcl_CmdDeleteProc *deleteProc);
Tcl_Command Thing_CreateObjMethod(Tcl_Interp *interp, const char *thing, const char *method, Tcl_ObjCmdProc *proc,
                                  ClientData cd, Tcl_CmdDeleteProc *deleteProc);
int Thing_Isa(Tcl_Interp *interp, const char *thing, const char *ancestors);

#ifdef __cplusplus
}

/* For packages whose set-up needs Thing: loads Thing's static package (both
 * halves) into interp when it is absent there, safe interpreters included,
 * then requires Thing 2.0. */
int Thing_Require(Tcl_Interp *interp);
#endif
