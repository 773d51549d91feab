// Constants back to graphs for the inspection commands. The byte-coded and collapsed fast constants
// are read by their engines' checked readers, the flat one after its check, so nothing here reads a
// constant unchecked.
#include "usearchgraphs.h"

#include <stdio.h>

#include <algorithm>

#include "nn.h"
#include "nncmd.h"
#include "obj.h"
#include "usearchf.h"
#include "usearchreport.h"
#include "usearchv.h"

namespace usearch {

namespace {

// Nodes from a read network: state nodes at number(s), then the label nodes.
void FromNet(const UsvNet &net, bool unitLabels, gr::Graph *g) {
  const uint32_t S = net.S;
  g->nodes.assign(S + net.names.size(), gr::Node());
  for (uint32_t j = 0; j < S; ++j) {
    gr::Node &n = g->nodes[j];
    // Only a state's first unit is kept as its label; the collapsed fast constant is read with
    // unitLabels false and gets 0.
    n.label = unitLabels ? net.units[net.unitStart[j]] : 0;
    for (uint32_t k = net.succStart[j]; k < net.succStart[j + 1]; ++k) n.succ.push_back(static_cast<int32_t>(net.succ[k]));
    for (uint32_t k = net.symStart[j]; k < net.symStart[j + 1]; ++k) n.succ.push_back(static_cast<int32_t>(S + net.syms[k]));
  }
  for (size_t k = 0; k < net.names.size(); ++k) {
    gr::Node &n = g->nodes[S + k];
    n.flags = GR_NAMED;
    n.name = net.names[k];
  }
  for (uint32_t j : net.starts) g->nodes[j].pred.push_back(gr::kStart);
  for (uint32_t j : net.ends) g->nodes[j].succ.push_back(gr::kEnd);
}

// Predecessor lists from the successor lists (the start kept), arcs sorted.
void Preds(gr::Graph *g) {
  // Old lists are thrown away first, so a second call adds no duplicates. The start mark cannot be
  // derived from successors and is carried over.
  for (auto &n : g->nodes) {
    const bool start = std::find(n.pred.begin(), n.pred.end(), gr::kStart) != n.pred.end();
    n.pred.clear();
    if (start) n.pred.push_back(gr::kStart);
  }
  for (size_t i = 0; i < g->nodes.size(); ++i)
    for (int32_t x : g->nodes[i].succ)
      if (x != gr::kEnd && !(g->nodes[x].flags & GR_NAMED)) g->nodes[x].pred.push_back(static_cast<int32_t>(i));
  gr::SortArcs(g);
}

}  // namespace

bool ConstantGraph(Tcl_Interp *interp, const Search &s, gr::Graph *g, uint32_t *words) {
  *g = gr::Graph();
  UsvNet net;
  if (s.ccoded) return nnpkg::Error(interp, "No implementation for this search"), false;
  if (s.coded || s.cflat) {
    const char *why = s.coded ? Usv_ReadCoded(s.coded, nullptr, &net) : Usv_ReadCFlat(s.cflat, &net);
    if (why) return nnpkg::Malformed(interp, "search object", why), false;
    FromNet(net, s.coded != nullptr, g);
    *words = static_cast<uint32_t>(std::count(net.isWord.begin(), net.isWord.end(), 1));
    Preds(g);
    return true;
  }
  const UsSearchFC3 *c = s.flat;
  if (const char *why = UsearchF_CheckConstant(c)) return nnpkg::Malformed(interp, "search object", why), false;
  const uint32_t S = c->nstates;
  // Flat states are stored in reverse of the graph's numbering: with S = 5, state 0 becomes node 4
  // and state 4 node 0. Numbers from S up are labels and stay as they are.
  auto node = [&](uint32_t x) { return static_cast<int32_t>(x < S ? S - 1 - x : x); };
  g->nodes.assign(S + c->nsymbols, gr::Node());
  for (uint32_t j = 0; j < S; ++j) {
    gr::Node &n = g->nodes[node(j)];
    n.label = c->models[c->modelOfState[j]].unit;
    // -1 stands for a single successor, the state stored just before; after the reversal it is the
    // next node. With S = 5, state 3 is node 1 and its successor, state 2, is node 2.
    if (c->nsucc[j] == -1) n.succ.push_back(node(j - 1));
    else usf::ForEachStoredSucc(c, j, [&](uint32_t k) { n.succ.push_back(node(k)); });
  }
  for (uint32_t k = 0; k < c->nsymbols; ++k) {
    g->nodes[S + k].flags = GR_NAMED;
    g->nodes[S + k].name = c->symbolPool + c->symbolOffsets[k];
  }
  for (uint32_t k = 0; k < c->nstarts; ++k) g->nodes[node(c->starts[k])].pred.push_back(gr::kStart);
  for (uint32_t k = 0; k < c->nends; ++k) g->nodes[node(c->ends[k])].succ.push_back(gr::kEnd);
  *words = c->nwords;
  Preds(g);
  return true;
}

// Needs the node order ConstantGraph builds: states, word labels, then phone labels. words is what
// tells the two label groups apart.
bool FoldToPhones(Tcl_Interp *interp, gr::Graph *g, uint32_t words, const NnDescript2 *d) {
  size_t states = 0;
  while (states < g->nodes.size() && !(g->nodes[states].flags & GR_NAMED)) ++states;
  auto phoneLabel = [&](int32_t x) { return x != gr::kEnd && static_cast<size_t>(x) >= states + words; };
  std::vector<bool> removed(g->nodes.size(), false);
  for (size_t i = 0; i < states; ++i) {
    gr::Node &n = g->nodes[i];
    auto it = std::find_if(n.succ.begin(), n.succ.end(), phoneLabel);
    // Without a phone label the state does not end a phone, so it is only marked here; its arcs
    // are still needed for the bypass below.
    if (it == n.succ.end()) {
      removed[i] = true;
      continue;
    }
    const std::string &text = g->nodes[*it].name;
    int64_t phone = -1;
    // Phones are searched before maps and the first match wins; map m gets number nphones + m, the
    // numbering NodeText reads back.
    for (uint32_t p = 0; p < d->nphones && phone < 0; ++p)
      if (text == d->phonePool + d->phones[p].name) phone = p;
    for (uint32_t m = 0; m < d->nmaps && phone < 0; ++m)
      if (text == d->phonePool + d->maps[m].name) phone = d->nphones + m;
    // Nodes converted before this point stay changed, so after this failure g is neither the old
    // graph nor the folded one.
    if (phone < 0) return nnpkg::Error(interp, "\nHmm, what is \"" + text + "\" ?\n"), false;
    n.flags = GR_PHONE;
    n.label = static_cast<uint32_t>(phone);
    n.succ.erase(it);
  }
  // Bypassed units: each predecessor joined to each successor.
  auto drop = [](std::vector<int32_t> &v, int32_t x) { v.erase(std::remove(v.begin(), v.end(), x), v.end()); };
  // With a leading to r and r to b and c, the result is a to b and a to c. In a chain of removed
  // states, dropping one hands its neighbours to the next, so a whole run collapses.
  for (size_t r = 0; r < states; ++r) {
    if (!removed[r]) continue;
    const int32_t ri = static_cast<int32_t>(r);
    const std::vector<int32_t> preds = g->nodes[r].pred, succs = g->nodes[r].succ;
    for (int32_t p : preds) {
      if (p == ri) continue;
      if (p != gr::kStart) drop(g->nodes[p].succ, ri);
      for (int32_t q : succs) {
        if (q == ri) continue;
        if (p != gr::kStart) g->nodes[p].succ.push_back(q);
        // kStart and kEnd are not nodes, so such an arc is recorded only on the side that exists;
        // an arc to a label stands in p's list alone.
        if (q != gr::kEnd && !(g->nodes[q].flags & GR_NAMED)) g->nodes[q].pred.push_back(p);
      }
    }
    for (int32_t q : succs)
      if (q != gr::kEnd && q != ri && !(g->nodes[q].flags & GR_NAMED)) drop(g->nodes[q].pred, ri);
    g->nodes[r].pred.clear();
    g->nodes[r].succ.clear();
  }
  // Kept: the phone nodes and the word labels.
  std::vector<int32_t> where(g->nodes.size(), -1);
  gr::Graph out;
  out.hasName = g->hasName;
  out.name = g->name;
  // With 6 states and 2 words, nodes 6 and 7 are the word labels and are kept, while nodes from 8
  // on are phone labels and are left out.
  for (size_t i = 0; i < g->nodes.size(); ++i)
    if (i < states ? !removed[i] : i < states + words) {
      where[i] = static_cast<int32_t>(out.nodes.size());
      out.nodes.push_back(g->nodes[i]);
    }
  for (gr::Node &n : out.nodes)
    for (auto *list : {&n.succ, &n.pred}) {
      // Indices are rewritten to the new numbering, and arcs to nodes left out disappear, such as
      // a second phone label on a state. The start and end marks have no entry in where and pass
      // through unchanged.
      std::vector<int32_t> keep;
      for (int32_t x : *list)
        if (x == gr::kStart || x == gr::kEnd) keep.push_back(x);
        else if (where[x] >= 0) keep.push_back(where[x]);
      *list = std::move(keep);
    }
  gr::SortArcs(&out);
  GrError err;
  // Success is read from err.code. Arcs are sorted again afterwards because optimizing can change
  // them.
  Gr_Optimize(&out, 1, &err);
  if (err.code) return Usearch_ReportError(interp, err), false;
  gr::SortArcs(&out);
  *g = std::move(out);
  return true;
}

// The text holds index, flags, label, then in braces the durations with the score, the label
// names, the predecessors and the successors. Without a descriptor the label is written as a
// number, after P: for a phone and S: otherwise.
std::string NodeText(const gr::Graph &g, size_t i, const NnDescript2 *d) {
  const gr::Node &n = g.nodes[i];
  std::string t = std::to_string(i) + " " + std::to_string(n.flags);
  char buf[64];
  if (n.flags & GR_PHONE) {
    if (!d) snprintf(buf, sizeof buf, " P:%3li", static_cast<long>(n.label)), t += buf;
    else if (n.label < d->nphones) t += std::string(" ") + (d->phonePool + d->phones[n.label].name);
    else if (n.label < static_cast<uint32_t>(d->nphones) + d->nmaps) t += std::string(" ") + (d->phonePool + d->maps[n.label - d->nphones].name);
    else t += " ??";
  } else if (d && n.label < d->nunits && d->unitNames && d->unitNames[n.label] < d->unitPoolLength) {
    t += std::string(" ") + (d->unitPool + d->unitNames[n.label]);
  } else {
    snprintf(buf, sizeof buf, " S:%3li", static_cast<long>(n.label));
    t += buf;
  }
  snprintf(buf, sizeof buf, " {%g %g %g} {", n.mindur, n.maxdur, n.score);
  t += buf;
  std::string labels, preds, succs;
  // Named successors are listed by name in the labels group, the others by index; the end mark is
  // left out.
  for (int32_t x : n.succ) {
    if (x == gr::kEnd) continue;
    const gr::Node &m = g.nodes[x];
    if (m.flags & GR_NAMED) labels += (labels.empty() ? "" : " ") + m.name;
    else succs += (succs.empty() ? "" : " ") + std::to_string(x);
  }
  for (int32_t x : n.pred)
    if (x != gr::kStart) preds += (preds.empty() ? "" : " ") + std::to_string(x);
  return t + labels + "} {" + preds + "} {" + succs + "}";
}

int NewGraphObject(Tcl_Interp *interp, const gr::Graph &g) {
  GrGraph *rec = gr::ToRecord(g);
  auto *kept = static_cast<UsearchGraph *>(XMALLOC(sizeof(UsearchGraph)));
  // The struct copy takes over what rec points to, so only rec's own block is freed; Gr_Free on
  // rec would release data that kept still uses.
  kept->graph = *rec;
  XFREE(rec);
  // Cleared before Obj_Create and not after it, since the new object's name is the result.
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, "usearch/graph", kept) != TCL_OK) {
    Gr_Free(&kept->graph);
    return TCL_ERROR;
  }
  return TCL_OK;
}

bool GraphOf(Tcl_Interp *interp, const char *name, gr::Graph *g) {
  auto *rec = static_cast<UsearchGraph *>(Obj_GetData(interp, "usearch/graph", name));
  if (!rec) return false;
  std::string why;
  if (!gr::FromRecord(&rec->graph, g, &why)) return nnpkg::Malformed(interp, "graph object", why.c_str()), false;
  return true;
}

}  // namespace usearch
