// The textnorm ensemble and the Textnorm package init.
#include "tnpkg.h"

#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "cmds.h"
#include "obj.h"
#include "subprocl.h"
#include "xmalloc.h"

namespace {

const char kSetType[] = "textnorm/regexpC";
const char kRuntimeType[] = "textnorm/regexp";

/*
 * Runtimes hold a counted reference to their rule set: deleting the set's
 * name while runtimes use it only gives the record up, and the last runtime
 * frees it. Interpreters of other threads may share nothing but this table.
 */
struct SetUse {
  int runtimes = 0;
  bool unnamed = false;
};
std::mutex useLock;
std::map<const Textnorm_Set *, SetUse> uses;

void Hold(const Textnorm_Set *set) {
  std::lock_guard<std::mutex> g(useLock);
  ++uses[set].runtimes;
}

void Release(const Textnorm_Set *set) {
  bool gone = false;
  {
    std::lock_guard<std::mutex> g(useLock);
    auto it = uses.find(set);
    if (it == uses.end()) return;
    if (--it->second.runtimes == 0) {
      gone = it->second.unnamed;
      uses.erase(it);
    }
  }
  if (gone) Textnorm_FreeSet(const_cast<Textnorm_Set *>(set));
}

int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

std::string Take(char *s) {
  std::string out = s;
  xfree(s, __FILE__);
  return out;
}

// The rule set of a rule set or of a runtime object, checked; NULL with the message.
const Textnorm_Set *FindSet(Tcl_Interp *interp, const char *name) {
  ObjEntry *e = Obj_Find(interp, name);
  if (e && e->type && strcmp(Cntr_Name(e->type), kRuntimeType) == 0 && e->data) {
    return static_cast<Textnorm_Runtime *>(e->data)->set;
  }
  Tcl_ResetResult(interp);
  auto *set = static_cast<Textnorm_Set *>(Obj_GetData(interp, kSetType, name));
  if (!set) return nullptr;
  if (const char *bad = Textnorm_Check(set)) {
    Error(interp, std::string("Malformed textnorm rule set \"") + name + "\": " + bad);
    return nullptr;
  }
  return set;
}

/*
 * textnorm create rules --
 *
 * Results:
 *	The name of a new "textnorm/regexpC" object compiled from the list of
 *	{name from to} rules.
 *
 * Side effects:
 *	None when a rule is refused.
 */
int CreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  char *rules = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "rules %s", &rules) != TCL_OK) return TCL_ERROR;
  int n;
  Tcl_Obj **elems;
  if (Tcl_ListObjGetElements(interp, objv[2], &n, &elems) != TCL_OK) return TCL_ERROR;
  Textnorm_Set *set = Textnorm_NewSet();
  for (int i = 0; i < n; ++i) {
    int m;
    Tcl_Obj **parts;
    if (Tcl_ListObjGetElements(nullptr, elems[i], &m, &parts) != TCL_OK || m != 3) {
      Textnorm_FreeSet(set);
      return Error(interp, std::string("Expecting name, from and to patterns, not: \"") + Tcl_GetString(elems[i]) +
                               "\"");
    }
    if (Textnorm_AddRule(set, Tcl_GetString(parts[0]), Tcl_GetString(parts[1]), Tcl_GetString(parts[2])) != 0) {
      Textnorm_FreeSet(set);
      return Error(interp, std::string("Error adding rule \"") + Tcl_GetString(elems[i]) + "\"");
    }
  }
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, kSetType, set) != TCL_OK) {
    Textnorm_FreeSet(set);
    return TCL_ERROR;
  }
  return TCL_OK;
}

/*
 * textnorm init rulesC --
 *
 * Results:
 *	The name of a new "textnorm/regexp" runtime for the rule set.
 *
 * Side effects:
 *	The runtime holds the rule set until it is deleted.
 */
int InitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  char *name = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "rulesC %s", &name) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  auto *set = static_cast<Textnorm_Set *>(Obj_GetData(interp, kSetType, name));
  if (!set) return TCL_ERROR;
  if (const char *bad = Textnorm_Check(set)) {
    return Error(interp, std::string("Malformed textnorm rule set \"") + name + "\": " + bad);
  }
  Textnorm_Runtime *rt = Textnorm_NewRuntime(set);
  Hold(set);
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, kRuntimeType, rt) != TCL_OK) {
    Release(set);
    Textnorm_ReleaseRuntime(rt);
    xfree(rt, __FILE__);
    return TCL_ERROR;
  }
  return TCL_OK;
}

/*
 * textnorm print rules ?name? --
 *
 * Results:
 *	Without a name, every rule's "<name>-<count>"; with one, the list of the
 *	rule's name, its pattern rebuilt from the compiled rule and its template.
 *
 * Side effects:
 *	None.
 */
int PrintCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  char *name = nullptr, *rule = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "rules %s name ?s", &name, &rule) != TCL_OK) return TCL_ERROR;
  const Textnorm_Set *set = FindSet(interp, name);
  if (!set) return TCL_ERROR;
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  if (!rule) {
    for (int i = 0; i < set->nrules; ++i) {
      Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj(Take(Textnorm_RuleName(set, i)).c_str(), -1));
    }
  } else {
    int i = Textnorm_FindRule(set, rule);
    if (i < 0) {
      Tcl_DecrRefCount(out);
      return Error(interp, std::string("Unknown rule \"") + rule + "\"");
    }
    Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj(set->pool + set->rules[i].name, -1));
    Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj(Take(Textnorm_PatternText(set, i)).c_str(), -1));
    Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj(set->pool + set->rules[i].templ, -1));
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

/*
 * textnorm normalize rules text ?rule? ?-history? --
 *
 * Results:
 *	A list of the normalised text and, with -history, the names of the
 *	rules that changed it, in the order they ran.
 *
 * Side effects:
 *	The runtime's match path.
 */
int NormalizeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  char *name = nullptr, *text = nullptr, *rule = nullptr;
  int history = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "rules %s text %s rule ?s -history %n", &name, &text, &rule,
                     &history) != TCL_OK)
    return TCL_ERROR;
  Tcl_ResetResult(interp);
  auto *rt = static_cast<Textnorm_Runtime *>(Obj_GetData(interp, kRuntimeType, name));
  if (!rt) return TCL_ERROR;
  int index = -1;
  if (rule && (index = Textnorm_FindRule(rt->set, rule)) < 0) {
    return Error(interp, std::string("Unknown rule \"") + rule + "\"");
  }
  uint16_t *hist = nullptr;
  size_t n = 0;
  char *out = Textnorm_Normalize(rt, text, strlen(text), index, history ? &hist : nullptr, &n);
  if (!out) return Error(interp, "Booboo during normalization");
  Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(out, static_cast<int>(n)));
  xfree(out, __FILE__);
  if (history) {
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    for (int i = 0; hist[i] != TEXTNORM_HISTORY_END; ++i) {
      Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj(Take(Textnorm_RuleName(rt->set, hist[i])).c_str(), -1));
    }
    xfree(hist, __FILE__);
    Tcl_ListObjAppendElement(nullptr, result, names);
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

const Subproc_TableEntry kCommands[] = {
    {"create", CreateCmd},
    {"init", InitCmd},
    {"print", PrintCmd},
    {"normalize", NormalizeCmd},
    {nullptr, nullptr},
};

// Safe interpreters get the same: no command reaches files or the system.
int Init(Tcl_Interp *interp) {
  if (Tcl_PkgProvide(interp, "Textnorm", "1.0") != TCL_OK) return TCL_ERROR;
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  Cntr *node, *graph, *group, *set, *runtime;
  if (Cntr_FindDecl(r, &kTextnormNodeDecl, &node) || Cntr_FindDecl(r, &kTextnormGraphDecl, &graph) ||
      Cntr_FindDecl(r, &kTextnormGroupDecl, &group) || Cntr_FindDecl(r, &kTextnormSetDecl, &set) ||
      Cntr_FindDecl(r, &kTextnormRuntimeDecl, &runtime))
    return Error(interp, GS_GetResult(r));
  Cntr_SetDestructor(r, set, Textnorm_Free);
  Cntr_SetDestructor(r, runtime, Textnorm_FreeRuntime);
  Obj_AttachDestructor(interp, set, Textnorm_Free);
  Obj_AttachDestructor(interp, runtime, Textnorm_FreeRuntime);
  if (!Subproc_Create(interp, "textnorm", nullptr, nullptr)) return TCL_ERROR;
  return Subproc_AddTable(interp, "textnorm", kCommands);
}

}  // namespace

extern "C" {

void Textnorm_Free(ObjEntry *entry) {
  auto *set = static_cast<Textnorm_Set *>(entry->data);
  entry->data = nullptr;
  if (!set) return;
  {
    std::lock_guard<std::mutex> g(useLock);
    auto it = uses.find(set);
    if (it != uses.end()) {
      it->second.unnamed = true;
      return;
    }
  }
  Textnorm_FreeSet(set);
}

void Textnorm_FreeRuntime(ObjEntry *entry) {
  auto *rt = static_cast<Textnorm_Runtime *>(entry->data);
  entry->data = nullptr;
  if (!rt) return;
  const Textnorm_Set *set = rt->set;
  Textnorm_ReleaseRuntime(rt);
  xfree(rt, __FILE__);
  if (set) Release(set);
}

int Textnorm_Init(Tcl_Interp *interp) { return Init(interp); }
int Textnorm_SafeInit(Tcl_Interp *interp) { return Init(interp); }

}  // extern "C"
