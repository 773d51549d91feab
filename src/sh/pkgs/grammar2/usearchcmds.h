// The usearch sub-commands, each in its own source file, and what they share.
#pragma once

#include <tcl.h>

#include "grammar2.h"
#include "obj.h"

struct UsearchF;
struct UsearchV;
struct Asearch;

namespace usearch {

/// What a name resolved to: a runtime search (with its constant and descriptor) or a constant.
struct Search {
  ObjEntry *e = nullptr;
  UsearchF *rt = nullptr;
  UsearchV *v = nullptr;
  Asearch *a = nullptr;
  UsSearchFC3 *flat = nullptr;
  UsSearchC *coded = nullptr;
  UsCSearchC *ccoded = nullptr;
  UsSearchCFC *cflat = nullptr;
};

enum { kRuntimes = 1, kConstants = 2 };

/// The object of one of the asked kinds (silently tried in turn); else "Expecting a usearch object,
/// not ..." and false.
bool Resolve(Tcl_Interp *interp, const char *name, int kinds, Search *s);

int CreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Create2Cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int CreateListCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int InfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ToGraphCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int PrintGraphCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int CompareCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int GetPronunsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int GetPronunCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ExpandWordCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int WordPhonologyCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int PhraseInGrammarCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int PutsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ListTransitionsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int CheckSymbolsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int MarryNamesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ReadGraphCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int DumpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int JavaDumpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int NnPruneCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int LmCreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int LmAddCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int LmNormCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int LmInfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int LmNukeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

}  // namespace usearch
