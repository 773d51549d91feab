// usearch compare: two graphs' nodes aligned by dynamic programming over a label similarity.
#include <algorithm>
#include <string>
#include <vector>

#include "cmds.h"
#include "cntr.h"
#include "nncmd.h"
#include "usearchcmds.h"
#include "usearchgraphs.h"

namespace usearch {

namespace {

// Neighbour labels; the start and the end count as labels of their own.
std::vector<int64_t> Labels(const gr::Graph &g, const std::vector<int32_t> &arcs) {
  // Node indices mean nothing across two graphs, so neighbours are compared by label. The start
  // and end markers are not indices into g.nodes and must be caught before the lookup.
  std::vector<int64_t> out;
  for (int32_t x : arcs) out.push_back(x == gr::kStart ? -1 : x == gr::kEnd ? -2 : int64_t(g.nodes[x].label));
  return out;
}

// Matched pairs less the entries left on both sides, each entry used once.
int64_t Match(std::vector<int64_t> a, std::vector<int64_t> b) {
  // Both lists are taken by value because matched entries are erased from b. With a = {5,5,7} and
  // b = {5,7,9} there are 2 pairs, one 5 left in a and the 9 left in b: 2 - 1 - 1 = 0.
  int64_t pairs = 0;
  for (int64_t x : a) {
    auto it = std::find(b.begin(), b.end(), x);
    if (it == b.end()) continue;
    b.erase(it);
    ++pairs;
  }
  return pairs - (static_cast<int64_t>(a.size()) - pairs) - static_cast<int64_t>(b.size());
}

int64_t Similarity(const gr::Graph &g1, size_t a, const gr::Graph &g2, size_t b) {
  const gr::Node &x = g1.nodes[a], &y = g2.nodes[b];
  // With the default penalty of 50, pairing two different labels costs the same as leaving both
  // nodes unpaired.
  if (x.label != y.label) return -100;
  return Match(Labels(g1, x.succ), Labels(g2, y.succ)) + Match(Labels(g1, x.pred), Labels(g2, y.pred));
}

}  // namespace

int CompareCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *n1, *n2, *names;
  int penalty = 50;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "graph1 %s graph2 %s names %s -insertionpenalty %i", &n1, &n2, &names,
                     &penalty) != TCL_OK)
    return TCL_ERROR;
  gr::Graph g1, g2;
  if (!GraphOf(interp, n1, &g1) || !GraphOf(interp, n2, &g2)) return TCL_ERROR;
  const NnDescript2 *d = nnpkg::GetNames(interp, names);
  if (!d) return TCL_ERROR;
  const size_t A = g1.nodes.size(), B = g2.nodes.size();
  // The table is as large as an object may be, at most.
  if (static_cast<uint64_t>(A) * B * sizeof(int64_t) > Cntr_MaxObjectSize()) return nnpkg::Error(interp, "Graphs too large to compare");
  struct Entry {
    int64_t a, b;  ///< -1: missing
  };
  std::vector<Entry> list;
  if (A && B) {
    // Row 0 and column 0 stay zero, so a run of unpaired nodes at the front costs nothing.
    std::vector<int64_t> t(A * B, 0);
    auto T = [&](size_t i, size_t j) -> int64_t & { return t[i * B + j]; };
    for (size_t i = 1; i < A; ++i)
      for (size_t j = 1; j < B; ++j)
        T(i, j) = std::max({T(i - 1, j - 1) + Similarity(g1, i, g2, j), T(i - 1, j) - penalty, T(i, j - 1) - penalty});
    // The path is not stored: each step is found again by testing which choice gives the cell's
    // value. On a tie the pair wins, then the node of graph1 alone.
    size_t i = A - 1, j = B - 1;
    while (i > 0 && j > 0) {
      if (T(i, j) == T(i - 1, j - 1) + Similarity(g1, i, g2, j)) list.push_back({int64_t(i--), int64_t(j--)});
      else if (T(i, j) == T(i - 1, j) - penalty) list.push_back({int64_t(i--), -1});
      else list.push_back({-1, int64_t(j--)});
    }
    // The list is built back to front, so after the reversal graph2's leftovers come before
    // graph1's.
    for (int64_t k = i; k >= 0; --k) list.push_back({k, -1});
    for (int64_t k = j; k >= 0; --k) list.push_back({-1, k});
  } else {
    // With an empty graph, A - 1 or B - 1 above would wrap around, so the other graph's nodes are
    // simply listed as unpaired.
    for (size_t k = A; k-- > 0;) list.push_back({int64_t(k), -1});
    for (size_t k = B; k-- > 0;) list.push_back({-1, int64_t(k)});
  }
  std::reverse(list.begin(), list.end());
  auto text = [&](const gr::Graph &g, int64_t k) {
    return k < 0 || (g.nodes[k].flags & GR_NAMED) ? std::string() : NodeText(g, static_cast<size_t>(k), d);
  };
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  for (const Entry &e : list) {
    const char *status = "right";
    if (e.a < 0) status = "left";
    else if (e.b >= 0) {
      const gr::Node &x = g1.nodes[e.a];
      // The score reaches the arc count of x only if all its neighbours are matched and y has none
      // left over. Different labels give -100, which can never equal a count.
      status = Similarity(g1, e.a, g2, e.b) == static_cast<int64_t>(x.succ.size() + x.pred.size()) ? "same" : "diff";
    }
    Tcl_Obj *row[3] = {Tcl_NewStringObj(status, -1), Tcl_NewStringObj(text(g1, e.a).c_str(), -1),
                       Tcl_NewStringObj(text(g2, e.b).c_str(), -1)};
    Tcl_ListObjAppendElement(interp, out, Tcl_NewListObj(3, row));
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

}  // namespace usearch
