// The optimiser: nodes with the same past or the same future merged, and the node order.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "grgraph.h"

namespace gr {

namespace {

bool Inside(const Graph &g, int32_t x) { return x >= 0 && static_cast<size_t>(x) < g.nodes.size(); }

void Sorted(std::vector<int32_t> *v) {
  std::sort(v->begin(), v->end());
  v->erase(std::unique(v->begin(), v->end()), v->end());
}

// Every reference to from becomes to (dropped where to is already listed).
void Redirect(Graph *g, int32_t from, int32_t to) {
  for (Node &n : g->nodes)
    for (auto *list : {&n.succ, &n.pred}) {
      auto it = std::find(list->begin(), list->end(), from);
      if (it == list->end()) continue;
      *it = to;
      Sorted(list);
    }
}

// Node b removed: indices above it move down.
void Remove(Graph *g, int32_t b) {
  g->nodes.erase(g->nodes.begin() + b);
  for (Node &n : g->nodes)
    for (auto *list : {&n.succ, &n.pred})
      for (int32_t &x : *list)
        if (x != kEnd && x > b) --x;
}

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

bool Past(const Graph &g, int32_t a, int32_t b, Pairs *visited) {
  if (a == b) return true;
  for (auto [x, y] : *visited)
    if (x == a || y == a || x == b || y == b) return false;
  if (!Inside(g, a) || !Inside(g, b)) return false;
  const Node &na = g.nodes[a], &nb = g.nodes[b];
  if (!SameNode(na, nb) || na.pred.size() != nb.pred.size()) return false;
  visited->emplace_back(a, b);
  bool same = true;
  for (size_t k = 0; same && k < na.pred.size(); ++k)
    same = Past(g, na.pred[k], nb.pred[k], visited) &&
           ((na.flags & GR_NAMED) || SameWordLabel(g, na.pred[k], nb.pred[k]));
  visited->pop_back();
  return same;
}

// One comparison of two futures. A pair found the same reaches no pair on the path that led to it (a loop
// back counts as different, and any difference ends the search), so its answer holds wherever it is met
// again: a pair that two paths reach (a node with two predecessors) is compared once, not once per path,
// which was exponential in the paths.
struct FutureSearch {
  const Graph &g;
  int32_t start = -1;
  std::vector<uint64_t> path;
  // Once the path is deep, its pairs are looked up by hash, not by a scan that made every step cost the
  // depth. Linear probing: the path is a stack, so a pair taken off is the last put into its run and its
  // slot is just cleared.
  std::vector<uint64_t> table;
  std::unordered_set<uint64_t> same;
  size_t compared = 0;

  static constexpr uint64_t kFree = ~uint64_t{0};
  size_t Slot(uint64_t key) const {
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> 20) & (table.size() - 1);
    while (table[i] != kFree && table[i] != key) i = (i + 1) & (table.size() - 1);
    return i;
  }
  bool OnPath(uint64_t key) const {
    if (table.empty()) return std::find(path.begin(), path.end(), key) != path.end();
    return table[Slot(key)] == key;
  }
  void Push(uint64_t key) {
    path.push_back(key);
    if (path.size() < 16) return;
    if (2 * path.size() > table.size()) {
      table.assign(std::max<size_t>(64, 2 * table.size()), kFree);
      for (uint64_t k : path) table[Slot(k)] = k;
    } else {
      table[Slot(key)] = key;
    }
  }
  void Pop() {
    if (!table.empty()) table[Slot(path.back())] = kFree;
    path.pop_back();
  }
};

// A loop that avoids the start ends at a pair met again, which counts as different.
bool Future(FutureSearch *s, int32_t a, int32_t b) {
  const Graph &g = s->g;
  const uint64_t key = uint64_t{static_cast<uint32_t>(a)} << 32 | static_cast<uint32_t>(b);
  if (!Inside(g, a) || !Inside(g, b) || s->OnPath(key)) return false;
  ++s->compared;
  const Node &na = g.nodes[a], &nb = g.nodes[b];
  const bool join = na.pred.size() > 1 || nb.pred.size() > 1;
  if (join && s->same.count(key)) return true;
  if (!SameNode(na, nb) || na.succ.size() != nb.succ.size()) return false;
  if (s->start < 0) s->start = a;
  s->Push(key);
  bool same = true;
  for (size_t k = 0; same && k < na.succ.size(); ++k) {
    const int32_t x = na.succ[k], y = nb.succ[k];
    same = x == y || x == s->start || Future(s, x, y);
  }
  s->Pop();
  if (same && join) s->same.insert(key);
  return same;
}

// Folds later phone nodes into every node in turn.
void MergeWalk(Graph *g, bool future) {
  for (size_t r = 0; r + 1 < g->nodes.size(); ++r) {
    for (size_t l = r + 1; l < g->nodes.size();) {
      int32_t ri = static_cast<int32_t>(r), li = static_cast<int32_t>(l);
      Pairs visited;
      bool same = (g->nodes[l].flags & GR_PHONE) &&
                  (future ? SameFuture(*g, ri, li) : Past(*g, ri, li, &visited) && SameWordLabel(*g, ri, li));
      if (same)
        MergeNodes(g, ri, li, future);
      else
        ++l;
    }
  }
}

}  // namespace

