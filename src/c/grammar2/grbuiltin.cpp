// The built-in phonology: fixed English rules over the phone classes of a pronunciation model.
#include <string.h>

#include <algorithm>

#include "grgraph.h"
#include "nn.h"

namespace {

using gr::Graph;
using gr::kEnd;
using gr::kStart;
using gr::Node;

// The values fix each rule's place in the mask, two bits from bit 2 * value, so reordering them
// changes what existing masks mean. Run applies the rules in an order of its own.
enum Rule {
  kStopCluster = 0,
  kFlap,
  kClosure,
  kFinalRelease,
  kSyllabify,
  kNasalTap,
  kPalatal,
  kRetroflex,
  kGlide,
  kRepetition,
  kVowel
};

bool Has(const std::vector<int32_t> &v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// A name without backslashes and without one trailing "1".
std::string Plain(const std::string &name) {
  std::string s;
  for (char c : name)
    if (c != '\\') s += c;
  // Comes after the backslashes are gone and drops a single digit: "a1" gives "a", but "a11" gives
  // "a1".
  if (!s.empty() && s.back() == '1') s.pop_back();
  return s;
}

// A variant still to be linked in: its lists move with the nodes inserted before it.
struct Job {
  // The variant runs from the left nodes to the right ones; labels are the word labels that must
  // hang on its last phone.
  std::vector<int32_t> left, right, labels;
  std::vector<int32_t> phones;  ///< empty: a deletion
};

// Rewrites a phone graph in place, one rule at a time. A rule walks the phone nodes through
// ForEach, looks at their neighbours and queues variants with Add; Link then splices each into the
// graph, and Prune clears what an obligatory rule has cut off. Node indices move with each
// insertion, so the code holds them only in arc lists and queued jobs, which Shift keeps up to
// date.
class BuiltIn {
 public:
  BuiltIn(Graph *g, const NnDescript2 *d, const GrPronunModel &m) : g_(g), d_(d) {
    // Phones and maps share one numbering, phones first: with 40 phones, label 42 is maps[2].
    // Class tables and node labels both use it.
    const size_t n = static_cast<size_t>(d->nphones) + d->nmaps;
    for (auto &c : cls_) c.assign(n, false);
    nonspeech_.assign(n, false);
    for (int k = 1; k <= 10; ++k)
      for (uint8_t ph : m.classes[k]) {
        if (ph >= m.names.size()) continue;
        // Names are compared in plain form on both sides, so one name of the model can put several
        // of the descriptor's phones into the class.
        const std::string want = Plain(m.names[ph]);
        for (size_t i = 0; i < n; ++i)
          if (Plain(Name(static_cast<uint32_t>(i))) == want) cls_[k][i] = true;
      }
    // Matched by exact name, unlike the classes; a name the descriptor lacks is passed over.
    for (const char *s : {".pau", ".any", ".nota"})
      if (int32_t p = Find(s); p >= 0) nonspeech_[p] = true;
  }

  void Run(uint32_t mask);

 private:
  const char *Name(uint32_t p) const {
    return d_->phonePool + (p < d_->nphones ? d_->phones[p].name : d_->maps[p - d_->nphones].name);
  }
  // The first match wins. The -1 for a missing phone can be handed straight to Is, which then
  // matches nothing.
  int32_t Find(const char *name) const {
    const uint32_t n = static_cast<uint32_t>(d_->nphones) + d_->nmaps;
    for (uint32_t i = 0; i < n; ++i)
      if (strcmp(Name(i), name) == 0) return static_cast<int32_t>(i);
    return -1;
  }
  // False for the start and end markers, which stand in arc lists but have no node to index.
  bool Inside(int32_t x) const { return x >= 0 && static_cast<size_t>(x) < g_->nodes.size(); }
  bool Phone(int32_t x) const { return Inside(x) && (g_->nodes[x].flags & GR_PHONE); }
  // A word label is reached by a successor arc but has no predecessors recorded. Code that links
  // to one must leave its pred list empty, or it stops being recognised here.
  bool Label(int32_t x) const { return Inside(x) && (g_->nodes[x].flags & GR_NAMED) && g_->nodes[x].pred.empty(); }
  // The label indexes the class table directly, so phone nodes must have labels below the count of
  // phones plus maps.
  bool In(int k, int32_t x) const { return Phone(x) && cls_[k][g_->nodes[x].label]; }
  bool Is(int32_t x, int32_t phone) const { return phone >= 0 && Phone(x) && g_->nodes[x].label == static_cast<uint32_t>(phone); }
  bool IsAny(int32_t x, std::initializer_list<const char *> names) const {
    for (const char *s : names)
      if (Is(x, Find(s))) return true;
    return false;
  }
  bool Empty(int k) const { return std::find(cls_[k].begin(), cls_[k].end(), true) == cls_[k].end(); }
  // Copies: the rules cut arcs while they walk them.
  std::vector<int32_t> Succ(int32_t x) const { return g_->nodes[x].succ; }
  std::vector<int32_t> Pred(int32_t x) const { return g_->nodes[x].pred; }

  template <typename P>
  std::vector<int32_t> Filter(const std::vector<int32_t> &v, P keep) const {
    std::vector<int32_t> out;
    for (int32_t x : v)
      if (keep(x)) out.push_back(x);
    return out;
  }
  // Gathers the labels of the nodes a variant replaces, each once, so that a word ending on one of
  // them still gets its label on the new path.
  std::vector<int32_t> LabelsOf(std::initializer_list<int32_t> nodes) const {
    std::vector<int32_t> out;
    for (int32_t n : nodes)
      for (int32_t s : Succ(n))
        if (Label(s) && !Has(out, s)) out.push_back(s);
    return out;
  }

  void Unlink(int32_t a, int32_t b) {
    // Either end may be a start or end marker, in which case just the side that is a node is cut.
    if (Inside(a)) std::erase(g_->nodes[a].succ, b);
    if (Inside(b)) std::erase(g_->nodes[b].pred, a);
  }
  // A variant for the node's successors: the replaced node loses its arcs to them unless kept.
  void Add(Job job, int32_t replaced) {
    // Cuts only the arcs into the matched context. The replaced node keeps its other followers,
    // and it goes later, in Prune, if none is left.
    if (!optional_)
      for (int32_t r : job.right) Unlink(replaced, r);
    jobs_.push_back(std::move(job));
  }
  void Shift(int32_t at, int32_t by);
  void Link(Job &job);
  void Prune();
  // Each candidate node existing now, once, found again by its mark as indices move.
  template <typename F>
  void ForEach(bool (BuiltIn::*candidate)(int32_t) const, F apply) {
    // The mark travels with its node when insertions shift the vector, which a stored index would
    // not do.
    for (size_t i = 0; i < g_->nodes.size(); ++i) g_->nodes[i].mark = (this->*candidate)(static_cast<int32_t>(i));
    for (;;) {
      int32_t n = -1;
      for (size_t i = 0; i < g_->nodes.size() && n < 0; ++i)
        if (g_->nodes[i].mark) n = static_cast<int32_t>(i);
      if (n < 0) break;
      // Cleared before the rule runs, so the search from the top cannot pick the same node again.
      g_->nodes[n].mark = 0;
      apply(n);
      // The queue is emptied before the next candidate, which therefore sees the new paths. A job
      // leaves the queue before it is linked, so Shift no longer reaches it and Link must move its
      // lists itself.
      while (!jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.erase(jobs_.begin());
        Link(job);
      }
      // Waits for the empty queue, as a queued job might still name a node that pruning removes.
      // Optional rules cut no arcs and leave nothing to prune.
      if (!optional_) Prune();
    }
  }

  // Lets any phone through; the rules test it themselves when its turn comes, as earlier variants
  // may have changed its neighbours.
  bool AnyNode(int32_t x) const { return Phone(x); }

  Graph *g_;
  const NnDescript2 *d_;
  // Indexed by class 1-10, then by phone number; entry 0 stays false throughout.
  std::vector<bool> cls_[11], nonspeech_;
  bool optional_ = false;
  std::vector<Job> jobs_;
};

// Renumbers arcs and queued jobs but moves no nodes: with at = 5 and by = 2, index 4 stays and 5
// becomes 7. Link calls it before inserting, Prune after erasing.
void BuiltIn::Shift(int32_t at, int32_t by) {
  auto move = [&](int32_t &x) {
    // The end marker is not a position and must keep its value; the start marker is negative and
    // so lies below any insertion point.
    if (x >= at && x != kEnd) x += by;
  };
  for (Node &n : g_->nodes)
    for (auto *list : {&n.succ, &n.pred})
      for (int32_t &x : *list) move(x);
  for (Job &j : jobs_)
    for (auto *list : {&j.left, &j.right, &j.labels})
      for (int32_t &x : *list) move(x);
}

// The variant's chain goes after the highest of its left nodes; a deletion links the left nodes to the
// right ones, through copies of them where word labels must move.
void BuiltIn::Link(Job &job) {
  if (job.phones.empty()) {
    for (int32_t l : job.left) {
      int32_t from = l;
      // The labels belong to the shortened path alone. Hung on the left node itself, they would
      // also follow it on the full path, so a copy of the node carries them.
      if (!job.labels.empty() && Inside(l)) {
        Node copy = g_->nodes[l];
        std::erase_if(copy.succ, [this](int32_t x) { return !Label(x); });  // its own word ends too
        copy.mark = 0;
        // The copy goes at the end of the vector, so no index moves and no Shift is needed.
        from = static_cast<int32_t>(g_->nodes.size());
        for (int32_t p : copy.pred)
          if (Inside(p)) g_->nodes[p].succ.push_back(from);
        g_->nodes.push_back(std::move(copy));
        // No predecessor is recorded on the label, which keeps Label true for it.
        for (int32_t w : job.labels) g_->nodes[from].succ.push_back(w);
      }
      for (int32_t r : job.right) {
        // A deletion from start straight to end would be a path without nodes, and there is no
        // list to hold such an arc.
        if (!Inside(from) && !Inside(r)) continue;
        if (Inside(from)) g_->nodes[from].succ.push_back(r);
        if (Inside(r)) g_->nodes[r].pred.push_back(from);
      }
    }
    gr::SortArcs(g_);
    return;
  }
  // With left nodes 3 and 7 the chain goes in at 8; with just the start marker on the left it goes
  // in at 0.
  int32_t at = 0;
  for (int32_t l : job.left)
    if (Inside(l)) at = std::max(at, l + 1);
  const int32_t k = static_cast<int32_t>(job.phones.size());
  // Arcs are renumbered while the nodes still stand in their old places; the chain below is then
  // built with indices that are already final.
  Shift(at, k);
  // Continuing with at = 8 and two phones, a right node 9 becomes 11, and the new nodes take 8 and
  // 9. Left nodes lie below at and keep their numbers.
  for (auto *list : {&job.left, &job.right, &job.labels})
    for (int32_t &x : *list)
      if (x >= at && x != kEnd) x += k;
  std::vector<Node> chain(job.phones.size());
  for (int32_t i = 0; i < k; ++i) {
    Node &n = chain[i];
    const uint32_t p = static_cast<uint32_t>(job.phones[i]);
    n.flags = GR_PHONE;
    n.label = p;
    // Durations come from the descriptor, not from the nodes replaced, so changes made to those do
    // not carry over.
    n.mindur = p < d_->nphones ? d_->phones[p].mindur : d_->maps[p - d_->nphones].mindur;
    n.maxdur = p < d_->nphones ? d_->phones[p].maxdur : d_->maps[p - d_->nphones].maxdur;
    n.pred = i == 0 ? job.left : std::vector<int32_t>{at + i - 1};
    if (i + 1 < k) {
      n.succ = {at + i + 1};
    } else {
      n.succ = job.right;
      n.succ.insert(n.succ.end(), job.labels.begin(), job.labels.end());
    }
  }
  g_->nodes.insert(g_->nodes.begin() + at, std::make_move_iterator(chain.begin()),
                   std::make_move_iterator(chain.end()));
  for (int32_t l : job.left)
    if (Inside(l)) g_->nodes[l].succ.push_back(at);
  // Labels are left out here: the last phone points to them, but they get no arc back.
  for (int32_t r : job.right)
    if (Inside(r)) g_->nodes[r].pred.push_back(at + k - 1);
  gr::SortArcs(g_);
}

// Phone nodes that lead nowhere go, until none is left.
void BuiltIn::Prune() {
  // Starts over after each removal, because a node's predecessors may now lead nowhere in their
  // turn.
  for (bool again = true; again;) {
    again = false;
    for (size_t i = 0; i < g_->nodes.size(); ++i) {
      if (!Phone(static_cast<int32_t>(i))) continue;
      bool leads = false;
      // A word label alone does not count as leading on, so a phone followed by nothing else is
      // removed too.
      for (int32_t s : g_->nodes[i].succ) leads |= s == kEnd || (Inside(s) && !Label(s));
      if (leads) continue;
      const int32_t c = static_cast<int32_t>(i);
      // Arcs to the node must go before Shift runs, since nothing may still name the erased
      // position when higher indices move down by one.
      for (Node &n : g_->nodes) {
        std::erase(n.succ, c);
        std::erase(n.pred, c);
      }
      g_->nodes.erase(g_->nodes.begin() + c);
      Shift(c + 1, -1);
      again = true;
      break;
    }
  }
}

// Two mask bits steer each rule: 0 is off, 2 replaces the old path, and 1 or 3 adds the variant
// beside it. Later rules see the phones that earlier ones put in, so the order of the blocks
// matters.
void BuiltIn::Run(uint32_t mask) {
  auto runs = [&](Rule r) {
    // For kNasalTap (5) and mask 0x0D5F55 the shift is 10 and the bits are 3, so the rule runs as
    // optional.
    const uint32_t bits = (mask >> (2 * r)) & 3;
    optional_ = (bits & 1) != 0;
    return bits != 0;
  };
  const int32_t dc = Find("dc"), tc = Find("tc"), d = Find("d"), th = Find("th"), flapD = Find("d_("),
                flapT = Find("th_("), er = Find("3r"), schwa = Find("&");
  auto flapLeft = [&](int32_t n) {
    // Shared by kFlap and kNasalTap: the phone before must be in class 8 but not 9, or in class 7.
    return Filter(Pred(n), [&](int32_t p) { return (In(8, p) && !In(9, p)) || In(7, p); });
  };

  if (runs(kFlap) && !Empty(5) && (flapD >= 0 || flapT >= 0))
    ForEach(&BuiltIn::AnyNode, [&](int32_t n) {
      const bool isD = Is(n, dc);
      if ((!isD && !Is(n, tc)) || (isD ? flapD : flapT) < 0) return;
      const std::vector<int32_t> left = flapLeft(n);
      if (left.empty()) return;
      for (int32_t r : Succ(n)) {
        if (!Is(r, isD ? d : th)) continue;
        // Only matching followers join the variant. For tc th before a class 9 phone, th_( takes
        // the place of both, while th keeps its arcs to other followers.
        std::vector<int32_t> right = Filter(Succ(r), [&](int32_t s) { return In(9, s) || Is(s, er) || In(10, s); });
        if (!right.empty()) Add({left, right, LabelsOf({n, r}), {isD ? flapD : flapT}}, r);
      }
    });

  if (runs(kSyllabify) && !Empty(10)) {
    const std::pair<const char *, const char *> pairs[] = {{"m", "m="}, {"n", "n="}, {"N", "N="}, {"l", "l="}};
    ForEach(&BuiltIn::AnyNode, [&](int32_t n) {
      if (!Is(n, schwa)) return;
      // The schwa and the consonant after it merge into one phone, as & n into n=, if a phone of
      // class 2, 3 or 5 comes before.
      const std::vector<int32_t> left = Filter(Pred(n), [&](int32_t p) { return In(2, p) || In(3, p) || In(5, p); });
      if (left.empty()) return;
      for (int32_t c : Succ(n))
        for (auto [cons, syl] : pairs) {
          const int32_t result = Find(syl);
          if (!Is(c, Find(cons)) || result < 0) continue;
          // The end goes with the phones: a word-final consonant's variant must end the word too.
          std::vector<int32_t> right = Filter(Succ(c), [&](int32_t s) { return s == kEnd || Phone(s); });
          if (!right.empty()) Add({left, right, LabelsOf({n, c}), {result}}, c);
        }
    });
  }

  // Three phones become one: n tc th turns into n_( before a class 9 phone, and the labels of all
  // three move to it.
  if (runs(kNasalTap) && !Empty(5) && Find("n_(") >= 0)
    ForEach(&BuiltIn::AnyNode, [&](int32_t n) {
      if (!Is(n, Find("n"))) return;
      const std::vector<int32_t> left = flapLeft(n);
      if (left.empty()) return;
      for (int32_t c : Succ(n)) {
        if (!Is(c, tc)) continue;
        for (int32_t r : Succ(c)) {
          if (!Is(r, th)) continue;
          std::vector<int32_t> right = Filter(Succ(r), [&](int32_t s) { return In(9, s); });
          if (!right.empty()) Add({left, right, LabelsOf({n, c, r}), {Find("n_(")}}, r);
        }
      }
    });

  if (runs(kStopCluster))
    ForEach(&BuiltIn::AnyNode, [&](int32_t e) {
      if (!In(2, e)) return;
      const std::vector<int32_t> left = Filter(Pred(e), [&](int32_t p) { return In(1, p); });
      if (left.empty()) return;
      for (int32_t x : Succ(e)) {
        if (!In(1, x)) continue;
        // The class 2 phone and the class 1 phone after it are skipped, so the first closure leads
        // straight to the next release. In a loop that release may be e itself, which must not
        // count.
        std::vector<int32_t> right = Filter(Succ(x), [&](int32_t s) { return In(2, s) && s != e; });
        if (!right.empty()) Add({left, right, LabelsOf({e, x}), {}}, x);
      }
    });

  if (runs(kClosure)) {
    const std::pair<const char *, const char *> stops[] = {{"tc", "th"}, {"kc", "kh"}, {"dc", "d"},   {"gc", "g"},
                                                           {"tSc", "tS"}, {"dZc", "dZ"}, {"pc", "ph"}, {"bc", "b"}};
    ForEach(&BuiltIn::AnyNode, [&](int32_t n) {
      for (auto [closure, release] : stops) {
        if (!Is(n, Find(closure))) continue;
        // The nasal must fit the stop: m before pc and bc, n or N before the others. Only the
        // closure is dropped, and the nasal then leads to the release.
        const bool lips = closure[0] == 'p' || closure[0] == 'b';
        const std::vector<int32_t> left =
            Filter(Pred(n), [&](int32_t p) { return lips ? IsAny(p, {"m"}) : IsAny(p, {"n", "N"}); });
        if (left.empty()) return;
        for (int32_t r : Succ(n))
          if (Is(r, Find(release))) Add({left, {r}, {}, {}}, n);
      }
    });
  }

  if (runs(kFinalRelease))
    ForEach(&BuiltIn::AnyNode, [&](int32_t n) {
      if (!In(2, n)) return;
      const std::vector<int32_t> left = Filter(Pred(n), [&](int32_t p) { return In(1, p); });
      if (left.empty()) return;
      // Drops the class 2 phone between a class 1 phone and the descriptor's spared phone, leaving
      // its arcs to other followers alone.
      for (int32_t s : Succ(n))
        if (Is(s, d_->spared)) Add({left, {s}, LabelsOf({n}), {}}, n);
    });

  if (runs(kPalatal)) {
    const std::pair<const char *, const char *> targets[] = {{"th", "tS"}, {"d", "dZ"},    {"s", "S"}, {"z", "Z"},
                                                             {"t|", "t|S"}, {"d|", "d|Z"}, {"t", "tS"}};
    ForEach(&BuiltIn::AnyNode, [&](int32_t n) {
      for (auto [target, palatal] : targets) {
        const int32_t result = Find(palatal);
        if (!Is(n, Find(target)) || result < 0) continue;
        const std::vector<int32_t> left = Pred(n);
        if (left.empty()) return;
        for (int32_t gl : Succ(n)) {
          if (!IsAny(gl, {"j", "i:", "i"})) continue;
          // The glide's followers are split: before class 9 the palatal swallows the glide (d j
          // gives dZ), before the other class 7 or 8 phones the glide stays (dZ j).
          std::vector<int32_t> absorbed, kept;
          for (int32_t s : Succ(gl))
            if (In(8, s) || In(7, s)) (In(9, s) ? absorbed : kept).push_back(s);
          if (!absorbed.empty()) Add({left, absorbed, LabelsOf({n, gl}), {result}}, gl);
          if (!kept.empty()) {
            const int32_t glide = static_cast<int32_t>(g_->nodes[gl].label);
            // Add would cut the glide's arcs to its followers. Here the variant brings its own
            // glide, so the cut falls between the target and the old one, which other predecessors
            // may still use.
            if (!optional_) Unlink(n, gl);
            jobs_.push_back({left, kept, LabelsOf({gl}), {result, glide}});
          }
        }
      }
    });
  }

  if (runs(kRetroflex) && schwa >= 0)
    ForEach(&BuiltIn::AnyNode, [&](int32_t n) {
      if (!Is(n, er)) return;
      // Turns 3r into & at the end or before a phone outside class 9; the left side may include
      // the start marker.
      std::vector<int32_t> right = Filter(Succ(n), [&](int32_t s) { return s == kEnd || (Phone(s) && !In(9, s)); });
      if (!right.empty() && !Pred(n).empty()) Add({Pred(n), right, LabelsOf({n}), {schwa}}, n);
    });

  if (runs(kGlide))
    ForEach(&BuiltIn::AnyNode, [&](int32_t n) {
      if (!Is(n, Find("9r"))) return;
      const std::vector<int32_t> left = Filter(Pred(n), [&](int32_t p) { return In(8, p) || In(7, p); });
      // Here 9r is dropped after a class 7 or 8 phone, but kept where a phone of class 8 or 10
      // follows.
      std::vector<int32_t> right =
          Filter(Succ(n), [&](int32_t s) { return s == kEnd || (Phone(s) && !In(8, s) && !In(10, s)); });
      if (!left.empty() && !right.empty()) Add({left, right, LabelsOf({n}), {}}, n);
    });

  if (runs(kRepetition))
    ForEach(&BuiltIn::AnyNode, [&](int32_t n) {
      if (In(8, n) || In(7, n) || In(10, n) || nonspeech_[g_->nodes[n].label]) return;
      // Of two neighbouring nodes with the same phone, the first is dropped. A node that loops to
      // itself is not such a pair, hence s != n.
      std::vector<int32_t> right = Filter(Succ(n), [&](int32_t s) { return s != n && Is(s, g_->nodes[n].label); });
      if (!right.empty() && !Pred(n).empty()) Add({Pred(n), right, LabelsOf({n}), {}}, n);
    });

  const int32_t ee = Find("e:"), e = Find("e"), i = Find("i");
  if (runs(kVowel) && ee >= 0 && e >= 0 && i >= 0)
    ForEach(&BuiltIn::AnyNode, [&](int32_t n) {
      if (!Is(n, ee)) return;
      std::vector<int32_t> right = Filter(Succ(n), [&](int32_t s) { return s == kEnd || Phone(s); });
      if (!right.empty() && !Pred(n).empty()) Add({Pred(n), right, LabelsOf({n}), {e, i}}, n);
    });
  for (Node &n : g_->nodes) n.mark = 0;
}

}  // namespace

// Returns false for a language without an entry and leaves *mask as it was. In the masks here each
// rule that is on has its low bit set, so all of them run as optional.
bool Gr_BestKnownMask(uint8_t language, uint32_t *mask) {
  switch (language) {
    case 0: *mask = 0x0D5F55; return true;
    case 4: *mask = 0x100000; return true;
    case 5: *mask = 0x0C1051; return true;
    case 6:
    case 10:
    case 11: *mask = 0x040000; return true;
    default: return false;
  }
}

void Gr_ApplyBuiltInPhonology(gr::Graph *g, const NnDescript2 *d, const GrPronunModel &model, uint32_t mask,
                              GrError *err) {
  err->Clear();
  gr::SortArcs(g);
  BuiltIn(g, d, model).Run(mask);
  gr::SortArcs(g);
}
