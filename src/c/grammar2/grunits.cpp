// Phones into acoustic units: left-context, own and right-context layers per phone.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include "grgraph.h"
#include "nn.h"

namespace {

using gr::Graph;
using gr::kEnd;
using gr::kStart;
using gr::Node;

bool Has(const std::vector<int32_t> &v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }
void Add(std::vector<int32_t> *v, int32_t x) {
  if (!Has(*v, x)) v->push_back(x);
}

bool IsPhone(const Graph &g, int32_t x) {
  return x >= 0 && x != kEnd && static_cast<size_t>(x) < g.nodes.size() && g.nodes[x].flags == GR_PHONE;
}
bool IsWordLabel(const Graph &g, int32_t x) {
  return x >= 0 && x != kEnd && static_cast<size_t>(x) < g.nodes.size() && (g.nodes[x].flags & GR_NAMED);
}

// Per node in the pass over boundaries: the node it is (a copy) of, the chain of copies its labels came
// through (as links), and whether it was passed over: such nodes stay, with no arcs, until the end, so
// that a removal costs its neighbours only and not a renumbering of every arc.
struct Trace {
  int32_t origin, chain;
  bool gone;
};

// Boundaries that end words along many paths give the phones before them a copy per path: exponential in
// boundaries side by side, and round loops of many boundaries. The pass stops at this many copies per node
// it started with, and at this many arcs it adds (boundaries between many phones join each to each).
constexpr size_t kCopiesPerNode = 10, kArcsPerNode = 200;

// The arcs the pass lists, looked up by hash: the lists it joins grow to thousands of arcs, and a scan of
// the list for each look-up (and for each removal) made passing over chains of boundaries cubic. Linear
// probing; nothing is taken out (a passed-over node's arcs stay listed and are skipped).
struct ArcSet {
  static constexpr uint64_t kFree = ~uint64_t{0};
  std::vector<uint64_t> slots;
  size_t used = 0;
  int bits = 0;
  size_t Slot(uint64_t k) const {
    size_t i = static_cast<size_t>((k * 0x9E3779B97F4A7C15u) >> (64 - bits));
    while (slots[i] != kFree && slots[i] != k) i = (i + 1) & (slots.size() - 1);
    return i;
  }
  // Whether the arc is new, and listed now.
  bool Put(int32_t from, int32_t to) {
    const uint64_t k = uint64_t{static_cast<uint32_t>(from)} << 32 | static_cast<uint32_t>(to);
    if (2 * (used + 1) > slots.size()) {
      std::vector<uint64_t> old = std::move(slots);
      bits = std::max(bits + 1, 6);
      slots.assign(size_t{1} << bits, kFree);
      for (uint64_t x : old)
        if (x != kFree) slots[Slot(x)] = x;
    }
    const size_t i = Slot(k);
    if (slots[i] == k) return false;
    slots[i] = k;
    ++used;
    return true;
  }
};

// A copy of p with p's live predecessors and word labels, appended (the pass keeps its own order of nodes).
template <typename Live>
int32_t AppendCopy(Graph *g, std::vector<uint32_t> *lookup, std::vector<Trace> *traces, Trace trace, int32_t p,
                   ArcSet *succs, ArcSet *preds, Live live) {
  Node copy = g->nodes[p];
  std::erase_if(copy.succ, [g](int32_t s) { return !IsWordLabel(*g, s); });
  std::erase_if(copy.pred, [&](int32_t q) { return !live(q); });
  copy.mark = 0;
  const int32_t c = static_cast<int32_t>(g->nodes.size());
  const uint32_t phone = (*lookup)[p];
  g->nodes.push_back(std::move(copy));
  lookup->push_back(phone);
  traces->push_back(trace);
  for (int32_t s : g->nodes[c].succ) succs->Put(c, s);
  for (int32_t q : g->nodes[c].pred) {
    preds->Put(c, q);
    if (q != kStart && succs->Put(q, c)) g->nodes[q].succ.push_back(c);
  }
  return c;
}

// The boundary phone "." has no units: its predecessors lead straight to its successors and take its
// labels; a predecessor that goes on elsewhere takes them through a copy of its own. A copy that is
// itself a boundary hands the labels on to its own predecessors' copies: when that chain comes back to a
// boundary it came through, the boundaries form a loop that ends a word and would hand the labels round
// for ever, so it is refused.
bool PassOverBoundaries(Graph *g, const NnDescript2 *d, std::vector<uint32_t> *lookup, GrError *err) {
  auto boundary = [&](size_t x) {
    return g->nodes[x].flags == GR_PHONE && strcmp(d->phonePool + d->phones[(*lookup)[x]].name, ".") == 0;
  };
  std::vector<std::pair<int32_t, int32_t>> links;  // (origin, the link before it or -1)
  const size_t n0 = g->nodes.size();
  size_t arcs = 0;  // predecessors listed by the pass
  auto tooMany = [err] { return GrError_Set(err, 15, "boundary phones \".\" end words along too many paths"); };
  std::vector<Trace> traces(n0);
  for (size_t x = 0; x < n0; ++x) traces[x] = {static_cast<int32_t>(x), -1, false};
  // A passed-over node stays on its neighbours' lists until the end; what the pass reads skips it.
  auto live = [&](int32_t v) { return v < 0 || v == kEnd || !traces[v].gone; };
  ArcSet succSet, predSet;
  for (size_t x = 0; x < n0; ++x) {
    const int32_t xi = static_cast<int32_t>(x);
    for (int32_t s : g->nodes[x].succ) succSet.Put(xi, s);
    for (int32_t p : g->nodes[x].pred) predSet.Put(xi, p);
  }
  // p has a successor on a path besides x (the end included).
  auto goesOn = [&](int32_t p, int32_t x) {
    for (int32_t s : g->nodes[p].succ)
      if (s != x && live(s) && !IsWordLabel(*g, s)) return true;
    return false;
  };
  auto cameThrough = [&](int32_t chain, int32_t origin) {
    for (; chain >= 0; chain = links[chain].second)
      if (links[chain].first == origin) return true;
    return false;
  };
  // Copies are appended but come right after the boundary they were made for, and are passed over next;
  // the order is a list, applied once at the end (inserting each copy in place renumbered every arc).
  std::vector<int32_t> after(n0);
  for (size_t x = 0; x < n0; ++x) after[x] = x + 1 < n0 ? static_cast<int32_t>(x) + 1 : -1;
  const int32_t first = n0 ? 0 : -1;
  for (int32_t xi = first; xi >= 0; xi = after[xi]) {
    if (traces[xi].gone || !boundary(static_cast<size_t>(xi))) continue;
    std::vector<int32_t> preds, succs;
    std::copy_if(g->nodes[xi].pred.begin(), g->nodes[xi].pred.end(), std::back_inserter(preds), live);
    std::copy_if(g->nodes[xi].succ.begin(), g->nodes[xi].succ.end(), std::back_inserter(succs), live);
    bool labelled = false;
    for (int32_t s : succs) labelled |= IsWordLabel(*g, s);
    std::vector<int32_t> takers;
    for (int32_t p : preds) {
      if (p == xi) continue;
      int32_t q = p;
      if (p != kStart && labelled && goesOn(p, xi)) {
        Trace t = traces[p];
        if (boundary(static_cast<size_t>(p))) {
          if (traces[xi].chain < 0) {
            links.emplace_back(traces[xi].origin, -1);
            traces[xi].chain = static_cast<int32_t>(links.size()) - 1;
          }
          if (cameThrough(traces[xi].chain, t.origin))
            return GrError_Set(err, 15, "a loop of boundary phones \".\" ends a word");
          links.emplace_back(t.origin, traces[xi].chain);
          t.chain = static_cast<int32_t>(links.size()) - 1;
        }
        if (g->nodes.size() - n0 >= kCopiesPerNode * n0 || arcs > kArcsPerNode * n0) return tooMany();
        q = AppendCopy(g, lookup, &traces, t, p, &succSet, &predSet, live);
        arcs += g->nodes[q].pred.size();
        after.push_back(after[xi]);
        after[xi] = q;
      }
      takers.push_back(q);
    }
    for (int32_t q : takers) {
      if (q == kStart) continue;
      Node &t = g->nodes[q];
      for (int32_t s : succs)
        if (s != xi && succSet.Put(q, s)) t.succ.push_back(s);
      if (labelled) t.score += g->nodes[xi].score;
    }
    for (int32_t s : succs) {
      if (s == kEnd || s == xi || !IsPhone(*g, s)) continue;
      Node &t = g->nodes[s];
      for (int32_t q : takers)
        if (predSet.Put(s, q)) {
          t.pred.push_back(q);
          if (++arcs > kArcsPerNode * n0) return tooMany();
        }
    }
    Node &gone = g->nodes[xi];
    gone.succ.clear();
    gone.pred.clear();
    traces[xi].gone = true;
  }
  // The order applied and the passed-over nodes taken out.
  std::vector<int32_t> where(g->nodes.size(), -1);
  std::vector<Node> nodes;
  std::vector<uint32_t> phones;
  nodes.reserve(g->nodes.size());
  phones.reserve(g->nodes.size());
  for (int32_t x = first; x >= 0; x = after[x])
    if (!traces[x].gone) {
      where[x] = static_cast<int32_t>(nodes.size());
      nodes.push_back(std::move(g->nodes[x]));
      phones.push_back((*lookup)[x]);
    }
  for (Node &m : nodes)
    for (auto *list : {&m.succ, &m.pred}) {
      size_t w = 0;
      for (int32_t v : *list) {
        if (v >= 0 && v != kEnd) {
          if (where[v] < 0) continue;
          v = where[v];
        }
        (*list)[w++] = v;
      }
      list->resize(w);
    }
  g->nodes = std::move(nodes);
  *lookup = std::move(phones);
  gr::SortArcs(g);
  return true;
}

/// What one phone became: its units by layer, and which of them meet each neighbour.
struct Layers {
  std::vector<int32_t> left, leftCopies, centre, right;  // new node indices
  std::vector<std::pair<int32_t, int32_t>> leftOf, rightOf;  // neighbour phone -> its unit
};

// The unit a neighbour phone meets.
int32_t Of(const std::vector<std::pair<int32_t, int32_t>> &v, int32_t phone) {
  for (auto [p, u] : v)
    if (p == phone) return u;
  return -1;
}

uint16_t Ceil16(double v) { return static_cast<uint16_t>(std::min(65535.0, ceil(v))); }

}  // namespace