bool SameNode(const Node &a, const Node &b) {
  return a.label == b.label && a.flags == b.flags && a.mindur == b.mindur && a.maxdur == b.maxdur &&
         a.score == b.score && a.name == b.name;
}

void MergeNodes(Graph *g, int32_t a, int32_t b, bool addExtra) {
  Redirect(g, b, a);
  Node &na = g->nodes[a];
  const Node &nb = g->nodes[b];
  na.succ.insert(na.succ.end(), nb.succ.begin(), nb.succ.end());
  na.pred.insert(na.pred.end(), nb.pred.begin(), nb.pred.end());
  // b's own references to itself became a's: a must not list b any more.
  std::erase(na.succ, b);
  std::erase(na.pred, b);
  Sorted(&na.succ);
  Sorted(&na.pred);
  if (addExtra) na.extra += nb.extra;
  Remove(g, b);
}

bool SameWordLabel(const Graph &g, int32_t a, int32_t b) {
  if (a == b || !Inside(g, a) || !Inside(g, b)) return true;
  auto label = [&](int32_t x) {
    for (int32_t s : g.nodes[x].succ)
      if (Inside(g, s) && (g.nodes[s].flags & GR_NAMED)) return s;
    return -1;
  };
  return label(a) == label(b);
}

bool SamePast(const Graph &g, int32_t a, int32_t b) {
  Pairs visited;
  return Past(g, a, b, &visited);
}

bool MergeIntoEarlier(Graph *g, int32_t a, int32_t b) {
  for (;;) {
    if (a == b || !SamePast(*g, a, b) || !SameWordLabel(*g, a, b)) return false;
    bool merged = false;
    for (int32_t x : g->nodes[b].pred) {
      const auto &na = g->nodes[a].pred;
      if (!Inside(*g, x) || std::find(na.begin(), na.end(), x) != na.end()) continue;
      for (int32_t y : na) {
        if (!Inside(*g, y) || (std::min(x, y) == std::min(a, b) && std::max(x, y) == std::max(a, b))) continue;
        if (!SamePast(*g, x, y)) continue;
        int32_t keep = std::min(x, y), gone = std::max(x, y);
        MergeNodes(g, keep, gone);
        if (a > gone) --a;
        if (b > gone) --b;
        merged = true;
        break;
      }
      if (merged) break;
    }
    if (!merged) {
      MergeNodes(g, a, b);
      return true;
    }
  }
}

bool SameFuture(const Graph &g, int32_t a, int32_t b, size_t *pairs) {
  if (a == b || a == kStart) return true;
  FutureSearch s{g, -1, {}, {}, {}, 0};
  const bool same = Future(&s, a, b);
  if (pairs) *pairs += s.compared;
  return same;
}


}  // namespace gr

void Gr_Optimize(gr::Graph *g, int mode, GrError *err) {
  err->Clear();
  gr::SortArcs(g);
  if (mode & 1) gr::MergeWalk(g, false);
  if (mode & 2) gr::MergeWalk(g, true);
  gr::SortArcs(g);
}

void Gr_OrderNodes(gr::Graph *g) {
  using gr::kEnd;
  const int32_t n = static_cast<int32_t>(g->nodes.size());
  // The order is kept as a permutation and applied once at the end: moving the nodes and renumbering
  // every arc at each pull made the ordering cubic in the graph's size.
  std::vector<int32_t> at(n), where(n);  // node at a position; position of a node
  for (int32_t i = 0; i < n; ++i) at[i] = where[i] = i;
  auto pos = [&](int32_t x) { return x >= 0 && x < n ? where[x] : x; };
  // Node at q moved to position p < q: the nodes in between move up one place.
  auto pull = [&](int32_t q, int32_t p) {
    std::rotate(at.begin() + p, at.begin() + q, at.begin() + q + 1);
    for (int32_t i = p; i <= q; ++i) where[at[i]] = i;
  };
  bool stop = false;
  for (int32_t p = 0; p < n && !stop; ++p) {
    for (int32_t pulls = 0;; ++pulls) {
      if (pulls >= n) {
        stop = true;
        break;
      }
      int32_t later = -1;
      for (int32_t x : g->nodes[at[p]].pred)
        if (x != gr::kStart && pos(x) > p) {
          later = pos(x);
          break;
        }
      if (later < 0) break;
      pull(later, p);
    }
  }
  for (int32_t p = 1; p + 1 < n; ++p) {
    const gr::Node &cur = g->nodes[at[p]], &prev = g->nodes[at[p - 1]];
    if (!(cur.flags & GR_PHONE) || cur.label >= prev.label) continue;
    bool blocked = false;
    for (int32_t x : cur.pred) blocked |= pos(x) >= p - 1;
    if (!blocked) pull(p, p - 1);
  }
  std::vector<gr::Node> nodes(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    nodes[i] = std::move(g->nodes[at[i]]);
    for (auto *list : {&nodes[i].succ, &nodes[i].pred})
      for (int32_t &x : *list) x = pos(x);
  }
  g->nodes = std::move(nodes);
  gr::SortArcs(g);
}
