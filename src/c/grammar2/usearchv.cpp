// The byte-coded decoder (push: each state offers its exit score to its successors) and what the
// three decoders of usearchv.h share: creation, reset, the frame's end, results. Scores of the
// frame are built apart from last frame's, so no state reads a neighbour's new token.
#include "usearchv.h"

#include <string.h>

#include <algorithm>

#include "dbpanic.h"
#include "nn.h"
#include "usvread.h"

namespace usv {

// The range is symmetric, so -32768 never results. The 64-bit argument lets callers add 32-bit
// terms first and clamp once, without the sum overflowing on the way.
int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32767, 32767)); }

}  // namespace usv

namespace {

using usv::Clamp16;

constexpr uint32_t kNone = UINT32_MAX;      ///< no source; no new link
constexpr uint32_t kNoLink = UINT32_MAX - 1;  ///< a new link to nothing (whatever the store's width then)

const UsAModel &ModelOf(const UsearchV *s, uint32_t j) { return s->net.models[s->net.modelOf[j]]; }
// The length of a state's unit chain. Usv_ReadCoded gives each state exactly one unit, so there it
// is 1; positions within a chain run from 0 to this length minus 1.
uint32_t Chain(const UsearchV *s, uint32_t j) { return s->net.unitStart[j + 1] - s->net.unitStart[j]; }
uint16_t UnitAt(const UsearchV *s, uint32_t j, uint32_t p) { return s->net.units[s->net.unitStart[j] + p]; }

// With ByteCoded this sorts the three kinds: USV_CODED is byte-coded with one unit per state,
// USV_CCODED is byte-coded and collapsed, USV_CFLAT is collapsed only. The code below branches on
// these two questions, so a new kind must answer both.
bool Collapsed(const UsearchV *s) { return s->kind != USV_CODED; }
bool ByteCoded(const UsearchV *s) { return s->kind != USV_CFLAT; }

}  // namespace

// What leaving a collapsed state before the end of its chain costs.
int32_t usv::SeqCost(const UsearchV *s, uint32_t j, uint32_t p) {
  // One seqPen for each unit of the chain not yet reached; callers subtract the result. With a
  // chain of 4, p = 1 and seqPen = 10 the cost is (4 - 1 - 1) * 10 = 20, and at the last unit it
  // is 0. The position must lie inside the chain, as the subtraction is unsigned.
  return Collapsed(s) ? static_cast<int32_t>(Chain(s, j) - p - 1) * s->seqPen : 0;
}

namespace {

using usv::SeqCost;

// Units that a unit's need brings along in the descriptor's vector: its copy source, and the
// context units of the lists whose maximum it holds.
void BuildNeeds(UsearchV *s) {
  const NnDescript2 *d = s->d;
  const uint32_t U = d->nunits, B = d->firstCopy, C = d->ncopies, P = d->nphones;
  s->alsoNeeds.assign(U, {});
  // Units B to B + C - 1 are copies. This gives the unit such a copy is taken from, or -1 for a
  // unit that is no copy or whose source lies outside the descriptor's units.
  auto source = [&](uint32_t u) { return u >= B && u < B + C && d->copies[u - B] < U ? int32_t(d->copies[u - B]) : -1; };
  for (uint32_t u = 0; u < U; ++u)
    if (int32_t x = source(u); x >= 0) s->alsoNeeds[u].push_back(static_cast<uint16_t>(x));
  for (uint32_t p = 0; p < P; ++p) {
    const NnPhone &ph = d->phones[p];
    for (int side = 0; side < 2; ++side) {
      const uint16_t *list = side ? ph.right : ph.left;
      const uint32_t len = side ? ph.nright : ph.nleft;
      // A context list has P entries, and the entry after them names the unit that holds their
      // maximum. Lists without that extra entry are passed over, as are those whose holder is out
      // of range or lies below the units that follow the copies and extras.
      if (len <= P || list[P] >= U || list[P] < B + C + d->nextras) continue;
      auto &need = s->alsoNeeds[list[P]];
      for (uint32_t k = 0; k < P; ++k) {
        if (list[k] >= U) continue;
        need.push_back(list[k]);
        // NeedUnit follows needs one level deep only, so the copy source of a context unit has to
        // be listed here beside the unit itself.
        if (int32_t x = source(list[k]); x >= 0) need.push_back(static_cast<uint16_t>(x));
      }
    }
  }
}

// Marks a unit to be computed for the next frame, with what BuildNeeds listed for it. The needs
// are set directly and not by recursion, so each list must already hold whatever its members
// depend on.
void NeedUnit(UsearchV *s, uint16_t u) {
  if (s->mask[u]) return;
  s->mask[u] = 1;
  if (ByteCoded(s))
    for (uint16_t x : s->alsoNeeds[u]) s->mask[x] = 1;
}

bool Active(const UsearchV *s, uint32_t j) { return s->active[j] != 0; }

// The word and phone symbols of a state's markers (the last of each kind), 0xFFFF for none.
void FinalSymbols(const UsearchV *s, uint32_t j, uint16_t *word, uint16_t *phone) {
  *word = *phone = 0xFFFF;
  for (uint32_t k = s->net.symStart[j]; k < s->net.symStart[j + 1]; ++k) {
    const uint16_t sym = s->net.syms[k];
    (s->net.isWord[sym] ? *word : *phone) = sym;
  }
}

// The options whose records are many: a larger growth and 32-bit per-state links from the start.
bool ManyRecords(const UsearchV *s, uint16_t flags) {
  return flags & (Collapsed(s) ? (USF_PHONES | USF_STATES | USF_MODELS) : (USF_PHONES | USF_MODELS));
}

// The collapsed byte-coded engine names the state left by its number, which its records keep in 13 bits.
const char *UnrecordableStates(const UsearchV *s, uint16_t flags) {
  // Numbers start at 0, so kUsvMaxId + 1 states still fit: 8192 states use the ids 0 to 8191.
  return s->kind == USV_CCODED && (flags & USF_STATES) && s->net.S > kUsvMaxId + 1 ? "more than 8192 states to record"
                                                                                     : nullptr;
}

}  // namespace

