// The fast Viterbi decoder. Per-frame work is 16-bit arithmetic over flat arrays; sums that may pass
// 16 bits are taken in 32 or 64 bits and cut where the stored form is 16-bit.
#include "usearchf.h"

#include <string.h>

#include <algorithm>

#include "nn.h"

namespace {

// The lower bound is -32767, so the result can be negated within 16 bits.
int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32767, 32767)); }

const UsAModel &ModelOf(const UsearchF *s, uint32_t j) { return s->c->models[s->c->modelOfState[j]]; }

using usf::ForEachPred;
using usf::ForEachStoredSucc;

// Makes state k enterable from frame f with no path yet; a state that is already active keeps its
// token. UINT32_MAX in heldLink means no link, whatever value the store's None() has at the time.
void Activate(UsearchF *s, uint32_t k, uint16_t f) {
  if (k < s->c->nback && s->touched[k]) {
    // Already updated this frame: its old token stays readable until the frame is complete.
    if (s->heldEntry[k] != USF_INACTIVE) return;
    s->heldEntry[k] = f;
    s->held[k] = kUsNoPath;
    s->heldLink[k] = UINT32_MAX;
    return;
  }
  if (s->entry[k] != USF_INACTIVE) return;
  s->entry[k] = f;
  s->score[k] = kUsNoPath;
  // A back-arc state passed over as inactive earlier in this frame can be activated now. The
  // normalising step reads `held` for such states, so a value from an older frame must not remain
  // there.
  if (k < s->c->nback) s->held[k] = kUsNoPath;
  s->links.Set(k, s->bt.None());
}

void ActivateSuccessors(UsearchF *s, uint32_t j, uint16_t f) {
  const UsSearchFC3 *c = s->c;
  // A count of -1 is one implied arc to state j - 1, which is not in the arc list.
  if (c->nsucc[j] == -1) {
    Activate(s, j - 1, f);
    return;
  }
  ForEachStoredSucc(c, j, [&](uint32_t k) {
    if (k < c->nstates) Activate(s, k, f);
  });
}

const char *SymbolName(const UsSearchFC3 *c, uint16_t sym) { return c->symbolPool + c->symbolOffsets[sym]; }

// The word and phone symbols a state's arcs lead to (the last of each kind), 0xFFFF for none.
void FinalSymbols(const UsSearchFC3 *c, uint32_t j, uint16_t *word, uint16_t *phone) {
  *word = *phone = 0xFFFF;
  ForEachStoredSucc(c, j, [&](uint32_t k) {
    if (k < c->nstates) return;
    // Arc targets past the states are symbols, words first. With 100 states and 20 words, target
    // 105 is word symbol 5 and target 125 is symbol 25, a phone.
    const uint32_t sym = k - c->nstates;
    if (sym < c->nwords) *word = static_cast<uint16_t>(sym);
    else *phone = static_cast<uint16_t>(sym);
  });
}

}  // namespace

// The input position back to the descriptor's unit (positions at B and above are extras).
std::string UsearchF_UnitName(const NnDescript2 *d, uint16_t pos) {
  uint32_t u = pos < d->firstCopy ? pos : static_cast<uint32_t>(pos) + d->ncopies;
  if (u >= d->nunits || !d->unitNames || d->unitNames[u] >= d->unitPoolLength) return "";
  return d->unitPool + d->unitNames[u];
}

