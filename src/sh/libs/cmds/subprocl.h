/*
 * subprocl.h --
 *
 *	Ensemble commands: one command whose first word selects a sub-command
 *	from a table, matched exactly, with an optional catch-all named "*".
 *	Handlers are ordinary object command procedures and receive the whole
 *	word list (the sub-command word at index 1), so they parse their own
 *	words with Cmds_ParseArgs from index 2.
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/// One {name, handler} pair of a static table; a pair of NULLs ends it.
typedef struct Subproc_TableEntry {
  const char *name;
  Tcl_ObjCmdProc *proc;
} Subproc_TableEntry;

/*
 * Creates an empty ensemble command. deleteProc (may be NULL) is called with
 * clientData when the command is deleted or the process exits, before the
 * options' own delete procedures.
 */
Tcl_Command Subproc_Create(Tcl_Interp *interp, const char *name, ClientData clientData,
                           Tcl_CmdDeleteProc *deleteProc);

/* Adds every pair of the table (no client data); stops at the first error. */
int Subproc_AddTable(Tcl_Interp *interp, const char *name, const Subproc_TableEntry *table);

/* Adds an option; one of the same name is removed first (its delete procedure runs). */
int Subproc_AddOption(Tcl_Interp *interp, const char *name, const char *option,
                      Tcl_ObjCmdProc *proc, ClientData clientData,
                      Tcl_CmdDeleteProc *deleteProc);

/* Removes an option after running its delete procedure. */
int Subproc_DeleteOption(Tcl_Interp *interp, const char *name, const char *option);

/* Gives an option a new name; an empty new name removes it. */
int Subproc_RenameOption(Tcl_Interp *interp, const char *name, const char *oldName,
                         const char *newName);

#ifdef __cplusplus
}
#endif