namespace usv {

void MarkNeeded(UsearchV *s, uint32_t j) {
  // A collapsed state may move on to any later unit of its chain; its successors start at their first.
  for (uint32_t p = s->pos[j]; p < Chain(s, j); ++p) {
    // Advance compares the current unit with each later one of the chain, so their inputs are all
    // needed even though it moves by a single position.
    NeedUnit(s, UnitAt(s, j, p));
    if (!Collapsed(s)) break;
  }
  for (uint32_t k = s->net.succStart[j]; k < s->net.succStart[j + 1]; ++k) NeedUnit(s, UnitAt(s, s->net.succ[k], 0));
}

// Writes the records for leaving src and returns the newest link. Each record points to the one
// before: the unit, then the state number, then the symbol markers in their stored order. Score
// and position are still last frame's, because EndFrame replaces them only after all emissions. At
// most 2 + maxSyms records are added, which RoomInStore relies on.
uint32_t EnterRecords(UsearchV *s, uint32_t src, uint32_t link) {
  const int16_t from = s->score[src];
  if (Collapsed(s)) {
    if (s->flags & USF_MODELS) link = Add(s, UnitAt(s, src, s->pos[src]), link, from, BT_STATE);
    // Capped at 0xFFFE because 0xFFFF stands for no symbol; in the flat engine, states from 65534
    // up therefore share that number.
    if (s->flags & USF_STATES) link = Add(s, static_cast<uint16_t>(std::min<uint32_t>(src, 0xFFFE)), link, from, BT_CSTATE);
  } else if (s->flags & (USF_STATES | USF_MODELS)) {
    link = Add(s, UnitAt(s, src, 0), link, from, BT_STATE);
  }
  for (uint32_t k = s->net.symStart[src]; k < s->net.symStart[src + 1]; ++k) {
    const uint16_t sym = s->net.syms[k];
    if (s->net.isWord[sym]) link = Add(s, sym, link, from, BT_WORD);
    else if (s->flags & USF_PHONES) link = Add(s, sym, link, from, BT_PHONE);
  }
  return link;
}

// Creation and the frame's room check keep the records inside the store's limits; a record that
// does not fit is a broken invariant.
uint32_t Add(UsearchV *s, uint16_t symbol, uint32_t link, int16_t score, int kind) {
  // The record carries the current frame t, which EndFrame advances only after the emissions are
  // done.
  if (!ByteCoded(s)) return Bt_Add(&s->bt, symbol, s->t, link, score, kind, &s->links);
  uint32_t rec = 0;
  switch (Uv_Add(&s->uv, symbol, s->t, link, score, kind, &s->links, &rec)) {
    case UV_ADDED: return rec;
    case UV_ID_OUT_OF_RANGE: DBPanic("Backtrace id out of range", __FILE__, __LINE__);
    case UV_NO_SPACE: break;
  }
  DBPanic("Out of backtrace space", __FILE__, __LINE__);
}

bool IsNone(const UsearchV *s, uint32_t link) { return ByteCoded(s) ? Uv_IsNone(&s->uv, link) : Bt_IsNone(&s->bt, link); }

bool BeginFrame(UsearchV *s) {
  const uint16_t t = s->t;
  // The frame counter has 16 bits. One more frame would wrap it to 0 and let new sums overwrite
  // the first ones, so further frames are dropped.
  if (t == USF_LAST_FRAME) return false;
  // The frame number rises by one per update, so a single growth step is enough.
  if (t >= s->capacity) {
    s->capacity += s->growthStep;
    s->garbage.resize(s->capacity);
    s->bestsum.resize(s->capacity);
  }
  // The shift turns an input into search units, 640 becoming 20. The flat engine takes the third
  // entry from the end, hence the minimum of three that creation demands. This runs before
  // SpeechWindow changes the inputs, so the garbage score is free of the window's penalty.
  if (!ByteCoded(s)) s->garbage[t] = static_cast<int16_t>(s->input[s->net.inputLength - 3] >> 5);
  else if (s->garbageUnit != 0xFFFF) s->garbage[t] = static_cast<int16_t>(s->input[s->garbageUnit] >> 5);
  else s->garbage[t] = 0;
  return true;
}

// The states that found a source this frame become the active ones, their scores relative to the best.
void EndFrame(UsearchV *s, int32_t best, uint64_t) {
  const uint32_t S = s->net.S;
  std::fill(s->mask.begin(), s->mask.end(), 0);
  const bool own = ByteCoded(s);
  // All records are first taken as free, then the chains still reached from a surviving state are
  // marked live below. What stays unmarked can be reused.
  if (own) Uv_MarkAllFree(&s->uv);
  else Bt_MarkAllFree(&s->bt);
  const uint32_t none = own ? s->uv.None() : s->bt.None();
  // States that were live but got no token are switched off here, while src still tells them
  // apart; the loop below resets it.
  for (uint32_t j : s->live)
    if (s->src[j] == kNone) s->active[j] = 0;
  s->live.clear();
  uint64_t live = 0;
  ForTouched(s, [&](uint32_t j) {
    s->live.push_back(j);
    s->active[j] = 1;
    // A pending kNone means the state stayed without a new record and keeps its link. kNoLink
    // becomes the store's present none value, so a link left from an earlier token does not
    // survive.
    if (s->pending[j] != kNone) s->links.Set(j, s->pending[j] == kNoLink ? none : s->pending[j]);
    s->pending[j] = kNone;
    s->pos[j] = s->nextPos[j];
    // Scores are kept relative to the frame's best: with best = 120 a state at 95 is stored as
    // -25. This keeps them within 16 bits over a long utterance and lets the beam be tested
    // against the score directly.
    s->score[j] = Clamp16(static_cast<int64_t>(s->next[j]) - best);
    s->src[j] = kNone;
    s->next[j] = INT32_MIN;
    if (own) Uv_MarkLive(&s->uv, s->links.Get(j));
    else Bt_MarkLive(&s->bt, s->links.Get(j));
    MarkNeeded(s, j);
    ++live;
    return false;
  });
  // The pruning target is a Q12 share of the states: 410 of 4096 with S = 1000 gives M = 100. With
  // 50 live states the ratio passed on is ((50 << 12) / 100) >> 8 = 8, that is 16 times one half.
  // The floor of 1 avoids dividing by zero in small nets.
  uint64_t M = (static_cast<uint64_t>(static_cast<uint16_t>(s->pruning)) * S) >> 12;
  if (M < 1) M = 1;
  s->beam = UsearchF_AdaptBeam(s->beam, ((live << 12) / M) >> 8, s->maxBeam);
  s->best = static_cast<int16_t>(std::clamp(best, -32767, 32767));
  const uint16_t t = s->t;
  // The running sum restores what the relative scores lost: a path's full score is this sum plus
  // the state's score. Unsigned addition makes an overflow wrap. If no state was touched, best is
  // still kUsNoPath and -30000 is added.
  s->bestsum[t] = static_cast<int32_t>(static_cast<uint32_t>(best) + (t ? static_cast<uint32_t>(s->bestsum[t - 1]) : 0u));
  s->t = static_cast<uint16_t>(t + 1);
}

}  // namespace usv

