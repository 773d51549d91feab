// A phone graph back to pronunciation text: parallel, optional and series reductions, splitting.
#include <string.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <set>
#include <unordered_map>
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

// Whether t holds "|" outside every bracket (a bracket opens after a blank, a bracket or "|", and closes
// unless it follows "_"): such a text takes round brackets inside a longer one. Only brackets and bars
// are looked at (texts grow to megabytes).
bool Bar(const std::string &t) {
  int depth = 0;
  const char *s = t.c_str();
  for (const char *p = s; (p = strpbrk(p, "([)]|")) != nullptr; ++p) {
    const char c = *p, prev = p == s ? ' ' : p[-1];
    if (c == '(' || c == '[') {
      if (prev == ' ' || prev == '(' || prev == '[' || prev == '|') ++depth;
    } else if (c == ')' || c == ']') {
      if (prev != '_') --depth;
    } else if (depth == 0) {
      return true;
    }
  }
  return false;
}

std::string Bracketed(std::string &&t) {
  if (Bar(t)) {
    t.insert(t.begin(), '(');
    t.push_back(')');
  }
  return std::move(t);
}

// left, mid and right in one, built in the larger of the two texts (each step would otherwise copy both).
std::string Concat(std::string &&left, const char *mid, std::string &&right) {
  if (left.capacity() >= right.capacity()) {
    left.append(mid);
    left.append(right);
    return std::move(left);
  }
  right.insert(0, mid);
  right.insert(0, left);
  return std::move(right);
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

// The reductions over a graph whose nodes keep their indices: a node merged away or split is left dead,
// copies are appended, so that the order of the live nodes is that of the compacted graph. Each step
// takes the first node in that order that it applies to, as a scan of the whole graph would; the nodes
// it may apply to are kept as the graph changes (rescanning the graph at every step was quadratic in
// its size, and splitting grows it).
class Reducer {
 public:
  explicit Reducer(TGraph *g) : g_(*g) {
    const size_t n = g_.size();
    dead_.assign(n, 0);
    blanks_.resize(n);
    group_.assign(n, -1);
    splitKey_.assign(n, kNone);
    touched_.assign(n, 0);
    sums_.resize(n);
    lone_.resize(n);
    loneKey_.assign(n, {-1, 0});
    only_.resize(n);
    onlyKey_.assign(n, {-1, 0});
    live_ = n;
    for (size_t i = 0; i < n; ++i) {
      blanks_[i] = static_cast<size_t>(std::count(g_[i].text.begin(), g_[i].text.end(), ' '));
      for (int32_t x : g_[i].succ) sums_[i].succ += Mix(x, false);
      for (int32_t x : g_[i].pred) sums_[i].pred += Mix(x, true);
      Join(static_cast<int32_t>(i));
      Recheck(static_cast<int32_t>(i));
      Lone(static_cast<int32_t>(i));
      Only(static_cast<int32_t>(i));
      optional_.Push(static_cast<int32_t>(i));
      series_.Push(static_cast<int32_t>(i));
    }
  }

  size_t Live() const { return live_; }
  const std::string &Text() const {
    size_t i = 0;
    while (dead_[i]) ++i;
    return g_[i].text;
  }

  // The first node with a later one of the same arcs takes the first such as an alternative.
  bool Parallel() {
    if (pairs_.empty()) return false;
    const int32_t a = *pairs_.begin();
    const int32_t b = *std::next(groups_[group_[a]].begin());
    if (g_[a].text != g_[b].text)
      SetText(a, Concat(std::move(g_[a].text), " | ", std::move(g_[b].text)), blanks_[a] + blanks_[b] + 2);
    Merge(a, b);
    return true;
  }

  bool Optional() {
    for (; !optional_.Empty(); optional_.Pop()) {
      const int32_t i = optional_.Top();
      if (!Alive(i)) continue;
      TNode &ni = g_[i];
      // With one successor, that one; with more, only successors that i alone leads to can be optional
      // after it, and only those with one successor fewer (or as many) than i: they are kept by number of
      // successors (a node may lead to thousands).
      if (ni.succ.size() == 1) {
        const int32_t a = ni.succ[0];
        if (!Alive(a) || a == i) continue;
        TNode &na = g_[a];
        if (EqualsWith(na.pred, ni.pred, i)) {
          ni.text.insert(ni.text.begin(), '[');
          SetText(i, Concat(std::move(ni.text), "] ", Bracketed(std::move(na.text))), blanks_[i] + blanks_[a] + 1);
          Merge(i, a);
          return true;
        }
        if (After(i, a)) return true;
        continue;
      }
      const std::set<std::pair<size_t, int32_t>> &only = only_[i];
      const size_t m = ni.succ.size();
      auto fewer = only.lower_bound({m - 1, kStart}), same = only.lower_bound({m, kStart});
      const auto fewerEnd = same, sameEnd = only.lower_bound({m + 1, kStart});
      while (fewer != fewerEnd || same != sameEnd) {
        const bool takeFewer = same == sameEnd || (fewer != fewerEnd && fewer->second < same->second);
        const int32_t a = takeFewer ? (fewer++)->second : (same++)->second;
        if (After(i, a)) return true;
      }
    }
    return false;
  }

  // a, whose only predecessor is i, optional after i.
  bool After(int32_t i, int32_t a) {
    TNode &ni = g_[i], &na = g_[a];
    if (na.pred.size() != 1 || na.pred[0] != i || na.succ.size() + 1 < ni.succ.size() ||
        !EqualsWith(ni.succ, na.succ, a))
      return false;
    SetText(i, Concat(Bracketed(std::move(ni.text)), " [", std::move(na.text)), blanks_[i] + blanks_[a] + 1);
    ni.text.push_back(']');
    Merge(i, a);
    return true;
  }

  bool Series() {
    for (; !series_.Empty(); series_.Pop()) {
      const int32_t j = series_.Top();
      if (!Alive(j)) continue;
      TNode &nj = g_[j];
      if (nj.succ.size() != 1 || !Alive(nj.succ[0]) || nj.succ[0] == j) continue;
      const int32_t a = nj.succ[0];
      TNode &na = g_[a];
      if (na.pred.size() != 1 || na.pred[0] != j) continue;
      SetText(j, Concat(Bracketed(std::move(nj.text)), " ", Bracketed(std::move(na.text))), blanks_[j] + blanks_[a] + 1);
      Merge(j, a);
      return true;
    }
    return false;
  }

  // Copies of the node with the fewest blanks among those with several arcs on a side and none at the ends.
  bool Split() {
    // Of those with the fewest blanks, the last in order.
    if (splittable_.empty()) return false;
    const int32_t pick = -splittable_.begin()->second;
    const TNode n = g_[pick];
    const bool perSucc = n.pred.size() < 2;
    // Unlink the node, then add one copy per arc on the split side.
    for (int32_t p : n.pred)
      if (Alive(p)) Unlist(p, true, pick);
    for (int32_t x : n.succ)
      if (Alive(x)) Unlist(x, false, pick);
    const size_t blanks = blanks_[pick];
    const Sums sums = sums_[pick];
    Kill(pick);
    for (int32_t s : perSucc ? n.succ : n.pred) {
      TNode c;
      c.text = n.text;
      c.label = n.label;
      c.flags = n.flags;
      c.pred = perSucc ? n.pred : std::vector<int32_t>{s};
      c.succ = perSucc ? std::vector<int32_t>{s} : n.succ;
      const int32_t k = static_cast<int32_t>(g_.size());
      for (int32_t p : c.pred)
        if (Alive(p)) Enlist(p, true, k);
      for (int32_t x : c.succ)
        if (Alive(x)) Enlist(x, false, k);
      g_.push_back(std::move(c));
      sums_.push_back(perSucc ? Sums{Mix(s, false), sums.pred} : Sums{sums.succ, Mix(s, true)});
      lone_.emplace_back();
      loneKey_.push_back({-1, 0});
      only_.emplace_back();
      onlyKey_.push_back({-1, 0});
      dead_.push_back(0);
      blanks_.push_back(blanks);
      group_.push_back(-1);
      splitKey_.push_back(kNone);
      touched_.push_back(0);
      optional_.Grow();
      series_.Grow();
      ++live_;
      Touch(k, kSuccs | kPreds);
    }
    Settle();
    return true;
  }

 private:
  bool Alive(int32_t x) const { return x >= 0 && x != kEnd && static_cast<size_t>(x) < g_.size() && !dead_[x]; }

  void SetText(int32_t x, std::string text, size_t blanks) {
    g_[x].text = std::move(text);
    blanks_[x] = blanks;
  }

  // b merged into a: a takes b's successors, and every list naming b names a (arcs are listed at both
  // ends, so only b's neighbours name it).
  void Merge(int32_t a, int32_t b) {
    g_[a].succ = g_[b].succ;
    sums_[a].succ = sums_[b].succ;
    Touch(a, kSuccs);
    auto redirect = [&](int32_t x, bool succs) {
      if (Unlist(x, succs, b)) Enlist(x, succs, a);
    };
    for (int32_t x : g_[b].pred)
      if (Alive(x) && x != b) redirect(x, true);
    for (int32_t x : g_[b].succ)
      if (Alive(x) && x != b) redirect(x, false);
    redirect(a, true);
    redirect(a, false);
    Kill(b);
    Settle();
  }

  // Lists stay in order, without duplicates.
  void Enlist(int32_t x, bool succs, int32_t a) {
    std::vector<int32_t> *list = succs ? &g_[x].succ : &g_[x].pred;
    auto at = std::lower_bound(list->begin(), list->end(), a);
    if (at == list->end() || *at != a) {
      list->insert(at, a);
      (succs ? sums_[x].succ : sums_[x].pred) += Mix(a, !succs);
    }
    Touch(x, succs ? kSuccs : kPreds);
  }
  bool Unlist(int32_t x, bool succs, int32_t b) {
    std::vector<int32_t> *list = succs ? &g_[x].succ : &g_[x].pred;
    auto it = std::lower_bound(list->begin(), list->end(), b);
    if (it == list->end() || *it != b) return false;
    list->erase(it);
    (succs ? sums_[x].succ : sums_[x].pred) -= Mix(b, !succs);
    Touch(x, succs ? kSuccs : kPreds);
    return true;
  }

  void Kill(int32_t b) {
    Leave(b);
    dead_[b] = 1;
    Recheck(b);
    Lone(b);
    Only(b);
    --live_;
    TNode &n = g_[b];
    std::string().swap(n.text);
    std::vector<int32_t>().swap(n.succ);
    std::vector<int32_t>().swap(n.pred);
  }

  static constexpr uint8_t kSuccs = 1, kPreds = 2;  ///< which of a node's lists changed
  void Touch(int32_t x, uint8_t lists) {
    if (!touched_[x]) touchedList_.push_back(x);
    touched_[x] |= lists;
  }

  // The nodes whose lists changed: regrouped by their arcs, and offered again to the steps that read
  // them. The optional and series steps also read a successor's lists: its successors where it is the
  // node's only successor, or the node its only predecessor; its predecessors where the node has no
  // other successor. Only such predecessors are offered again.
  void Settle() {
    for (int32_t x : touchedList_) Leave(x), Lone(x), Only(x);
    for (int32_t x : touchedList_) {
      const uint8_t lists = touched_[x];
      touched_[x] = 0;
      if (dead_[x]) continue;
      Join(x);
      optional_.Push(x);
      series_.Push(x);
      Recheck(x);
      const std::vector<int32_t> &pred = g_[x].pred;
      const size_t preds = pred.size();
      if (preds == 1) {
        if (pred[0] >= 0) optional_.Push(pred[0]), series_.Push(pred[0]);
      } else if (lists & kPreds) {
        // As an optional part, x's predecessors are those of such a predecessor and itself.
        const std::set<std::pair<size_t, int32_t>> &lone = lone_[x];
        for (auto it = lone.lower_bound({preds - 1, kStart}); it != lone.end() && it->first <= preds; ++it)
          optional_.Push(it->second), series_.Push(it->second);
      }
    }
    touchedList_.clear();
  }

  // Whether x may be split (several arcs on a side and none at the ends), kept in splittable_ by blanks.
  void Recheck(int32_t x) {
    if (splitKey_[x] != kNone) splittable_.erase({splitKey_[x], -x}), splitKey_[x] = kNone;
    if (dead_[x]) return;
    const TNode &n = g_[x];
    if (n.pred.size() < 2 && n.succ.size() < 2) return;
    // Lists are in order: the start first, the end last.
    if ((!n.pred.empty() && n.pred.front() == kStart) || (!n.succ.empty() && n.succ.back() == kEnd)) return;
    splitKey_[x] = blanks_[x];
    splittable_.insert({blanks_[x], -x});
  }

  // x under its only successor in lone_, or under its only predecessor in only_, by its number of arcs on
  // the other side.
  void Lone(int32_t x) { Index(x, true, &lone_, &loneKey_); }
  void Only(int32_t x) { Index(x, false, &only_, &onlyKey_); }
  void Index(int32_t x, bool bySucc, std::vector<std::set<std::pair<size_t, int32_t>>> *sets,
             std::vector<std::pair<int32_t, size_t>> *keys) {
    const TNode &n = g_[x];
    const std::vector<int32_t> &one = bySucc ? n.succ : n.pred;
    const std::pair<int32_t, size_t> key = !dead_[x] && one.size() == 1 && Alive(one[0])
                                               ? std::make_pair(one[0], (bySucc ? n.pred : n.succ).size())
                                               : std::make_pair(-1, size_t{0});
    std::pair<int32_t, size_t> &was = (*keys)[x];
    if (key == was) return;
    if (was.first >= 0) (*sets)[was.first].erase({was.second, x});
    if (key.first >= 0) (*sets)[key.first].insert({key.second, x});
    was = key;
  }

  // Nodes of the same arcs, by a hash of their lists kept as sums over the arcs (a node's lists change by
  // an arc at a time); pairs_ holds the first of each group of two or more.
  static uint64_t Mix(int32_t v, bool pred) {
    uint64_t z = static_cast<uint32_t>(v) + (pred ? 0x632BE59BD9B4E019u : 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  void Join(int32_t x) {
    std::vector<int32_t> &bucket = byHash_[sums_[x].succ * 0x100000001B3u + sums_[x].pred];
    int32_t gi = -1;
    for (int32_t k : bucket) {
      const std::set<int32_t> &m = groups_[k];
      if (m.empty() || (g_[*m.begin()].succ == g_[x].succ && g_[*m.begin()].pred == g_[x].pred)) {
        gi = k;
        break;
      }
    }
    if (gi < 0) {
      gi = static_cast<int32_t>(groups_.size());
      groups_.emplace_back();
      bucket.push_back(gi);
    }
    std::set<int32_t> &m = groups_[gi];
    if (m.size() >= 2) pairs_.erase(*m.begin());
    m.insert(x);
    if (m.size() >= 2) pairs_.insert(*m.begin());
    group_[x] = gi;
  }
  void Leave(int32_t x) {
    if (group_[x] < 0) return;
    std::set<int32_t> &m = groups_[group_[x]];
    if (m.size() >= 2) pairs_.erase(*m.begin());
    m.erase(x);
    if (m.size() >= 2) pairs_.insert(*m.begin());
    group_[x] = -1;
  }

  TGraph &g_;
  std::vector<uint8_t> dead_, touched_;
  std::vector<size_t> blanks_;  ///< per node the blanks in its text, which the split compares
  std::vector<int32_t> touchedList_;
  size_t live_ = 0;
  std::vector<int32_t> group_;
  std::vector<std::set<int32_t>> groups_;
  std::unordered_map<uint64_t, std::vector<int32_t>> byHash_;
  std::set<int32_t> pairs_;
  struct Sums {
    uint64_t succ = 0, pred = 0;
  };
  std::vector<Sums> sums_;
  std::vector<std::set<std::pair<size_t, int32_t>>> lone_;  ///< per node the predecessors only it follows
  std::vector<std::pair<int32_t, size_t>> loneKey_;  ///< per node where it is in lone_, or -1
  std::vector<std::set<std::pair<size_t, int32_t>>> only_;  ///< per node the successors only it precedes
  std::vector<std::pair<int32_t, size_t>> onlyKey_;
  static constexpr size_t kNone = ~size_t{0};
  std::vector<size_t> splitKey_;  ///< per node its blanks in splittable_, or kNone
  std::set<std::pair<size_t, int32_t>> splittable_;  ///< blanks and the node's index negated
  // Nodes a step may apply to, the first in order on top, each once; one found not to apply is taken off
  // until its lists, or its successors', change.
  class Queue {
   public:
    explicit Queue(size_t n) : queued_(n, 0) {}
    void Grow() { queued_.push_back(0); }
    bool Empty() const { return heap_.empty(); }
    int32_t Top() const { return heap_.top(); }
    void Push(int32_t x) {
      if (queued_[x]) return;
      queued_[x] = 1;
      heap_.push(x);
    }
    void Pop() {
      queued_[heap_.top()] = 0;
      heap_.pop();
    }

   private:
    std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> heap_;
    std::vector<uint8_t> queued_;
  };
  Queue optional_{g_.size()}, series_{g_.size()};
};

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
      // Only the lists added to here need sorting: the drop keeps every list in order.
      for (int32_t s : g[k].succ) {
        g[j].succ.push_back(s == k ? j : s);
        if (Inside(g, s) && s != k) g[s].pred.push_back(j), Sorted(&g[s].pred);
      }
      Sorted(&g[j].succ);
      Drop(&g, k, -2);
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
  if (g.empty()) return false;
  // The reductions follow arcs from either end: a graph whose arcs are not listed at both ends has no text.
  for (int32_t i = 0; i < static_cast<int32_t>(g.size()); ++i) {
    auto listed = [&](const std::vector<int32_t> &list) { return std::binary_search(list.begin(), list.end(), i); };
    for (int32_t x : g[i].succ)
      if (Inside(g, x) && !listed(g[x].pred)) return false;
    for (int32_t x : g[i].pred)
      if (Inside(g, x) && !listed(g[x].succ)) return false;
  }
  // Splitting can go on without end on some graphs: it gets a bounded number of rounds, and the graph may
  // grow to sixteen times its size (every corpus graph that has a text stays under eight; the texts of
  // graphs split further run to megabytes, and their copies grow exponentially).
  const size_t maxSplits = 100 * g.size(), maxNodes = 16 * g.size();
  size_t splits = 0;
  Reducer r(&g);
  while (r.Live() > 1) {
    bool applied = r.Parallel();
    applied |= r.Optional();
    applied |= r.Series();
    if (applied) continue;
    if (++splits > maxSplits || !r.Split() || r.Live() > maxNodes) return false;
  }
  *text = r.Text();
  return true;
}