// Steers the beam towards the wanted number of live states. `r` is live states over the target in
// sixteenths, so 16 means on target: larger values narrow the beam, smaller ones widen it.
uint16_t UsearchF_AdaptBeam(uint16_t beam, uint64_t r, int16_t maxBeam) {
  const uint64_t B = beam;
  uint64_t n;
  // The factors are 12-bit fixed point: 3277 is about 0.8, 4506 about 1.1. Near the target the
  // step follows r itself. From a beam of 1000, r = 18 gives 1000 * 32 / 34 = 941, and r = 14
  // gives 500 + 571 = 1071.
  if (r > 80) n = B >> 1;
  else if (r > 32) n = (B * 3277) >> 12;
  else if (r > 20) n = (B * 3686) >> 12;
  else if (r > 16) n = ((B << 17) / (r + 16)) >> 12;
  else if (r == 16) n = B;
  else if (r >= 13) n = (B >> 1) + (((B << 15) / r) >> 12);
  else if (r >= 8) n = (B * 4506) >> 12;
  else if (r >= 3) n = (B * 5120) >> 12;
  else n = B << 1;
  // The floor of 80 wins over a smaller maxBeam. A beam of 100 halved to 50 comes back as 80.
  if (n < 80) return 80;
  return static_cast<uint16_t>(std::min<uint64_t>(n, static_cast<uint64_t>(std::max<int16_t>(maxBeam, 80))));
}

// -1 means one implied arc, to j + 1 for a predecessor and to j - 1 for a successor, and takes no
// room in the arc list. With arcStart 10, np 3 and ns -1, three arcs are stored and narcs must be
// at least 13. The sum is taken in 64 bits so that large counts cannot wrap past the test.
const char *UsearchF_CheckArcs(int32_t np, int32_t ns, uint32_t j, uint32_t S, uint32_t arcStart, uint32_t narcs) {
  if (np < -1 || ns < -1) return "negative arc count";
  if (np == -1 && j + 1 >= S) return "implied predecessor beyond the last state";
  if (ns == -1 && j == 0) return "implied successor before the first state";
  const uint64_t stored = static_cast<uint64_t>(np < 0 ? 0 : np) + static_cast<uint64_t>(ns < 0 ? 0 : ns);
  if (static_cast<uint64_t>(arcStart) + stored > narcs) return "arc list outside the arcs";
  return nullptr;
}

// Sums the half-open range [first, end) cut to the frames that exist; an empty or reversed range
// gives 0. Adding as unsigned makes an overflow wrap, which signed addition does not define.
int32_t UsearchF_SumFrames(const std::vector<int16_t> &perFrame, uint16_t frames, int32_t first, int32_t end) {
  first = std::max(first, 0);
  end = std::min<int32_t>(end, frames);
  uint32_t sum = 0;
  for (int32_t f = first; f < end; ++f) sum += static_cast<uint32_t>(static_cast<int32_t>(perFrame[f]));
  return static_cast<int32_t>(sum);
}

// Finds where the search really began: frames skipped by a driver carry a zero running sum. Sums
// of 0, 0, -12 give 2; if all are zero the answer is 0.
uint16_t UsearchF_FirstFrame(const std::vector<int32_t> &bestsum, uint16_t frames) {
  for (uint16_t f = 0; f < frames; ++f)
    if (bestsum[f] != 0) return f;
  return 0;
}

void UsearchF_FrameArrays(std::vector<int16_t> *garbage, std::vector<int32_t> *bestsum, uint32_t *capacity,
                          uint32_t growth, bool freeThem) {
  if (freeThem) {
    *garbage = std::vector<int16_t>();
    *bestsum = std::vector<int32_t>();
    *capacity = 0;
    return;
  }
  // A capacity reached earlier is kept, so a reset without freeing does not shrink the arrays.
  if (*capacity == 0) *capacity = growth;
  garbage->resize(*capacity);
  bestsum->resize(*capacity);
}