// Expands the byte code into the net's plain arrays. Returns NULL on success or else a message, in
// which case the net may be partly filled and must be discarded.
const char *Usv_ReadCoded(const UsSearchC *c, const NnDescript2 *d, UsvNet *net) {
  if (c->nmodels == 0 || !c->models) return "no acoustic models";
  // Without a descriptor this check is skipped and the input length below becomes 0.
  for (uint32_t m = 0; d && m < c->nmodels; ++m)
    if (c->models[m].unit >= d->nunits) return "acoustic model unit outside the descriptor's units";
  std::vector<usv::Span> spans;
  std::vector<uint32_t> labelOf;
  if (const char *why = usv::ReadLabels(c, &spans, net, &labelOf)) return why;
  const uint32_t S = c->nstates;
  net->S = S;
  net->inputLength = d ? d->nunits : 0;
  net->models = c->models;
  net->modelOf.assign(S, 0);
  net->unitStart.assign(S + 1, 0);
  net->units.assign(S, 0);
  net->succStart.assign(1, 0);
  net->symStart.assign(1, 0);
  for (uint32_t j = 0; j < S; ++j) {
    usv::Span sp = spans[j];
    uint8_t b, lo;
    if (!sp.Byte(&b)) return "state code outside the code";
    // The low six bits hold the model. Bit 0x40 adds a second byte for 14 bits in all, so 0x45
    // 0x02 gives (5 << 8) | 2 = 1282. Bit 0x80 means that the next node is the sole successor.
    uint32_t m = b & 0x3F;
    if (b & 0x40) {
      if (!sp.Byte(&lo)) return "state code outside the code";
      m = (m << 8) | lo;
    }
    if (m >= c->nmodels) return "state model out of range";
    net->modelOf[j] = m;
    net->units[j] = c->models[m].unit;
    net->unitStart[j + 1] = j + 1;
    if (b & 0x80) {
      // Falls through to the next node.
      if (j + 1 >= spans.size()) return "successor out of range";
      // Nodes from S on are symbol markers, not states. With S = 10, state 9 falls through to node
      // 10, which is marker labelOf[0].
      if (j + 1 < S) net->succ.push_back(j + 1);
      else net->syms.push_back(static_cast<uint16_t>(labelOf[j + 1 - S]));
      if (sp.at != sp.end) return "state code longer than its successors";
    } else if (const char *why = usv::Arcs(&sp, j, spans, S, labelOf, &net->succ, &net->syms)) {
      return why;
    }
    // Closing the offsets after each state makes the successors of j run from succStart[j] to
    // succStart[j + 1]. The symbols work alike.
    net->succStart.push_back(static_cast<uint32_t>(net->succ.size()));
    net->symStart.push_back(static_cast<uint32_t>(net->syms.size()));
  }
  // Predecessors are the same arcs turned round, so this has to wait until the successors of the
  // last state are known.
  usv::PredsFromSuccs(net);
  return usv::Ends(c->nstarts, c->starts, c->nends, c->ends, net);
}

