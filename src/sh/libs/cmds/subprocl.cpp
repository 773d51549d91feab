// Ensemble commands built from tables.
#include <cstring>
#include <string>
#include <vector>

#include "subprocl.h"
#include "xmalloc.h"

namespace {

/// Client data of an ensemble command.
struct Ensemble {
  Tcl_HashTable options;  // sub-command name -> Option
  ClientData clientData;
  Tcl_CmdDeleteProc *deleteProc;
  // Kept for ExitHandler, which receives nothing but the ensemble.
  Tcl_Interp *interp;
  // Still identifies the command after a rename, which the original name would not.
  Tcl_Command token;
};

/// One sub-command.
struct Option {
  Tcl_ObjCmdProc *proc;
  ClientData clientData;
  Tcl_CmdDeleteProc *deleteProc;
};

// The delete procedure is optional. It runs before the option is freed and receives the option's
// own client data, not the ensemble's.
void FreeOption(Option *opt) {
  if (opt->deleteProc != nullptr) opt->deleteProc(opt->clientData);
  XFREE(opt);
}

void SetResult(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
}

void ExitHandler(ClientData clientData);

/*
 * EnsembleDeleted --
 *
 *	Delete procedure of an ensemble command.
 *
 * Side effects:
 *	Runs the ensemble's delete procedure, then every option's, and frees
 *	the ensemble.
 */
void EnsembleDeleted(ClientData clientData) {
  Ensemble *ens = static_cast<Ensemble *>(clientData);
  // Removed first, so that process exit cannot reach an ensemble already freed here.
  Tcl_DeleteExitHandler(ExitHandler, ens);
  if (ens->deleteProc != nullptr) ens->deleteProc(ens->clientData);
  Tcl_HashSearch search;
  for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&ens->options, &search); e != nullptr;
       e = Tcl_NextHashEntry(&search)) {
    FreeOption(static_cast<Option *>(Tcl_GetHashValue(e)));
  }
  // The table frees its entries but not their values, which is why the loop above released the
  // options.
  Tcl_DeleteHashTable(&ens->options);
  XFREE(ens);
}

// At process exit the command goes first, so nothing is left pointing at a
// freed ensemble.
void ExitHandler(ClientData clientData) {
  Ensemble *ens = static_cast<Ensemble *>(clientData);
  // Deleting the command makes Tcl call EnsembleDeleted, which does the actual freeing.
  Tcl_DeleteCommandFromToken(ens->interp, ens->token);
}

/*
 * Dispatch --
 *
 *	The ensemble command: runs the handler of the sub-command named by the
 *	first word, else the catch-all "*" (except for "?").
 *
 * Results:
 *	The handler's, or TCL_ERROR with the list of sub-commands.
 */
int Dispatch(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Ensemble *ens = static_cast<Ensemble *>(clientData);
  const char *argv0 = Tcl_GetString(objv[0]);
  if (objc < 2) {
    SetResult(interp, std::string("wrong # args: should be \"") + argv0 + " option arg ?arg ...?\"");
    return TCL_ERROR;
  }
  const char *word = Tcl_GetString(objv[1]);
  Tcl_HashEntry *e = Tcl_FindHashEntry(&ens->options, word);
  // "?" skips the catch-all, so the list of sub-commands can still be asked for when "*" is
  // registered.
  if (e == nullptr && strcmp(word, "?") != 0) e = Tcl_FindHashEntry(&ens->options, "*");
  if (e != nullptr) {
    Option *opt = static_cast<Option *>(Tcl_GetHashValue(e));
    // The words are passed on unshifted: the handler sees the ensemble's name in objv[0], the
    // sub-command in objv[1] and its own arguments from objv[2]. The option is not touched after
    // the call.
    return opt->proc(opt->clientData, interp, objc, objv);
  }
  Tcl_ResetResult(interp);
  if (ens->options.numEntries == 0) {
    SetResult(interp, std::string("no subcommands registered for \"") + argv0 + "\"");
    return TCL_ERROR;
  }
  std::vector<const char *> names;
  Tcl_HashSearch search;
  for (e = Tcl_FirstHashEntry(&ens->options, &search); e != nullptr;
       e = Tcl_NextHashEntry(&search)) {
    const char *name = static_cast<const char *>(Tcl_GetHashKey(&ens->options, e));
    // The catch-all is not a word to suggest, so it is left out of the list.
    if (strcmp(name, "*") != 0) names.push_back(name);
  }
  std::string msg = std::string("bad option \"") + word + "\": should be ";
  for (size_t i = 0; i < names.size(); i++) {
    // Two names read "a or b" and three read "a, b, or c".
    if (i > 0) msg += names.size() == 2 ? " or " : (i + 1 == names.size() ? ", or " : ", ");
    msg += names[i];
  }
  SetResult(interp, msg);
  return TCL_ERROR;
}

