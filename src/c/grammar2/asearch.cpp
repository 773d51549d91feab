// The N-best search. The frame update is the fast decoder's with a fixed beam, built apart from
// last frame's tokens; where a word ends it records one lattice entry per (word, previous entry)
// and frame. The A* search runs backwards from the final states' word ends through the lattice
// and the grammar graph; every (node, frame) pair is expanded once.
#include "asearch.h"

#include <stdio.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "nn.h"

using usf::ForEachPred;
using usf::ForEachStoredSucc;

namespace {

// Decodes frame by frame into state tokens and a shared lattice, then answers a request by walking
// that lattice backwards along the grammar graph. Asearch_Reset activates the start states; before
// each Asearch_Update the caller fills input for the units set in mask, and the update sets mask
// for the frame after. Token scores are kept relative to the frame's best, and bestsum holds the
// running sum needed to make them absolute again. Asearch_GetBest only reads the tokens and the
// lattice, so decoding can go on after it.
std::string Format(const char *fmt, auto... args) {
  char buf[512];
  snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

const UsAModel &ModelOf(const UsSearchFC3 *c, uint32_t j) { return c->models[c->modelOfState[j]]; }

const char *SymbolName(const UsSearchFC3 *c, uint32_t sym) { return c->symbolPool + c->symbolOffsets[sym]; }

// What a grammar word's node calls its label: the text after its first "%" (a second one right after
// it skipped), or its whole name.
std::string LabelOf(const std::string &name) {
  const size_t p = name.find('%');
  if (p == std::string::npos) return name;
  // Both "x%y" and "x%%y" give "y". For a name ending in its only "%", p + 1 equals the size,
  // which substr accepts, and the label is empty.
  return name.substr(p + 1 < name.size() && name[p + 1] == '%' ? p + 2 : p + 1);
}

void Activate(Asearch *s, uint32_t k) {
  // Stored successors mix states with symbols, which are numbered from nstates up; the bound drops
  // the symbols.
  if (k < s->c->nstates && s->mask.size()) s->mask[ModelOf(s->c, k).unit] = 1;
}

// The units the next frame reads: every active state's and its successors'.
void Mask(Asearch *s) {
  const UsSearchFC3 *c = s->c;
  std::fill(s->mask.begin(), s->mask.end(), 0);
  for (uint32_t j = 0; j < c->nstates; ++j) {
    if (s->entry[j] == USF_INACTIVE) continue;
    Activate(s, j);
    // A count of -1 means one implied successor, the state just below, with nothing stored for it.
    if (c->nsucc[j] == -1) Activate(s, j - 1);
    else ForEachStoredSucc(c, j, [&](uint32_t k) { Activate(s, k); });
  }
}

}  // namespace

Asearch *Asearch_New(const UsSearchFC3 *c, const NnDescript2 *d, gr::Graph graph, int16_t beam, int16_t shortPen,
                     int16_t longPen, AsearchSink err) {
  if (NnNames_Crc(d) != c->crc) return nullptr;
  auto *s = new Asearch;
  s->c = c;
  s->d = d;
  s->graph = std::move(graph);
  s->beam = beam;
  s->shortPen = shortPen;
  s->longPen = longPen;
  s->err = std::move(err);
  const uint32_t S = c->nstates;
  s->score.assign(S, kUsNoPath);
  s->next.assign(S, kUsNoPath);
  s->entry.assign(S, USF_INACTIVE);
  s->nextEntry.assign(S, USF_INACTIVE);
  s->link.assign(S, -1);
  s->nextLink.assign(S, -1);
  s->mask.assign(c->inputLength, 0);
  s->input.assign(c->inputLength, 0);
  Asearch_Reset(s, false);
  return s;
}

void Asearch_Free(Asearch *s) { delete s; }

void Asearch_Reset(Asearch *s, bool freeRuntime) {
  if (freeRuntime) {
    // Assigning new vectors gives the memory back, which clear alone would not; the zeroed
    // capacities make the default sizes below apply again.
    s->lattice = std::vector<AsLattice>();
    s->firstEntry = std::vector<uint32_t>();
    s->bestsum = std::vector<int32_t>();
    s->frameCapacity = s->latticeCapacity = 0;
  }
  s->lattice.clear();
  std::fill(s->entry.begin(), s->entry.end(), USF_INACTIVE);
  std::fill(s->link.begin(), s->link.end(), -1);
  for (uint32_t k = 0; k < s->c->nstarts; ++k) {
    const uint32_t j = s->c->starts[k];
    // Only the start states get a score. Those of the other states are stale but are not read
    // while their entry is USF_INACTIVE.
    s->entry[j] = 0;
    s->score[j] = 0;
  }
  Mask(s);
  for (uint32_t &x : s->counters) x = 0;
  s->t = 0;
  s->best = kUsNoPath;
  if (s->latticeCapacity == 0) s->latticeCapacity = 1024;
  if (s->frameCapacity == 0) s->frameCapacity = 256;
  s->lattice.reserve(s->latticeCapacity);
  s->firstEntry.resize(s->frameCapacity);
  s->bestsum.resize(s->frameCapacity);
}

namespace {

// The word end of c's word at frame t after link: an entry of this frame shared by word and previous entry.
int32_t WordEnd(Asearch *s, uint16_t word, int16_t score, int32_t prev) {
  // Only this frame's entries are looked at, so ends in different frames stay apart. Two states
  // ending the same word after the same link share an entry with the better score: -40 and -25
  // leave -25.
  for (size_t e = s->firstEntry[s->t]; e < s->lattice.size(); ++e)
    if (s->lattice[e].word == word && s->lattice[e].prev == prev) {
      s->lattice[e].score = std::max(s->lattice[e].score, score);
      return static_cast<int32_t>(e);
    }
  if (s->lattice.size() == s->latticeCapacity) {
    s->latticeCapacity += 1024;
    s->lattice.reserve(s->latticeCapacity);
    if (s->err) s->err(Format("Increasing backtrace size to %li\n", static_cast<long>(s->latticeCapacity)));
  }
  s->lattice.push_back({score, word, prev});
  return static_cast<int32_t>(s->lattice.size() - 1);
}

}  // namespace

void Asearch_Update(Asearch *s) {
  const UsSearchFC3 *c = s->c;
  const uint32_t S = c->nstates, W = c->nwords;
  const uint16_t t = s->t;
  // At the last frame further calls change nothing, and what has been decoded can still be
  // searched.
  if (t == USF_LAST_FRAME) return;
  if (t >= s->frameCapacity) {
    s->frameCapacity += 256;
    s->firstEntry.resize(s->frameCapacity);
    s->bestsum.resize(s->frameCapacity);
  }
  // Must be set before the state loop, as WordEnd scans from here. A frame without word ends
  // shares its start with the next frame.
  s->firstEntry[t] = static_cast<uint32_t>(s->lattice.size());
  int32_t best = kUsNoPath;
  for (uint32_t j = 0; j < S; ++j) {
    s->nextEntry[j] = USF_INACTIVE;
    int64_t m = INT64_MIN;
    uint32_t from = UINT32_MAX;
    if (s->entry[j] != USF_INACTIVE) {
      // entry holds the frame after the one in which the state was entered, so with entry 5 and t
      // = 9 the dwell is 5; longPen is added if maxframes is below that.
      m = s->score[j] + (t - s->entry[j] + 1 > ModelOf(c, j).maxframes ? s->longPen : 0);
      from = j;
    }
    ForEachPred(c, j, [&](uint32_t i) {
      if (s->entry[i] == USF_INACTIVE) return;
      const UsAModel &ai = ModelOf(c, i);
      const int32_t dwell = t - s->entry[i] + 1;
      int64_t w = s->score[i];
      // Leaving early costs shortPen for each missing frame: minframes 8 with a dwell of 5 adds it
      // three times.
      if (ai.minframes > dwell) w += static_cast<int64_t>(ai.minframes - dwell) * s->shortPen;
      w += ai.score;
      // The strict comparison lets staying win a tie, and after that the predecessor visited
      // first.
      if (m < w) {
        m = w;
        from = i;
      }
    });
    // Last frame's best was scaled to 0, so the beam is a plain bound on m. It is applied before
    // this frame's input is added, and a pruned state records no word end.
    if (from == UINT32_MAX || m < -static_cast<int32_t>(s->beam)) continue;
    m += s->input[ModelOf(c, j).unit] >> 5;
    if (from == j) {
      s->nextEntry[j] = s->entry[j];
      s->nextLink[j] = s->link[j];
    } else {
      uint32_t word = UINT32_MAX;
      ForEachStoredSucc(c, from, [&](uint32_t k) {
        // The first successor that is a word counts; symbols from W up are passed over. Without a
        // word the link is handed on unchanged.
        if (word == UINT32_MAX && k >= S && k - S < W) word = k - S;
      });
      s->nextLink[j] = word == UINT32_MAX ? s->link[from]
                                          : WordEnd(s, static_cast<uint16_t>(word), s->score[from], s->link[from]);
      s->nextEntry[j] = static_cast<uint16_t>(t + 1);
    }
    const int16_t v = static_cast<int16_t>(std::clamp<int64_t>(m, -32767, 32767));
    s->next[j] = v;
    best = std::max<int32_t>(best, v);
  }
  for (uint32_t j = 0; j < S; ++j) {
    s->entry[j] = s->nextEntry[j];
    if (s->entry[j] == USF_INACTIVE) continue;
    s->link[j] = s->nextLink[j];
    // The best is known only after the whole loop: new scores 120 and 90 become 0 and -30.
    s->score[j] = static_cast<int16_t>(std::clamp(s->next[j] - best, -32767, 32767));
  }
  Mask(s);
  s->best = static_cast<int16_t>(best);
  // Added as unsigned, so a very long input wraps instead of overflowing a signed sum.
  s->bestsum[t] = static_cast<int32_t>(static_cast<uint32_t>(best) + (t ? static_cast<uint32_t>(s->bestsum[t - 1]) : 0u));
  s->t = static_cast<uint16_t>(t + 1);
}

namespace {

/// The A* search's working state.
struct Search {
  // A word hypothesis: its graph node, the frame it starts in, and in hsc the score from that
  // start to the end of the input. path is its own record in paths.
  struct Entry {
    int32_t node;
    uint16_t frame;
    int64_t hsc;
    int32_t path;
  };
  struct Path {
    int32_t node;
    uint16_t frame;
    int64_t hsc;
    int32_t next;  ///< the record of the word after this one, -1 at the end
  };
  Asearch *s = nullptr;
  std::multimap<std::pair<int64_t, uint64_t>, Entry> stack;  ///< by total (highest first), then by arrival
  uint64_t arrivals = 0;
  size_t stackCapacity = 1000, closedCapacity = 1000, pathCapacity = 1000;
  std::set<std::pair<int32_t, uint16_t>> closed;
  // Records are only appended, never removed, so the indices in next and Entry::path stay valid
  // for the whole search.
  std::vector<Path> paths;
  std::vector<int32_t> symbolOf;  ///< per graph node, -1 for none