UsearchV *UsearchV_New(UsvKind kind, const void *constant, const NnDescript2 *d, int16_t pruning, int16_t beam,
                       int16_t shortPen, int16_t longPen, int16_t seqPen, int16_t sdetPen, uint16_t flags,
                       const char **why) {
  *why = nullptr;
  uint32_t crc = kind == USV_CODED    ? static_cast<const UsSearchC *>(constant)->crc
                 : kind == USV_CCODED ? static_cast<const UsCSearchC *>(constant)->crc
                                      : static_cast<const UsSearchCFC *>(constant)->crc;
  // NULL with *why still NULL means that the checksums differ; NULL with *why set means an
  // unusable constant or option. Callers can tell the two apart only through *why.
  if (NnNames_Crc(d) != crc) return nullptr;
  auto *s = new UsearchV;
  s->kind = kind;
  // Constant and descriptor are referred to, not copied, so both must outlive the decoder. In the
  // byte-coded net the model table also points into the constant.
  s->c = constant;
  s->d = d;
  switch (kind) {
    case USV_CODED:
      *why = Usv_ReadCoded(static_cast<const UsSearchC *>(constant), d, &s->net);
      s->framesize = static_cast<const UsSearchC *>(constant)->framesize;
      break;
    case USV_CCODED:
      *why = Usv_ReadCCoded(static_cast<const UsCSearchC *>(constant), d, &s->net);
      s->framesize = static_cast<const UsCSearchC *>(constant)->framesize;
      break;
    case USV_CFLAT:
      *why = Usv_ReadCFlat(static_cast<const UsSearchCFC *>(constant), &s->net);
      s->framesize = static_cast<const UsSearchCFC *>(constant)->framesize;
      break;
  }
  if (!*why && ByteCoded(s)) {
    // The byte-coded engines' records keep 13-bit ids.
    for (uint16_t u : s->net.units)
      if (u > kUsvMaxId) *why = "a unit above 8191";
    if (!*why) *why = UnrecordableStates(s, flags);
  }
  // BeginFrame reads entry inputLength - 3, which would underflow in a shorter input.
  if (!*why && !ByteCoded(s) && s->net.inputLength < 3) *why = "fewer than three input entries";
  for (uint32_t j = 0; !*why && j < s->net.S; ++j)
    s->net.maxSyms = std::max(s->net.maxSyms, s->net.symStart[j + 1] - s->net.symStart[j]);
  if (*why) {
    delete s;
    return nullptr;
  }
  s->pruning = pruning;
  s->maxBeam = beam;
  s->shortPen = shortPen;
  s->longPen = longPen;
  s->seqPen = Collapsed(s) ? seqPen : 0;
  s->sdetPen = ByteCoded(s) ? sdetPen : 0;
  s->flags = flags;
  const uint32_t S = s->net.S;
  s->active.assign(S, 0);
  s->touched.assign((S + 63) / 64, 0);
  // Who reads a state in a pull: the states that list it as a predecessor.
  s->net.readStart.assign(S + 1, 0);
  // A counting sort that inverts the predecessor lists. If state 0 lists {1} and state 1 lists {1,
  // 0}, the counts sum up to the offsets 0, 1, 3 and the readers are {1} for state 0 and {0, 1}
  // for state 1.
  for (uint32_t i : s->net.pred) ++s->net.readStart[i + 1];
  for (uint32_t j = 0; j < S; ++j) s->net.readStart[j + 1] += s->net.readStart[j];
  s->net.readers.assign(s->net.pred.size(), 0);
  {
    // A copy of the offsets serves as write positions, so readStart itself stays intact.
    std::vector<uint32_t> at(s->net.readStart.begin(), s->net.readStart.end() - 1);
    for (uint32_t j = 0; j < S; ++j)
      for (uint32_t k = s->net.predStart[j]; k < s->net.predStart[j + 1]; ++k) s->net.readers[at[s->net.pred[k]]++] = j;
  }
  s->score.assign(S, kUsNoPath);
  // INT32_MIN means that nothing has been offered yet. It lies below any clamped score, so the
  // first offer always wins.
  s->next.assign(S, INT32_MIN);
  s->entry.assign(S, USF_INACTIVE);
  s->src.assign(S, kNone);
  s->pos.assign(S, 0);
  s->nextPos.assign(S, 0);
  s->pending.assign(S, kNone);
  s->mask.assign(s->net.inputLength, 0);
  s->input.assign(s->net.inputLength, 0);
  if (ByteCoded(s)) {
    BuildNeeds(s);
    // If several units bear this name, the last one is used. If none does, garbageUnit keeps its
    // initial value and HasGarbage decides from that.
    for (uint32_t u = 0; u < d->nunits; ++u)
      if (d->unitNames && d->unitNames[u] < d->unitPoolLength && strcmp(d->unitPool + d->unitNames[u], ".garbage") == 0)
        s->garbageUnit = static_cast<uint16_t>(u);
  }
  if (ByteCoded(s)) {
    const uint32_t growth = ManyRecords(s, flags) ? 1000 : 100;
    Uv_Init(&s->uv, growth, growth);
    s->links.wide = ManyRecords(s, flags);
    s->links.Resize(S, s->uv.None());
  } else {
    const uint32_t growth = ManyRecords(s, flags) ? 1000 : 100;
    Bt_Init(&s->bt, growth, growth, (flags & (USF_PHONES | USF_STATES | USF_MODELS)) == 0);
    s->links.wide = s->bt.wide;
    s->links.Resize(S, s->bt.None());
  }
  UsearchV_Reset(s, false);
  return s;
}

