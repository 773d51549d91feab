// The native half of Thing: dispatch commands, per-thing data, stub table.
#include "thing.h"

#include <cstring>
#include <string>
#include <vector>

#include "xmalloc.h"

namespace {

/// Client data of one thing's dispatch command.
struct Dispatch {
  Tcl_Obj *prefix;  ///< "::Thing::dispatch"
  Tcl_Obj *id;      ///< the thing's nsID
  ThingInfo info;
};

// The deleteProc is the one stored through Thing_SetData or Thing_SetInfo, and may be null. The
// record comes from XMALLOC, so it goes back through XFREE, not delete.
void FreeDispatch(Dispatch *d) {
  Tcl_DecrRefCount(d->prefix);
  Tcl_DecrRefCount(d->id);
  if (d->info.deleteProc) d->info.deleteProc(d->info.deleteData);
  XFREE(d);
}

// Covers records whose command has not been deleted by the time the process exits.
void ExitDispatch(ClientData cd) { FreeDispatch(static_cast<Dispatch *>(cd)); }

// The exit handler is removed first; otherwise it would free the same record again at exit.
void DeleteDispatch(ClientData cd) {
  Tcl_DeleteExitHandler(ExitDispatch, cd);
  FreeDispatch(static_cast<Dispatch *>(cd));
}

// The command of `method` along a kept order of ancestors, with the id that holds it.
Tcl_Command FindMethod(Tcl_Interp *interp, Tcl_Obj *order, const char *method, Tcl_Obj **holder,
                       std::string *name) {
  // The first hit wins, so a method of an earlier thing in the order hides one of the same name
  // further on. For id 3 and method "hi" the command sought is "::Thing::3::`hi". The holder is
  // borrowed from the list, so the caller must keep the order alive while using it.
  int n = 0;
  Tcl_Obj **ids = nullptr;
  if (Tcl_ListObjGetElements(nullptr, order, &n, &ids) != TCL_OK) return nullptr;
  for (int i = 0; i < n; ++i) {
    *name = std::string("::Thing::") + Tcl_GetString(ids[i]) + "::`" + method;
    if (Tcl_Command c = Tcl_FindCommand(interp, name->c_str(), nullptr, TCL_GLOBAL_ONLY)) {
      *holder = ids[i];
      return c;
    }
  }
  return nullptr;
}

// The search resumes behind the inserted text, so a replacement that contains the sought text
// can't loop. The sought text must not be empty.
void Replace(std::string *text, const std::string &from, const std::string &to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

// What ::Thing::dispatch does for a method other than next, without its script: the method's
// command found along the order Thing.tcl keeps, called in the caller's frame, its usage
// errors naming the thing and the method. False leaves the call to the script (no kept order
// yet, next, a method name with pattern characters, or no such method).
bool FastDispatch(Dispatch *d, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int *rc) {
  const char *method = Tcl_GetString(objv[1]);
  if (std::strcmp(method, "next") == 0 || std::strpbrk(method, "*?[]\\")) return false;
  const char *id = Tcl_GetString(d->id);
  Tcl_Obj *order = Tcl_GetVar2Ex(interp, "::Thing::OrderOf", id, TCL_GLOBAL_ONLY);
  if (!order) return false;
  // The holder points into this list, so the reference is kept until the holder's source has been
  // looked up.
  Tcl_IncrRefCount(order);
  Tcl_Obj *holder = nullptr;
  std::string name;
  Tcl_Command cmd = FindMethod(interp, order, method, &holder, &name);
  // The whole order is searched for the method before "unknown" is tried, so an inherited method
  // beats a nearer "unknown". The wanted method's name is still passed on as an argument.
  if (!cmd) cmd = FindMethod(interp, order, "unknown", &holder, &name);
  Tcl_Obj *source = cmd ? Tcl_GetVar2Ex(interp, "::Thing::Thing", Tcl_GetString(holder), TCL_GLOBAL_ONLY) : nullptr;
  Tcl_Obj *thing = Tcl_GetVar2Ex(interp, "::Thing::Thing", id, TCL_GLOBAL_ONLY);
  Tcl_DecrRefCount(order);
  if (!source || !thing) return false;
  // A method command receives source, thing and method ahead of the caller's arguments, so "a two
  // 1" becomes "::Thing::<id>::`two", source, thing, "two", "1".
  std::vector<Tcl_Obj *> words = {Tcl_NewStringObj(name.c_str(), -1), source, thing};
  for (int i = 1; i < objc; ++i) words.push_back(objv[i]);
  // The method may rename or delete its thing, so the words need references of their own. For the
  // same reason d and id are not read after the call.
  for (Tcl_Obj *o : words) Tcl_IncrRefCount(o);
  *rc = Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0);
  if (*rc == TCL_ERROR) {
    // Tcl's usage message shows the internal command and its three leading parameters. With these
    // texts "::Thing::3::`two source thing method x y" turns into "::a two x y".
    const std::string from = name + " source thing method", to = std::string(Tcl_GetString(thing)) + " " + method;
    std::string result = Tcl_GetStringResult(interp);
    if (result.find(from) != std::string::npos) {
      // The message is also part of the stack trace in -errorinfo, so both are rewritten, and the
      // edited options are put back after the new result is set. Tcl_DictObjPut requires an
      // unshared dictionary, hence the single reference.
      Tcl_Obj *options = Tcl_GetReturnOptions(interp, *rc);
      Tcl_IncrRefCount(options);
      Tcl_Obj *key = Tcl_NewStringObj("-errorinfo", -1), *info = nullptr;
      Tcl_IncrRefCount(key);
      if (Tcl_DictObjGet(nullptr, options, key, &info) == TCL_OK && info) {
        std::string text = Tcl_GetString(info);
        Replace(&text, from, to);
        Tcl_DictObjPut(nullptr, options, key, Tcl_NewStringObj(text.c_str(), -1));
      }
      Replace(&result, from, to);
      Tcl_SetObjResult(interp, Tcl_NewStringObj(result.c_str(), -1));
      *rc = Tcl_SetReturnOptions(interp, options);
      Tcl_DecrRefCount(key);
      Tcl_DecrRefCount(options);
    }
  }
  for (Tcl_Obj *o : words) Tcl_DecrRefCount(o);
  // True even if the method failed, since the error is already in rc; false would make DispatchCmd
  // run the call a second time through the script.
  return true;
}

int DispatchCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "method ?arg ...?");
    return TCL_ERROR;
  }
  Dispatch *d = static_cast<Dispatch *>(cd);
  int rc = TCL_OK;
  if (FastDispatch(d, interp, objc, objv, &rc)) return rc;
  // Builds "::Thing::dispatch id method ?arg ...?". Two words take the place of the command name,
  // so "a hi 1" with its 3 words becomes 4, which is objc + 1.
  std::vector<Tcl_Obj *> words;
  words.reserve(objc + 1);
  words.push_back(d->prefix);
  words.push_back(d->id);
  for (int i = 1; i < objc; ++i) words.push_back(objv[i]);
  return Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0);
}

int CreateDispatchCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "commandName tID");
    return TCL_ERROR;
  }
  int id = 0;
  if (Tcl_GetIntFromObj(interp, objv[2], &id) != TCL_OK) return TCL_ERROR;
  Dispatch *d = static_cast<Dispatch *>(XMALLOC(sizeof(Dispatch)));
  d->prefix = Tcl_NewStringObj("::Thing::dispatch", -1);
  Tcl_IncrRefCount(d->prefix);
  // The id is stored as a plain decimal, whatever form was passed in (0x10 becomes 16), because
  // its text serves as an array index and a namespace name.
  d->id = Tcl_NewIntObj(id);
  Tcl_IncrRefCount(d->id);
  // XMALLOC runs no constructor, and FreeDispatch tests deleteProc, so the fields must be cleared
  // here.
  d->info = ThingInfo{nullptr, nullptr, nullptr, nullptr};
  d->info.token = Tcl_CreateObjCommand(interp, Tcl_GetString(objv[1]), DispatchCmd, d, DeleteDispatch);
  Tcl_CreateExitHandler(ExitDispatch, d);
  return TCL_OK;
}

int MethodNameCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 3) {
    Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " commandName methodName\"",
                     static_cast<char *>(nullptr));
    return TCL_ERROR;
  }
  const char *name = Thing_MethodName(interp, argv[1], argv[2]);
  // Thing_MethodName returns null in two cases. An unknown command leaves a message and is an
  // error; a command that isn't a thing leaves the result empty and gives an empty answer with
  // TCL_OK.
  if (!name) return *Tcl_GetStringResult(interp) ? TCL_ERROR : TCL_OK;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