// UsearchF_New and the per-frame code index these arrays without bounds tests, so a constant has
// to pass here first. The order matters: counts and pointers are settled before the loops that
// read through them. Returns NULL when all is well, else the reason.
const char *UsearchF_CheckConstant(const UsSearchFC3 *c) {
  const uint32_t S = c->nstates;
  if (S == 0) return "no states";
  // The last three input entries are the extras, and the update reads the one at inputLength - 3.
  if (c->inputLength < 3) return "fewer than three input entries";
  if (c->nmodels == 0 || !c->models) return "no acoustic models";
  if (c->nback > S) return "back-arc state count beyond the states";
  if (!c->modelOfState || !c->nsucc || !c->npred || !c->arcStart) return "state arrays missing";
  if (c->narcs && !c->arcs) return "arcs missing";
  if (c->nwords > c->nsymbols) return "more words than symbols";
  if (c->nsymbols && (!c->symbolOffsets || !c->symbolPool || c->symbolPoolLength == 0 ||
                      c->symbolPool[c->symbolPoolLength - 1] != '\0'))
    return "symbol pool not terminated";
  // Together with the terminator at the pool's end, this bound makes every symbol name a
  // terminated string inside the pool.
  for (uint32_t k = 0; k < c->nsymbols; ++k)
    if (c->symbolOffsets[k] >= c->symbolPoolLength) return "symbol name outside the pool";
  for (uint32_t m = 0; m < c->nmodels; ++m)
    if (c->models[m].unit >= c->inputLength) return "acoustic model unit outside the input vector";
  if (c->nstarts && !c->starts) return "start states missing";
  if (c->nends && !c->ends) return "end states missing";
  for (uint32_t k = 0; k < c->nstarts; ++k)
    if (c->starts[k] >= S) return "start state out of range";
  for (uint32_t k = 0; k < c->nends; ++k)
    if (c->ends[k] >= S) return "end state out of range";
  if (c->lmLength && !c->lm) return "language model missing";
  for (uint32_t j = 0; j < S; ++j) {
    if (c->modelOfState[j] >= c->nmodels) return "state model out of range";
    // Must come before the two walks below, which read the arc list by these counts.
    if (const char *why = UsearchF_CheckArcs(c->npred[j], c->nsucc[j], j, S, c->arcStart[j], c->narcs)) return why;
    bool bad = false, order = false;
    // With nback = 2, state 5 may not have predecessor 3, whose score is already this frame's when
    // 5 is updated. Predecessor 7 is still untouched, and predecessor 1 keeps its old score
    // because its new one waits in `held`.
    ForEachPred(c, j, [&](uint32_t i) {
      if (i >= S) bad = true;
      // A state read after its own update this frame must be held apart.
      else if (i < j && j >= c->nback && i >= c->nback) order = true;
    });
    if (bad) return "predecessor out of range";
    if (order) return "states not ordered for the back-arc rule";
    ForEachStoredSucc(c, j, [&](uint32_t k) {
      if (k >= static_cast<uint64_t>(S) + c->nsymbols) bad = true;
    });
    if (bad) return "successor out of range";
  }
  return nullptr;
}

// Returns NULL when the descriptor's checksum is not the one the search was built with. `c` and
// `d` are kept as pointers, so both must outlive the search; the caller releases the result with
// UsearchF_Free.
UsearchF *UsearchF_New(const UsSearchFC3 *c, const NnDescript2 *d, int16_t pruning, int16_t beam, int16_t shortPen,
                       int16_t longPen, uint16_t flags) {
  if (NnNames_Crc(d) != c->crc) return nullptr;
  auto *s = new UsearchF;
  s->c = c;
  s->d = d;
  s->pruning = pruning;
  s->maxBeam = beam;
  s->shortPen = shortPen;
  s->longPen = longPen;
  s->flags = flags;
  const uint32_t S = c->nstates;
  s->score.assign(S, kUsNoPath);
  s->entry.assign(S, USF_INACTIVE);
  s->held.assign(c->nback, kUsNoPath);
  s->heldEntry.assign(c->nback, USF_INACTIVE);
  s->heldLink.assign(c->nback, UINT32_MAX);
  s->touched.assign(c->nback, 0);
  s->mask.assign(c->inputLength, 0);
  s->input.assign(c->inputLength, 0);
  // Kinds survive only in 32-bit links, so any record besides words asks for them.
  Bt_Init(&s->bt, 100, 100, (flags & (USF_PHONES | USF_STATES | USF_MODELS)) == 0);
  // The links take their width and their empty value from the store, so Bt_Init has to come first.
  s->links.wide = s->bt.wide;
  s->links.Resize(S, s->bt.None());
  UsearchF_Reset(s, false);
  return s;
}