void UsearchV_Free(UsearchV *s) { delete s; }

// Returns NULL when the flags are taken, else the reason, with the old flags still in force. Links
// may be widened here, but switching options off narrows nothing.
const char *UsearchV_SetFlags(UsearchV *s, uint16_t flags) {
  if (const char *why = UnrecordableStates(s, flags)) return why;
  s->flags = flags;
  if (!ByteCoded(s)) {
    if (flags & (USF_PHONES | USF_STATES | USF_MODELS)) Bt_Widen(&s->bt, &s->links);
  } else if (ManyRecords(s, flags)) {
    Uv_WidenLinks(&s->uv, &s->links);
  }
  return nullptr;
}

// Returns to the state before the first frame; flags, penalties and the net stay as they are. With
// freeRuntime the per-frame arrays are released first and sized afresh at the end. It also clears
// the full mark, which otherwise makes updates fail.
void UsearchV_Reset(UsearchV *s, bool freeRuntime) {
  if (freeRuntime) UsearchF_FrameArrays(&s->garbage, &s->bestsum, &s->capacity, s->growthStep, true);
  memset(s->counters, 0, sizeof s->counters);
  if (ByteCoded(s)) {
    Uv_Reset(&s->uv, freeRuntime);
    // A freed store is narrow again; the links take the width the options give them.
    if (freeRuntime) s->links.wide = ManyRecords(s, s->flags);
  } else {
    Bt_Reset(&s->bt, freeRuntime);
  }
  s->full = false;
  std::fill(s->active.begin(), s->active.end(), 0);
  std::fill(s->entry.begin(), s->entry.end(), USF_INACTIVE);
  std::fill(s->src.begin(), s->src.end(), kNone);
  std::fill(s->pending.begin(), s->pending.end(), kNone);
  std::fill(s->next.begin(), s->next.end(), INT32_MIN);
  std::fill(s->pos.begin(), s->pos.end(), 0);
  std::fill(s->mask.begin(), s->mask.end(), 0);
  s->links.Resize(s->net.S, ByteCoded(s) ? s->uv.None() : s->bt.None());
  // Start states begin as the best ones, at score 0 and entry 0, which makes their dwell 1 in
  // frame 0. Scores of other states may be stale, but are not used while active is 0.
  for (uint32_t j : s->net.starts) {
    s->active[j] = 1;
    s->entry[j] = 0;
    s->score[j] = 0;
  }
  s->live.clear();
  // Built from the flags rather than from starts, so the list is in ascending order and a start
  // given twice appears once.
  for (uint32_t j = 0; j < s->net.S; ++j)
    if (s->active[j]) s->live.push_back(j);
  std::fill(s->touched.begin(), s->touched.end(), 0);
  // The caller may look at the mask before the first update, so the needs of the start states have
  // to be set already.
  for (uint32_t j : s->net.starts) usv::MarkNeeded(s, j);
  s->best = kUsNoPath;
  s->beam = static_cast<uint16_t>(s->maxBeam);
  s->t = 0;
  // These limits leave the speech window open for the whole utterance, so no frame is penalized
  // until they are changed.
  s->sdetFirst = 0;
  s->sdetLast = 0xFFFF;
  UsearchF_FrameArrays(&s->garbage, &s->bestsum, &s->capacity, s->growthStep, false);
}

