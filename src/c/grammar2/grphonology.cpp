// The rule-set phonology: rewrite rules matched along the phone graph's paths.
#include <string.h>

#include <algorithm>
#include <iterator>

#include "grgraph.h"
#include "nn.h"
#include "phonrules.h"

struct GrRuleSet {
  const PhonRules *rules = nullptr;
  const NnDescript2 *d = nullptr;
  std::vector<uint16_t> mode;
  std::vector<int32_t> phone;  ///< per symbol; -1 for "#"
  // Per element, what its members spell without a back-reference: phones by index, and "#".
  std::vector<std::vector<uint8_t>> spells;
  std::vector<uint8_t> boundary;
  std::vector<std::vector<uint16_t>> backrefs;
};

namespace {

using gr::Graph;
using gr::kEnd;
using gr::kStart;
using gr::Node;

bool InPool(const PhonRules *r, uint32_t off) {
  return r->pool && off < r->poolLength && memchr(r->pool + off, '\0', r->poolLength - off);
}

// Rule sets come from files: every index the engine follows is checked once here.
bool CheckRuleSet(const PhonRules *r, GrError *err) {
  if ((r->nrules && !r->rules) || (r->nelements && !r->elements) || (r->nsymbols && !r->symbols))
    return GrError_Set(err, 12, "phonology arrays missing");
  for (uint16_t s = 0; s < r->nsymbols; ++s)
    if (!InPool(r, r->symbols[s])) return GrError_Set(err, 12, "phonology symbol %u outside the pool", s);
  for (uint16_t e = 0; e < r->nelements; ++e)
    if (r->elements[e].nmembers && !r->elements[e].members)
      return GrError_Set(err, 12, "phonology element %u has no members", e);
  auto entryOk = [&](uint16_t x, uint32_t refsBelow) {
    return (x & PR_BACKREF) ? (x & 0x7FFFu) < refsBelow : x < r->nsymbols;
  };
  for (uint16_t i = 0; i < r->nrules; ++i) {
    const PhonRule &rule = r->rules[i];
    if (!InPool(r, rule.name) || rule.npattern == 0 || !rule.pattern || (rule.nreplace && !rule.replace))
      return GrError_Set(err, 12, "phonology rule %u", i);
    for (uint16_t k = 0; k < rule.npattern; ++k) {
      if (rule.pattern[k] >= r->nelements) return GrError_Set(err, 12, "phonology rule %u element %u", i, k);
      const PhonElement &e = r->elements[rule.pattern[k]];
      for (uint16_t m = 0; m < e.nmembers; ++m)
        if (!entryOk(e.members[m], k)) return GrError_Set(err, 12, "phonology rule %u element %u", i, k);
    }
    for (uint16_t k = 0; k < rule.nreplace; ++k)
      if (!entryOk(rule.replace[k], rule.npattern))
        return GrError_Set(err, 12, "phonology rule %u replacement %u", i, k);
  }
  return true;
}

bool Has(const std::vector<int32_t> &v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

void Unlink(Graph *g, int32_t a, int32_t b) {
  if (a >= 0 && a != kEnd) std::erase(g->nodes[a].succ, b);
  if (b >= 0 && b != kEnd) std::erase(g->nodes[b].pred, a);
}

// One rule at a time over one graph.
class Engine {
 public:
  Engine(Graph *g, const GrRuleSet *s) : g_(g), s_(s) {}

  // Pairs of nodes a rule's merges compare, and nodes and arcs its search for earlier copies looks at, per
  // node of the graph.
  static constexpr size_t kComparedPerNode = 10000, kScannedPerNode = 10000;
  // The bound a rule stopped at, if any: its rewrites after that are not made.
  enum class Stop { kNone, kApplications, kComparisons, kLookedAt };

  // Applications at one position until none is possible or a bound is reached.
  Stop Run(const PhonRule *rule, bool optional) {
    rule_ = rule;
    optional_ = optional;
    rec_.assign(rule->npattern, kStart);
    cand_.assign(rule->npattern, {});
    at_.assign(rule->npattern, 0);
    for (Node &n : g_->nodes) n.extra = 0;
    ForgetTwins();
    ++ownEpoch_;
    Begin();
    // A rule whose variant holds its own pattern would grow the graph for ever. One whose output matches
    // its pattern is applied again to its own output up to that limit, each time offering the new nodes
    // to their siblings: the futures its merges compare are bounded too.
    const size_t limit = 10 * g_->nodes.size();
    compared_ = 0;
    compareLimit_ = kComparedPerNode * g_->nodes.size();
    scanned_ = 0;
    scanLimit_ = kScannedPerNode * g_->nodes.size();
    size_t count = 0;
    Stop stop = Stop::kNone;
    auto more = [&] {
      stop = count >= limit                ? Stop::kApplications
             : compared_ >= compareLimit_ ? Stop::kComparisons
             : scanned_ >= scanLimit_     ? Stop::kLookedAt
                                          : Stop::kNone;
      return stop == Stop::kNone;
    };
    if (!g_->nodes.empty()) {  // no bound on an empty graph, where nothing is tried
      while (more() && Try(kStart)) ++count;
      // Positions count live nodes in order; the list is kept as nodes come and go.
      for (size_t i = 0; i < live_.size() && more(); ++i)
        while (more() && i < live_.size() && Try(live_[i])) ++count;
    }
    ForgetTwins();
    Compact();
    for (Node &n : g_->nodes) n.extra = 0;
    return stop;
  }

 private:
  bool Inside(int32_t x) const { return x >= 0 && static_cast<size_t>(x) < g_->nodes.size(); }
  bool Phone(int32_t x) const { return Inside(x) && (g_->nodes[x].flags & GR_PHONE); }
  // A word label beside the path (a word node inside a pronunciation graph has predecessors).
  bool Label(int32_t x) const { return Inside(x) && named_[x] && g_->nodes[x].pred.empty(); }
  // Lists are in order outside a rewrite: the start comes first, the end last.
  bool Entry(int32_t x) const { return !g_->nodes[x].pred.empty() && g_->nodes[x].pred.front() == kStart; }
  bool Exit(int32_t x) const { return !g_->nodes[x].succ.empty() && g_->nodes[x].succ.back() == kEnd; }
  bool OnPath(int32_t x) const {
    return x == kStart || x == kEnd || (Inside(x) && !Label(x) && g_->nodes[x].flags != kGap);
  }

  // The nodes a path goes on to: after the start, every entry node.
  void NextInto(int32_t n, std::vector<int32_t> *out) const {
    out->clear();
    if (n == kStart) {
      for (int32_t i : live_)
        if (Entry(i)) out->push_back(i);
    } else if (Inside(n)) {
      out->assign(g_->nodes[n].succ.begin(), g_->nodes[n].succ.end());
    }
  }
  std::vector<int32_t> Next(int32_t n) const {
    std::vector<int32_t> out;
    NextInto(n, &out);
    return out;
  }
  // The same without a copy where n is a node.
  const std::vector<int32_t> &NextOf(int32_t n, std::vector<int32_t> *scratch) const {
    if (Inside(n)) return g_->nodes[n].succ;
    NextInto(n, scratch);
    return *scratch;
  }

  // Whether node n is what entry x stands for (a symbol, or the node matched at an earlier position).
  bool Spells(uint16_t x, int32_t n) const {
    const bool phone = Phone(n), boundary = n == kStart || n == kEnd;
    if (!phone && !boundary) return false;
    if (x & PR_BACKREF) {
      const int32_t r = rec_[x & 0x7FFF];
      return Phone(r) ? phone && g_->nodes[r].label == g_->nodes[n].label : boundary;
    }
    const int32_t p = s_->phone[x];
    return p < 0 ? boundary : phone && g_->nodes[n].label == static_cast<uint32_t>(p);
  }

  bool Matches(size_t k, int32_t n) const {
    const uint16_t e = rule_->pattern[k];
    const bool phone = Phone(n);
    if (!phone && n != kStart && n != kEnd) return false;
    const std::vector<uint8_t> &spells = s_->spells[e];
    const uint32_t label = phone ? g_->nodes[n].label : 0;
    if (phone ? label < spells.size() && spells[label] : s_->boundary[e]) return true;
    for (uint16_t x : s_->backrefs[e])
      if (Spells(x, n)) return true;
    return false;
  }

  // Paths from node n spelling the whole pattern, depth first (patterns from files may be long).
  bool Try(int32_t n) {
    const size_t L = rule_->npattern;
    if (!Matches(0, n)) return false;
    rec_[0] = n;
    if (L == 1) return Finish();
    size_t k = 1;
    NextInto(n, &cand_[1]);
    at_[1] = 0;
    while (k >= 1) {
      if (at_[k] == cand_[k].size()) {
        --k;
        continue;
      }
      const int32_t x = cand_[k][at_[k]++];
      // A node at two positions never applies; such paths are not followed.
      if (!Matches(k, x) || std::find(rec_.begin(), rec_.begin() + k, x) != rec_.begin() + k) continue;
      rec_[k] = x;
      if (k + 1 == L) {
        if (Finish()) return true;
        continue;
      }
      ++k;
      NextInto(x, &cand_[k]);
      at_[k] = 0;
    }
    return false;
  }

  bool Finish() {
    bool room = false;
    for (int32_t r : rec_)
      if (Inside(r) && g_->nodes[r].extra < g_->nodes[r].pred.size()) room = true;
    if (!room || (optional_ && VariantExists())) return false;
    for (int32_t r : rec_)
      if (Inside(r)) ++g_->nodes[r].extra;
    return Rewrite();
  }

  // A path through the graph that spells the replacement from a successor of a predecessor of the
  // first matched node and goes on where the match goes on; the positions are walked as sets, so
  // this stays polynomial.
  bool VariantExists() {
    const PhonRule &r = *rule_;
    const std::vector<int32_t> after = Next(rec_.back());
    // Whether a path goes from n straight on to one of the nodes after the match (lists are in order here).
    std::vector<int32_t> scratch;
    auto leadsOn = [&](int32_t n) {
      const std::vector<int32_t> &next = NextOf(n, &scratch);
      for (int32_t a : after)
        if (std::binary_search(next.begin(), next.end(), a, before_)) return true;
      return false;
    };
    if (r.nreplace == 0) {
      if (rec_[0] == kStart) return false;
      for (int32_t p : PredsWithTwins(rec_[0]))
        if (leadsOn(p)) return true;
      return false;
    }
    // A boundary is spelled by the start or the end; no path leads on from the end, and the start is
    // only where the match begins.
    if (BoundaryItem(static_cast<uint16_t>(r.nreplace - 1)) && (r.nreplace > 1 || rec_[0] != kStart)) return false;
    // Positions as sets: the nodes spelling each item, each kept once as it is gathered from the
    // successors of the position before (a node with many predecessors of many successors is spelled
    // once). The start and the end have the last two marks.
    const size_t size = g_->nodes.size();
    std::vector<uint8_t> &seen = seen_;  // every mark taken off again before the next position
    if (seen.size() < size + 2) seen.resize(size + 2);
    std::vector<int32_t> reached, kept;
    uint16_t item = 0;
    auto gather = [&](int32_t n) {
      for (int32_t s : NextOf(n, &scratch)) {
        size_t u = static_cast<uint32_t>(s);
        if (u >= size) u = s == kStart ? size : size + 1;
        if (seen[u]) continue;
        seen[u] = 1;
        reached.push_back(static_cast<int32_t>(u));
        if (Spells(r.replace[item], s)) kept.push_back(s);
      }
    };
    auto clear = [&] {
      for (int32_t u : reached) seen[u] = 0;
      reached.clear();
    };
    if (rec_[0] == kStart) {
      if (Spells(r.replace[0], kStart)) kept.push_back(kStart);
    } else {
      for (int32_t p : PredsWithTwins(rec_[0])) gather(p);
      clear();
    }
    std::vector<int32_t> from;
    for (;;) {
      if (kept.empty()) return false;
      // A replacement that is the match's own beginning is spelled by the match: it must also lead on.
      if (item + 1 == r.nreplace) {
        for (int32_t n : kept)
          if (leadsOn(n)) return true;
        return false;
      }
      from.swap(kept);
      kept.clear();
      ++item;
      for (int32_t n : from) gather(n);
      clear();
    }
  }

  bool RefersTo(uint16_t i, size_t j) const {
    const uint16_t x = rule_->replace[i];
    return (x & PR_BACKREF) && (x & 0x7FFFu) == j;
  }
  bool BoundaryItem(uint16_t i) const {
    const uint16_t x = rule_->replace[i];
    return (x & PR_BACKREF) ? !Phone(rec_[x & 0x7FFF]) : s_->phone[x] < 0;
  }

  // n's predecessors and their twins, each once, in no particular order.
  const std::vector<int32_t> &PredsWithTwins(int32_t n) {
    std::vector<int32_t> &out = predsWithTwins_;
    out.clear();
    if (listed_.size() < g_->nodes.size()) listed_.resize(g_->nodes.size());
    for (int32_t p : g_->nodes[n].pred) {
      if (!Inside(p)) {
        out.push_back(p);
        continue;
      }
      if (listed_[p]) continue;  // in a class already listed
      for (int32_t t : TwinClass(p)) {
        listed_[t] = 1;
        out.push_back(t);
      }
    }
    for (int32_t x : out)
      if (Inside(x)) listed_[x] = 0;
    return out;
  }

  // The nodes and the copies made of them for moved labels: same phone and predecessors.
  std::vector<int32_t> WithTwins(const std::vector<int32_t> &nodes) const {
    std::vector<int32_t> out = nodes, found;
    // The nodes in out (1), and those found as twins (2), taken off again at the end. Being twins is an
    // equivalence, so a node found as a twin has no twin that is not listed already.
    std::vector<uint8_t> &listed = listed_;
    if (listed.size() < g_->nodes.size()) listed.resize(g_->nodes.size());
    for (int32_t x : out)
      if (Inside(x)) listed[x] = 1;
    for (int32_t b : nodes) {
      if (!Inside(b) || listed[b] == 2) continue;
      const Node &n = g_->nodes[b];
      auto twin = [&](int32_t i) {
        const Node &t = g_->nodes[i];
        return i != b && (t.flags & GR_PHONE) && t.label == n.label && t.pred == n.pred && gr::SameNode(t, n);
      };
      // A twin has b's predecessors, so it is a successor of each of them (arcs are listed at both ends):
      // the shortest of their lists is searched, not the graph.
      const std::vector<int32_t> *among = nullptr;
      for (int32_t p : n.pred)
        if (Inside(p) && (!among || g_->nodes[p].succ.size() < among->size())) among = &g_->nodes[p].succ;
      found.clear();
      if (among) {
        for (int32_t i : *among)
          if (Inside(i) && twin(i)) found.push_back(i);
        // In node order, as a scan finds them (a list is out of order only while a rewrite links).
        if (!std::is_sorted(found.begin(), found.end(), before_)) std::sort(found.begin(), found.end(), before_);
      } else {
        for (int32_t i : live_)
          if (twin(i)) found.push_back(i);
      }
      for (int32_t i : found) {
        if (!listed[i]) out.push_back(i);
        listed[i] = 2;
      }
    }
    for (int32_t x : out)
      if (Inside(x)) listed[x] = 0;
    return out;
  }

  // b has a successor on a path other than those of after (the end included).
  bool GoesOn(int32_t b, const std::vector<int32_t> &after) const {
    for (int32_t s : g_->nodes[b].succ)
      if (OnPath(s) && !Has(after, s)) return true;
    return false;
  }

  // A copy of b right after it, with b's predecessors and word labels; its index. A copy made earlier is
  // taken again when it carries exactly these labels and leads nowhere else (else an optional rule on a
  // loop would make a copy at each application).
  int32_t CopyBefore(int32_t b, const std::vector<int32_t> &after, const std::vector<int32_t> &labels) {
    const std::vector<int32_t> &own = LabelsAfter(b);
    std::vector<int32_t> &want = want_, &has = has_;
    want.assign(own.begin(), own.end());
    want.insert(want.end(), labels.begin(), labels.end());
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    for (int32_t t : TwinClass(b)) {
      if (t == b) continue;
      has.clear();
      bool elsewhere = false;
      ++scanned_;
      for (int32_t s : g_->nodes[t].succ) {
        ++scanned_;
        if (Label(s))
          has.push_back(s);
        else if (OnPath(s) && !Has(after, s))
          elsewhere = true;
        if (elsewhere || has.size() > want.size()) break;  // not this one
      }
      if (elsewhere || has.size() != want.size()) continue;
      std::sort(has.begin(), has.end());
      if (has == want) return t;
    }
    Node copy = g_->nodes[b];
    copy.succ = own;
    copy.mark = 0;
    const int32_t c = Append(std::move(copy));
    Place(b, &c, 1);
    for (int32_t p : g_->nodes[c].pred)
      if (Inside(p)) g_->nodes[p].succ.push_back(c);
    // The copy is a twin of b placed right after it: it joins b's class, and no other class changes.
    if (g_->nodes[b].flags & GR_PHONE) {
      classOf_.resize(g_->nodes.size(), -1);
      const int32_t k = classOf_[b];
      if (k >= 0) {
        std::vector<int32_t> &m = classes_[k];
        m.insert(std::find(m.begin(), m.end(), b) + 1, c);
        classOf_[c] = k;
        classed_.push_back(c);
      }
    }
    return c;
  }

  // The word labels among x's successors, in list order. A node before many word ends has thousands of
  // successors, scanned at each rewrite: the list is kept until x's successors change (a rewrite appending
  // a label, a list put in order) or any merge, removal or cut.
  const std::vector<int32_t> &LabelsAfter(int32_t x) {
    if (ownAt_.size() < g_->nodes.size()) {
      ownAt_.resize(g_->nodes.size());
      ownOf_.resize(g_->nodes.size());
    }
    std::vector<int32_t> &own = ownOf_[x];
    if (ownAt_[x] == ownEpoch_) return own;
    own.clear();
    for (int32_t s : g_->nodes[x].succ)
      if (Label(s)) own.push_back(s);
    ownAt_[x] = ownEpoch_;
    return own;
  }
  void LabelsChanged(int32_t x) {
    if (static_cast<size_t>(x) < ownAt_.size()) ownAt_[x] = 0;
  }

  // b and its twins in node order. Many nodes before a match are twins of each other: a class is found
  // once and kept until a node comes or goes or a predecessor list changes (a copy joins its class).
  const std::vector<int32_t> &TwinClass(int32_t b) {
    if (classOf_.size() < g_->nodes.size()) classOf_.resize(g_->nodes.size(), -1);
    if (classOf_[b] >= 0) return classes_[classOf_[b]];
    // b, then its twins in order.
    std::vector<int32_t> members = WithTwins({b});
    std::rotate(members.begin(), members.begin() + 1,
                std::lower_bound(members.begin() + 1, members.end(), b, before_));
    for (int32_t x : members) {
      classOf_[x] = static_cast<int32_t>(classes_.size());
      classed_.push_back(x);
    }
    classes_.push_back(std::move(members));
    return classes_.back();
  }
  void ForgetTwins() {
    for (int32_t x : classed_) classOf_[x] = -1;
    classed_.clear();
    classes_.clear();
  }

  // c taken off its neighbours' lists and left as a gap (arcs are listed at both ends, but for word labels,
  // which list none).
  void Remove(int32_t c, std::vector<int32_t> *tracked) {
    Node &n = g_->nodes[c];
    for (int32_t s : n.succ)
      if (Inside(s) && s != c) std::erase(g_->nodes[s].pred, c);
    for (int32_t p : n.pred)
      if (Inside(p) && p != c) std::erase(g_->nodes[p].succ, c);
    n.succ.clear();
    n.pred.clear();
    n.flags = kGap;
    n.mark = 0;
    named_[c] = 0;
    Unplace(c);
    ForgetTwins();
    ++ownEpoch_;
    for (int32_t &x : *tracked)
      if (x == c) x = kStart;  // gone
  }

  // Node indices stay while the rule runs: a new node is appended, and its place in the order is a key
  // between its neighbours' (inserting it in place renumbered every arc). live_ lists the nodes that are
  // not gaps in order; Compact applies the order at the end.
  static constexpr uint64_t kSpacing = uint64_t{1} << 32;
  uint64_t Key(int32_t x) const {
    return static_cast<uint32_t>(x) < key_.size() ? key_[x] : x == kStart ? 0 : UINT64_MAX;
  }
  void Begin() {
    const size_t n = g_->nodes.size();
    key_.resize(n);
    named_.resize(n);
    live_.clear();
    for (size_t i = 0; i < n; ++i) {
      key_[i] = (i + 1) * kSpacing;
      named_[i] = (g_->nodes[i].flags & GR_NAMED) != 0;
      if (g_->nodes[i].flags != kGap) live_.push_back(static_cast<int32_t>(i));
    }
  }
  int32_t Append(Node &&n) {
    named_.push_back((n.flags & GR_NAMED) != 0);
    g_->nodes.push_back(std::move(n));
    key_.push_back(0);
    return static_cast<int32_t>(g_->nodes.size()) - 1;
  }
  size_t Rank(int32_t x) const {
    return std::lower_bound(live_.begin(), live_.end(), x, before_) - live_.begin();
  }
  // Nodes put right after p in the order (before every node for kStart).
  void Place(int32_t p, const int32_t *xs, size_t k) {
    if (k == 0) return;
    size_t r = p == kStart ? 0 : Rank(p) + 1;
    uint64_t lo = Key(p), hi = r < live_.size() ? key_[live_[r]] : UINT64_MAX - 1;
    if (hi - lo <= k) {  // no room left: every key spread out again
      for (size_t i = 0; i < live_.size(); ++i) key_[live_[i]] = (i + 1) * kSpacing;
      lo = Key(p);
      hi = r < live_.size() ? key_[live_[r]] : UINT64_MAX - 1;
    }
    const uint64_t step = (hi - lo) / (k + 1);
    for (size_t j = 0; j < k; ++j) key_[xs[j]] = lo + step * (j + 1);
    live_.insert(live_.begin() + static_cast<std::ptrdiff_t>(r), xs, xs + k);
  }
  void Unplace(int32_t x) {
    const size_t r = Rank(x);
    if (r < live_.size() && live_[r] == x) live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(r));
  }
  bool Alive(int32_t x) const { return Inside(x) && g_->nodes[x].flags != kGap; }
  void KeepLengths(int32_t x) {
    if (!Inside(x)) return;
    if (keptAt_.size() < g_->nodes.size()) {
      keptAt_.resize(g_->nodes.size());
      kept_.resize(g_->nodes.size());
    }
    if (keptAt_[x] == rewrites_) return;
    keptAt_[x] = rewrites_;
    kept_[x] = {g_->nodes[x].succ.size(), g_->nodes[x].pred.size()};
  }
  // A list in order, duplicates removed, its first `sorted` entries known in order; whether it changed. A
  // rewrite appends to lists in order, so the part after the first step down is sorted alone and merged in
  // (sorting whole lists of shared predecessors was most of a rewrite).
  bool SortList(std::vector<int32_t> *v, size_t sorted) {
    const size_t n = v->size();
    size_t i = std::max<size_t>(1, std::min(sorted, n));
    for (uint64_t last = n ? Key((*v)[i - 1]) : 0; i < n; ++i) {
      const uint64_t k = Key((*v)[i]);
      if (k <= last) break;
      last = k;
    }
    if (i >= n) return false;
    keyed_.clear();
    for (size_t j = i; j < n; ++j) keyed_.push_back({Key((*v)[j]), (*v)[j]});
    std::sort(keyed_.begin(), keyed_.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    if (keyed_.size() * 16 < i) {  // a few into a long list: each put in its place
      v->resize(i);
      for (const auto &[k, x] : keyed_) {
        auto at = std::lower_bound(v->begin(), v->end(), x, before_);
        if (at == v->end() || Key(*at) != k) v->insert(at, x);
      }
      return true;
    }
    merged_.clear();
    uint64_t last = 0;
    auto put = [&](uint64_t k, int32_t x) {
      if (merged_.empty() || k != last) merged_.push_back(x);
      last = k;
    };
    size_t a = 0, b = 0;
    while (a < i || b < keyed_.size()) {
      const uint64_t ka = a < i ? Key((*v)[a]) : UINT64_MAX;
      if (b == keyed_.size() || (a < i && ka <= keyed_[b].first)) {
        put(ka, (*v)[a++]);
      } else {
        put(keyed_[b].first, keyed_[b].second);
        ++b;
      }
    }
    v->assign(merged_.begin(), merged_.end());
    return true;
  }

  // The order applied: nodes renumbered to their places, the gaps dropped.
  void Compact() {
    const size_t n = g_->nodes.size();
    bool same = live_.size() == n;
    for (size_t i = 0; same && i < n; ++i) same = live_[i] == static_cast<int32_t>(i);
    if (same) return;
    std::vector<int32_t> where(n, -1);
    std::vector<Node> nodes(live_.size());
    for (size_t i = 0; i < live_.size(); ++i) {
      where[live_[i]] = static_cast<int32_t>(i);
      nodes[i] = std::move(g_->nodes[live_[i]]);
    }
    g_->nodes = std::move(nodes);
    for (Node &x : g_->nodes)
      for (auto *list : {&x.succ, &x.pred}) {
        size_t w = 0;
        for (int32_t v : *list) {
          if (v >= 0 && v != kEnd && static_cast<size_t>(v) < n) {
            if (where[v] < 0) continue;
            v = where[v];
          }
          (*list)[w++] = v;
        }
        list->resize(w);
      }
  }

  bool Rewrite();
  void Cut(const std::vector<int32_t> &before, const std::vector<int32_t> &after, size_t first, size_t last);
  void Offer(const std::vector<int32_t> &fresh);
  bool OfferOne(int32_t b);
  bool Merge(int32_t a, int32_t b, bool future);
  void MergeNodes(int32_t a, int32_t b);

  Graph *g_;
  const GrRuleSet *s_;
  const PhonRule *rule_ = nullptr;
  bool optional_ = false;
  std::vector<int32_t> rec_;
  std::vector<std::vector<int32_t>> cand_;
  std::vector<size_t> at_;
  std::vector<int32_t> live_;  ///< the nodes that are not gaps, in order
  std::vector<uint64_t> key_;  ///< per node its place in the order
  std::vector<uint8_t> named_;  ///< per node whether it is a named node (read for every arc a rewrite scans)
  std::vector<std::pair<uint64_t, int32_t>> keyed_;  ///< SortList's scratch
  std::vector<int32_t> merged_;  ///< MergeNodes' and SortList's scratch
  std::vector<int32_t> want_, has_;  ///< CopyBefore's scratch
  std::vector<std::vector<int32_t>> ownOf_;  ///< LabelsAfter's lists, valid where ownAt_ is ownEpoch_
  std::vector<uint64_t> ownAt_;
  uint64_t ownEpoch_ = 1;
  // Per node the lengths of its lists in order when the present rewrite began linking (when keptAt_ is
  // the rewrite's number).
  std::vector<std::pair<size_t, size_t>> kept_;
  std::vector<size_t> keptAt_;
  size_t rewrites_ = 0;
  struct Before {
    const Engine *e;
    bool operator()(int32_t a, int32_t b) const { return e->Key(a) < e->Key(b); }
  } before_{this};
  bool marksClear_ = false;  ///< no node carries a mark
  std::vector<int32_t> pending_;  ///< new nodes still to offer
  int32_t partner_ = -1;  ///< the node the last offer merged with
  size_t removed_ = 0;  ///< nodes merged away
  size_t compared_ = 0, compareLimit_ = 0;  ///< pairs of nodes the rule's merges compared; its bound
  // Copies looked for among twins: the members and successors looked at, and their bound.
  size_t scanned_ = 0, scanLimit_ = 0;
  // Scratch marks by node, all clear between uses.
  mutable std::vector<uint8_t> seen_, listed_;
  std::vector<int32_t> classOf_, classed_;  ///< per node its twin class in classes_, or -1
  std::vector<std::vector<int32_t>> classes_;
  std::vector<int32_t> predsWithTwins_;  ///< PredsWithTwins' result
  static constexpr uint16_t kGap = 0x0400;
};

// Obligatory rules: the matched path loses the arcs that no other path needs.
void Engine::Cut(const std::vector<int32_t> &before, const std::vector<int32_t> &after, size_t first,
                 size_t last) {
  const bool single = first == last;
  bool any = false;
  for (size_t q = first; q <= last; ++q) {
    const int32_t n = rec_[q];
    const std::vector<int32_t> prev = q == first ? before : std::vector<int32_t>{rec_[q - 1]};
    const std::vector<int32_t> next = q == last ? after : std::vector<int32_t>{rec_[q + 1]};
    size_t otherPred = 0, otherSucc = 0;
    for (int32_t p : g_->nodes[n].pred)
      if (!Has(prev, p) && OnPath(p) && !(single && p == n)) ++otherPred;
    for (int32_t s : g_->nodes[n].succ)
      if (!Has(next, s) && OnPath(s) && !(single && s == n)) ++otherSucc;
    any |= otherPred || otherSucc;
    if (otherPred && !otherSucc) {
      for (int32_t p : prev) Unlink(g_, p, n);
      return;
    }
    if (otherSucc && !otherPred) {
      for (int32_t s : next) Unlink(g_, n, s);
      return;
    }
  }
  if (!any) {
    const std::vector<int32_t> preds = g_->nodes[rec_[first]].pred;
    for (int32_t p : preds) Unlink(g_, p, rec_[first]);
  }
}

bool Engine::Rewrite() {
  const PhonRule &r = *rule_;
  const size_t L = r.npattern, R = r.nreplace;
  // Kept head and tail: leading references to 0, 1, ... and trailing ones to L-1, L-2, ...
  size_t h = 0;
  while (h < L && h < R && RefersTo(static_cast<uint16_t>(h), h)) ++h;
  size_t t = 0;
  while (t < L - h && t < R - h && RefersTo(static_cast<uint16_t>(R - 1 - t), L - 1 - t)) ++t;
  size_t hp = h, hr = h, tp = t, tr = t;
  // The utterance's start and end are never rewritten: they stay, with what stands for them.
  if (hp < L - tp && rec_[hp] == kStart) {
    ++hp;
    if (hr < R - tr && BoundaryItem(static_cast<uint16_t>(hr))) ++hr;
  }
  if (hp < L - tp && rec_[L - 1 - tp] == kEnd) {
    ++tp;
    if (hr < R - tr && BoundaryItem(static_cast<uint16_t>(R - 1 - tr))) ++tr;
  }
  const size_t nfresh = R - tr - hr;
  for (size_t i = hr; i < hr + nfresh; ++i)
    if (BoundaryItem(static_cast<uint16_t>(i))) return false;
  // Nothing is put before the start or after the end.
  if ((hp == 0 && !Inside(rec_[0])) || (tp == 0 && !Inside(rec_[L - 1]))) return false;
  const bool changed = hp + tp < L;
  if (!changed && nfresh == 0) return false;
  const size_t first = hp, last = changed ? L - tp - 1 : hp;

  std::vector<int32_t> before = hp > 0 ? std::vector<int32_t>{rec_[hp - 1]} : g_->nodes[rec_[0]].pred;
  std::vector<int32_t> after, labels;
  const std::vector<int32_t> next = tp > 0 ? std::vector<int32_t>{rec_[L - tp]} : g_->nodes[rec_[L - 1]].succ;
  for (int32_t x : next) (Label(x) ? labels : after).push_back(x);
  // The word labels of the replaced nodes end the variant.
  if (changed)
    for (int32_t x : g_->nodes[rec_[last]].succ)
      if (Label(x) && !Has(labels, x)) labels.push_back(x);

  if (!optional_) {
    if (changed) {
      Cut(before, after, first, last);
    } else {
      for (int32_t b : before)
        for (int32_t a : after) Unlink(g_, b, a);
    }
    ForgetTwins();
    ++ownEpoch_;
  }
  // The lists linking appends to are in order up to their present lengths.
  ++rewrites_;
  for (int32_t b : before) {
    KeepLengths(b);
    if (Inside(b))
      for (int32_t p : g_->nodes[b].pred) KeepLengths(p);
  }
  for (int32_t a : after) KeepLengths(a);

  // New nodes go right after the last before node.
  int32_t at = kStart;
  for (int32_t b : before)
    if (Inside(b) && (at == kStart || Key(b) > Key(at))) at = b;
  // Only the nodes linked here have lists out of order: removals keep the order. Each is
  // listed once and sorted at the end (the predecessors of many copies are shared).
  std::vector<int32_t> unsorted;
  auto sortNode = [&](int32_t x) {
    if (!Inside(x)) return;
    if (listed_.size() < g_->nodes.size()) listed_.resize(g_->nodes.size());
    if (listed_[x]) return;
    listed_[x] = 1;
    unsorted.push_back(x);
  };
  const int32_t k = static_cast<int32_t>(nfresh);
  std::vector<Node> fresh(nfresh);
  const NnDescript2 *d = s_->d;
  for (size_t i = 0; i < nfresh; ++i) {
    const uint16_t x = r.replace[hr + i];
    Node &n = fresh[i];
    n.flags = GR_PHONE;
    if (x & PR_BACKREF) {
      const Node &src = g_->nodes[rec_[x & 0x7FFF]];
      n.label = src.label;
      n.mindur = src.mindur;
      n.maxdur = src.maxdur;
    } else {
      const uint32_t p = static_cast<uint32_t>(s_->phone[x]);
      n.label = p;
      n.mindur = p < d->nphones ? d->phones[p].mindur : d->maps[p - d->nphones].mindur;
      n.maxdur = p < d->nphones ? d->phones[p].maxdur : d->maps[p - d->nphones].maxdur;
    }
  }
  const int32_t base = static_cast<int32_t>(g_->nodes.size());  // the fresh nodes' indices follow
  std::vector<int32_t> ids(nfresh);
  for (size_t i = 0; i < nfresh; ++i) {
    Node &n = fresh[i];
    ids[i] = base + static_cast<int32_t>(i);
    n.pred = i == 0 ? before : std::vector<int32_t>{ids[i] - 1};
    if (i + 1 < nfresh) {
      n.succ = {ids[i] + 1};
    } else {
      n.succ = after;
      n.succ.insert(n.succ.end(), labels.begin(), labels.end());
    }
    Append(std::move(n));
  }
  Place(at, ids.data(), nfresh);
  if (k > 0) {
    ForgetTwins();  // the first new node may be a twin
    for (int32_t b : before)
      if (Inside(b)) g_->nodes[b].succ.push_back(base);
    for (int32_t a : after)
      if (Inside(a)) g_->nodes[a].pred.push_back(base + k - 1);
  } else {
    std::vector<int32_t> copies;
    for (size_t bi = 0; bi < before.size(); ++bi) {
      int32_t b = before[bi];
      if (!Inside(b)) {
        for (int32_t a : after)
          if (Inside(a)) {
            g_->nodes[a].pred.push_back(kStart);
            ForgetTwins();
          }
        continue;
      }
      // Word labels that move onto a node going on elsewhere move onto a copy of it: its other paths do
      // not end the word.
      if (!labels.empty() && GoesOn(b, after)) {
        b = CopyBefore(b, after, labels);
        if (!Has(copies, b)) copies.push_back(b);
      }
      for (int32_t a : after) {
        g_->nodes[b].succ.push_back(a);
        if (Inside(a)) {
          g_->nodes[a].pred.push_back(b);
          ForgetTwins();
        }
      }
      for (int32_t l : labels) g_->nodes[b].succ.push_back(l);
      if (!labels.empty()) LabelsChanged(b);
    }
    for (int32_t c : copies) {
      sortNode(c);
      for (int32_t p : g_->nodes[c].pred) sortNode(p);
    }
  }
  for (auto *list : {&before, &after})
    for (int32_t x : *list) sortNode(x);
  for (int32_t x : ids) sortNode(x);
  for (int32_t x : unsorted) {
    listed_[x] = 0;
    const bool kept = static_cast<size_t>(x) < keptAt_.size() && keptAt_[x] == rewrites_;
    if (SortList(&g_->nodes[x].succ, kept ? kept_[x].first : 0)) LabelsChanged(x);
    if (SortList(&g_->nodes[x].pred, kept ? kept_[x].second : 0)) ForgetTwins();  // twins' lists are equal
  }

  std::vector<int32_t> track;  // the changed nodes, then the new ones
  for (size_t q = first; changed && q <= last; ++q) track.push_back(rec_[q]);
  const size_t nchanged = track.size();
  track.insert(track.end(), ids.begin(), ids.end());
  if (!optional_) {
    // The end counts as a successor and the start as a predecessor: a path shared with another word
    // that ends (or begins) the utterance there is kept.
    for (size_t q = nchanged; q-- > 0;) {
      const int32_t c = track[q];
      if (!Inside(c)) continue;
      bool succ = false;
      for (int32_t s : g_->nodes[c].succ) succ |= s != kStart && OnPath(s);
      if (!succ) Remove(c, &track);
    }
    for (size_t q = 0; q < nchanged; ++q) {
      const int32_t c = track[q];
      if (!Inside(c)) continue;
      bool pred = false;
      for (int32_t p : g_->nodes[c].pred) pred |= p != kEnd && OnPath(p);
      if (!pred) Remove(c, &track);
    }
  }
  Offer(std::vector<int32_t>(track.begin() + static_cast<std::ptrdiff_t>(nchanged), track.end()));
  return true;
}

// New nodes merged with their siblings before and after them, the first in the order first; a node that
// took part in a merge is offered again.
void Engine::Offer(const std::vector<int32_t> &fresh) {
  if (!marksClear_)
    for (Node &n : g_->nodes) n.mark = 0;
  marksClear_ = true;
  pending_.clear();
  for (int32_t x : fresh)
    if (Inside(x)) pending_.push_back(x);
  auto next = [&] {
    int32_t best = -1;
    for (int32_t x : pending_)
      if (Alive(x) && (best < 0 || Key(x) < Key(best))) best = x;
    return best;
  };
  for (int32_t b; (b = next()) >= 0;) {
    std::erase(pending_, b);
    while (b >= 0 && OfferOne(b)) {
      const int32_t s = partner_;
      if (Alive(s)) std::erase(pending_, s);
      b = Alive(s) ? s : Alive(b) ? b : -1;
    }
  }
}

bool Engine::OfferOne(int32_t b) {
  // Partners: the other successors of b's predecessors (the start shares all entry nodes), then the
  // other predecessors of its phone successors (the end shares all exit nodes).
  for (int pass = 0; pass < 2; ++pass) {
    const bool back = pass == 1;
    const std::vector<int32_t> sides = back ? g_->nodes[b].succ : g_->nodes[b].pred;
    for (int32_t side : sides) {
      if (back && (side == kStart || !OnPath(side))) continue;
      std::vector<int32_t> partners;
      if (side == kStart || side == kEnd) {
        for (int32_t i : live_)
          if (back ? Exit(i) : Entry(i)) partners.push_back(i);
      } else if (Inside(side)) {
        partners = back ? g_->nodes[side].pred : g_->nodes[side].succ;
      }
      for (int32_t s : partners) {
        if (s == b || !Phone(s)) continue;
        // A merge is refused at once, changing nothing, unless the two nodes are alike with as many arcs on
        // the side compared (a future's refusal still counts its one pair).
        const Node &ns = g_->nodes[s], &nb = g_->nodes[b];
        if (ns.label != nb.label || (back ? ns.succ.size() != nb.succ.size() : ns.pred.size() != nb.pred.size()) ||
            !gr::SameNode(ns, nb)) {
          if (back) ++compared_;
          continue;
        }
        const size_t removed = removed_;
        if (Merge(s, b, back)) {
          partner_ = s;
          return true;
        }
        // A refused merge may still have joined neighbours.
        if (removed_ != removed && !Alive(b)) return false;
      }
    }
  }
  return false;
}

// b merged into a once their pasts (or futures) agree; differing neighbours on that side are merged first,
// the later into the earlier.
bool Engine::Merge(int32_t a, int32_t b, bool future) {
  auto same = [&](int32_t x, int32_t y) {
    return future ? gr::SameFuture(*g_, x, y, &compared_) : gr::SamePast(*g_, x, y);
  };
  auto side = [&](int32_t x) -> const std::vector<int32_t> & { return future ? g_->nodes[x].succ : g_->nodes[x].pred; };
  for (;;) {
    if (a == b || !same(a, b) || !gr::SameWordLabel(*g_, a, b)) return false;
    bool merged = false;
    for (int32_t x : side(b)) {
      const std::vector<int32_t> &na = side(a);
      if (!Inside(x) || Has(na, x)) continue;
      for (int32_t y : na) {
        if (!Inside(y) || (x == a && y == b) || (x == b && y == a)) continue;
        if (!same(x, y)) continue;
        if (Key(x) < Key(y))
          MergeNodes(x, y);
        else
          MergeNodes(y, x);
        merged = true;
        break;
      }
      if (merged) break;
    }
    if (!merged) {
      MergeNodes(a, b);
      return true;
    }
  }
}

// b's arcs moved to a, and b left as a gap: only b's neighbours' lists change.
void Engine::MergeNodes(int32_t a, int32_t b) {
  const std::vector<int32_t> preds = g_->nodes[b].pred, succs = g_->nodes[b].succ;
  // Lists are in order here: b's place is taken by a at a's.
  auto redirect = [&](std::vector<int32_t> &list) {
    auto it = std::find(list.begin(), list.end(), b);
    if (it == list.end()) return;
    list.erase(it);
    auto at = std::lower_bound(list.begin(), list.end(), a, before_);
    if (at == list.end() || *at != a) list.insert(at, a);
  };
  for (int32_t p : preds)
    if (Inside(p)) redirect(g_->nodes[p].succ);
  for (int32_t s : succs)
    if (Inside(s)) redirect(g_->nodes[s].pred);
  Node &na = g_->nodes[a], &nb = g_->nodes[b];
  // Both lists joined in order, without b (b's own references to itself became a's).
  auto join = [&](std::vector<int32_t> &into, const std::vector<int32_t> &from) {
    merged_.clear();
    std::merge(into.begin(), into.end(), from.begin(), from.end(), std::back_inserter(merged_), before_);
    into.clear();
    for (int32_t x : merged_)
      if (x != b && (into.empty() || into.back() != x)) into.push_back(x);
  };
  join(na.succ, nb.succ);
  join(na.pred, nb.pred);
  na.extra += nb.extra;
  nb.succ.clear();
  nb.pred.clear();
  nb.flags = kGap;
  nb.mark = 0;
  named_[b] = 0;
  Unplace(b);
  ForgetTwins();
  ++ownEpoch_;
  ++removed_;
}

}  // namespace

GrRuleSet *Gr_PrepareRuleSet(const PhonRules *rules, const NnDescript2 *d, bool bestKnown,
                             const std::vector<std::string> &rewrite, const std::vector<std::string> &optional,
                             const std::vector<std::string> &ignored, GrError *err) {
  err->Clear();
  if (!rules || !d) {
    GrError_Set(err, 1, "%s", "");
    return nullptr;
  }
  if (!CheckRuleSet(rules, err)) return nullptr;
  auto *set = new GrRuleSet;
  set->rules = rules;
  set->d = d;
  for (uint16_t s = 0; s < rules->nsymbols; ++s) {
    const char *name = rules->pool + rules->symbols[s];
    int32_t index = -2;
    for (uint32_t i = 0; i < d->nphones && index < -1; ++i)
      if (strcmp(d->phonePool + d->phones[i].name, name) == 0) index = static_cast<int32_t>(i);
    for (uint32_t j = 0; j < d->nmaps && index < -1; ++j)
      if (strcmp(d->phonePool + d->maps[j].name, name) == 0) index = static_cast<int32_t>(d->nphones + j);
    if (index < -1 && strcmp(name, "#") == 0) index = -1;
    if (index < -1) {
      GrError_Set(err, 5, "%s", name);
      delete set;
      return nullptr;
    }
    set->phone.push_back(index);
  }
  const PhonRules &r = *rules;
  set->spells.assign(r.nelements, std::vector<uint8_t>(d->nphones + d->nmaps, 0));
  set->boundary.assign(r.nelements, 0);
  set->backrefs.resize(r.nelements);
  for (uint16_t e = 0; e < r.nelements; ++e)
    for (uint16_t m = 0; m < r.elements[e].nmembers; ++m) {
      const uint16_t x = r.elements[e].members[m];
      if (x & PR_BACKREF)
        set->backrefs[e].push_back(x);
      else if (x >= set->phone.size())
        continue;  // an element no rule uses is never checked
      else if (set->phone[x] < 0)
        set->boundary[e] = 1;
      else
        set->spells[e][set->phone[x]] = 1;
    }
  for (uint16_t i = 0; i < rules->nrules; ++i) {
    const std::string name = rules->pool + rules->rules[i].name;
    uint16_t mode = bestKnown ? rules->rules[i].flags : 0;
    if (std::find(rewrite.begin(), rewrite.end(), name) != rewrite.end()) mode = PR_ACTIVE;
    if (std::find(optional.begin(), optional.end(), name) != optional.end()) mode = PR_ACTIVE | PR_OPTIONAL;
    if (std::find(ignored.begin(), ignored.end(), name) != ignored.end()) mode = 0;
    set->mode.push_back(mode);
  }
  return set;
}

void Gr_FreeRuleSet(GrRuleSet *set) { delete set; }

bool Gr_ApplyRuleSet(gr::Graph *g, const GrRuleSet *set, GrError *err) {
  err->Clear();
  gr::SortArcs(g);
  Engine engine(g, set);
  for (uint16_t i = 0; i < set->rules->nrules; ++i) {
    if (!set->mode[i]) continue;
    const PhonRule &rule = set->rules->rules[i];
    const char *name = set->rules->pool + rule.name;
    switch (engine.Run(&rule, (set->mode[i] & PR_OPTIONAL) != 0)) {
      case Engine::Stop::kNone: continue;
      case Engine::Stop::kApplications:
        return GrError_Set(err, 15, "phonology rule \"%s\" keeps matching its own output: applied ten times for each "
                           "phone", name);
      case Engine::Stop::kComparisons:
        return GrError_Set(err, 15, "phonology rule \"%s\" keeps matching its own output: its merges compared %zu "
                           "pairs of phones for each phone", name, Engine::kComparedPerNode);
      case Engine::Stop::kLookedAt:
        return GrError_Set(err, 15, "phonology rule \"%s\" moves word ends onto too many copies of phones: %zu phones "
                           "and arcs looked at for each phone", name, Engine::kScannedPerNode);
    }
  }
  Gr_OrderNodes(g);
  return true;
}
