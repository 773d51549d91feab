// usearch printgraph: a graph's nodes as text, label nodes left out.
#include "cmds.h"
#include "nncmd.h"
#include "usearchcmds.h"
#include "usearchgraphs.h"

namespace usearch {

// Turns a graph object into a Tcl list with one text per node, skipping nodes flagged GR_NAMED and
// using the descriptor for the texts.
int PrintGraphCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *names;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "graph %s names %s ", &name, &names) != TCL_OK) return TCL_ERROR;
  gr::Graph g;
  if (!GraphOf(interp, name, &g)) return TCL_ERROR;
  const NnDescript2 *d = nnpkg::GetNames(interp, names);
  if (!d) return TCL_ERROR;
  // Made only after both lookups succeeded, so no error return has a list to release.
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  for (size_t i = 0; i < g.nodes.size(); ++i)
    if (!(g.nodes[i].flags & GR_NAMED))
      Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(NodeText(g, i, d).c_str(), -1));
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

}  // namespace usearch