namespace {

}  // namespace

// A store that could not grow further would lose the paths: the frame is refused instead.
bool usv::RoomInStore(UsearchV *s) {
  // The worst case for one frame: each state is emitted once and adds at most two records besides
  // its markers. With 1000 states and up to 3 markers that is 5000. The test uses the store's
  // capacity rather than its used records, so it can refuse early but not too late.
  const uint64_t states = s->net.S, perState = 2 + s->net.maxSyms;
  if (ByteCoded(s) ? s->uv.capacity + states * perState <= s->uv.maxRecords
                   : static_cast<uint64_t>(s->bt.capacity) + states * perState + s->bt.growth < BT_NONE32)
    return true;
  // The update returns false before any token moves or t advances, so results up to the previous
  // frame can still be read. The mark is cleared by a reset.
  s->full = true;
  return false;
}

namespace {

// The byte-coded speech window: outside it every unit but the spared one costs the penalty.
void SpeechWindow(UsearchV *s) {
  const uint16_t t = s->t;
  // Both limits are inclusive, and a last frame of 0xFFFF leaves the window open at the end.
  // Frames before sdetFirst are penalized even then.
  if (t >= s->sdetFirst && (s->sdetLast == 0xFFFF || t <= s->sdetLast)) return;
  // Inputs are 32 times finer than search units: a penalty of -20 is added as -640 and counts as
  // -20 after the shift in Emit. The inputs are changed in place, so the caller has to write them
  // anew for each frame.
  const int32_t pen = static_cast<int32_t>(s->sdetPen) * 32;
  for (uint32_t u = 0; u < s->net.inputLength; ++u)
    if (u != s->d->spared) s->input[u] = static_cast<int16_t>(std::max<int32_t>(-30000, s->input[u] + pen));
}

// A collapsed state that stayed moves on when a later unit of its chain scores higher now.
uint8_t Advance(const UsearchV *s, uint32_t j) {
  // Moves one position at most, even when the better unit lies further on. With inputs 100, 90,
  // 120 and position 0 the third unit beats the first, so the state goes to position 1. An equal
  // score does not move it.
  const uint32_t p = s->pos[j], n = Chain(s, j);
  if (!Collapsed(s) || p + 1 >= n) return static_cast<uint8_t>(p);
  const int16_t here = s->input[UnitAt(s, j, p)];
  for (uint32_t q = p + 1; q < n; ++q)
    if (s->input[UnitAt(s, j, q)] > here) return static_cast<uint8_t>(p + 1);
  return static_cast<uint8_t>(p);
}

}  // namespace

namespace usv {

// Emission of a state that found its source: entered states start their chain and trace back.
int32_t Emit(UsearchV *s, uint32_t j) {
  const uint32_t from = s->src[j];
  uint32_t link = kNone;
  if (from == j) {
    s->nextPos[j] = Advance(s, j);
    // Moving on within the chain leaves a unit without leaving the state, so the unit record is
    // written here and not by EnterRecords.
    if (s->nextPos[j] != s->pos[j] && (s->flags & USF_MODELS)) {
      link = Add(s, UnitAt(s, j, s->pos[j]), s->links.Get(j), s->score[j], BT_STATE);
    }
  } else {
    s->nextPos[j] = 0;
    // The next update then computes a dwell of (t + 1) - (t + 1) + 1 = 1. UsearchV_Update has read
    // the old entry frames before it starts emitting, so they can be overwritten.
    s->entry[j] = static_cast<uint16_t>(s->t + 1);
    link = EnterRecords(s, from, s->links.Get(from));
    if (IsNone(s, link)) link = kNoLink;
  }
  // Held back until EndFrame because a state emitted later in this frame may have j as its source
  // and must still trace back through j's old link. The new position waits in nextPos for the same
  // reason.
  if (link != kNone) s->pending[j] = link;
  const int32_t m = Clamp16(static_cast<int64_t>(s->next[j]) + (s->input[UnitAt(s, j, s->nextPos[j])] >> 5));
  s->next[j] = m;
  return m;
}

}  // namespace usv