// Comparing objProc ensures that the client data really is a Dispatch before the cast. Null stands
// for an unknown command as well as for one that isn't a thing, and no message is left.
Dispatch *Find(Tcl_Interp *interp, const char *thing) {
  Tcl_CmdInfo info;
  if (!Tcl_GetCommandInfo(interp, thing, &info) || info.objProc != DispatchCmd) return nullptr;
  return static_cast<Dispatch *>(info.objClientData);
}

// The order must match the members of ThingStubs, as callers reach the functions by position.
const ThingStubs kStubs = {
    THING_STUBS_MAGIC,  nullptr,          Thing_Create,          Thing_GetData,
    Thing_SetData,      Thing_GetInfo,    Thing_SetInfo,         Thing_MethodName,
    Thing_CreateMethod, Thing_CreateObjMethod, Thing_Isa,
};

// Holds the last name made by Thing_MethodName. The next call overwrites it, so a caller that
// keeps the name must copy it.
std::string methodNameBuffer;

}  // namespace

extern "C" {

// Stays null until Thing_InitStubs succeeds, so nothing may be called through it earlier.
const ThingStubs *thingStubsPtr = nullptr;

// Provides the package with the stub table as its client data, which is where Thing_InitStubs
// picks it up. The Thing command itself comes from the script half.
int Thing_Init(Tcl_Interp *interp) {
  if (Tcl_PkgProvideEx(interp, "Thing", "2.0", const_cast<ThingStubs *>(&kStubs)) != TCL_OK) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "::Thing::createDispatch", CreateDispatchCmd, nullptr, nullptr);
  Tcl_CreateCommand(interp, "::Thing::methodName", MethodNameCmd, nullptr, nullptr);
  return TCL_OK;
}

const char *Thing_InitStubs(Tcl_Interp *interp, const char *version, int exact) {
  const ThingStubs *stubs = nullptr;
  const char *got = Tcl_PkgRequireEx(interp, "Thing", version, exact, reinterpret_cast<void *>(&stubs));
  // When the package can't be had, Tcl has already left its message. If a version was provided
  // without a table, stubs is still null and the message has to be set here.
  if (!got || !stubs || stubs->magic != THING_STUBS_MAGIC) {
    if (got) Tcl_SetObjResult(interp, Tcl_NewStringObj("package Thing has no stub table", -1));
    return nullptr;
  }
  thingStubsPtr = stubs;
  return got;
}

int Thing_Create(Tcl_Interp *interp, const char *name, int objc, Tcl_Obj *const objv[]) {
  std::vector<Tcl_Obj *> words = {Tcl_NewStringObj("::Thing", -1), Tcl_NewStringObj("create", -1),
                                  Tcl_NewStringObj(name, -1)};
  // With an objc of 0, objv is not read and may be null.
  for (int i = 0; i < objc; ++i) words.push_back(objv[i]);
  for (Tcl_Obj *o : words) Tcl_IncrRefCount(o);
  int rc = Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0);
  for (Tcl_Obj *o : words) Tcl_DecrRefCount(o);
  return rc;
}

ClientData Thing_GetData(Tcl_Interp *interp, const char *thing) {
  Dispatch *d = Find(interp, thing);
  // Null can mean no such thing or no data; Thing_GetInfo tells the two apart by its return value.
  return d ? d->info.data : nullptr;
}

// Returns 1 if the name is not a thing, else 0. Data stored earlier is overwritten without its
// deleteProc being called, so releasing it is up to the caller.
int Thing_SetData(Tcl_Interp *interp, const char *thing, ClientData data, Tcl_CmdDeleteProc *proc) {
  Dispatch *d = Find(interp, thing);
  if (!d) return 1;
  d->info.data = data;
  d->info.deleteData = data;
  d->info.deleteProc = proc;
  return 0;
}

int Thing_GetInfo(Tcl_Interp *interp, const char *thing, ThingInfo *info) {
  Dispatch *d = Find(interp, thing);
  if (!d) return 1;
  *info = d->info;
  return 0;
}

int Thing_SetInfo(Tcl_Interp *interp, const char *thing, const ThingInfo *info) {
  Dispatch *d = Find(interp, thing);
  if (!d) return 1;
  // The token is left out on purpose of the copy: it belongs to the command and is set only at
  // creation.
  d->info.data = info->data;
  d->info.deleteData = info->deleteData;
  d->info.deleteProc = info->deleteProc;
  return 0;
}

