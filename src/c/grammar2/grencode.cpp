// The unit graph into the two compiled forms: byte-coded and flat.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "grgraph.h"
#include "nn.h"
#include "xmalloc.h"

namespace {

using gr::Graph;
using gr::kEnd;
using gr::kStart;
using gr::Node;

// Turns a graph of states and labels into four kinds of record: two byte-coded ones that store
// arcs as differences between node indices, and two flat ones made of parallel arrays under a new
// numbering. The plain pair first reduces the states to a shared table of models; the collapsed
// pair works on a graph already changed by Gr_CollapseStates and takes its result alongside. Both
// byte encoders go through EncodeNodes and ByteCodeRecord, both flat ones through Number and
// Symbols. An encoder that fails sets the error and returns null; a record it returns belongs to
// the caller, to be released with the matching free function.
bool IsLabel(const Node &n) { return n.flags != 0; }

// Rounded to search units, the value kept inside what the 16-bit fields hold.
int32_t Units32(double v) { return static_cast<int32_t>(floor(std::clamp(v * 32, -65536.0, 65536.0) + 0.5)); }

/// The acoustic model of every state (node index -> model), models in order of first use.
struct Models {
  std::vector<UsAModel> models;
  std::vector<int32_t> of;  // per node, -1 for labels
  // Parallel to models: how many states share each one, which Gr_EncodeSearchC uses for its
  // ranking.
  std::vector<uint32_t> uses;
};

// Rounds each state's durations, unit and score to their stored form and looks that tuple up in a
// map, so states that agree after rounding share one model. Fails when more than limit different
// models are needed.
bool MakeModels(const Graph &g, float framesize, float penalty, size_t limit, Models *m, GrError *err) {
  // Written as a negation so that NaN is refused along with zero and negative sizes.
  if (!(framesize > 0)) return GrError_Set(err, 1, "%s", "");
  std::map<std::tuple<int, int, int, int>, int32_t> seen;
  m->of.assign(g.nodes.size(), -1);
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    const Node &n = g.nodes[i];
    if (IsLabel(n)) continue;
    // Nearest whole number of frames, capped at 255 for the 8-bit fields: a duration of 25 with a
    // frame size of 10 gives floor(2.5 + 0.5) = 3.
    auto frames = [&](float dur) { return std::min(255.0, floor(dur / framesize + 0.5)); };
    int lo = static_cast<int>(std::max(1.0, frames(n.mindur)));
    // The upper bound is never below the lower one, and neither is below 1, so a duration of zero
    // still takes one frame.
    int hi = static_cast<int>(std::min(255.0, std::max<double>(lo, frames(n.maxdur))));
    // Scores at or below -1e20 take the fixed value -30000 instead of being scaled; Score32 uses
    // the same rule for collapsed states.
    int32_t score = n.score <= -1e20f ? -30000 : Units32(n.score);
    bool endsWord = false;
    for (int32_t s : n.succ)
      if (s != kEnd && (g.nodes[s].flags & GR_NAMED)) endsWord = true;
    // The penalty is added once however many word labels follow the state, unlike in Values, which
    // adds it for each of them.
    if (endsWord) score += Units32(penalty);
    score = std::clamp(score, -32767, 32767);
    auto key = std::make_tuple(lo, hi, static_cast<int>(n.label), score);
    auto it = seen.find(key);
    if (it == seen.end()) {
      if (m->models.size() >= limit) return GrError_Set(err, 7, "%zu", m->models.size() + 1);
      it = seen.emplace(key, static_cast<int32_t>(m->models.size())).first;
      m->models.push_back({static_cast<uint8_t>(lo), static_cast<uint8_t>(hi), static_cast<uint16_t>(n.label),
                           static_cast<int16_t>(score)});
      m->uses.push_back(0);
    }
    m->of[i] = it->second;
    ++m->uses[it->second];
  }
  return true;
}

// The text of a label node: a word label's own, a phone label's descriptor name.
bool LabelText(const Node &n, const NnDescript2 *d, const char *kindError, std::string *text, GrError *err) {
  if (n.flags == GR_NAMED) {
    *text = n.name;
    return true;
  }
  if (n.flags != GR_PHONE) return GrError_Set(err, 12, "%s", kindError);
  // Labels below nphones index the phones and the next nmaps values index the maps. With 40
  // phones, label 42 is maps[2]. The stored name is an offset into phonePool.
  if (n.label >= static_cast<uint32_t>(d->nphones) + d->nmaps) return GrError_Set(err, 12, "markup2");
  *text = d->phonePool + (n.label < d->nphones ? d->phones[n.label].name : d->maps[n.label - d->nphones].name);
  return true;
}