void UsearchF_Free(UsearchF *s) { delete s; }

// Clearing the flags later does not narrow the store again.
void UsearchF_SetFlags(UsearchF *s, uint16_t flags) {
  s->flags = flags;
  if (flags & (USF_PHONES | USF_STATES | USF_MODELS)) Bt_Widen(&s->bt, &s->links);
}

// Puts the search before frame 0, with the start states at score 0 and their successors active but
// without a path. After freeing, the per-frame arrays are set up again at one growth step by the
// last call here.
void UsearchF_Reset(UsearchF *s, bool freeRuntime) {
  const UsSearchFC3 *c = s->c;
  if (freeRuntime) UsearchF_FrameArrays(&s->garbage, &s->bestsum, &s->capacity, s->growthStep, true);
  memset(s->counters, 0, sizeof s->counters);
  Bt_Reset(&s->bt, freeRuntime);
  std::fill(s->mask.begin(), s->mask.end(), 0);
  std::fill(s->entry.begin(), s->entry.end(), USF_INACTIVE);
  // A successor that is itself a later start gets its 0 on its own turn; an earlier start keeps
  // its 0, because Activate leaves active states alone.
  for (uint32_t k = 0; k < c->nstarts; ++k) {
    const uint32_t j = c->starts[k];
    s->entry[j] = 0;
    s->score[j] = 0;
    if (j < c->nback) s->held[j] = kUsNoPath;
    s->links.Set(j, s->bt.None());
    ActivateSuccessors(s, j, 0);
  }
  for (uint32_t j = 0; j < c->nstates; ++j)
    if (s->entry[j] != USF_INACTIVE) s->mask[ModelOf(s, j).unit] = 1;
  s->best = kUsNoPath;
  s->beam = static_cast<uint16_t>(s->maxBeam);
  s->t = 0;
  s->word16[0] = 0;
  s->word16[1] = 0xFFFF;
  UsearchF_FrameArrays(&s->garbage, &s->bestsum, &s->capacity, s->growthStep, false);
}

// Trigram lookup by open hashing. The table holds groups of four (older word, previous word, word,
// score), and its last entry is the score for trigrams not found. The two history words come from
// the backtrace chain at `link`; W fills in for a missing one.
int32_t UsearchF_LmScore(const UsearchF *s, uint32_t link, uint16_t w) {
  const UsSearchFC3 *c = s->c;
  const uint32_t V = c->lmLength;
  if (V < 5) return 0;
  const uint32_t W = c->nwords;
  uint32_t pq[2] = {W, W};
  int found = 0;
  for (uint32_t l = link; found < 2 && !Bt_IsNone(&s->bt, l);) {
    uint16_t sym;
    uint32_t next;
    if (!Bt_PrevWord(&s->bt, l, &sym, &next)) break;
    // Words with an empty name do not count as history; the walk goes on past them.
    if (sym < W && SymbolName(c, sym)[0] != '\0') pq[found++] = sym;
    l = next;
  }
  const uint64_t p = pq[0], q = pq[1];
  const uint64_t groups = (V - 1) >> 2;
  // For W = 9, q = 9 (no older word), p = 2, w = 3 and V = 41: the key is 923, 923 * 179 = 165217,
  // and modulo 10 groups that is 7, so probing starts at entry 28.
  uint64_t h = ((((q * (W + 1)) + p) * (W + 1) + w) * 179) % groups * 4;
  // A full table has no empty group: the probes stop after one round.
  for (uint64_t probe = 0; probe < groups; ++probe) {
    const uint16_t *g = c->lm + h;
    if (g[0] == q && g[1] == p && g[2] == w) return static_cast<int16_t>(g[3]);
    // 0x7FFF in the score place marks an empty group, which ends the probing.
    if (g[3] == 0x7FFF) break;
    h += 4;
    // Wraps when a whole group plus the final default entry no longer fits: with V = 41, offset 36
    // is the last one used.
    if (h + 5 > V) h = 0;
  }
  return static_cast<int16_t>(c->lm[V - 1]);
}