bool Gr_ExpandUnits(gr::Graph *g, const NnDescript2 *d, GrError *err) {
  err->Clear();
  const uint32_t P = d->nphones, M = d->nmaps;
  std::vector<uint32_t> lookup(g->nodes.size(), 0);
  for (size_t i = 0; i < g->nodes.size(); ++i) {
    const Node &n = g->nodes[i];
    if (n.flags != GR_PHONE) continue;
    if (n.label >= P + M) return GrError_Set(err, 8, "Unknown phoneme encountered");
    if (n.label < P) {
      lookup[i] = n.label;
      continue;
    }
    const NnMap &m = d->maps[n.label - P];
    if (m.target == 0 && m.mindur == 0 && m.maxdur == 0)
      return GrError_Set(err, 8, "Unresolved temporary phoneme \"%s\"", d->phonePool + m.name);
    if (m.target >= P) return GrError_Set(err, 12, "phnLut=%i", m.target);
    lookup[i] = m.target;
  }
  if (!PassOverBoundaries(g, d, &lookup, err)) return false;
  const Graph &old = *g;
  const size_t n0 = old.nodes.size();
  auto name = [&](size_t i) { return d->phonePool + d->phones[lookup[i]].name; };

  Graph out;
  out.hasName = old.hasName;
  out.name = old.name;
  std::vector<Layers> layers(n0);
  std::vector<int32_t> where(n0, -1);  // labels' new positions
  std::vector<int32_t> phoneLabel(n0, -1);
  std::vector<std::pair<uint32_t, int32_t>> phoneLabels;  // (phone index, its label node's slot)
  out.nodes.reserve(4 * n0);
  auto newUnit = [&](uint16_t unit) {
    Node u;
    u.label = unit;
    out.nodes.push_back(std::move(u));
    return static_cast<int32_t>(out.nodes.size()) - 1;
  };
  // A layer's node of a unit, made when the layer lacks it (layers list units in order of first need).
  auto UnitNode = [&](std::vector<int32_t> *layer, uint16_t unit) {
    for (int32_t x : *layer)
      if (out.nodes[x].label == unit) return x;
    layer->push_back(newUnit(unit));
    return layer->back();
  };
  // Units of every phone, in node order; labels keep their place.
  for (size_t i = 0; i < n0; ++i) {
    const Node &p = old.nodes[i];
    if (p.flags != GR_PHONE) {
      where[i] = static_cast<int32_t>(out.nodes.size());
      Node l = p;
      l.succ.clear();
      l.pred.clear();
      out.nodes.push_back(std::move(l));
      continue;
    }
    const NnPhone &D = d->phones[lookup[i]];
    Layers &L = layers[i];
    std::vector<int32_t> phoneSuccs;
    bool F = false;
    for (int32_t s : p.succ) {
      if (s == kEnd) F = true;
      else if (IsPhone(old, s)) phoneSuccs.push_back(s);
    }
    if (D.nleft > 0) {
      for (int32_t q : p.pred) {
        if (!IsPhone(old, q)) continue;
        if (lookup[q] >= P || lookup[q] >= D.nleft) return GrError_Set(err, 12, "1phnLut=%i", lookup[q]);
        uint16_t u = D.left[lookup[q]];
        if (u == NN_NO_UNIT) return GrError_Set(err, 8, "this phone=%s prev phone=%s", name(i), name(q));
        L.leftOf.emplace_back(q, UnitNode(&L.left, u));
      }
    }
    const bool hasR = D.nright > 0 && !phoneSuccs.empty();
    if (D.unit != NN_NO_UNIT) {
      L.centre.push_back(newUnit(D.unit));
      if (F && hasR) L.centre.push_back(newUnit(D.unit));
    } else if (F && hasR) {
      for (int32_t u : L.left) L.leftCopies.push_back(newUnit(static_cast<uint16_t>(out.nodes[u].label)));
    }
    if (hasR) {
      for (int32_t s : phoneSuccs) {
        if (lookup[s] >= P || lookup[s] >= D.nright) return GrError_Set(err, 12, "2phnLut=%i", lookup[s]);
        uint16_t u = D.right[lookup[s]];
        if (u == NN_NO_UNIT) return GrError_Set(err, 8, "this phone=%s next phone=%s", name(i), name(s));
        L.rightOf.emplace_back(s, UnitNode(&L.right, u));
      }
    }
    if (L.left.empty() && L.centre.empty() && L.right.empty()) return GrError_Set(err, 8, "%s", name(i));
    // Durations: the phone's spread over its layers.
    const int layersPresent = !L.left.empty() + !L.centre.empty() + !L.right.empty();
    double lo = ceil(p.mindur / layersPresent), hi = ceil(p.maxdur / layersPresent);
    if (D.name < d->phonePoolLength && d->phonePool[D.name] == '.' && layersPresent == 3 && p.maxdur > 300) {
      lo = ceil(p.mindur / 3.0);
      hi = 100;
    }
    for (auto *layer : {&L.left, &L.leftCopies, &L.centre, &L.right})
      for (int32_t u : *layer) {
        out.nodes[u].mindur = std::max<uint16_t>(5, Ceil16(lo));
        out.nodes[u].maxdur = Ceil16(hi);
      }
  }
  // Phone labels, shared by phone index, behind everything else.
  auto labelOf = [&](size_t i) {
    if (phoneLabel[i] >= 0) return phoneLabel[i];
    for (auto [ph, slot] : phoneLabels)
      if (ph == old.nodes[i].label) return phoneLabel[i] = slot;
    Node l;
    l.flags = GR_PHONE;
    l.label = old.nodes[i].label;
    out.nodes.push_back(std::move(l));
    int32_t slot = static_cast<int32_t>(out.nodes.size()) - 1;
    phoneLabels.emplace_back(old.nodes[i].label, slot);
    return phoneLabel[i] = slot;
  };
  auto arc = [&](int32_t a, int32_t b) {
    if (a != kStart) Add(&out.nodes[a].succ, b);
    if (b != kEnd && out.nodes[b].flags == 0) Add(&out.nodes[b].pred, a);
  };
  // Which units of p meet a neighbour: in from phone q (or the start), out to phone s (or the end).
  auto in = [&](size_t p, int32_t q) -> std::vector<int32_t> {
    const Layers &L = layers[p];
    if (q != kStart && !L.left.empty()) {
      std::vector<int32_t> v{Of(L.leftOf, q)};
      auto k = std::find(L.left.begin(), L.left.end(), v[0]) - L.left.begin();
      if (!L.leftCopies.empty()) v.push_back(L.leftCopies[k]);
      return v;
    }
    if (!L.centre.empty()) return L.centre;
    if (!L.right.empty()) return L.right;
    std::vector<int32_t> v = L.left;
    v.insert(v.end(), L.leftCopies.begin(), L.leftCopies.end());
    return v;
  };
  auto last = [&](const Layers &L) { return !L.centre.empty() ? std::vector<int32_t>{L.centre[0]} : L.left; };
  for (size_t i = 0; i < n0; ++i) {
    const Node &p = old.nodes[i];
    if (p.flags != GR_PHONE) continue;
    const Layers &L = layers[i];
    int32_t E = -1;
    bool F = false;
    for (int32_t s : p.succ) {
      if (s == kEnd) F = true;
      else if (IsWordLabel(old, s)) E = where[s];
    }
    const int32_t label = labelOf(i);
    // Inside the phone.
    if (!L.centre.empty())
      for (int32_t a : L.left)
        for (int32_t c : L.centre) arc(a, c);
    else
      for (int32_t a : L.left)
        for (int32_t r : L.right) arc(a, r);
    if (!L.centre.empty())
      for (int32_t r : L.right) arc(L.centre[0], r);
    // Leaving it: the units that complete the phone, and those that end the network.
    std::vector<int32_t> exits, ends;
    if (!L.right.empty()) {
      exits = L.right;
      if (L.centre.size() > 1) exits.push_back(L.centre[1]), ends.push_back(L.centre[1]);
      exits.insert(exits.end(), L.leftCopies.begin(), L.leftCopies.end());
      ends.insert(ends.end(), L.leftCopies.begin(), L.leftCopies.end());
      if (L.left.empty() && L.centre.empty()) ends = L.right;
    } else {
      exits = last(L);
      ends = exits;
    }
    for (int32_t u : exits) {
      arc(u, label);
      if (E >= 0) arc(u, E);
      out.nodes[u].score = p.score;
    }
    if (F)
      for (int32_t u : ends) arc(u, kEnd);
    // Into it from the start.
    if (Has(p.pred, kStart))
      for (int32_t u : in(i, kStart)) arc(kStart, u);
    // On to the next phones.
    for (int32_t s : p.succ) {
      if (!IsPhone(old, s)) continue;
      std::vector<int32_t> from = L.right.empty() ? last(L) : std::vector<int32_t>{Of(L.rightOf, s)};
      for (int32_t a : from)
        for (int32_t b : in(static_cast<size_t>(s), static_cast<int32_t>(i))) arc(a, b);
    }
  }
  gr::SortArcs(&out);
  *g = std::move(out);
  return true;
}
