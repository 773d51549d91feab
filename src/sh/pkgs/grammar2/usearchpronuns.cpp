// usearch getpronuns: every word's pronunciations, walked back from its label through the states.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cmds.h"
#include "nncmd.h"
#include "usearchcmds.h"
#include "usearchgraphs.h"
#include "usearchv.h"

namespace usearch {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps each word and pronunciation pair once, in the order found. Both walks below need this,
// since different state paths can spell the same phonemes.
void AddPair(Pairs *out, const std::string &w, const std::string &p) {
  if (std::find(out->begin(), out->end(), std::make_pair(w, p)) == out->end()) out->emplace_back(w, p);
}

// Rebuilt graphs: states, word labels, phoneme labels; each word's paths back from its label.
void FromGraph(const gr::Graph &g, uint32_t words, Pairs *out) {
  // S becomes the number of states: the first GR_NAMED node starts the labels. Word labels then
  // take S to S + words - 1, and phoneme labels the rest.
  size_t S = 0;
  while (S < g.nodes.size() && !(g.nodes[S].flags & GR_NAMED)) ++S;
  auto isWordLabel = [&](int32_t x) { return x != gr::kEnd && static_cast<size_t>(x) >= S && static_cast<size_t>(x) < S + words; };
  auto isPhoneLabel = [&](int32_t x) { return x != gr::kEnd && static_cast<size_t>(x) >= S + words; };
  // except names a label to ignore; -1 ignores none, as word labels have indices of S or more.
  auto hasWordLabel = [&](size_t i, int32_t except) {
    for (int32_t x : g.nodes[i].succ)
      if (isWordLabel(x) && x != except) return true;
    return false;
  };
  auto text = [&](const std::vector<size_t> &path) {
    // A path runs from the word's last state back to its first, so it is read in reverse. A state
    // adds at most one phoneme, the first one among its successors.
    std::string t;
    for (size_t k = path.size(); k-- > 0;)
      for (int32_t x : g.nodes[path[k]].succ)
        if (isPhoneLabel(x)) {
          t += (t.empty() ? "" : " ") + g.nodes[x].name;
          break;
        }
    return t;
  };
  for (size_t L = S; L < S + words; ++L) {
    const std::string &word = g.nodes[L].name;
    std::vector<std::vector<size_t>> found;
    std::vector<size_t> path;
    // Depth-first walk over predecessors, with path as the shared stack: each push is popped again
    // after the recursion.
    std::function<void()> walk = [&] {
      bool ended = false;
      for (int32_t p : g.nodes[path.back()].pred) {
        // A path stops at the grammar start, at a state already on it, or where another word label
        // shows that an earlier word ended. kStart is tested first because it is not a node index.
        if (p == gr::kStart || std::find(path.begin(), path.end(), static_cast<size_t>(p)) != path.end() ||
            hasWordLabel(p, -1)) {
          ended = true;
          continue;
        }
        path.push_back(static_cast<size_t>(p));
        walk();
        path.pop_back();
      }
      // Recorded once however many predecessors ended it; the others have still been followed as
      // longer paths.
      if (ended) found.push_back(path);
    };
    for (size_t i = 0; i < S; ++i) {
      const auto &succ = g.nodes[i].succ;
      if (std::find(succ.begin(), succ.end(), static_cast<int32_t>(L)) == succ.end()) continue;
      // States that carry a second word label are not used as starting points for this word.
      if (hasWordLabel(i, static_cast<int32_t>(L))) continue;
      path.assign(1, i);
      walk();
    }
    for (const auto &p : found) AddPair(out, word, text(p));
  }
}

// The collapsed byte code: forward from each initial state to higher states, phone labels gathered.
void Forward(const UsvNet &net, Pairs *out) {
  // t is passed by value, so each branch extends its own copy of the text.
  std::function<void(uint32_t, std::string, uint32_t)> walk = [&](uint32_t j, std::string t, uint32_t depth) {
    if (depth > net.S) return;
    // Phonemes are added before the words are looked at, so a word marked on this same state
    // includes them: text "h e" with phoneme l here gives "h e l".
    for (uint32_t k = net.symStart[j]; k < net.symStart[j + 1]; ++k)
      if (!net.isWord[net.syms[k]]) t += (t.empty() ? "" : " ") + net.names[net.syms[k]];
    for (uint32_t k = net.symStart[j]; k < net.symStart[j + 1]; ++k)
      if (net.isWord[net.syms[k]]) {
        AddPair(out, net.names[net.syms[k]], t);
        // The next word on this path starts with empty text.
        t.clear();
      }
    // Following only higher states leaves out loops, so the walk ends.
    for (uint32_t k = net.succStart[j]; k < net.succStart[j + 1]; ++k)
      if (net.succ[k] > j) walk(net.succ[k], t, depth + 1);
  };
  for (uint32_t j : net.starts) walk(j, "", 0);
}

}  // namespace

int GetPronunsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *names = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s names ?s", &name, &names) != TCL_OK) return TCL_ERROR;
  Search s;
  if (!Resolve(interp, name, kRuntimes | kConstants, &s)) return TCL_ERROR;
  if (names && !nnpkg::GetNames(interp, names)) return TCL_ERROR;
  Pairs pairs;
  // This form is decoded and walked forward; the others are first rebuilt as a graph and walked
  // backward from the labels.
  if (s.ccoded) {
    UsvNet net;
    if (const char *why = Usv_ReadCCoded(s.ccoded, nullptr, &net)) return nnpkg::Malformed(interp, "search object", why);
    Forward(net, &pairs);
  } else {
    gr::Graph g;
    uint32_t words = 0;
    if (!ConstantGraph(interp, s, &g, &words)) return TCL_ERROR;
    FromGraph(g, words, &pairs);
  }
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  for (auto &[w, p] : pairs) {
    Tcl_Obj *pair[2] = {Tcl_NewStringObj(w.c_str(), -1), Tcl_NewStringObj(p.c_str(), -1)};
    Tcl_ListObjAppendElement(interp, out, Tcl_NewListObj(2, pair));
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

}  // namespace usearch
