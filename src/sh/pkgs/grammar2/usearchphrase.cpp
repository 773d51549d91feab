// usearch phraseingrammar: whether a grammar accepts a phrase (words after an end are not compared).
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cmds.h"
#include "grgraph.h"
#include "usearchcmds.h"
#include "usearchreport.h"

namespace usearch {

// Parses the grammar into a graph and searches it depth first for a path whose node names equal
// the phrase's words in order. Matching is tried from each node that follows the start until one
// succeeds, and the answer is yes or no. An empty phrase gives no.
int PhraseInGrammarCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *text, *phrase;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "grammar %s phrase %s", &text, &phrase) != TCL_OK) return TCL_ERROR;
  gr::Graph g;
  GrError err;
  if (!Gr_ParseGrammar(text, false, &g, &err)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("When compiling pronunciation: ", -1));
    return Usearch_ReportError(interp, err);
  }
  int n;
  const char **words;
  if (Tcl_SplitList(interp, phrase, &n, &words) != TCL_OK) return TCL_ERROR;
  // Depth is bounded by the phrase: each step takes one more word.
  std::function<bool(int32_t, int)> match = [&](int32_t i, int k) {
    const gr::Node &node = g.nodes[i];
    if (node.name != words[k]) return false;
    if (std::find(node.succ.begin(), node.succ.end(), gr::kEnd) != node.succ.end()) return true;
    // Tested after the end check, so a phrase may stop exactly at an accepting node. Without it
    // the next step would compare a name with words[n], which is null.
    if (k + 1 == n) return false;
    for (int32_t x : node.succ)
      if (x != gr::kEnd && match(x, k + 1)) return true;
    return false;
  };
  bool yes = false;
  for (size_t i = 0; n > 0 && !yes && i < g.nodes.size(); ++i) {
    const auto &pred = g.nodes[i].pred;
    if (std::find(pred.begin(), pred.end(), gr::kStart) != pred.end()) yes = match(static_cast<int32_t>(i), 0);
  }
  // match reads these strings, so they are freed only after the last attempt.
  Tcl_Free(reinterpret_cast<char *>(words));
  Tcl_SetObjResult(interp, Tcl_NewStringObj(yes ? "yes" : "no", -1));
  return TCL_OK;
}

}  // namespace usearch
