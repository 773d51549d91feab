// Reading the byte codes into a UsvNet: each read is bounded by the node's own code span, so a
// damaged offset, delta or label index is a reason to refuse the constant, never a wild read.
#pragma once

#include <string.h>

#include <algorithm>

#include "nn.h"
#include "usearchv.h"

namespace usv {

/// One node's code: [at, end).
struct Span {
  const uint8_t *code;
  uint32_t at, end;
  bool Byte(uint8_t *b) {
    if (at >= end) return false;
    *b = code[at++];
    return true;
  }
};

/// The node spans of a byte-coded constant; NULL when they are sound.
inline const char *Spans(const uint8_t *table, uint32_t tableLength, const uint8_t *code, uint32_t codeLength,
                         uint32_t nnodes, uint32_t nstates, std::vector<Span> *out) {
  if (nstates == 0) return "no states";
  if (nstates > nnodes) return "more states than nodes";
  if (static_cast<uint64_t>(nnodes) * 3 > tableLength || !table) return "offset table shorter than the nodes";
  if (codeLength && !code) return "code missing";
  out->resize(nnodes);
  uint32_t prev = 0;
  for (uint32_t i = nnodes; i-- > 0;) {
    const uint32_t at = (uint32_t(table[3 * i]) << 16) | (uint32_t(table[3 * i + 1]) << 8) | table[3 * i + 2];
    const uint32_t end = i + 1 == nnodes ? codeLength : prev;
    if (at > end) return "code offsets out of order or outside the code";
    (*out)[i] = {code, at, end};
    prev = at;
  }
  return nullptr;
}

/// A signed successor difference; false when the code ends inside it.
inline bool Delta(Span *s, int64_t *d, bool *more) {
  uint8_t b;
  if (!s->Byte(&b)) return false;
  *more = b & 0x80;
  if (!(b & 0x40)) {
    *d = (b & 0x20) ? int64_t(b & 0x3F) - 64 : int64_t(b & 0x3F);
    return true;
  }
  uint64_t v = b & 0x3F;
  int bits = 6;
  uint8_t c;
  do {
    if (bits > 34 || !s->Byte(&c)) return false;
    v = (v << 7) | (c & 0x7F);
    bits += 7;
  } while (c & 0x80);
  const uint64_t sign = uint64_t(1) << (bits - 1);
  *d = static_cast<int64_t>(v ^ sign) - static_cast<int64_t>(sign);
  return true;
}

/// A label node's kind (word: true) and index; false when damaged.
inline bool Label(Span s, bool *word, uint64_t *index) {
  uint8_t b;
  if (!s.Byte(&b)) return false;
  *word = b & 0x80;
  uint64_t idx = b & 0x3F;
  if (b & 0x40) {
    uint8_t c;
    do {
      if (idx > 0xFFFFFFFFu || !s.Byte(&c)) return false;
      idx = (idx << 7) | (c & 0x7F);
    } while (c & 0x80);
  }
  *index = idx;
  return true;
}

/// The label texts of a byte-coded constant, checked; kinds come from the label nodes.
inline const char *LabelTexts(uint16_t nlabels, const uint32_t *offsets, uint32_t poolLength, const char *pool,
                              UsvNet *net) {
  // The byte-coded engines' records keep 13-bit ids.
  if (nlabels > kUsvMaxId + 1) return "more than 8192 labels";
  if (nlabels && (!offsets || !pool)) return "labels missing";
  net->names.assign(nlabels, "");
  net->isWord.assign(nlabels, 0);
  for (uint32_t k = 0; k < nlabels; ++k) {
    if (offsets[k] >= poolLength || !memchr(pool + offsets[k], 0, poolLength - offsets[k]))
      return "label name outside the pool";
    net->names[k] = pool + offsets[k];
  }
  return nullptr;
}

/// Per label node (index - nstates) its label number; false with the reason when damaged.
inline const char *LabelNodes(const std::vector<Span> &spans, uint32_t nstates, UsvNet *net,
                              std::vector<uint32_t> *labelOf) {
  labelOf->assign(spans.size() - nstates, 0);
  for (size_t i = nstates; i < spans.size(); ++i) {
    bool word;
    uint64_t idx;
    if (!Label(spans[i], &word, &idx)) return "label code outside the code";
    if (idx >= net->names.size()) return "label index out of range";
    net->isWord[idx] = word;
    (*labelOf)[i - nstates] = static_cast<uint32_t>(idx);
  }
  return nullptr;
}

/// A byte-coded state's arcs (differences until its code ends): states and label symbols.
inline const char *Arcs(Span *s, uint32_t state, const std::vector<Span> &spans, uint32_t nstates,
                        const std::vector<uint32_t> &labelOf, std::vector<uint32_t> *succ, std::vector<uint16_t> *syms) {
  bool more = s->at < s->end;
  while (more) {
    int64_t d;
    if (!Delta(s, &d, &more)) return "successor code outside the code";
    const int64_t x = static_cast<int64_t>(state) + d;
    if (x < 0 || x >= static_cast<int64_t>(spans.size())) return "successor out of range";
    if (x < nstates) succ->push_back(static_cast<uint32_t>(x));
    else syms->push_back(static_cast<uint16_t>(labelOf[x - nstates]));
  }
  if (s->at != s->end) return "state code longer than its successors";
  return nullptr;
}

/// What both byte codes begin with: node spans, label texts, each label node's label.
template <typename C>
const char *ReadLabels(const C *c, std::vector<Span> *spans, UsvNet *net, std::vector<uint32_t> *labelOf) {
  if (const char *why = Spans(c->offsetTable, c->offsetTableLength, c->code, c->codeLength, c->nnodes, c->nstates, spans))
    return why;
  if (const char *why = LabelTexts(c->nlabels, c->labelOffsets, c->labelPoolLength, c->labelPool, net)) return why;
  return LabelNodes(*spans, c->nstates, net, labelOf);
}

/// Predecessor lists from the successor lists.
inline void PredsFromSuccs(UsvNet *net) {
  const uint32_t S = net->S;
  net->predStart.assign(S + 1, 0);
  for (uint32_t x : net->succ) ++net->predStart[x + 1];
  for (uint32_t j = 0; j < S; ++j) net->predStart[j + 1] += net->predStart[j];
  net->pred.assign(net->succ.size(), 0);
  std::vector<uint32_t> at(net->predStart.begin(), net->predStart.end() - 1);
  for (uint32_t i = 0; i < S; ++i)
    for (uint32_t k = net->succStart[i]; k < net->succStart[i + 1]; ++k) net->pred[at[net->succ[k]]++] = i;
}

/// Start and end lists, checked against the states.
inline const char *Ends(uint16_t nstarts, const uint32_t *starts, uint16_t nends, const uint32_t *ends, UsvNet *net) {
  if ((nstarts && !starts) || (nends && !ends)) return "start or end states missing";
  for (uint32_t k = 0; k < nstarts; ++k)
    if (starts[k] >= net->S) return "start state out of range";
  for (uint32_t k = 0; k < nends; ++k)
    if (ends[k] >= net->S) return "end state out of range";
  net->starts.assign(starts, starts + nstarts);
  net->ends.assign(ends, ends + nends);
  return nullptr;
}

}  // namespace usv
