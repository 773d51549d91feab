// A phone graph back to pronunciation text: parallel, optional and series reductions, splitting.
#include <algorithm>
#include <utility>

#include "grgraph.h"
#include "nn.h"

namespace {

using gr::kEnd;
using gr::kStart;

/// One node being reduced: the text of everything it absorbed.
struct TNode {
  std::string text;
  uint32_t label;
  uint16_t flags;
  std::vector<int32_t> succ, pred;
};
using TGraph = std::vector<TNode>;

void Sorted(std::vector<int32_t> *v) {
  std::sort(v->begin(), v->end());
  v->erase(std::unique(v->begin(), v->end()), v->end());
}

bool Inside(const TGraph &g, int32_t x) { return x >= 0 && x != kEnd && static_cast<size_t>(x) < g.size(); }

// Node b removed; references to it become to (or vanish when to is -2); higher indices move down.
void Drop(TGraph *g, int32_t b, int32_t to) {
  for (TNode &n : *g)
    for (auto *list : {&n.succ, &n.pred}) {
      size_t w = 0;
      for (int32_t x : *list) {
        if (x == b) {
          if (to == -2) continue;
          x = to;
        }
        (*list)[w++] = x != kEnd && x > b ? x - 1 : x;
      }
      list->resize(w);
      // Most lists stay in order: they are sorted only when they are not.
      if (!gr::StrictlyAscending(*list)) Sorted(list);
    }
  g->erase(g->begin() + b);
}

// b merged into a: a takes b's successors.
void Merge(TGraph *g, int32_t a, int32_t b) {
  (*g)[a].succ = (*g)[b].succ;
  Drop(g, b, a);
  if (b < a) --a;
}

// Round brackets around a text holding "|" outside every bracket.
std::string Bracket(const std::string &t) {
  int depth = 0;
  bool bar = false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i], prev = i ? t[i - 1] : ' ';
    bool opens = (c == '(' || c == '[') && (i == 0 || prev == ' ' || prev == '(' || prev == '[' || prev == '|');
    bool closes = (c == ')' || c == ']') && prev != '_';
    if (opens) ++depth;
    else if (closes) --depth;
    else if (c == '|' && depth == 0) bar = true;
  }
  return bar ? "(" + t + ")" : t;
}

// The first node with a later one of the same arcs takes the first such as an alternative. Nodes are
// grouped by a hash of their arcs (comparing every pair at each step was cubic in the graph).
bool Parallel(TGraph *g) {
  const int32_t n = static_cast<int32_t>(g->size());
  auto hash = [](const TNode &x) {
    uint64_t h = 0x9E3779B97F4A7C15u * (x.succ.size() + 1);
    for (const auto *list : {&x.succ, &x.pred}) {
      for (int32_t v : *list) h = (h ^ static_cast<uint32_t>(v)) * 0x100000001B3u;
      h = (h ^ 0xFF) * 0x100000001B3u;
    }
    return h;
  };
  std::vector<std::pair<uint64_t, int32_t>> keyed(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) keyed[i] = {hash((*g)[i]), i};
  std::sort(keyed.begin(), keyed.end());
  int32_t best = -1, partner = -1;
  for (size_t r = 0; r < keyed.size();) {
    size_t e = r;
    while (e < keyed.size() && keyed[e].first == keyed[r].first) ++e;
    // Within a run of one hash, in index order: the first whose arcs a later one has.
    for (size_t x = r; x < e && (best < 0 || keyed[x].second < best); ++x)
      for (size_t y = x + 1; y < e; ++y) {
        const TNode &a = (*g)[keyed[x].second], &b = (*g)[keyed[y].second];
        if (a.succ != b.succ || a.pred != b.pred) continue;
        best = keyed[x].second;
        partner = keyed[y].second;
        break;
      }
    r = e;
  }
  if (best < 0) return false;
  TNode &a = (*g)[best], &b = (*g)[partner];
  if (a.text != b.text) a.text = a.text + " | " + b.text;
  Merge(g, best, partner);
  return true;
}

// Whether list t is list b (in order, without duplicates) with x added, in order; no list is made (each
// reduction step tests every arc).
bool EqualsWith(const std::vector<int32_t> &t, const std::vector<int32_t> &b, int32_t x) {
  size_t i = 0, j = 0;
  bool placed = false;
  for (;;) {
    int32_t next;
    if (!placed && (j == b.size() || x <= b[j])) {
      next = x;
      placed = true;
      if (j < b.size() && b[j] == x) ++j;
    } else if (j < b.size()) {
      next = b[j++];
    } else {
      break;
    }
    if (i == t.size() || t[i++] != next) return false;
  }
  return i == t.size();
}

bool Optional(TGraph *g) {
  for (int32_t i = 0; i < static_cast<int32_t>(g->size()); ++i)
    for (int32_t a : (*g)[i].succ) {
      if (!Inside(*g, a) || a == i) continue;
      TNode &ni = (*g)[i], &na = (*g)[a];
      if (ni.succ.size() == 1 && EqualsWith(na.pred, ni.pred, i)) {
        ni.text = "[" + ni.text + "] " + Bracket(na.text);
        Merge(g, i, a);
        return true;
      }
      if (na.pred.size() == 1 && na.pred[0] == i && EqualsWith(ni.succ, na.succ, a)) {
        ni.text = Bracket(ni.text) + " [" + na.text + "]";
        Merge(g, i, a);
        return true;
      }
    }
  return false;
}