const char *Thing_MethodName(Tcl_Interp *interp, const char *thing, const char *method) {
  // The lookup below overwrites the interpreter's result, so the caller's is held here and put
  // back unless the command is unknown.
  Tcl_Obj *saved = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(saved);
  Tcl_Obj *cmd[3] = {Tcl_NewStringObj("namespace", -1), Tcl_NewStringObj("which", -1), Tcl_NewStringObj("-command", -1)};
  Tcl_Obj *words[4] = {cmd[0], cmd[1], cmd[2], Tcl_NewStringObj(thing, -1)};
  for (Tcl_Obj *o : words) Tcl_IncrRefCount(o);
  int rc = Tcl_EvalObjv(interp, 4, words, 0);
  for (Tcl_Obj *o : words) Tcl_DecrRefCount(o);
  std::string full = rc == TCL_OK ? Tcl_GetStringResult(interp) : "";
  // "namespace which" gives an empty string, not an error, for an unknown command.
  if (full.empty()) {
    Tcl_DecrRefCount(saved);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("command \"%s\" not found", thing));
    return nullptr;
  }
  const char *id = Tcl_GetVar2(interp, "::Thing::NS", full.c_str(), TCL_GLOBAL_ONLY);
  Tcl_SetObjResult(interp, saved);
  Tcl_DecrRefCount(saved);
  // The command exists but has no entry in ::Thing::NS, so it isn't a thing. The caller's result
  // is already restored and no message is added.
  if (!id) return nullptr;
  // If ::Thing::NS(::c1) is 7, method "count" gives "::Thing::7::`count", the same form that
  // FindMethod looks for.
  methodNameBuffer = std::string("::Thing::") + id + "::`" + method;
  return methodNameBuffer.c_str();
}

Tcl_Command Thing_CreateMethod(Tcl_Interp *interp, const char *thing, const char *method, Tcl_CmdProc *proc,
                               ClientData cd, Tcl_CmdDeleteProc *deleteProc) {
  // The command is created straight in the thing's namespace, where dispatch finds it. It is
  // called with source, thing and method first, so its own arguments start at index 4.
  const char *name = Thing_MethodName(interp, thing, method);
  if (!name) return nullptr;
  return Tcl_CreateCommand(interp, name, proc, cd, deleteProc);
}

Tcl_Command Thing_CreateObjMethod(Tcl_Interp *interp, const char *thing, const char *method, Tcl_ObjCmdProc *proc,
                                  ClientData cd, Tcl_CmdDeleteProc *deleteProc) {
  const char *name = Thing_MethodName(interp, thing, method);
  if (!name) return nullptr;
  return Tcl_CreateObjCommand(interp, name, proc, cd, deleteProc);
}

int Thing_Isa(Tcl_Interp *interp, const char *thing, const char *ancestors) {
  // The ancestors travel as one word holding a Tcl list, such as "B C" for two of them.
  Tcl_Obj *words[3] = {Tcl_NewStringObj(thing, -1), Tcl_NewStringObj("isa", -1), Tcl_NewStringObj(ancestors, -1)};
  for (Tcl_Obj *o : words) Tcl_IncrRefCount(o);
  int rc = Tcl_EvalObjv(interp, 3, words, 0);
  for (Tcl_Obj *o : words) Tcl_DecrRefCount(o);
  return rc;
}

}  // extern "C"

extern const char *const kThingScript[];

int Thing_Require(Tcl_Interp *interp) {
  // Tcl_PkgPresent only asks and never loads, unlike Tcl_PkgRequire. Its failure message is
  // cleared so that it can't mix with later results.
  if (!Tcl_PkgPresent(interp, "Thing", "2.0", 0)) {
    Tcl_ResetResult(interp);
    if (Thing_Init(interp) != TCL_OK) return TCL_ERROR;
    // Recorded as `load {} Thing` would, so that [info loaded] shows it.
    Tcl_StaticPackage(interp, "Thing", Thing_Init, Thing_Init);
  }
  // The native half alone (a bare `load {} Thing`) has no object model yet.
  if (!Tcl_FindCommand(interp, "::Thing::dispatch", nullptr, TCL_GLOBAL_ONLY)) {
    // Evaluated at global level, so the caller's frame doesn't affect the script's names. The test
    // above skips this where dispatch exists, which keeps existing things and their state.
    if (Tcl_EvalEx(interp, kThingScript[0], -1, TCL_EVAL_GLOBAL) != TCL_OK) return TCL_ERROR;
  }
  return Tcl_PkgRequire(interp, "Thing", "2.0", 0) ? TCL_OK : TCL_ERROR;
}