// The offset is taken before the text goes in, so it points at the first character. Adding "go"
// and then "stop" to an empty pool gives offsets 0 and 3 and a pool of 8 bytes.
void AddText(const std::string &text, std::vector<uint32_t> *offsets, std::vector<char> *pool) {
  offsets->push_back(static_cast<uint32_t>(pool->size()));
  pool->insert(pool->end(), text.begin(), text.end());
  pool->push_back('\0');
}

// A signed difference or an index in 7-bit groups after a first byte of 6 bits.
void PutGroups(std::vector<uint8_t> *code, uint8_t first, uint32_t v, int nbytes) {
  code->push_back(static_cast<uint8_t>(first | ((v >> (7 * (nbytes - 1))) & 0x3F)));
  for (int k = nbytes - 2; k >= 0; --k) code->push_back(static_cast<uint8_t>(((v >> (7 * k)) & 0x7F) | (k ? 0x80 : 0)));
}

// A label's code: its number among the labels, word labels flagged.
void PutLabel(std::vector<uint8_t> *code, const Node &node, uint32_t i) {
  const uint8_t kind = node.flags == GR_NAMED ? 0x80 : 0;
  if (i <= 63) {
    code->push_back(static_cast<uint8_t>(kind | i));
  } else {
    // Two bytes hold 6 + 7 = 13 bits, three hold 20, four hold 27. Bit 0x40 separates these from
    // the one-byte form: word label 100 becomes 0xC0 0x64, word label 5 just 0x85.
    int nb = i <= 0x1FFF ? 2 : i <= 0xFFFFF ? 3 : i <= 0x7FFFFFF ? 4 : 5;
    PutGroups(code, static_cast<uint8_t>(kind | 0x40), i, nb);
  }
}

// A successor as its signed difference from the state; the top bit says more follow.
void PutDelta(std::vector<uint8_t> *code, int64_t dlt, bool lastOne) {
  const uint32_t v = static_cast<uint32_t>(dlt);
  const int64_t a = dlt < 0 ? -dlt : dlt;
  if (a <= 31) {
    code->push_back(static_cast<uint8_t>((lastOne ? 0 : 0x80) | (v & 0x3F)));
  } else {
    // One bit of each width is the sign, so the limits are half of those in PutLabel: 13 bits
    // reach 4095 either way, 20 bits reach 0x7FFFF.
    int nb = a <= 4095 ? 2 : a <= 0x7FFFF ? 3 : a <= 0x3FFFFFF ? 4 : 5;
    PutGroups(code, lastOne ? 0x40 : 0xC0, v, nb);
  }
}

/// Flat numbering: states with a predecessor at or after themselves first (K of them), the other
/// states counting down from the last, then word labels, then the other labels.
struct Numbering {
  // Indexed by node index and giving the flat number; the three lists below hold node indices in
  // ascending order.
  std::vector<uint32_t> number;
  std::vector<size_t> states, words, others;
  uint32_t K = 0;
};

Numbering Number(const Graph &g) {
  Numbering r;
  const size_t n = g.nodes.size();
  r.number.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const Node &node = g.nodes[i];
    if (!IsLabel(node)) r.states.push_back(i);
    else ((node.flags == GR_NAMED) ? r.words : r.others).push_back(i);
  }
  const uint32_t S = static_cast<uint32_t>(r.states.size());
  // The comparison uses original node indices, and label predecessors count as well. A state that
  // is its own predecessor is looped, because the test is "at or after".
  auto looped = [&](size_t i) {
    for (int32_t p : g.nodes[i].pred)
      if (p != kStart && static_cast<size_t>(p) >= i) return true;
    return false;
  };
  // Counting down makes a forward run of plain states get descending numbers, so a successor is
  // often s - 1 and a predecessor s + 1, which the flat encoders store without an arc. With four
  // states of which just the second is looped, the numbers are 3, 0, 2, 1 and K is 1.
  uint32_t down = S;
  for (size_t i : r.states) r.number[i] = looped(i) ? r.K++ : 0;
  for (size_t i : r.states)
    if (!looped(i)) r.number[i] = --down;
  for (size_t k = 0; k < r.words.size(); ++k) r.number[r.words[k]] = S + static_cast<uint32_t>(k);
  for (size_t k = 0; k < r.others.size(); ++k) r.number[r.others[k]] = S + static_cast<uint32_t>(r.words.size() + k);
  return r;
}

// The flat forms' unit: copies as their source, units above the copies moved down over them.
uint16_t FlatUnit(uint32_t u, const NnDescript2 *d) {
  const uint32_t B = d->firstCopy, C = d->ncopies;
  if (u >= B && u < B + C) return d->copies[u - B];
  return static_cast<uint16_t>(u >= B + C ? u - C : u);
}

