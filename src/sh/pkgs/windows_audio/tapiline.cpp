// TapiLine: telephone lines through the telephony layer, a Thing class.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "cmds.h"
#include "tapi.h"
#include "thing.h"
#include "winaudio.h"

namespace {

/// The telephony state of one application (the thing that ran init).
struct TapiApp {
  Tcl_Interp *interp;
  std::string name;
  // Zero means that telephony is not running for this application; App then tries to start it.
  uint32_t lineApp = 0;
  uint32_t numDevs = 0;
  uint32_t apiVersion = 0x10004;
  uint32_t extVersion = 0;
  int openLines = 0;
};

// Sets the message as the result. LibMethod and DumpMethod also use it for ordinary results and
// return TCL_OK in place of its code.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

// Goes to thingSetData together with the record; the cast must match the type that InitMethod
// allocates.
void FreeApp(ClientData data) { delete (TapiApp *)data; }

// The application record, initialised again when telephony was shut down.
TapiApp *App(Tcl_Interp *interp, const char *thing) {
  TapiApp *app = (TapiApp *)thingStubsPtr->thingGetData(interp, thing);
  // No record means that init has not stored one for this thing. That differs from a record whose
  // lineApp is 0, which is retried below.
  if (!app) {
    Error(interp, std::string("\"") + thing + "\" has not been initialized");
    return nullptr;
  }
  if (app->lineApp == 0) {
    int32_t rc = TapiLayer_Initialize(app->name.c_str(), &app->lineApp, &app->numDevs);
    if (rc != 0) {
      Error(interp, Tapi_ErrorText(rc));
      return nullptr;
    }
  }
  return app;
}

int InitMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *appName;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "appname %s", &appName) != TCL_OK) return TCL_ERROR;
  const char *thing = Tcl_GetString(objv[2]);
  // A second init is refused even if telephony failed to start in the first, since the record is
  // stored before that is known.
  if (thingStubsPtr->thingGetData(interp, thing))
    return Error(interp, std::string(thing) + " cannot be reinitialized");
  TapiApp *app = new TapiApp;
  app->interp = interp;
  app->name = appName;
  // Stored before the layer is called, so a failed start still leaves the name that App needs for
  // another try.
  thingStubsPtr->thingSetData(interp, thing, app, FreeApp);
  int32_t rc = TapiLayer_Initialize(appName, &app->lineApp, &app->numDevs);
  if (rc != 0) {
    // Makes App see telephony as stopped, whatever the failed call wrote here.
    app->lineApp = 0;
    return Error(interp, Tapi_ErrorText(rc));
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/// One method that needs telephony: its usage string.
struct LineMethod {
  const char *name;
  // A Cmds_ParseArgs specification; LineMethodProc compares its text to choose the argument list
  // that goes with it.
  const char *usage;
};

// A new specification here needs its own branch in LineMethodProc, because text that matches no
// branch falls to the last one, which passes the four pointers of gendigits.
const LineMethod kLineMethods[] = {
    {"numdevs", ""},
    {"devcaps", "devid %i"},
    {"open", "devid %i callback %s"},
    {"audioID", "tapi/line %s callnumber !i -in %n -out %n"},
    {"calls", "tapi/line %s"},
    {"monitordigits", "tapi/line %s callnumber %i -dtmf %n -pulse %n -dtmfend %n"},
    {"callinfo", "tapi/line %s callnumber %i"},
    {"callstatus", "tapi/line %s callnumber %i"},
    {"drop", "tapi/line %s callnumber %i"},
    {"answer", "tapi/line %s callnumber %i"},
    {"deallocate", "tapi/line %s callnumber %i"},
    {"gendigits", "tapi/line %s callnumber %i digits ?s -duration %i"},
};

// Every line method parses its words, then needs telephony, which this
// system does not have: the layer's error ends it before any line exists.
int LineMethodProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const LineMethod *m = (const LineMethod *)cd;
  // Targets for the parser. A call must pass them in the order and with the types of the
  // conversions; !i takes two, the value and the flag that tells whether it was given.
  const char *s1 = nullptr, *s2 = nullptr;
  int i1 = 0, i2 = 0, n1 = 0, n2 = 0, n3 = 0, given = 0;
  int rc;
  const char *u = m->usage;
  if (!*u)
    rc = objc == 4 ? TCL_OK : Error(interp, std::string("wrong # args: should be \"") + Tcl_GetString(objv[2]) +
                                                " " + m->name + "\"");
  else if (strcmp(u, "devid %i") == 0)
    rc = Cmds_ParseArgs(interp, 4, objc, objv, u, &i1);
  else if (strcmp(u, "devid %i callback %s") == 0)
    rc = Cmds_ParseArgs(interp, 4, objc, objv, u, &i1, &s1);
  else if (strcmp(u, "tapi/line %s callnumber !i -in %n -out %n") == 0)
    rc = Cmds_ParseArgs(interp, 4, objc, objv, u, &s1, &i1, &given, &n1, &n2);
  else if (strcmp(u, "tapi/line %s") == 0)
    rc = Cmds_ParseArgs(interp, 4, objc, objv, u, &s1);
  else if (strcmp(u, "tapi/line %s callnumber %i -dtmf %n -pulse %n -dtmfend %n") == 0)
    rc = Cmds_ParseArgs(interp, 4, objc, objv, u, &s1, &i1, &n1, &n2, &n3);
  else if (strcmp(u, "tapi/line %s callnumber %i") == 0)
    rc = Cmds_ParseArgs(interp, 4, objc, objv, u, &s1, &i1);
  else
    rc = Cmds_ParseArgs(interp, 4, objc, objv, u, &s1, &i1, &s2, &i2);
  if (rc != TCL_OK) return TCL_ERROR;
  // Comes after parsing, so wrong arguments are reported before a missing init.
  TapiApp *app = App(interp, Tcl_GetString(objv[2]));
  if (!app) return TCL_ERROR;
  return Error(interp, Tapi_ErrorText(TAPI_ERR_OPERATION_UNAVAIL));
}

int LibMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *lib, *fn;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "libname %s function %s", &lib, &fn) != TCL_OK) return TCL_ERROR;
  void *h = dlopen(lib, RTLD_LAZY | RTLD_LOCAL);
  if (!h) return Error(interp, dlerror());
  void *p = dlsym(h, fn);
  if (!p) {
    // Copied before dlclose, which may replace or free the text that dlerror returned.
    std::string msg = dlerror();
    dlclose(h);
    return Error(interp, msg);
  }
  char buf[32];
  // The address is handed out as text only: once the handle is closed, the library may be unloaded
  // unless something else holds it.
  snprintf(buf, sizeof buf, "%p", p);
  dlclose(h);
  return Error(interp, buf), TCL_OK;
}

int DumpMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *line = nullptr;
  int given = 0;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "tapi/line !s", &line, &given) != TCL_OK) return TCL_ERROR;
  // No line object ever comes into being here, so a name that is given cannot exist.
  if (given) return Error(interp, std::string("\"tapi/line\" object \"") + line + "\" does not exist");
  TapiApp *app = (TapiApp *)thingStubsPtr->thingGetData(interp, Tcl_GetString(objv[2]));
  char buf[96];
  // Reads the record directly rather than through App, so a dump does not start telephony. A thing
  // without a record shows 0.
  snprintf(buf, sizeof buf, "apphandle 0x%x 0x%x", app ? app->lineApp : 0u, 0u);
  return Error(interp, buf), TCL_OK;
}

}  // namespace

int TapiLine_Setup(Tcl_Interp *interp, bool safe) {
  // The class has to exist before it can inherit from Thing or take methods.
  if (thingStubsPtr->thingCreate(interp, "TapiLine", 0, nullptr) != TCL_OK) return TCL_ERROR;
  if (thingStubsPtr->thingIsa(interp, "TapiLine", "Thing") != TCL_OK) return TCL_ERROR;
  thingStubsPtr->thingCreateObjMethod(interp, "TapiLine", "init", InitMethod, nullptr, nullptr);
  // m is a reference, so &m is the address of the table entry and stays valid as client data; a
  // copy would be gone after its turn of the loop.
  for (const LineMethod &m : kLineMethods)
    thingStubsPtr->thingCreateObjMethod(interp, "TapiLine", m.name, LineMethodProc, (ClientData)&m, nullptr);
  // lib hands out addresses and dump shows the record: not for safe interpreters.
  if (!safe) {
    thingStubsPtr->thingCreateObjMethod(interp, "TapiLine", "lib", LibMethod, nullptr, nullptr);
    thingStubsPtr->thingCreateObjMethod(interp, "TapiLine", "dump", DumpMethod, nullptr, nullptr);
  }
  return TCL_OK;
}
