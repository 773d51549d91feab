// Phone durations from a phone-sequence duration table, over the paths of the phone graph.
#include <string.h>

#include <algorithm>

#include "duration.h"
#include "grgraph.h"
#include "nn.h"

namespace {

using gr::kEnd;
using gr::kStart;

// The lip-sync grammar's optional pauses double the paths with every word.
constexpr long kMaxPaths = 100000;

// Halves go up for positive values: 12.5 gives 13.
int Round(double v) { return static_cast<int>(v + 0.5); }

/// The walk over the paths: the current path, which nodes are on it, and each node's range so far.
struct Walk {
  const gr::Graph &g;
  const DurTable *t;
  std::vector<int> id;  // table id of each node's phone, -1 when the table lacks it
  int pau;
  std::vector<int32_t> path;
  std::vector<char> onPath;
  // These start as an empty range, 512 and 0, so the first path that finds a phone sets both; a hi
  // of 0 later means no range was found.
  std::vector<int> lo, hi;
  long paths = 0;

  void Emit() {
    // Paths that give no ranges count as well, so the limit bounds the work and not just the
    // results.
    ++paths;
    std::vector<uint8_t> ids;
    for (int32_t x : path) {
      // One phone the table lacks discards the whole path.
      if (id[x] < 0) return;
      ids.push_back(static_cast<uint8_t>(id[x]));
    }
    // A path of two or more phones that does not begin with the pause gets one at each end; 255
    // stands in when the table has no .pau.
    const bool pad = ids.size() >= 2 && id[path[0]] != pau;
    if (pad) {
      uint8_t p = pau < 0 ? 255 : static_cast<uint8_t>(pau);
      ids.insert(ids.begin(), p);
      ids.push_back(p);
    }
    const int n = static_cast<int>(ids.size());
    std::vector<uint8_t> mean(n), dev(n), found(n);
    DurTable_Lookup(t, ids.data(), n, mean.data(), dev.data(), found.data());
    for (size_t k = 0; k < path.size(); ++k) {
      const size_t at = k + pad;
      if (!found[at]) continue;
      const double m = mean[at];
      double dv = dev[at];
      const float tenth = static_cast<float>(0.1 * m);
      // The deviation is held between a tenth of the mean and twice the mean. Mean 80 with
      // deviation 4 uses 8, so the range is 80 - 16 = 64 to 80 + 4 = 84.
      if (dv < tenth) dv = Round(tenth);
      if (dv > 2 * m) dv = Round(2 * m);
      int mn = std::min(255, std::max(10, Round(m - 2 * dv)));
      int mx = std::max(mn, std::min(512, Round(m + dv / 2)));
      // Ranges from different paths are joined, not averaged, so a phone may last as long as its
      // widest contexts allow.
      lo[path[k]] = std::min(lo[path[k]], mn);
      hi[path[k]] = std::max(hi[path[k]], mx);
    }
  }
  // Goes depth first. A node already on the path is not entered again, so loops end; leaving the
  // node clears its flag so that other paths may use it.
  void From(int32_t n) {
    path.push_back(n);
    onPath[n] = 1;
    bool extended = false, ends = false;
    for (int32_t s : g.nodes[n].succ) {
      if (paths >= kMaxPaths) break;
      if (s == kEnd) {
        ends = true;
      } else if (g.nodes[s].flags == GR_PHONE && !onPath[s]) {
        extended = true;
        From(s);
      }
    }
    // A node that leads both to the end and onwards closes a path of its own besides the longer
    // ones, and so does one whose followers are all on the path already.
    if ((!extended || ends) && paths < kMaxPaths) Emit();
    onPath[n] = 0;
    path.pop_back();
  }
};

}  // namespace

void Gr_DurationsFromTable(gr::Graph *g, const NnDescript2 *d, const DurTable *t) {
  const size_t n = g->nodes.size();
  Walk w{*g, t, std::vector<int>(n, -1), -1, {}, std::vector<char>(n, 0), std::vector<int>(n, 512),
         std::vector<int>(n, 0)};
  auto tableId = [&](const char *name) {
    for (int i = 0; i < t->nphones; ++i)
      if (strcmp(t->pool + t->names[i], name) == 0) return i;
    return -1;
  };
  w.pau = tableId(".pau");
  const uint32_t P = d->nphones;
  std::vector<const char *> names(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    const gr::Node &node = g->nodes[i];
    if (node.flags != GR_PHONE || node.label >= P + d->nmaps) continue;
    // A mapped phone is looked up under the name of its target.
    uint32_t look = node.label < P ? node.label : d->maps[node.label - P].target;
    if (look >= P) continue;
    names[i] = d->phonePool + d->phones[look].name;
    w.id[i] = tableId(names[i]);
  }
  for (size_t i = 0; i < n && w.paths < kMaxPaths; ++i) {
    const gr::Node &node = g->nodes[i];
    if (node.flags == GR_PHONE && std::find(node.pred.begin(), node.pred.end(), kStart) != node.pred.end())
      w.From(static_cast<int32_t>(i));
  }
  // Names beginning with a dot keep their durations, as do phones that got no range.
  for (size_t i = 0; i < n; ++i)
    if (names[i] && w.hi[i] > 0 && names[i][0] != '.') {
      g->nodes[i].mindur = static_cast<float>(w.lo[i]);
      g->nodes[i].maxdur = static_cast<float>(w.hi[i]);
    }
}