// One frame in three passes: live states offer their scores, touched states add their input, then
// EndFrame commits. Returns false only when the byte-coded store lacks room here; the flat engine
// has its own update. A frame past the last countable one is ignored and still returns true.
bool UsearchV_Update(UsearchV *s) {
  if (s->kind == USV_CFLAT) return UsearchV_UpdatePull(s);
  if (!usv::BeginFrame(s)) return true;
  if (!usv::RoomInStore(s)) return false;
  SpeechWindow(s);
  const UsvNet &net = s->net;
  const int32_t t = s->t, B = s->beam;
  for (uint32_t c : s->live) {
    if (!Active(s, c)) continue;
    const int32_t sc = s->score[c];
    // Scores are relative to the best, so with a beam of 200 a state at -200 goes on and one at
    // -201 is dropped. A dropped state can still be entered again in this frame from a neighbour.
    if (sc < -B) {
      s->active[c] = 0;
      continue;
    }
    const UsAModel &a = ModelOf(s, c);
    const int32_t dwell = t - s->entry[c] + 1;
    // The penalty is added again in each frame beyond maxframes, so it grows with the overstay.
    const int32_t stay = sc + (dwell > a.maxframes ? s->longPen : 0);
    // Staying wins a tie against entering, whichever is offered first: this test takes equal
    // scores and the one for successors does not. Between equal neighbours the first in the live
    // list wins.
    if (stay >= s->next[c]) {
      s->next[c] = stay;
      s->src[c] = c;
      usv::Touch(s, c);
    }
    // With minframes 5 and dwell 2, shortBy is 2. A score of -20, a shortPen of -10, a model score
    // of -5 and a sequence cost of 3 then give an exit score of -20 - 20 - 5 - 3 = -48.
    const int32_t shortBy = a.minframes - dwell - 1;
    const int32_t exit =
        Clamp16(static_cast<int64_t>(sc) + (shortBy > 0 ? shortBy * s->shortPen : 0) + a.score - SeqCost(s, c, s->pos[c]));
    for (uint32_t k = net.succStart[c]; k < net.succStart[c + 1]; ++k) {
      const uint32_t x = net.succ[k];
      if (s->next[x] < exit) {
        s->next[x] = exit;
        s->src[x] = c;
        usv::Touch(s, x);
      }
    }
  }
  int32_t best = kUsNoPath;
  // Emission waits until all offers are in, so records are written only for the winning source of
  // each state.
  usv::ForTouched(s, [&](uint32_t j) { return best = std::max(best, usv::Emit(s, j)), true; });
  usv::EndFrame(s, best, 0);
  return true;
}

int32_t UsearchV_GarbageSum(const UsearchV *s, int32_t first, int32_t end) {
  return UsearchF_SumFrames(s->garbage, s->t, first, end);
}