// The symbol table of the flat forms: word labels, then the other labels.
bool Symbols(const Graph &g, const Numbering &num, const NnDescript2 *d, const char *kindError,
             std::vector<uint32_t> *offsets, std::vector<char> *pool, GrError *err) {
  for (auto *list : {&num.words, &num.others})
    for (size_t i : *list) {
      std::string text;
      if (!LabelText(g.nodes[i], d, kindError, &text, err)) return false;
      AddText(text, offsets, pool);
    }
  return true;
}

/// Both byte codes: the offset table, the labels in node order and the lists a state's code goes with.
struct ByteCode {
  std::vector<uint8_t> offsets, code;
  // starts and ends hold node indices. EncodeNodes fills starts itself, while ends is left to the
  // state callback.
  std::vector<uint32_t> labelOffsets, starts, ends;
  std::vector<char> pool;
  uint32_t nstates = 0, nlabels = 0;
};

// Every node's code: labels here, states by state(s, node); false with the error.
template <typename State>
bool EncodeNodes(const Graph &g, const NnDescript2 *d, const char *kindError, ByteCode *b, GrError *err, State state) {
  const int64_t n = static_cast<int64_t>(g.nodes.size());
  for (int64_t s = 0; s < n; ++s) {
    const Node &node = g.nodes[s];
    // Offsets are stored in three bytes, so a node may not begin beyond 0xFFFFFF.
    if (b->code.size() > 0xFFFFFF) return GrError_Set(err, 14, "%s", "");
    // High byte first: offset 0x012345 is stored as 01 23 45, and node s has its entry at 3 * s.
    for (int sh : {16, 8, 0}) b->offsets.push_back(static_cast<uint8_t>(b->code.size() >> sh));
    if (IsLabel(node)) {
      std::string text;
      if (!LabelText(node, d, kindError, &text, err)) return false;
      AddText(text, &b->labelOffsets, &b->pool);
      PutLabel(&b->code, node, b->nlabels++);
      continue;
    }
    ++b->nstates;
    if (std::find(node.pred.begin(), node.pred.end(), kStart) != node.pred.end())
      b->starts.push_back(static_cast<uint32_t>(s));
    if (!state(s, node)) return false;
  }
  // These three counts go into 16-bit fields of the record, so they are checked here before
  // ByteCodeRecord narrows them.
  if (b->nlabels > 65535 || b->starts.size() > 65535 || b->ends.size() > 65535) return GrError_Set(err, 14, "%s", "");
  return true;
}

// The fields both byte-coded records share (their names are the same).
template <typename R>
R *ByteCodeRecord(const ByteCode &b, size_t nnodes, float framesize, const NnDescript2 *d) {
  auto *r = static_cast<R *>(XMALLOC(sizeof(R)));
  // Fields not set below stay zero, such as the model table of the plain form, which its encoder
  // fills in afterwards.
  memset(r, 0, sizeof *r);
  r->nlabels = static_cast<uint16_t>(b.nlabels);
  r->labelOffsets = gr::XCopy(b.labelOffsets);
  r->labelPoolLength = static_cast<uint32_t>(b.pool.size());
  r->labelPool = gr::XCopy(b.pool);
  r->nnodes = static_cast<uint32_t>(nnodes);
  r->nstates = b.nstates;
  r->offsetTableLength = static_cast<uint32_t>(b.offsets.size());
  r->codeLength = static_cast<uint32_t>(b.code.size());
  r->offsetTable = gr::XCopy(b.offsets);
  r->code = gr::XCopy(b.code);
  r->nstarts = static_cast<uint16_t>(b.starts.size());
  r->nends = static_cast<uint16_t>(b.ends.size());
  r->starts = gr::XCopy(b.starts);
  r->ends = gr::XCopy(b.ends);
  r->framesize = framesize;
  r->crc = NnNames_Crc(d);
  return r;
}

}  // namespace

