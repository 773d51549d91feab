/*
 * pronunpkg.h --
 *
 *	The Pronun package: the pronun ensemble over letter-to-sound models
 *	("pronunx/constant1") and their runtimes ("pronunx/variable0"), the
 *	lexicon tools that learn letter rules, and phonology rule sets
 *	("pronun4/phonrules"). A runtime holds its model, so deleting the
 *	model's name first leaves the runtime working.
 */
#pragma once

#include <tcl.h>

#include <vector>

#include "cntr_decl.h"
#include "lookup.h"
#include "pronun3.h"
#include "pronunx.h"
#include "utt.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Cntr_Decl kPronunxRulesDecl, kPronunxBucketDecl, kPronunxRewriteDecl, kPronunxElementDecl,
    kPronunxModelDecl, kPronunxRuntimeDecl, kPronun3CStringDecl, kPronun3ConstantDecl, kPronun3VariableDecl;
extern const Cntr_Decl kPronun4PhraseDecl, kPronun4TokenDecl, kPronun4WordDecl, kPronun4SyllableDecl,
    kPronun4PhonemeDecl, kPronun4PhoneDecl, kPronun4UttDecl;

int Pronun_Init(Tcl_Interp *interp);
int Pronun_SafeInit(Tcl_Interp *interp);

/* TCL_ERROR with the pronunciation model's message for the code, then a blank and extra. */
int Pronun_ReportError(Tcl_Interp *interp, int code, const char *extra);
/* TCL_ERROR with the runtime's message; its error is cleared. */
int Pronunx_ReportError(Tcl_Interp *interp, Pronunx_Runtime *rt);

/*
 * Finds a pronun object of any of the four kinds; null outs are not
 * wanted. A runtime also gives its model to a caller asking for models.
 */
int Pronun_ResolveObject(Tcl_Interp *interp, Pronun3_Constant **model, void **runtime, Pronunx_Model **xmodel,
                         Pronunx_Runtime **xruntime, const char *name);

#ifdef __cplusplus
}
#endif

/* The pronunciation-model commands and types (pronun3pkg.cpp). */
int Pronun3_CreateCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int Pronun3_ConfigureCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int Pronun3_TextnormCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
/* A new runtime of the model with the speaking rate; a damaged model is refused. */
int Pronun3_Init(Tcl_Interp *interp, const char *name, Pronun3_Constant *m, float rate);
/* pronun get and pronun exception on a pronunciation-model runtime. */
int Pronun3_Get(Tcl_Interp *interp, Pronun3_Variable *rt, const char *text, const Pronun_GetOptions &opt);
int Pronun3_Exception(Tcl_Interp *interp, Pronun3_Variable *rt, const char *word, const char *pron, const char *pos);
void Pronun3_ModelDestructor(ObjEntry *e);
void Pronun3_RuntimeDestructor(ObjEntry *e);

/* The lexicon tools' handlers (lexpkg.cpp). */
int Pronun_LexiconLoadCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int Pronun_LexiconStatsCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int Pronun_LexiconAlignCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int Pronun_LexiconDumpCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int Pronun_TrainG2PCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);

/* A rule-set object, refused when damaged; null with the message. */
const struct PhonRules *Pronun_FindRules(Tcl_Interp *interp, const char *name);

/* The utterance commands (uttpkg.cpp). */
int Pronun_GetUttCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int Pronun_GetUttFromPhonesCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int Pronun_UttPhonesCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int Pronun_PrintUttCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int Pronun_DumpUttCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int Pronun_UttRewritePhonesCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
/* The utterances of a list of names, each refused when damaged; false with the message. */
bool Pronun_Utts(Tcl_Interp *interp, const char *list, std::vector<Pronun4_Utt *> *out);
/* pronun phonology: the built-in rules on finished utterances (rulespkg.cpp). */
int Pronun_PhonologyCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
