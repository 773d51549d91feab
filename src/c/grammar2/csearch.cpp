// The collapsed byte-coded network read into a UsvNet: per state its frames, exit score, unit
// chain, successors and side labels, each read inside the state's own code.
#include "usvread.h"

namespace {

// A unit of the chain: 6 bits, or 14 with bit 6 set; bit 7 says another follows.
bool Unit(usv::Span *s, uint16_t *u, bool *more) {
  uint8_t b, lo;
  if (!s->Byte(&b)) return false;
  *more = b & 0x80;
  *u = b & 0x3F;
  // The low six bits become the high part: 0xC1 0x05 gives unit 261, with another unit to follow.
  if (b & 0x40) {
    if (!s->Byte(&lo)) return false;
    *u = static_cast<uint16_t>((*u << 8) | lo);
  }
  return true;
}

}  // namespace

const char *Usv_ReadCCoded(const UsCSearchC *c, const NnDescript2 *d, UsvNet *net) {
  std::vector<usv::Span> spans;
  std::vector<uint32_t> labelOf;
  if (const char *why = usv::ReadLabels(c, &spans, net, &labelOf)) return why;
  const uint32_t S = c->nstates;
  net->S = S;
  net->inputLength = d ? d->nunits : 0;
  net->ownModels.assign(S, UsAModel{});
  net->modelOf.assign(S, 0);
  net->unitStart.assign(1, 0);
  net->succStart.assign(1, 0);
  net->symStart.assign(1, 0);
  for (uint32_t j = 0; j < S; ++j) {
    // Reading advances this copy, so spans still marks the start of each state's code when Arcs
    // gets it.
    usv::Span sp = spans[j];
    uint8_t b0, b1;
    if (!sp.Byte(&b0) || !sp.Byte(&b1)) return "state code outside the code";
    UsAModel &m = net->ownModels[j];
    m.minframes = b0 & 0x7F;
    m.maxframes = b1;
    if (b0 & 0x80) {
      uint32_t v = 0;
      int n = 0;
      uint8_t b;
      do {
        if (n == 3 || !sp.Byte(&b)) return "score code outside the code";
        v = (v << 7) | (b & 0x7F);
        ++n;
      } while (b & 0x80);
      // The top bit of the 7 * n bits read is the sign: the single byte 0x7F gives v = 127 and
      // sign = 64, so the score is 63 - 64 = -1. Three bytes can exceed 16 bits, hence the clamp.
      const uint32_t sign = 1u << (7 * n - 1);
      m.score = static_cast<int16_t>(std::clamp<int32_t>(static_cast<int32_t>(v ^ sign) - static_cast<int32_t>(sign),
                                                         -32767, 32767));
    }
    bool more = true;
    for (uint32_t k = 0; more; ++k) {
      uint16_t u;
      // The count is tested before reading, so a chain has at most 255 units; it has at least one,
      // as more starts out true.
      if (k == 255 || !Unit(&sp, &u, &more)) return "unit chain outside the code";
      if (d && u >= d->nunits) return "unit outside the descriptor's units";
      net->units.push_back(u);
    }
    net->modelOf[j] = j;
    // State j's units run from unitStart[j] up to unitStart[j + 1]; succStart and symStart work
    // the same way.
    net->unitStart.push_back(static_cast<uint32_t>(net->units.size()));
    if (const char *why = usv::Arcs(&sp, j, spans, S, labelOf, &net->succ, &net->syms)) return why;
    net->succStart.push_back(static_cast<uint32_t>(net->succ.size()));
    net->symStart.push_back(static_cast<uint32_t>(net->syms.size()));
  }
  // Taken once ownModels has its final size, since a reallocation would leave the pointer
  // dangling.
  net->models = net->ownModels.data();
  usv::PredsFromSuccs(net);
  return usv::Ends(c->nstarts, c->starts, c->nends, c->ends, net);
}