namespace {

// The unit a trie is keyed by: a copy's source unit (units past the copies are their own).
uint16_t KeyUnit(const NnDescript2 *d, uint32_t unit) {
  // With firstCopy 40 and 3 copies, unit 41 is keyed as copies[1], while unit 43 is its own key.
  if (unit >= d->firstCopy && unit < static_cast<uint32_t>(d->firstCopy) + d->ncopies) return d->copies[unit - d->firstCopy];
  return static_cast<uint16_t>(unit);
}

/// The mean range of the longest contexts the model knows around a unit, in one direction.
struct Context {
  const gr::Graph &g;
  const NnDescript2 *d;
  const NnDurModel *m;
  bool forward;
  // False when the sequence is unknown; else the sums and count of the ranges found below.
  bool Lookup(int32_t node, std::vector<uint16_t> *seq, int *lo, int *hi) {
    int64_t t = DurModel_Find(m, seq->data(), static_cast<int>(seq->size()), forward);
    if (t < 0) return false;
    long slo = 0, shi = 0, count = 0;
    // The sequence grows outwards from the unit, through successors or predecessors, for as long
    // as the model knows it. Markers and nodes that are not units are passed over.
    for (int32_t x : forward ? g.nodes[node].succ : g.nodes[node].pred) {
      if (x < 0 || x == kEnd || g.nodes[x].flags != 0) continue;
      seq->push_back(KeyUnit(d, g.nodes[x].label));
      int a, b;
      // Each neighbour's mean counts once, however many contexts lie beyond it.
      if (Lookup(x, seq, &a, &b)) slo += a, shi += b, ++count;
      seq->pop_back();
    }
    // No longer context gave a range, so this sequence's own is used. With 0xFFFF there it reports
    // failure, and the caller falls back to a shorter context.
    if (count == 0) {
      const NnDurNode &n = m->nodes[t];
      if (n.mindur == 0xFFFF || n.maxdur == 0xFFFF) return false;
      slo = n.mindur, shi = n.maxdur, count = 1;
    }
    *lo = static_cast<uint16_t>(slo / count);
    *hi = static_cast<uint16_t>(shi / count);
    return true;
  }
};

}  // namespace

void Gr_DurationsFromModel(gr::Graph *g, const NnDescript2 *d, const NnDurModel *m) {
  int32_t pau = -1;
  for (uint32_t u = 0; u < d->nunits; ++u)
    if (strcmp(d->unitPool + d->unitNames[u], ".pau") == 0) pau = static_cast<int32_t>(u);
  // A pair of -1 marks a node without a range, which keeps its durations at the end.
  std::vector<std::pair<float, float>> ranges(g->nodes.size(), {-1, -1});
  for (size_t i = 0; i < g->nodes.size(); ++i) {
    const gr::Node &n = g->nodes[i];
    if (n.flags != 0 || static_cast<int32_t>(n.label) == pau) continue;
    int flo = 0, fhi = 0, blo = 0, bhi = 0;
    std::vector<uint16_t> seq{KeyUnit(d, n.label)};
    bool f = Context{*g, d, m, true}.Lookup(static_cast<int32_t>(i), &seq, &flo, &fhi);
    seq.assign(1, KeyUnit(d, n.label));
    bool b = Context{*g, d, m, false}.Lookup(static_cast<int32_t>(i), &seq, &blo, &bhi);
    // When both directions give a range their bounds are averaged in whole numbers: 50 and 61 give
    // 55.
    if (f && b) ranges[i] = {static_cast<float>((flo + blo) / 2), static_cast<float>((fhi + bhi) / 2)};
    else if (f) ranges[i] = {static_cast<float>(flo), static_cast<float>(fhi)};
    else if (b) ranges[i] = {static_cast<float>(blo), static_cast<float>(bhi)};
  }
  for (size_t i = 0; i < g->nodes.size(); ++i)
    if (ranges[i].first >= 0) g->nodes[i].mindur = ranges[i].first, g->nodes[i].maxdur = ranges[i].second;
}