// One frame. Each active state takes the better of staying and entering from a predecessor, judged
// by last frame's tokens. Then the held tokens are committed, unreachable records are released,
// scores are shifted so the best is 0, and the beam is adapted. The caller fills `input`
// beforehand, at least where `mask` is set and in the extras.
void UsearchF_Update(UsearchF *s) {
  const UsSearchFC3 *c = s->c;
  const uint32_t S = c->nstates, K = c->nback, W = c->nwords;
  const uint16_t t = s->t;
  if (t == USF_LAST_FRAME) return;
  if (t >= s->capacity) {
    s->capacity += s->growthStep;
    s->garbage.resize(s->capacity);
    s->bestsum.resize(s->capacity);
  }
  s->garbage[t] = static_cast<int16_t>(s->input[c->inputLength - 3] >> 5);
  int32_t best = kUsNoPath;
  const bool states = s->flags & (USF_STATES | USF_MODELS);
  for (uint32_t j = 0; j < S; ++j) {
    if (s->entry[j] == USF_INACTIVE) continue;
    const UsAModel &a = ModelOf(s, j);
    int32_t m = s->score[j];
    // Charged again for each frame the state stays past maxframes. Entry 10 at t = 14 is a dwell
    // of 5.
    if (static_cast<int32_t>(t) - s->entry[j] + 1 > a.maxframes) m += s->longPen;
    uint32_t src = j;
    ForEachPred(c, j, [&](uint32_t i) {
      if (s->entry[i] == USF_INACTIVE) return;
      const UsAModel &ai = ModelOf(s, i);
      int32_t w = s->score[i];
      const int32_t dwell = static_cast<int32_t>(t) - s->entry[i] + 1;
      // Leaving early costs shortPen per missing frame: minframes 5 with a dwell of 3 adds it
      // twice.
      if (ai.minframes > dwell) w += (ai.minframes - dwell) * s->shortPen;
      w += ai.score;
      // On a tie the earlier candidate stays, so staying in the state beats an equal entry.
      if (m < w) {
        src = i;
        m = w;
      }
    });
    // Later states may still read this state as a predecessor, so its new entry and link wait
    // until the loop is done.
    const bool hold = j < K && s->holdBackArcs;
    if (hold) {
      s->touched[j] = 1;
      s->heldEntry[j] = s->entry[j];
      s->heldLink[j] = s->links.Get(j) == s->bt.None() ? UINT32_MAX : s->links.Get(j);
    }
    // Scores were shifted so that last frame's best is 0, hence the plain comparison. It happens
    // before this frame's acoustic score is added.
    if (m < -static_cast<int32_t>(s->beam)) {
      (hold ? s->heldEntry[j] : s->entry[j]) = USF_INACTIVE;
      continue;
    }
    m += s->input[a.unit] >> 5;
    // The path came from another state. The entry is set to t + 1 so that next frame the dwell
    // computes to 1, the frame consumed here.
    if (src != j) {
      uint32_t link = s->links.Get(src);
      const int16_t from = s->score[src];
      (hold ? s->heldEntry[j] : s->entry[j]) = static_cast<uint16_t>(t + 1);
      if (states) link = Bt_Add(&s->bt, ModelOf(s, src).unit, t, link, from, BT_STATE, &s->links);
      ForEachStoredSucc(c, src, [&](uint32_t k) {
        if (k < S) return;
        const uint32_t sym = k - S;
        if (sym < W) {
          // Scored before the word's own record is added, so the history holds only the words
          // before it. Each new record links to the previous one, leaving the newest at the head.
          m += UsearchF_LmScore(s, link, static_cast<uint16_t>(sym));
          link = Bt_Add(&s->bt, static_cast<uint16_t>(sym), t, link, from, BT_WORD, &s->links);
        } else if (s->flags & USF_PHONES) {
          link = Bt_Add(&s->bt, static_cast<uint16_t>(sym), t, link, from, BT_PHONE, &s->links);
        }
      });
      // The loop skips inactive states, so a successor can only be entered once it has been
      // activated here.
      ActivateSuccessors(s, j, t);
      if (hold) s->heldLink[j] = link == s->bt.None() ? UINT32_MAX : link;
      else s->links.Set(j, link);
    }
    const int16_t v = Clamp16(m);
    best = std::max<int32_t>(best, v);
    if (j < K) s->held[j] = v;
    else s->score[j] = v;
  }
  if (s->holdBackArcs)
    for (uint32_t i = 0; i < K; ++i) {
      if (!s->touched[i]) continue;
      s->touched[i] = 0;
      s->entry[i] = s->heldEntry[i];
      s->links.Set(i, s->heldLink[i] == UINT32_MAX ? s->bt.None() : s->heldLink[i]);
    }
  std::fill(s->mask.begin(), s->mask.end(), 0);
  // Records that no active state's chain reaches become reusable. This needs the committed links,
  // so it follows the loop above.
  Bt_MarkAllFree(&s->bt);
  uint64_t live = 0;
  auto normalise = [&](uint32_t i) {
    if (s->entry[i] == USF_INACTIVE) return;
    Bt_MarkLive(&s->bt, s->links.Get(i));
    // With a best of -300, a score of -450 becomes -150. For back-arc states this is also where
    // the held score replaces the old one.
    s->score[i] = Clamp16(static_cast<int32_t>(i < K ? s->held[i] : s->score[i]) - best);
    s->mask[ModelOf(s, i).unit] = 1;
    ++live;
  };
  for (uint32_t i = 0; i < K; ++i) normalise(i);
  for (uint32_t i = K; i < S; ++i) normalise(i);
  // `pruning` is the wanted share of states in 4096ths. With 1024 and 400 states the target is
  // 100; 150 live states give r = 24, one and a half times the target, and the beam shrinks by
  // about a tenth. The minimum of 1 avoids a division by zero.
  uint64_t M = (static_cast<uint64_t>(static_cast<uint16_t>(s->pruning)) * S) >> 12;
  if (M < 1) M = 1;
  const uint64_t r = ((live << 12) / M) >> 8;
  s->beam = UsearchF_AdaptBeam(s->beam, r, s->maxBeam);
  s->best = static_cast<int16_t>(best);
  // The running sum wraps as a 32-bit word.
  s->bestsum[t] = static_cast<int32_t>(static_cast<uint32_t>(best) + (t ? static_cast<uint32_t>(s->bestsum[t - 1]) : 0u));
  s->t = static_cast<uint16_t>(t + 1);
}

