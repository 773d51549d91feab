// The collapsed flat network read into a UsvNet and checked: arc lists inside the arcs, implied
// neighbours present, unit chains inside the unit table, symbols inside the pool.
#include <string.h>

#include <algorithm>

#include "usvread.h"

// Copies a flat network into the form the decoder runs on, returning a message at the first
// inconsistency and otherwise what usv::Ends returns. The arrays and symbol names are checked
// first, because the loop over the states indexes them. Each state then appends its units,
// predecessors, successors and symbols to shared lists, and the start arrays mark where its part
// ends. After an error net is left partly filled.
const char *Usv_ReadCFlat(const UsSearchCFC *c, UsvNet *net) {
  const uint32_t S = c->nstates;
  if (S == 0) return "no states";
  if (c->nback > S) return "back-arc state count beyond the states";
  if (!c->minframes || !c->maxframes || !c->nsucc || !c->npred || !c->nunits || !c->arcStart || !c->unitStart)
    return "state arrays missing";
  if ((c->narcs && !c->arcs) || (c->unitTableLength && !c->unitTable)) return "arcs or units missing";
  if (c->nwords > c->nsymbols) return "more words than symbols";
  if (c->nsymbols && (!c->symbolOffsets || !c->symbolPool)) return "symbols missing";
  net->names.assign(c->nsymbols, "");
  net->isWord.assign(c->nsymbols, 0);
  for (uint32_t k = 0; k < c->nsymbols; ++k) {
    // The offset is tested first so that the length left for memchr cannot wrap; the name's
    // terminating zero must lie inside the pool.
    if (c->symbolOffsets[k] >= c->symbolPoolLength ||
        !memchr(c->symbolPool + c->symbolOffsets[k], 0, c->symbolPoolLength - c->symbolOffsets[k]))
      return "symbol name outside the pool";
    net->names[k] = c->symbolPool + c->symbolOffsets[k];
    net->isWord[k] = k < c->nwords;
  }
  net->S = S;
  net->inputLength = c->inputLength;
  net->ownModels.assign(S, UsAModel{});
  net->modelOf.assign(S, 0);
  net->unitStart.assign(1, 0);
  net->succStart.assign(1, 0);
  net->predStart.assign(1, 0);
  net->symStart.assign(1, 0);
  for (uint32_t j = 0; j < S; ++j) {
    const int32_t np = c->npred[j], ns = c->nsucc[j];
    if (const char *why = UsearchF_CheckArcs(np, ns, j, S, c->arcStart[j], c->narcs)) return why;
    const uint32_t n = c->nunits[j];
    const bool scored = c->minframes[j] & 0x80;
    // A scored state uses one more slot, right after its units: with unitStart 10 and n = 3 the
    // units are at 10 to 12 and the score at 13, so the table needs 14 entries. The sum is 64-bit
    // so that it cannot wrap.
    if (n == 0 || static_cast<uint64_t>(c->unitStart[j]) + n + scored > c->unitTableLength)
      return "unit chain outside the unit table";
    UsAModel &m = net->ownModels[j];
    m.minframes = c->minframes[j] & 0x7F;
    m.maxframes = c->maxframes[j];
    m.score = scored ? static_cast<int16_t>(std::clamp<int32_t>(static_cast<int16_t>(c->unitTable[c->unitStart[j] + n]),
                                                                -32767, 32767))
                     : 0;
    net->modelOf[j] = j;
    for (uint32_t k = 0; k < n; ++k) {
      const uint16_t u = c->unitTable[c->unitStart[j] + k];
      if (u >= c->inputLength) return "unit outside the input vector";
      net->units.push_back(u);
    }
    net->unitStart.push_back(static_cast<uint32_t>(net->units.size()));
    const uint32_t *a = c->arcs ? c->arcs + c->arcStart[j] : nullptr;
    // A count of -1 stands for the single neighbour j + 1, which takes no slot in arcs.
    if (np == -1) {
      net->pred.push_back(j + 1);
    } else {
      for (int32_t k = 0; k < np; ++k) {
        if (a[k] >= S) return "predecessor out of range";
        net->pred.push_back(a[k]);
      }
    }
    if (ns == -1) {
      net->succ.push_back(j - 1);
    } else {
      // Successors are stored right after the predecessors, or at the start of the list if the
      // predecessor is implied.
      const uint32_t *sa = a + (np < 0 ? 0 : np);
      for (int32_t k = 0; k < ns; ++k) {
        // With S = 100 and 20 symbols, 42 is a state, 105 is symbol 5 and 120 is refused.
        if (sa[k] < S) net->succ.push_back(sa[k]);
        else if (sa[k] - S < c->nsymbols) net->syms.push_back(static_cast<uint16_t>(sa[k] - S));
        else return "successor out of range";
      }
    }
    net->predStart.push_back(static_cast<uint32_t>(net->pred.size()));
    net->succStart.push_back(static_cast<uint32_t>(net->succ.size()));
    net->symStart.push_back(static_cast<uint32_t>(net->syms.size()));
  }
  net->models = net->ownModels.data();
  return usv::Ends(c->nstarts, c->starts, c->nends, c->ends, net);
}
