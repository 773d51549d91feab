// usearch tograph: a compiled constant back into a grammar graph, at the unit or the phone level.
#include "cmds.h"
#include "nncmd.h"
#include "usearchcmds.h"
#include "usearchgraphs.h"

namespace usearch {

/*
 * usearch tograph --
 *	Results: the name of a new usearch/graph named after the search object. A phone label that the
 *	descriptor does not know fails the command ("Hmm, what is ...").
 */
int ToGraphCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *names;
  int phonemes = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s names %s -phonemes %n", &name, &names, &phonemes) != TCL_OK)
    return TCL_ERROR;
  Search s;
  if (!Resolve(interp, name, kRuntimes | kConstants, &s)) return TCL_ERROR;
  const NnDescript2 *d = nnpkg::GetNames(interp, names);
  if (!d) return TCL_ERROR;
  gr::Graph g;
  uint32_t words = 0;
  if (!ConstantGraph(interp, s, &g, &words)) return TCL_ERROR;
  if (phonemes && !FoldToPhones(interp, &g, words, d)) return TCL_ERROR;
  g.hasName = true;
  g.name = name;
  return NewGraphObject(interp, g);
}

}  // namespace usearch
