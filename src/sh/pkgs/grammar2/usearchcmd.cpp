// The Usearch package start: the usearch and lmodel ensembles and the record types' destructors.
#include <tcl.h>

#include "obj.h"
#include "pronun4.h"
#include "subprocl.h"
#include "usearchcmds.h"
#include "usearchpkg.h"
#include "usearchrun.h"
#include "usearchupdateall.h"
#include "voiceactivation.h"

namespace {

// Subproc_AddTable gets no count, so the pair of null pointers marks the end and must stay last.
// This table goes into safe interpreters too, so a sub-command that opens files belongs in
// kFileCommands instead.
const Subproc_TableEntry kUsearchCommands[] = {
    {"create", usearch::CreateCmd},
    {"create2", usearch::Create2Cmd},
    {"createlist", usearch::CreateListCmd},
    {"init", Usearch_InitCmd},
    {"reset", Usearch_ResetCmd},
    {"configure", Usearch_ConfigureCmd},
    {"getbest", Usearch_GetBestCmd},
    {"getwords", Usearch_GetWordsCmd},
    {"garbagequery", Usearch_GarbageQueryCmd},
    {"profile", Usearch_ProfileCmd},
    {"changecrossmodel", Usearch_ChangeCrossModelCmd},
    {"update", Usearch_UpdateCmd},
    {"updatefromfeats", Usearch_UpdateFromFeatsCmd},
    {"updatefromifeats", Usearch_UpdateFromIfeatsCmd},
    {"updatephoneprob", Usearch_UpdatePhoneProbCmd},
    {"updateall", Usearch_UpdateAllCmd},
    {"info", usearch::InfoCmd},
    {"tograph", usearch::ToGraphCmd},
    {"printgraph", usearch::PrintGraphCmd},
    {"compare", usearch::CompareCmd},
    {"getpronuns", usearch::GetPronunsCmd},
    {"getpronun", usearch::GetPronunCmd},
    {"expandword", usearch::ExpandWordCmd},
    {"wordphonology", usearch::WordPhonologyCmd},
    {"phraseingrammar", usearch::PhraseInGrammarCmd},
    {"puts", usearch::PutsCmd},
    {"listtransitions", usearch::ListTransitionsCmd},
    {"checksymbols", usearch::CheckSymbolsCmd},
    {"marrynames", usearch::MarryNamesCmd},
    {"nnprune", usearch::NnPruneCmd},
    {nullptr, nullptr},
};

// The ones that open files: not in safe interpreters.
const Subproc_TableEntry kFileCommands[] = {
    {"readgraph", usearch::ReadGraphCmd},
    {"dump", usearch::DumpCmd},
    {"javadump", usearch::JavaDumpCmd},
    {nullptr, nullptr},
};

// It ends with a null pair like the tables above, and is added whether or not the interpreter is
// safe.
const Subproc_TableEntry kLmodelCommands[] = {
    {"create", usearch::LmCreateCmd},
    {"add", usearch::LmAddCmd},
    {"norm", usearch::LmNormCmd},
    {"info", usearch::LmInfoCmd},
    {"nuke", usearch::LmNukeCmd},
    {nullptr, nullptr},
};

// The steps run in order and the first failure returns TCL_ERROR at once. Steps already done are
// not rolled back.
int Init(Tcl_Interp *interp, bool safe) {
  if (Tcl_PkgProvide(interp, "Usearch", "1.0") != TCL_OK) return TCL_ERROR;
  // The ensemble has to exist before a table can be added to it. Subproc_Create reports failure
  // with a false value, not with a Tcl status, hence the negation.
  if (!Subproc_Create(interp, "usearch", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddTable(interp, "usearch", kUsearchCommands) != TCL_OK) return TCL_ERROR;
  // In a safe interpreter the short circuit skips the call, so the file commands are not
  // registered there at all.
  if (!safe && Subproc_AddTable(interp, "usearch", kFileCommands) != TCL_OK) return TCL_ERROR;
  if (!Subproc_Create(interp, "lmodel", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddTable(interp, "lmodel", kLmodelCommands) != TCL_OK) return TCL_ERROR;
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  if (Usearch_RuntimeInit(interp) != TCL_OK) return TCL_ERROR;
  {
    Cntr *va = nullptr;
    // Here a nonzero return means failure. The message then sits in the GS result, so it is copied
    // to the Tcl result, where a script can see it.
    if (Va12_TypeInit(Obj_Result(interp), &va)) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj(GS_GetResult(Obj_Result(interp)), -1));
      return TCL_ERROR;
    }
    // This type's record already carries its destructor, so it only needs attaching; the types in
    // the list below name theirs beside the declaration.
    Obj_AttachDestructor(interp, va, va->destructor);
  }
  struct {
    const Cntr_Decl *decl;
    Cntr_DestructorProc *destructor;
  } types[] = {
      {&kUsGraphDecl, nullptr},    {&kUsSearchCDecl, nullptr},  {&kUsSearchFC3Decl, nullptr},
      {&kUsCSearchCDecl, nullptr}, {&kUsSearchCFCDecl, nullptr}, {&kDurTableDecl, nullptr},
      {&kPhonRulesDecl, nullptr},
  };
  // Each declaration is looked up even when its destructor is null, and a failed lookup stops the
  // start. Only an entry with a destructor has it set on the type and attached to the interpreter.
  for (const auto &t : types) {
    GS_Result *r = Obj_Result(interp);
    Cntr *type = nullptr;
    if (Cntr_FindDecl(r, t.decl, &type)) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj(GS_GetResult(r), -1));
      return TCL_ERROR;
    }
    if (t.destructor) {
      Cntr_SetDestructor(r, type, t.destructor);
      Obj_AttachDestructor(interp, type, t.destructor);
    }
  }
  return TCL_OK;
}

}  // namespace

// Tcl's load command looks these two up by name, Usearch_SafeInit being the one for safe
// interpreters, so they need C linkage and must keep the package's prefix.
extern "C" int Usearch_Init(Tcl_Interp *interp) { return Init(interp, false); }
extern "C" int Usearch_SafeInit(Tcl_Interp *interp) { return Init(interp, true); }