Ensemble *GetEnsemble(Tcl_Interp *interp, const char *name) {
  Tcl_CmdInfo info;
  if (!Tcl_GetCommandInfo(interp, name, &info)) {
    SetResult(interp, std::string("command \"") + name + "\" does not exist");
    return nullptr;
  }
  // The command procedure is what marks an ensemble; without this test the cast below could be
  // applied to another command's data.
  if (info.objProc != Dispatch) {
    SetResult(interp, std::string("command \"") + name + "\" is not a subproc");
    return nullptr;
  }
  return static_cast<Ensemble *>(info.objClientData);
}

}  // namespace

// Makes an ensemble without sub-commands; Subproc_AddTable and Subproc_AddOption fill it by name.
// Tcl deletes an existing command of the same name, and if that was an ensemble, its delete
// procedures run then. The new ensemble belongs to the command and is freed with it.
Tcl_Command Subproc_Create(Tcl_Interp *interp, const char *name, ClientData clientData,
                           Tcl_CmdDeleteProc *deleteProc) {
  Ensemble *ens = static_cast<Ensemble *>(XMALLOC(sizeof(Ensemble)));
  Tcl_InitHashTable(&ens->options, TCL_STRING_KEYS);
  ens->clientData = clientData;
  ens->deleteProc = deleteProc;
  ens->interp = interp;
  ens->token = Tcl_CreateObjCommand(interp, name, Dispatch, ens, EnsembleDeleted);
  Tcl_CreateExitHandler(ExitHandler, ens);
  return ens->token;
}

// The table ends at an entry with a null name. Its options get no client data and no delete
// procedure.
int Subproc_AddTable(Tcl_Interp *interp, const char *name, const Subproc_TableEntry *table) {
  for (; table->name != nullptr; table++) {
    if (Subproc_AddOption(interp, name, table->name, table->proc, nullptr, nullptr) != TCL_OK) {
      return TCL_ERROR;
    }
  }
  return TCL_OK;
}

int Subproc_AddOption(Tcl_Interp *interp, const char *name, const char *option,
                      Tcl_ObjCmdProc *proc, ClientData clientData,
                      Tcl_CmdDeleteProc *deleteProc) {
  Ensemble *ens = GetEnsemble(interp, name);
  if (ens == nullptr) return TCL_ERROR;
  // The old option goes first, so the new one stands where a new name would:
  // the order of the "bad option" list follows the table's chains.
  if (Tcl_HashEntry *old = Tcl_FindHashEntry(&ens->options, option)) {
    Option *replaced = static_cast<Option *>(Tcl_GetHashValue(old));
    // The entry goes before the option is freed, so the old delete procedure no longer finds it in
    // the table. That procedure runs before the new option is stored.
    Tcl_DeleteHashEntry(old);
    FreeOption(replaced);
  }
  Option *opt = static_cast<Option *>(XMALLOC(sizeof(Option)));
  opt->proc = proc;
  opt->clientData = clientData;
  opt->deleteProc = deleteProc;
  int isNew;
  Tcl_HashEntry *e = Tcl_CreateHashEntry(&ens->options, option, &isNew);
  Tcl_SetHashValue(e, opt);
  return TCL_OK;
}

int Subproc_DeleteOption(Tcl_Interp *interp, const char *name, const char *option) {
  Ensemble *ens = GetEnsemble(interp, name);
  if (ens == nullptr) return TCL_ERROR;
  Tcl_HashEntry *e = Tcl_FindHashEntry(&ens->options, option);
  if (e == nullptr) {
    SetResult(interp, std::string("cannot delete: \"") + name + " " + option + "\" does not exist");
    return TCL_ERROR;
  }
  Option *opt = static_cast<Option *>(Tcl_GetHashValue(e));
  // Unlinked before the delete procedure runs, in the same order as in Subproc_AddOption.
  Tcl_DeleteHashEntry(e);
  FreeOption(opt);
  return TCL_OK;
}

int Subproc_RenameOption(Tcl_Interp *interp, const char *name, const char *oldName,
                         const char *newName) {
  // An empty new name deletes the option, as Tcl's own rename does with commands.
  if (newName[0] == '\0') return Subproc_DeleteOption(interp, name, oldName);
  Ensemble *ens = GetEnsemble(interp, name);
  if (ens == nullptr) return TCL_ERROR;
  // The old name is checked before the new entry is created, so a failed lookup leaves no entry
  // without an option behind.
  Tcl_HashEntry *old = Tcl_FindHashEntry(&ens->options, oldName);
  if (old == nullptr) {
    SetResult(interp, std::string("cannot rename: option \"") + oldName + "\" does not exist");
    return TCL_ERROR;
  }
  int isNew;
  Tcl_HashEntry *e = Tcl_CreateHashEntry(&ens->options, newName, &isNew);
  // An existing target is never overwritten. Renaming an option to its own name ends here too,
  // with the "exists" error.
  if (!isNew) {
    SetResult(interp, std::string("cannot rename: option \"") + newName + "\" exists");
    return TCL_ERROR;
  }
  // The option itself moves to the new entry, so its client data stays alive and its delete
  // procedure does not run.
  Tcl_SetHashValue(e, Tcl_GetHashValue(old));
  Tcl_DeleteHashEntry(old);
  return TCL_OK;
}