// Models are renumbered by use because a number below 64 takes one byte in the code and a larger
// one takes two. The graph itself keeps its node order, so arcs are differences of node indices.
UsSearchC *Gr_EncodeSearchC(const gr::Graph &g, float framesize, float penalty, const NnDescript2 *d, GrError *err) {
  err->Clear();
  Models m;
  if (!MakeModels(g, framesize, penalty, 65535, &m, err)) return nullptr;
  // Most used first: every later model used by more states is exchanged into each position.
  std::vector<int32_t> order(m.models.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  // Equal counts do not keep their order of first use: with uses 1, 1, 2 the result is models 2,
  // 1, 0. Replacing this by a library sort could therefore change the model numbers that are
  // written.
  for (size_t i = 0; i < order.size(); ++i)
    for (size_t j = i + 1; j < order.size(); ++j)
      if (m.uses[order[j]] > m.uses[order[i]]) std::swap(order[i], order[j]);
  // The inverse of order: from a model's old number to its new one, needed because m.of still
  // holds old numbers.
  std::vector<int32_t> rank(order.size());
  std::vector<UsAModel> models;
  for (size_t i = 0; i < order.size(); ++i) {
    rank[order[i]] = static_cast<int32_t>(i);
    models.push_back(m.models[order[i]]);
  }
  ByteCode b;
  std::vector<uint8_t> &code = b.code;
  const bool ok = EncodeNodes(g, d, "markup1", &b, err, [&](int64_t s, const Node &node) {
    const uint32_t model = static_cast<uint32_t>(rank[m.of[s]]);
    std::vector<int64_t> inside;
    for (int32_t x : node.succ) {
      if (x == kEnd) {
        b.ends.push_back(static_cast<uint32_t>(s));
      } else {
        inside.push_back(x);
      }
    }
    // Top bit set means that the one inner successor is the next node, so no difference is
    // written. An arc to the end does not prevent this, as it has already gone to ends. Model 5
    // gives 0x85; model 300 gives 0xC1 0x2C.
    if (inside.size() == 1 && inside[0] == s + 1) {
      if (model < 64) {
        code.push_back(static_cast<uint8_t>(0x80 | model));
      } else {
        code.push_back(static_cast<uint8_t>(0xC0 | (model >> 8)));
        code.push_back(static_cast<uint8_t>(model & 0xFF));
      }
      return true;
    }
    if (model < 64) {
      code.push_back(static_cast<uint8_t>(model));
    } else {
      code.push_back(static_cast<uint8_t>(0x40 | ((model >> 8) & 0x3F)));
      code.push_back(static_cast<uint8_t>(model & 0xFF));
    }
    // For state 10 with successors 11 and 7 this writes 0x81 for +1 with more to come, then 0x3D
    // for the final -3. A state whose sole successor is the end writes no difference and shows up
    // just in ends.
    for (size_t k = 0; k < inside.size(); ++k) PutDelta(&code, inside[k] - s, k + 1 == inside.size());
    return true;
  });
  if (!ok) return nullptr;
  UsSearchC *c = ByteCodeRecord<UsSearchC>(b, g.nodes.size(), framesize, d);
  c->nmodels = static_cast<uint16_t>(models.size());
  c->models = gr::XCopy(models);
  return c;
}

// Arrays are indexed by the flat number from Number, not by node index. Models keep their order of
// first use here, as each state holds a full 16-bit model number and ranking would save nothing.
UsSearchFC3 *Gr_EncodeSearchF(const gr::Graph &g, float framesize, float penalty, const NnDescript2 *d,
                              GrError *err) {
  err->Clear();
  Models m;
  if (!MakeModels(g, framesize, penalty, 65534, &m, err)) return nullptr;
  const Numbering num = Number(g);
  const std::vector<uint32_t> &number = num.number;
  const std::vector<size_t> &states = num.states, &words = num.words, &others = num.others;
  const uint32_t S = static_cast<uint32_t>(states.size()), K = num.K;
  if (words.size() + others.size() > 65535) return GrError_Set(err, 14, "%s", ""), nullptr;

  std::vector<uint16_t> modelOf(S);
  std::vector<int16_t> nsucc(S), npred(S);
  std::vector<uint32_t> arcStart(S), arcs, starts, ends;
  std::vector<UsAModel> models = m.models;
  // Units are mapped after the models were made distinct, so two models that differed just by a
  // copied unit remain two entries.
  for (UsAModel &am : models) am.unit = FlatUnit(am.unit, d);
  for (size_t i : states) {
    const Node &node = g.nodes[i];
    const uint32_t s = number[i];
    modelOf[s] = static_cast<uint16_t>(m.of[i]);
    // A state's predecessors are stored from here and its successors right behind them, so a
    // reader finds the successors by skipping the stored predecessors.
    arcStart[s] = static_cast<uint32_t>(arcs.size());
    std::vector<uint32_t> preds, succs;
    for (int32_t p : node.pred) {
      if (p == kStart) starts.push_back(s);
      else preds.push_back(number[p]);
    }
    for (int32_t x : node.succ) {
      if (x == kEnd) ends.push_back(s);
      else succs.push_back(number[x]);
    }
    if (preds.size() > 65535 || succs.size() > 65535) return GrError_Set(err, 14, "%s", ""), nullptr;
    // A count of -1 stands for the single neighbour implied by the numbering and takes no room in
    // arcs: s + 1 as predecessor here, s - 1 as successor below. State 4 entered just from state 5
    // stores -1.
    if (preds.size() == 1 && preds[0] == s + 1) {
      npred[s] = -1;
    } else {
      npred[s] = static_cast<int16_t>(preds.size());
      arcs.insert(arcs.end(), preds.begin(), preds.end());
    }
    // Compared as succs[0] + 1 so that state 0 needs no subtraction below zero.
    if (succs.size() == 1 && succs[0] + 1 == s) {
      nsucc[s] = -1;
    } else {
      nsucc[s] = static_cast<int16_t>(succs.size());
      arcs.insert(arcs.end(), succs.begin(), succs.end());
    }
  }
  std::vector<uint32_t> symbolOffsets;
  std::vector<char> pool;
  if (!Symbols(g, num, d, "markup3", &symbolOffsets, &pool, err)) return nullptr;
  if (starts.size() > 65535 || ends.size() > 65535) return GrError_Set(err, 14, "%s", ""), nullptr;
  // The checks that can return null all come before this allocation, so no failure path has a
  // half-built record to release.
  auto *f = static_cast<UsSearchFC3 *>(XMALLOC(sizeof(UsSearchFC3)));
  memset(f, 0, sizeof *f);
  f->nmodels = static_cast<uint16_t>(models.size());
  f->nstarts = static_cast<uint16_t>(starts.size());
  f->nends = static_cast<uint16_t>(ends.size());
  f->nsymbols = static_cast<uint16_t>(words.size() + others.size());
  f->nwords = static_cast<uint16_t>(words.size());
  // Copies are not counted, in step with FlatUnit, which moves the units above them down to
  // firstCopy: firstCopy 100 and 3 extras give 103.
  f->inputLength = static_cast<uint16_t>(d->firstCopy + d->nextras);
  f->nstates = S;
  f->nback = K;
  f->narcs = static_cast<uint32_t>(arcs.size());
  f->symbolPoolLength = static_cast<uint32_t>(pool.size());
  f->framesize = framesize;
  f->crc = NnNames_Crc(d);
  f->models = gr::XCopy(models);
  f->symbolOffsets = gr::XCopy(symbolOffsets);
  f->symbolPool = gr::XCopy(pool);
  f->modelOfState = gr::XCopy(modelOf);
  f->nsucc = gr::XCopy(nsucc);
  f->npred = gr::XCopy(npred);
  f->arcStart = gr::XCopy(arcStart);
  f->arcs = gr::XCopy(arcs);
  f->starts = gr::XCopy(starts);
  f->ends = gr::XCopy(ends);
  return f;
}

// Accepts null. The arrays go before the record because their pointers are read from it.
void Gr_FreeSearchC(UsSearchC *c) {
  if (!c) return;
  for (void *p : {static_cast<void *>(c->models), static_cast<void *>(c->labelOffsets), static_cast<void *>(c->labelPool),
                  static_cast<void *>(c->offsetTable), static_cast<void *>(c->code), static_cast<void *>(c->starts),
                  static_cast<void *>(c->ends)})
    if (p) XFREE(p);
  XFREE(c);
}

// The encoder never sets lm, which its memset leaves null. One attached later is released here
// too, so it must come from the same allocator and have no other owner.
void Gr_FreeSearchF(UsSearchFC3 *f) {
  if (!f) return;
  for (void *p : {static_cast<void *>(f->models), static_cast<void *>(f->symbolOffsets),
                  static_cast<void *>(f->symbolPool), static_cast<void *>(f->modelOfState),
                  static_cast<void *>(f->nsucc), static_cast<void *>(f->npred), static_cast<void *>(f->arcStart),
                  static_cast<void *>(f->arcs), static_cast<void *>(f->starts), static_cast<void *>(f->ends),
                  static_cast<void *>(f->lm)})
    if (p) XFREE(p);
  XFREE(f);
}

/* ---- collapsed states ---- */

namespace {

// Differs from a plain Units32 by the fixed value for very low scores and by the clamp that makes
// the 16-bit cast exact.
int16_t Score32(float score) { return score <= -1e20f ? -30000 : static_cast<int16_t>(std::clamp(Units32(score), -32767, 32767)); }

/// A collapsed state's frames and score, as both collapsed forms store them.
struct StateValues {
  // minframes stays within 127 because both encoders put a "score present" flag in its top bit.
  uint8_t minframes, maxframes;
  int32_t score;
};

// Durations are added up over the whole chain before being rounded to frames, so rounding errors
// do not pile up: two units of 14 with a frame size of 10 give floor(2.8 + 0.5) = 3 frames, not 1
// + 1. The frame size must be positive, which the callers check.
StateValues Values(const Graph &g, size_t i, const GrCollapsed &c, float framesize, float penalty) {
  const Node &n = g.nodes[i];
  double lo = n.mindur, hi = n.maxdur;
  int32_t score = Score32(n.score);
  for (const GrCollapsed::Unit &u : c.chain) {
    lo += u.mindur;
    hi += u.maxdur;
    score += u.score;
  }
  for (int32_t s : n.succ)
    if (s != kEnd && (g.nodes[s].flags & GR_NAMED)) score += Units32(penalty);
  const double flo = std::clamp(floor(lo / framesize + 0.5), 1.0, 127.0);
  const double fhi = std::clamp(floor(hi / framesize + 0.5), flo, 255.0);
  return {static_cast<uint8_t>(flo), static_cast<uint8_t>(fhi), std::clamp(score, -32767, 32767)};
}

// A unit of the collapsed byte code; false when it does not fit.
bool PutUnit(std::vector<uint8_t> *code, uint32_t u, bool more, GrError *err) {
  const uint8_t follow = more ? 0x80 : 0;
  if (u <= 62) {
    code->push_back(static_cast<uint8_t>(follow | (u & 0x3F)));
  } else if (u <= 8190) {
    code->push_back(static_cast<uint8_t>(follow | 0x40 | ((u >> 8) & 0x3F)));
    code->push_back(static_cast<uint8_t>(u & 0xFF));
  } else {
    return GrError_Set(err, 7, "%u", u);
  }
  return true;
}

}  // namespace

// Folds straight runs of states into their first state and changes the graph in place. The result
// is parallel to the new node list: entry i holds the folded units and the phone labels of node i,
// so it must be passed to the encoders with this same graph.
std::vector<GrCollapsed> Gr_CollapseStates(gr::Graph *g, int limit) {
  const size_t n = g->nodes.size();
  std::vector<GrCollapsed> c(n);
  // A state's unit count is 8-bit: at most 255 units.
  const size_t folded = static_cast<size_t>(std::clamp(limit - 1, 0, 254));
  auto unit = [&](int32_t x) { return x >= 0 && x != kEnd && g->nodes[x].flags == 0; };
  // Phone labels leave the successor lists before any folding. Otherwise a state followed by one
  // state and one phone label would have two successors and could not take part.
  for (size_t i = 0; i < n; ++i) {
    Node &h = g->nodes[i];
    if (h.flags != 0) continue;
    std::vector<int32_t> keep;
    for (int32_t s : h.succ)
      (s != kEnd && g->nodes[s].flags == GR_PHONE ? c[i].side : keep).push_back(s);
    h.succ = std::move(keep);
  }
  // Absorbed nodes are marked and dropped at the end, where indices move down once.
  std::vector<bool> gone(n, false);
  for (size_t i = 0; i < n; ++i) {
    if (gone[i] || g->nodes[i].flags != 0) continue;
    for (;;) {
      Node &h = g->nodes[i];
      if (c[i].chain.size() >= folded || h.succ.size() != 1 || !unit(h.succ[0])) break;
      const int32_t e = h.succ[0];
      Node &ne = g->nodes[e];
      // A state with a second predecessor, the start included, can be entered without passing
      // through h and so must stay. A state that follows itself cannot be folded into itself.
      if (static_cast<size_t>(e) == i || ne.pred.size() != 1) break;
      c[i].chain.push_back({static_cast<uint16_t>(ne.label), static_cast<uint16_t>(floor(ne.mindur + 0.5)),
                            static_cast<uint16_t>(floor(ne.maxdur + 0.5)), Score32(ne.score)});
      // An e that comes before i may already have a chain of its own, which continues after its
      // unit. Its side labels are taken over in either case.
      c[i].chain.insert(c[i].chain.end(), c[e].chain.begin(), c[e].chain.end());
      c[i].side.insert(c[i].side.end(), c[e].side.begin(), c[e].side.end());
      h.succ = ne.succ;
      // The successors of e must now name i as predecessor. In a loop of two states, i and e, this
      // makes i its own successor and predecessor, and the next round stops at the self test.
      for (int32_t s : h.succ)
        if (s != kEnd)
          for (int32_t &p : g->nodes[s].pred)
            if (p == e) p = static_cast<int32_t>(i);
      ne.succ.clear();
      ne.pred.clear();
      gone[e] = true;
    }
  }
  // Old index to new index, -1 for a folded node. Nodes and their collapsed entries move in the
  // same pass, which keeps both lists parallel.
  std::vector<int32_t> where(n, -1);
  std::vector<Node> nodes;
  std::vector<GrCollapsed> out;
  for (size_t i = 0; i < n; ++i)
    if (!gone[i]) {
      where[i] = static_cast<int32_t>(nodes.size());
      nodes.push_back(std::move(g->nodes[i]));
      out.push_back(std::move(c[i]));
    }
  auto remap = [&](int32_t &x) {
    if (x != kStart && x != kEnd) x = where[x];
  };
  for (Node &node : nodes)
    for (auto *list : {&node.succ, &node.pred})
      for (int32_t &x : *list) remap(x);
  for (GrCollapsed &s : out) {
    for (int32_t &x : s.side) remap(x);
    // Several folded states can bring in the same phone label; sorting puts equal indices side by
    // side so that unique can drop the repeats, which would otherwise be written as repeated arcs.
    std::sort(s.side.begin(), s.side.end());
    s.side.erase(std::unique(s.side.begin(), s.side.end()), s.side.end());
  }
  g->nodes = std::move(nodes);
  gr::SortArcs(g);
  return out;
}

// Each state is written as minimum frames, maximum frames, the score if not zero, its units, then
// its arcs. There is no model table, so the values stand in the code itself. Entry s of c must
// describe node s of g.
UsCSearchC *Gr_EncodeCSearch(const gr::Graph &g, const std::vector<GrCollapsed> &c, float framesize, float penalty,
                             const NnDescript2 *d, GrError *err) {
  err->Clear();
  // Values divides by the frame size, and this path does not pass through the check in MakeModels.
  if (!(framesize > 0)) return GrError_Set(err, 1, "%s", ""), nullptr;
  ByteCode b;
  std::vector<uint8_t> &code = b.code;
  const bool ok = EncodeNodes(g, d, "collapse1", &b, err, [&](int64_t s, const Node &node) {
    const GrCollapsed &st = c[s];
    const StateValues v = Values(g, static_cast<size_t>(s), st, framesize, penalty);
    code.push_back(static_cast<uint8_t>((v.score ? 0x80 : 0) | v.minframes));
    code.push_back(v.maxframes);
    if (v.score) {
      // Signed 7-bit groups, high group first, with the top bit set on all but the last byte. A
      // score of 10 is 0x0A; -100 needs two bytes, 0xFF 0x1C, since -128 + 28 = -100. The limits
      // 63 and 8191 leave room for the sign.
      const int32_t x = v.score, a = x < 0 ? -x : x;
      if (a > 8191) code.push_back(static_cast<uint8_t>(0x80 | ((x >> 14) & 0xFF)));
      if (a > 63) code.push_back(static_cast<uint8_t>(0x80 | ((x >> 7) & 0xFF)));
      code.push_back(static_cast<uint8_t>(x & 0x7F));
    }
    if (!PutUnit(&code, node.label, !st.chain.empty(), err)) return false;
    for (size_t k = 0; k < st.chain.size(); ++k)
      if (!PutUnit(&code, st.chain[k].unit, k + 1 < st.chain.size(), err)) return false;
    std::vector<int64_t> next;
    for (int32_t x : node.succ) {
      if (x == kEnd)
        b.ends.push_back(static_cast<uint32_t>(s));
      else
        next.push_back(x);
    }
    // Side labels join the successors before writing, so the "more follow" bit runs across both
    // and is clear just on the last arc of the joined list.
    next.insert(next.end(), st.side.begin(), st.side.end());
    for (size_t k = 0; k < next.size(); ++k) PutDelta(&code, next[k] - s, k + 1 == next.size());
    return true;
  });
  if (!ok) return nullptr;
  UsCSearchC *r = ByteCodeRecord<UsCSearchC>(b, g.nodes.size(), framesize, d);
  return r;
}

// Uses the numbering and the arc layout of Gr_EncodeSearchF, but stores frames, units and score
// per state instead of a model number.
UsSearchCFC *Gr_EncodeCSearchF(const gr::Graph &g, const std::vector<GrCollapsed> &c, float framesize, float penalty,
                               const NnDescript2 *d, GrError *err) {
  err->Clear();
  if (!(framesize > 0)) return GrError_Set(err, 1, "%s", ""), nullptr;
  const Numbering num = Number(g);
  const uint32_t S = static_cast<uint32_t>(num.states.size());
  if (num.words.size() + num.others.size() > 65535) return GrError_Set(err, 14, "%s", ""), nullptr;
  std::vector<uint8_t> minframes(S), maxframes(S), nunits(S);
  std::vector<int16_t> nsucc(S), npred(S);
  std::vector<uint32_t> arcStart(S), unitStart(S), arcs, starts, ends;
  std::vector<uint16_t> units;
  for (size_t i : num.states) {
    const Node &node = g.nodes[i];
    const GrCollapsed &st = c[i];
    const uint32_t s = num.number[i];
    const StateValues v = Values(g, i, st, framesize, penalty);
    minframes[s] = static_cast<uint8_t>((v.score ? 0x80 : 0) | v.minframes);
    maxframes[s] = v.maxframes;
    // Counts the state's own unit and its chain, but not the score entry that may follow them in
    // the unit table.
    nunits[s] = static_cast<uint8_t>(st.chain.size() + 1);
    unitStart[s] = static_cast<uint32_t>(units.size());
    units.push_back(FlatUnit(node.label, d));
    for (const GrCollapsed::Unit &u : st.chain) units.push_back(FlatUnit(u.unit, d));
    // The score sits right after the units as the bits of a signed 16-bit value, and the top bit
    // of minframes tells that it is there. Three units from position 10 with score -100 fill 10 to
    // 12, and position 13 holds 0xFF9C.
    if (v.score) units.push_back(static_cast<uint16_t>(static_cast<int16_t>(v.score)));
    arcStart[s] = static_cast<uint32_t>(arcs.size());
    std::vector<uint32_t> preds, succs, side;
    for (int32_t p : node.pred) {
      if (p == kStart)
        starts.push_back(s);
      else
        preds.push_back(num.number[p]);
    }
    for (int32_t x : node.succ) {
      if (x == kEnd)
        ends.push_back(s);
      else
        succs.push_back(num.number[x]);
    }
    for (int32_t x : st.side) side.push_back(num.number[x]);
    if (preds.size() > 65535 || succs.size() + side.size() > 65535) return GrError_Set(err, 14, "%s", ""), nullptr;
    if (preds.size() == 1 && preds[0] == s + 1) {
      npred[s] = -1;
    } else {
      npred[s] = static_cast<int16_t>(preds.size());
      arcs.insert(arcs.end(), preds.begin(), preds.end());
    }
    // The implied successor needs an empty side list, because -1 leaves no place to store the
    // labels. Otherwise both kinds share one count and lie one after the other.
    if (side.empty() && succs.size() == 1 && succs[0] + 1 == s) {
      nsucc[s] = -1;
    } else {
      nsucc[s] = static_cast<int16_t>(succs.size() + side.size());
      arcs.insert(arcs.end(), succs.begin(), succs.end());
      arcs.insert(arcs.end(), side.begin(), side.end());
    }
  }
  std::vector<uint32_t> symbolOffsets;
  std::vector<char> pool;
  if (!Symbols(g, num, d, "collapse2", &symbolOffsets, &pool, err)) return nullptr;
  if (starts.size() > 65535 || ends.size() > 65535) return GrError_Set(err, 14, "%s", ""), nullptr;
  auto *f = static_cast<UsSearchCFC *>(XMALLOC(sizeof(UsSearchCFC)));
  memset(f, 0, sizeof *f);
  f->nstarts = static_cast<uint16_t>(starts.size());
  f->nends = static_cast<uint16_t>(ends.size());
  f->nsymbols = static_cast<uint16_t>(num.words.size() + num.others.size());
  f->nwords = static_cast<uint16_t>(num.words.size());
  f->inputLength = static_cast<uint16_t>(d->firstCopy + d->nextras);
  f->nstates = S;
  f->nback = num.K;
  f->narcs = static_cast<uint32_t>(arcs.size());
  f->unitTableLength = static_cast<uint32_t>(units.size());
  f->symbolPoolLength = static_cast<uint32_t>(pool.size());
  f->framesize = framesize;
  f->crc = NnNames_Crc(d);
  f->symbolOffsets = gr::XCopy(symbolOffsets);
  f->symbolPool = gr::XCopy(pool);
  f->minframes = gr::XCopy(minframes);
  f->maxframes = gr::XCopy(maxframes);
  f->nsucc = gr::XCopy(nsucc);
  f->npred = gr::XCopy(npred);
  f->nunits = gr::XCopy(nunits);
  f->arcStart = gr::XCopy(arcStart);
  f->arcs = gr::XCopy(arcs);
  f->unitStart = gr::XCopy(unitStart);
  f->unitTable = gr::XCopy(units);
  f->starts = gr::XCopy(starts);
  f->ends = gr::XCopy(ends);
  return f;
}

// Accepts null, as the other free functions do. This form has no model table to release.
void Gr_FreeCSearch(UsCSearchC *c) {
  if (!c) return;
  for (void *p : {static_cast<void *>(c->labelOffsets), static_cast<void *>(c->labelPool),
                  static_cast<void *>(c->offsetTable), static_cast<void *>(c->code), static_cast<void *>(c->starts),
                  static_cast<void *>(c->ends)})
    if (p) XFREE(p);
  XFREE(c);
}

void Gr_FreeCSearchF(UsSearchCFC *f) {
  if (!f) return;
  for (void *p : {static_cast<void *>(f->symbolOffsets), static_cast<void *>(f->symbolPool),
                  static_cast<void *>(f->minframes), static_cast<void *>(f->maxframes), static_cast<void *>(f->nsucc),
                  static_cast<void *>(f->npred), static_cast<void *>(f->nunits), static_cast<void *>(f->arcStart),
                  static_cast<void *>(f->arcs), static_cast<void *>(f->unitStart), static_cast<void *>(f->unitTable),
                  static_cast<void *>(f->starts), static_cast<void *>(f->ends)})
    if (p) XFREE(p);
  XFREE(f);
}
