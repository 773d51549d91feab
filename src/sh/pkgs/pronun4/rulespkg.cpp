// pronun phonology: the built-in connected-speech rules on finished utterances.
#include <vector>

#include "cmds.h"
#include "obj.h"
#include "pronunpkg.h"
#include "rules.h"

/*
 * pronun phonology pronunob uttobs ?rule flags? --
 *
 * Results:
 *	Empty.
 *
 * Side effects:
 *	Each utterance's phones are rewritten by the rules the flags set,
 *	their durations recomputed. Every utterance is looked up and checked
 *	before any is changed.
 */
int Pronun_PhonologyCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *list;
  int optional = 0, given[PRONUN4_RULES] = {}, opt[PRONUN4_RULES] = {};
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "pronunob %s uttobs %s -phonologyoptional %n -stopredux %n -finalrelease %n -palatalization %n "
                     "-retroflexredux %n -glideredux %n -nasaltap %n -flap %n -syllabify %n -optionalstopredux %n "
                     "-optionalfinalrelease %n -optionalpalatalization %n -optionalretroflexredux %n "
                     "-optionalglideredux %n -optionalnasaltap %n -optionalflap %n -optionalsyllabify %n",
                     &name, &list, &optional, &given[0], &given[1], &given[2], &given[3], &given[4], &given[5],
                     &given[6], &given[7], &opt[0], &opt[1], &opt[2], &opt[3], &opt[4], &opt[5], &opt[6],
                     &opt[7]) != TCL_OK)
    return TCL_ERROR;
  auto *rt = static_cast<Pronun3_Variable *>(Obj_GetData(interp, kPronun3VariableDecl.name, name));
  if (!rt) return TCL_ERROR;
  std::vector<Pronun4_Utt *> utts;
  if (!Pronun_Utts(interp, list, &utts)) return TCL_ERROR;
  uint8_t settings[PRONUN4_RULES];
  Pronun_RuleSettings(given, opt, optional, settings);
  for (Pronun4_Utt *u : utts) {
    Pronun_ApplyBuiltinRules(rt->model, u, settings);
    Pronun_UttDurations(rt, u);
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}