  void Err(const std::string &line) const {
    if (s->err) s->err(line);
  }
  // The frame whose lattice range holds entry e.
  uint16_t FrameOf(int32_t e) const {
    // Slots from t on hold no valid starts and are left out. With starts 0, 0, 2, entry 1 belongs
    // to frame 1: the upper bound is index 2, and the step back skips the empty frame 0.
    const auto end = s->firstEntry.begin() + s->t;
    auto it = std::upper_bound(s->firstEntry.begin(), end, static_cast<uint32_t>(e));
    return static_cast<uint16_t>(it - s->firstEntry.begin() - 1);
  }
  // The best score of the lattice's paths up to the end of entry e (0 before the first word).
  int64_t Upto(int32_t e) const {
    if (e < 0) return 0;
    const uint16_t f = FrameOf(e);
    // An entry made in frame f is relative to the best of frame f - 1. With f = 12, bestsum[11] =
    // 500 and a score of -30, the absolute score is 470.
    return (f ? s->bestsum[f - 1] : 0) + s->lattice[e].score;
  }
  void Push(int32_t node, uint16_t frame, int64_t hsc, int64_t asc, int32_t next) {
    if (paths.size() == pathCapacity) Err(Format("increased backtrace to %li\n", static_cast<long>(pathCapacity += 1000)));
    paths.push_back({node, frame, hsc, next});
    if (stack.size() == stackCapacity) Err(Format("increased stack size to %li\n", static_cast<long>(stackCapacity += 1000)));
    // The total is negated because the map sorts upwards, which puts the highest total at begin().
    stack.emplace(std::make_pair(-(hsc + asc), arrivals++), Entry{node, frame, hsc, static_cast<int32_t>(paths.size() - 1)});
  }
  bool LeadsTo(int32_t node, int32_t where) const {
    const auto &n = s->graph.nodes[node];
    const auto &list = where == gr::kEnd ? n.succ : n.pred;
    return std::find(list.begin(), list.end(), where) != list.end();
  }
  std::string Name(int32_t node) const { return LabelOf(s->graph.nodes[node].name); }
};

}  // namespace

std::vector<AsWord> Asearch_GetBest(Asearch *s, const AsearchSink &out, size_t *expanded) {
  const UsSearchFC3 *c = s->c;
  Search a;
  a.s = s;
  const auto &nodes = s->graph.nodes;
  a.symbolOf.assign(nodes.size(), -1);
  for (size_t n = 0; n < nodes.size(); ++n) {
    // Unnamed nodes keep -1, which equals no lattice word, so the search does not pass through
    // them.
    if (!(nodes[n].flags & GR_NAMED)) continue;
    const std::string label = LabelOf(nodes[n].name);
    for (uint32_t w = 0; w < c->nwords && a.symbolOf[n] < 0; ++w)
      if (label == SymbolName(c, w)) a.symbolOf[n] = static_cast<int32_t>(w);
    if (a.symbolOf[n] < 0) a.Err("Did not find token\n");
  }
  const uint16_t T = s->t;
  const int64_t total = T ? s->bestsum[T - 1] : 0;
  for (uint32_t k = 0; T && k < c->nends; ++k) {
    const uint32_t d = c->ends[k];
    if (s->entry[d] == USF_INACTIVE) continue;
    int32_t word = -1;
    ForEachStoredSucc(c, d, [&](uint32_t x) {
      if (x >= c->nstates && x - c->nstates < c->nwords) word = static_cast<int32_t>(x - c->nstates);
    });
    if (word < 0) continue;
    const int32_t e = s->link[d];
    // A word end is recorded in the frame in which the following state is entered, so its frame is
    // also the start of the next word.
    const uint16_t start = e < 0 ? 0 : a.FrameOf(e);
    // The two parts add up to the whole path's score. With total 900, a state score of -20 and asc
    // 470, hsc is 410.
    const int64_t asc = a.Upto(e), hsc = total + s->score[d] - asc;
    a.Err(Format("Final: Score=%5i bt=%5li '%s' wid=%i start=%i asc=%li hsc=%li\n", s->score[d], static_cast<long>(e),
                 SymbolName(c, word), word, start, static_cast<long>(asc), static_cast<long>(hsc)));
    for (size_t n = 0; n < nodes.size(); ++n)
      if (a.symbolOf[n] == word && a.LeadsTo(static_cast<int32_t>(n), gr::kEnd)) {
        a.Err(Format("Found it at  %li\n", static_cast<long>(n)));
        a.Push(static_cast<int32_t>(n), start, hsc, asc, -1);
      }
  }
  a.Err(Format("Here goes A*: Stack sz=%li\n", static_cast<long>(a.stack.size())));
  std::vector<AsWord> first;
  bool solved = false;
  size_t count = 0;
  while (!a.stack.empty()) {
    const auto top = a.stack.begin();
    const int64_t totalScore = -top->first.first;
    const Search::Entry e = top->second;
    a.stack.erase(top);
    // A pair can be on the stack several times, since Push does not look for duplicates. The first
    // one popped has the higher total and is expanded; the others are dropped here.
    if (!a.closed.insert({e.node, e.frame}).second) continue;
    if (a.closed.size() > a.closedCapacity)
      a.Err(Format("increased closed list size to %li\n", static_cast<long>(a.closedCapacity += 1000)));
    ++count;
    out(Format("Pop: Frame=%i state=%li sc=%li asc=%li\n", e.frame, static_cast<long>(e.node), static_cast<long>(totalScore),
               static_cast<long>(totalScore - e.hsc)));
    out(Format("Word is '%s'\n", a.Name(e.node).c_str()));
    if (e.frame != 0) {
      // The entries of the start frame are the words that end where this one begins. The last
      // frame has no following start, so its range runs to the end of the lattice.
      for (uint32_t x = s->firstEntry[e.frame]; x < (e.frame + 1u < T ? s->firstEntry[e.frame + 1] : s->lattice.size()); ++x) {
        const AsLattice &l = s->lattice[x];
        const uint16_t start = l.prev < 0 ? 0 : a.FrameOf(l.prev);
        out(Format("Score=%5i bt=%5li '%s' -> start=%i\n", l.score, static_cast<long>(l.prev), SymbolName(c, l.word), start));
        const int64_t asc = a.Upto(l.prev), upto = a.Upto(static_cast<int32_t>(x));
        for (int32_t q : nodes[e.node].pred) {
          // kStart is a marker, not a node, and must be ruled out before q indexes symbolOf.
          if (q == gr::kStart || a.symbolOf[q] != l.word || a.closed.count({q, start})) continue;
          // The word's own score, upto - asc, moves into hsc: with hsc 410, upto 470 and asc 200
          // it becomes 680, for a total of 880.
          a.Push(q, start, e.hsc + upto - asc, asc, e.path);
        }
      }
    } else if (a.LeadsTo(e.node, gr::kStart)) {
      if (!solved) a.Err("We have a solution!\n");
      std::vector<AsWord> words;
      // Each record points to the word after it, so the words come out in time order without
      // reversing.
      for (int32_t p = e.path; p >= 0; p = a.paths[p].next) {
        const Search::Path &r = a.paths[p];
        const int32_t nx = r.next;
        const uint16_t end = nx >= 0 ? a.paths[nx].frame : T;
        // Subtracting the next word's hsc leaves this word's share: 680 - 410 = 270.
        const int64_t score = r.hsc - (nx >= 0 ? a.paths[nx].hsc : 0);
        out(Format("'%s'\n", a.Name(r.node).c_str()));
        words.push_back({a.Name(r.node), r.frame, end, static_cast<int32_t>(std::clamp<int64_t>(score, INT32_MIN, INT32_MAX))});
      }
      // Later solutions are written to out, but only the first is returned.
      if (!solved) first = words;
      solved = true;
    }
  }
  a.Err("Ran out of stack\n");
  if (expanded) *expanded = count;
  return first;
}