namespace {

bool HasGarbage(const UsearchV *s) { return !ByteCoded(s) || s->garbageUnit != 0xFFFF; }

// Relative to the frame's best, as the state scores are. Ending inside a chain costs the same as
// leaving it there.
int32_t FinalTotal(const UsearchV *s, uint32_t d) { return s->score[d] - SeqCost(s, d, s->pos[d]); }

// Considers active end states that carry a word marker and score strictly below limit. Of equal
// ones the last in the list is taken. Without a match, state and total are left untouched.
bool BestFinal(const UsearchV *s, int64_t limit, uint32_t *state, int32_t *total) {
  bool found = false;
  for (uint32_t d : s->net.ends) {
    if (!Active(s, d)) continue;
    uint16_t w, p;
    FinalSymbols(s, d, &w, &p);
    if (w == 0xFFFF) continue;
    const int32_t v = FinalTotal(s, d);
    if ((!found || v >= *total) && v < limit) {
      found = true;
      *total = v;
      *state = d;
    }
  }
  return found;
}

uint16_t FirstFrame(const UsearchV *s) { return UsearchF_FirstFrame(s->bestsum, s->t); }

std::string UnitName(const UsearchV *s, uint16_t u) {
  if (!ByteCoded(s)) return UsearchF_UnitName(s->d, u);
  const NnDescript2 *d = s->d;
  if (u >= d->nunits || !d->unitNames || d->unitNames[u] >= d->unitPoolLength) return "";
  return d->unitPool + d->unitNames[u];
}

void Lists(const UsearchV *s, uint32_t d, int32_t total, uint16_t flags, UsfResult *out) {
  // Records are written when a state is left, so the symbols of the final state are not in the
  // store yet and are handed over separately. Their order is that of the result lists: word,
  // phone, unit, state.
  uint16_t finals[4];
  FinalSymbols(s, d, &finals[0], &finals[1]);
  if (!(flags & USF_PHONES)) finals[1] = 0xFFFF;
  finals[2] = (flags & USF_MODELS) ? UnitAt(s, d, s->pos[d]) : 0xFFFF;
  finals[3] = Collapsed(s) && (flags & USF_STATES) ? static_cast<uint16_t>(std::min<uint32_t>(d, 0xFFFE)) : 0xFFFF;
  BtList lists[4];
  if (ByteCoded(s)) Uv_WordLists(&s->uv, s->links.Get(d), finals, lists, FirstFrame(s), s->t, s->bestsum.data(), total, 4);
  else Bt_WordLists(&s->bt, s->links.Get(d), finals, lists, FirstFrame(s), s->t, s->bestsum.data(), total, 4);
  for (int k = 0; k < 4; ++k) {
    out->present[k] = lists[k].present;
    out->total[k] = lists[k].total;
    out->lists[k].clear();
    for (const BtEntry &e : lists[k].entries) {
      std::string name;
      // Units take their names from the descriptor and states are given as their number. A symbol
      // beyond the net's names keeps an empty name.
      if (k == 2) name = UnitName(s, e.symbol);
      else if (k == 3) name = std::to_string(e.symbol);
      else if (e.symbol < s->net.names.size()) name = s->net.names[e.symbol];
      out->lists[k].push_back({name, e.start, e.end, e.score});
    }
  }
}

}  // namespace

// Before the first frame, or when no final state qualifies, the result is empty, the confidence 0
// and *score unchanged. With a garbage model the confidence compares its sum with the path: -500
// against -1000 gives 2048, or one half.
size_t UsearchV_GetBest(UsearchV *s, UsfResult *out, int32_t *score, int32_t *confidence, int mode) {
  *out = UsfResult();
  *confidence = 0;
  if (s->t == 0) return 0;
  const int32_t last = s->bestsum[s->t - 1];
  // Turns a limit for the whole utterance into a relative one: -5000 with a running sum of -4900
  // becomes -100. As the test is strict, passing a negative score returned before asks for the
  // next lower final state.
  const int64_t limit = *score < 0 ? static_cast<int64_t>(*score) - last : 2048;
  uint32_t d = 0;
  int32_t total = 0;
  if (!BestFinal(s, limit, &d, &total)) return 0;
  *score = static_cast<int32_t>(static_cast<uint32_t>(last) + static_cast<uint32_t>(total));
  Lists(s, d, total, s->flags, out);
  // Without a garbage model the confidence is the score itself.
  *confidence = HasGarbage(s) ? UsearchF_Ratio4096(UsearchV_GarbageSum(s, 0, s->t), *score)
                              : static_cast<int32_t>(std::clamp<int64_t>(int64_t(*score) * 128, INT32_MIN, INT32_MAX));
  // Without a garbage model there is nothing to compare the words with.
  if (HasGarbage(s)) UsearchF_ApplyMode(out, mode, [&](int32_t a, int32_t b) { return UsearchV_GarbageSum(s, a, b); });
  return out->lists[0].size();
}

// The garbage sum divided by the word scores over the best path, for byte-coded engines only; 0
// when there is nothing to divide. Garbage of -500 against words of -400 gives 1.25.
float UsearchV_WordspotScore(UsearchV *s) {
  if (!ByteCoded(s) || s->t == 0) return 0;
  bool found = false;
  uint32_t d = 0;
  // Unlike BestFinal, this asks for no word marker and leaves out the cost of an unfinished chain.
  for (uint32_t e : s->net.ends) {
    if (!Active(s, e)) continue;
    if (!found || s->score[e] >= s->score[d]) d = e, found = true;
  }
  if (!found) return 0;
  UsfResult r;
  Lists(s, d, s->score[d], 0, &r);
  if (!r.present[0]) return 0;
  int64_t garbage = 0, sum = 0;
  for (const UsfResult::Entry &e : r.lists[0]) {
    // Unnamed words and those starting with an asterisk count on neither side of the ratio.
    if (e.name.empty() || e.name[0] == '*') continue;
    garbage += UsearchV_GarbageSum(s, e.start, e.end);
    sum += e.score;
  }
  return sum == 0 ? 0.0f : static_cast<float>(static_cast<double>(garbage) / static_cast<double>(sum));
}
