// usearch expandword: the phone sequences a pronunciation text allows.
#include <functional>
#include <string>
#include <vector>

#include "cmds.h"
#include "grgraph.h"
#include "nn.h"
#include "nncmd.h"
#include "usearchcmds.h"
#include "usearchreport.h"

namespace usearch {

// Compiles the text to a graph, then walks it depth first from each start node. A route that
// reaches a named node gives one list element, so two routes with the same phones give two equal
// elements.
int ExpandWordCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *spec, *names;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "pronunspec %s nndescrob %s", &spec, &names) != TCL_OK) return TCL_ERROR;
  const NnDescript2 *d = nnpkg::GetNames(interp, names);
  if (!d) return TCL_ERROR;
  gr::Graph g;
  GrError err;
  if (!Gr_CompilePronunciation(spec, "word", d, &g, &err)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj((std::string("When expanding pronunciation \"") + spec + "\": ").c_str(), -1));
    return Usearch_ReportError(interp, err);
  }
  // Labels count phones first and maps after them: with 40 phones, label 42 is maps[2]. A label
  // past both gives an empty name.
  auto phoneName = [&](uint32_t label) -> std::string {
    if (label < d->nphones) return d->phonePool + d->phones[label].name;
    if (label < static_cast<uint32_t>(d->nphones) + d->nmaps) return d->phonePool + d->maps[label - d->nphones].name;
    return "";
  };
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  std::vector<int32_t> path;
  std::function<void(int32_t)> walk = [&](int32_t i) {
    const gr::Node &n = g.nodes[i];
    if (n.flags & GR_NAMED) {
      std::string t;
      for (int32_t k : path)
        if (g.nodes[k].flags & GR_PHONE) t += (t.empty() ? "" : " ") + phoneName(g.nodes[k].label);
      Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(t.c_str(), -1));
      return;
    }
    path.push_back(i);
    // A node already on the path is skipped, so a loop in the graph is not repeated and the
    // recursion ends. kEnd is a marker, not an index into nodes.
    for (int32_t x : n.succ)
      if (x != gr::kEnd && std::find(path.begin(), path.end(), x) == path.end()) walk(x);
    path.pop_back();
  };
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    const auto &pred = g.nodes[i].pred;
    if (std::find(pred.begin(), pred.end(), gr::kStart) != pred.end()) walk(static_cast<int32_t>(i));
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

}  // namespace usearch