int32_t UsearchF_GarbageSum(const UsearchF *s, int32_t first, int32_t end) {
  return UsearchF_SumFrames(s->garbage, s->t, first, end);
}

namespace {

// The best active final state with a word symbol, under the limit; false when there is none.
bool BestFinal(const UsearchF *s, int64_t limit, uint32_t *state, int32_t *total) {
  const UsSearchFC3 *c = s->c;
  bool found = false;
  for (uint32_t k = 0; k < c->nends; ++k) {
    const uint32_t d = c->ends[k];
    if (s->entry[d] == USF_INACTIVE) continue;
    uint16_t w, p;
    FinalSymbols(c, d, &w, &p);
    if (w == 0xFFFF) continue;
    const int32_t v = s->score[d] + UsearchF_LmScore(s, s->links.Get(d), w);
    // Equal totals go to the later end state. The limit is strict, so passing the last total back
    // finds a worse path.
    if ((!found || v >= *total) && v < limit) {
      found = true;
      *total = v;
      *state = d;
    }
  }
  return found;
}

void Lists(const UsearchF *s, uint32_t d, int32_t total, uint16_t firstFrame, bool phones, bool units, UsfResult *out) {
  const UsSearchFC3 *c = s->c;
  uint16_t finals[3];
  FinalSymbols(c, d, &finals[0], &finals[1]);
  if (!phones) finals[1] = 0xFFFF;
  // 0xFFFF leaves a kind without a final symbol, as above for phones that were not asked for.
  finals[2] = units ? ModelOf(s, d).unit : 0xFFFF;
  BtList lists[3];
  Bt_WordLists(&s->bt, s->links.Get(d), finals, lists, firstFrame, s->t, s->bestsum.data(), total);
  for (int k = 0; k < 3; ++k) {
    out->present[k] = lists[k].present;
    out->total[k] = lists[k].total;
    out->lists[k].clear();
    for (const BtEntry &e : lists[k].entries) {
      std::string name;
      // Entries of the third kind hold model input positions, which the descriptor names; the
      // other two hold symbols from the search's own pool.
      if (k == 2) name = UsearchF_UnitName(s->d, e.symbol);
      else if (e.symbol < c->nsymbols) name = SymbolName(c, e.symbol);
      out->lists[k].push_back({name, e.start, e.end, e.score});
    }
  }
}

uint16_t FirstFrame(const UsearchF *s) { return UsearchF_FirstFrame(s->bestsum, s->t); }

}  // namespace