bool Series(TGraph *g) {
  for (int32_t j = 0; j < static_cast<int32_t>(g->size()); ++j) {
    TNode &nj = (*g)[j];
    if (nj.succ.size() != 1 || !Inside(*g, nj.succ[0]) || nj.succ[0] == j) continue;
    int32_t a = nj.succ[0];
    const TNode &na = (*g)[a];
    if (na.pred.size() != 1 || na.pred[0] != j) continue;
    nj.text = Bracket(nj.text) + " " + Bracket(na.text);
    Merge(g, j, a);
    return true;
  }
  return false;
}

// Copies of the node with the fewest blanks among those with several arcs on a side and none at the ends.
bool Split(TGraph *g) {
  int32_t pick = -1;
  size_t fewest = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(g->size()); ++i) {
    const TNode &n = (*g)[i];
    if (n.pred.size() < 2 && n.succ.size() < 2) continue;
    if (std::find(n.pred.begin(), n.pred.end(), kStart) != n.pred.end()) continue;
    if (std::find(n.succ.begin(), n.succ.end(), kEnd) != n.succ.end()) continue;
    size_t blanks = std::count(n.text.begin(), n.text.end(), ' ');
    if (pick < 0 || blanks <= fewest) pick = i, fewest = blanks;
  }
  if (pick < 0) return false;
  const TNode n = (*g)[pick];
  const bool perSucc = n.pred.size() < 2;
  const std::vector<int32_t> &side = perSucc ? n.succ : n.pred;
  // Unlink the node, then add one copy per arc on the split side.
  Drop(g, pick, -2);
  auto shift = [&](int32_t x) { return x != kEnd && x > pick ? x - 1 : x; };
  for (int32_t s : side) {
    TNode c = n;
    c.succ.clear();
    c.pred.clear();
    for (int32_t p : n.pred) c.pred.push_back(p == pick ? pick : shift(p));
    for (int32_t x : n.succ) c.succ.push_back(shift(x));
    if (perSucc)
      c.succ = {shift(s)};
    else
      c.pred = {shift(s)};
    const int32_t k = static_cast<int32_t>(g->size());
    for (int32_t p : c.pred)
      if (Inside(*g, p)) (*g)[p].succ.push_back(k);
    for (int32_t x : c.succ)
      if (Inside(*g, x)) (*g)[x].pred.push_back(k);
    g->push_back(std::move(c));
  }
  for (TNode &m : *g) {
    Sorted(&m.succ);
    Sorted(&m.pred);
  }
  return true;
}

}  // namespace

bool Gr_GraphToText(const gr::Graph &graph, const NnDescript2 *d, std::string *text) {
  TGraph g;
  std::vector<int32_t> where(graph.nodes.size(), -1);
  for (size_t i = 0; i < graph.nodes.size(); ++i)
    if (graph.nodes[i].flags & GR_PHONE) where[i] = static_cast<int32_t>(g.size()), g.push_back({});
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    if (where[i] < 0) continue;
    const gr::Node &s = graph.nodes[i];
    TNode &n = g[where[i]];
    const uint32_t P = d->nphones;
    n.label = s.label;
    n.flags = s.flags;
    if (s.label < P + d->nmaps)
      n.text = d->phonePool + (s.label < P ? d->phones[s.label].name : d->maps[s.label - P].name);
    // Leaving for a word node is leaving the pronunciation; a word label beside the path (an expanded
    // grammar's, with no predecessor) is no arc at all.
    for (int32_t x : s.succ) {
      if (x != kEnd && where[x] < 0 && graph.nodes[x].pred.empty()) continue;
      n.succ.push_back(x == kEnd || where[x] < 0 ? kEnd : where[x]);
    }
    for (int32_t x : s.pred)
      if (x == kStart || (x >= 0 && where[x] >= 0)) n.pred.push_back(x == kStart ? kStart : where[x]);
    Sorted(&n.succ);
    Sorted(&n.pred);
  }
  // Equal phones from the same predecessors are one.
  for (int32_t j = 0; j < static_cast<int32_t>(g.size()); ++j)
    for (int32_t k = j + 1; k < static_cast<int32_t>(g.size());) {
      if (g[k].label != g[j].label || g[k].flags != g[j].flags || g[k].pred != g[j].pred) {
        ++k;
        continue;
      }
      for (int32_t s : g[k].succ) {
        g[j].succ.push_back(s == k ? j : s);
        if (Inside(g, s) && s != k) g[s].pred.push_back(j);
      }
      Sorted(&g[j].succ);
      Drop(&g, k, -2);
      for (TNode &m : g) Sorted(&m.pred);
    }
  // The text has no repetition: a graph with a loop has no text (and would only be split over and over).
  {
    std::vector<uint8_t> state(g.size(), 0);  // 0 not seen, 1 on the walk, 2 done
    std::vector<std::pair<int32_t, size_t>> stack;
    for (int32_t root = 0; root < static_cast<int32_t>(g.size()); ++root) {
      if (state[root]) continue;
      stack.push_back({root, 0});
      state[root] = 1;
      while (!stack.empty()) {
        auto &[n, k] = stack.back();
        if (k == g[n].succ.size()) {
          state[n] = 2;
          stack.pop_back();
          continue;
        }
        const int32_t x = g[n].succ[k++];
        if (!Inside(g, x)) continue;
        if (state[x] == 1) return false;
        if (state[x] == 0) state[x] = 1, stack.push_back({x, 0});
      }
    }
  }
  // Splitting can go on without end on some graphs: it gets a bounded number of rounds.
  const size_t maxSplits = 100 * std::max<size_t>(1, g.size());
  size_t splits = 0;
  while (g.size() > 1) {
    bool applied = Parallel(&g);
    applied |= Optional(&g);
    applied |= Series(&g);
    if (applied) continue;
    if (++splits > maxSplits || !Split(&g)) return false;
  }
  if (g.empty()) return false;
  *text = g[0].text;
  return true;
}
