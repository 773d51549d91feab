// The Subproc package: script-built ensembles.
#include "subproc.h"

#include <string>
#include <vector>

#include "cmds.h"
#include "subprocl.h"

namespace {

void SetResult(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
}

/*
 * NamedForwarder --
 *
 *	Sub-command of a script ensemble: runs "<argv0>:<argv1>" with the words
 *	after the sub-command.
 *
 * Results:
 *	That command's, or TCL_ERROR when it does not exist.
 */
int NamedForwarder(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  std::string name = std::string(Tcl_GetString(objv[0])) + ":" + Tcl_GetString(objv[1]);
  Tcl_CmdInfo info;
  if (!Tcl_GetCommandInfo(interp, name.c_str(), &info)) {
    SetResult(interp, "command \"" + name + "\" not found");
    return TCL_ERROR;
  }
  std::vector<Tcl_Obj *> words(objv + 1, objv + objc);
  words[0] = Tcl_NewStringObj(name.c_str(), -1);
  Tcl_IncrRefCount(words[0]);
  int code = info.objProc(info.objClientData, interp, objc - 1, words.data());
  Tcl_DecrRefCount(words[0]);
  return code;
}

/*
 * CatchAllForwarder --
 *
 *	Catch-all of a script ensemble: runs "<argv0>:*" with the unchanged
 *	words, so it sees the unknown sub-command as its first argument.
 *
 * Results:
 *	That command's, or TCL_ERROR when it does not exist.
 */
int CatchAllForwarder(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  std::string name = std::string(Tcl_GetString(objv[0])) + ":*";
  Tcl_CmdInfo info;
  if (!Tcl_GetCommandInfo(interp, name.c_str(), &info)) {
    SetResult(interp, "command " + name + " not found");
    return TCL_ERROR;
  }
  return info.objProc(info.objClientData, interp, objc, objv);
}

/*
 * SubprocCreateCmd --
 *
 *	"subproc create procname": an empty ensemble command.
 *
 * Results:
 *	TCL_OK with an empty result, or TCL_ERROR.
 *
 * Side effects:
 *	Creates (or replaces) the command procname.
 */
int SubprocCreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *procname = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "procname %s", &procname) != TCL_OK) {
    return TCL_ERROR;
  }
  Subproc_Create(interp, procname, nullptr, nullptr);
  return TCL_OK;
}

/*
 * SubprocOptionCmd --
 *
 *	"subproc option procname option...": adds each option word to the
 *	ensemble, "*" as the catch-all.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR at the first option that cannot be added.
 *
 * Side effects:
 *	Options of the same names are replaced.
 */
int SubprocOptionCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *procname = nullptr;
  int count = 0;
  Tcl_Obj *const *options = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "procname %s option %l", &procname, &count,
                     &options) != TCL_OK) {
    return TCL_ERROR;
  }
  for (int i = 0; i < count; i++) {
    const char *option = Tcl_GetString(options[i]);
    Tcl_ObjCmdProc *forwarder =
        std::string(option) == "*" ? CatchAllForwarder : NamedForwarder;
    if (Subproc_AddOption(interp, procname, option, forwarder, nullptr, nullptr) != TCL_OK) {
      return TCL_ERROR;
    }
  }
  return TCL_OK;
}

/*
 * SubprocRenameCmd --
 *
 *	"subproc rename procname opt newopt": renames an option; an empty
 *	newopt removes it.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when opt is missing or newopt exists.
 */
int SubprocRenameCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *procname = nullptr, *opt = nullptr, *newopt = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "procname %s opt %s newopt %s", &procname, &opt,
                     &newopt) != TCL_OK) {
    return TCL_ERROR;
  }
  return Subproc_RenameOption(interp, procname, opt, newopt);
}

const Subproc_TableEntry kSubprocCommands[] = {
    {"create", SubprocCreateCmd},
    {"option", SubprocOptionCmd},
    {"rename", SubprocRenameCmd},
    {nullptr, nullptr},
};

}  // namespace

int Subproc_Init(Tcl_Interp *interp) {
  if (Tcl_PkgProvide(interp, "Subproc", "1.0") != TCL_OK) return TCL_ERROR;
  Subproc_Create(interp, "subproc", nullptr, nullptr);
  return Subproc_AddTable(interp, "subproc", kSubprocCommands);
}

int Subproc_SafeInit(Tcl_Interp *interp) {
  return Subproc_Init(interp);
}