// 4096 stands for 1: -300 over -200 gives 6144, or 1.5. A zero denominator gives 0.
int32_t UsearchF_Ratio4096(int64_t num, int64_t den) {
  if (den == 0) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(num * 4096 / den, INT32_MIN, INT32_MAX));
}

// `*score` is read and written. A negative value asks for the best path below that total, so
// feeding back each result steps through the end states. On a return of 0 without a path, `*score`
// is left as it was.
size_t UsearchF_GetBest(UsearchF *s, UsfResult *out, int32_t *score, int32_t *confidence, int mode) {
  *out = UsfResult();
  *confidence = 0;
  if (s->t == 0) return 0;  // no frame, no path
  const int32_t last = s->bestsum[s->t - 1];
  // End state scores are relative to the running sum, so the limit is too: -1050 with a last sum
  // of -1000 admits only totals below -50.
  const int64_t limit = *score < 0 ? static_cast<int64_t>(*score) - last : 2048;
  uint32_t d = 0;
  int32_t total = 0;
  if (!BestFinal(s, limit, &d, &total)) return 0;
  *score = static_cast<int32_t>(static_cast<uint32_t>(last) + static_cast<uint32_t>(total));
  Lists(s, d, total, FirstFrame(s), s->flags & USF_PHONES, s->flags & USF_MODELS, out);
  *confidence = UsearchF_Ratio4096(UsearchF_GarbageSum(s, 0, s->t), *score);
  UsearchF_ApplyMode(out, mode, [&](int32_t a, int32_t b) { return UsearchF_GarbageSum(s, a, b); });
  return out->lists[0].size();
}

// Picks the end state by its score alone, without the language model, and returns garbage over
// word score for the words on its path. The result is 0 when there is nothing to rate, which
// drive::Spotted cannot take for a hit as its threshold must be above 0.
float UsearchF_WordspotScore(UsearchF *s) {
  const UsSearchFC3 *c = s->c;
  if (s->t == 0) return 0;
  bool found = false;
  uint32_t d = 0;
  for (uint32_t k = 0; k < c->nends; ++k) {
    const uint32_t e = c->ends[k];
    if (s->entry[e] == USF_INACTIVE) continue;
    if (!found || s->score[e] >= s->score[d]) d = e, found = true;
  }
  if (!found) return 0;
  UsfResult r;
  Lists(s, d, s->score[d], FirstFrame(s), false, false, &r);
  if (!r.present[0]) return 0;
  int64_t garbage = 0, sum = 0;
  for (const UsfResult::Entry &e : r.lists[0]) {
    const char ch = e.name.empty() ? '\0' : e.name[0];
    // Unnamed entries and names starting with '*' or '.' count in neither sum.
    if (ch == '\0' || ch == '*' || ch == '.') continue;
    garbage += UsearchF_GarbageSum(s, e.start, e.end);
    sum += e.score;
  }
  return sum == 0 ? 0.0f : static_cast<float>(static_cast<double>(garbage) / static_cast<double>(sum));
}
