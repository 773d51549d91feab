// The collapsed flat decoder's frame: each state takes the best of staying and of entering from
// a predecessor, as the fast decoder does, reading only last frame's scores.
#include <algorithm>

#include "usearchv.h"

bool UsearchV_UpdatePull(UsearchV *s) {
  if (!usv::BeginFrame(s)) return true;
  if (!usv::RoomInStore(s)) return false;
  const UsvNet &net = s->net;
  const int32_t t = s->t, B = s->beam;
  // Only an active state or one that reads an active state can find a source.
  for (uint32_t i : s->live) {
    usv::Touch(s, i);
    for (uint32_t k = net.readStart[i]; k < net.readStart[i + 1]; ++k) usv::Touch(s, net.readers[k]);
  }
  usv::ForTouched(s, [&](uint32_t j) {
    int64_t m = INT64_MIN;
    uint32_t from = UINT32_MAX;
    if (s->active[j]) {
      const UsAModel &a = net.models[net.modelOf[j]];
      m = s->score[j] + (t - s->entry[j] + 1 > a.maxframes ? s->longPen : 0);
      from = j;
    }
    for (uint32_t k = net.predStart[j]; k < net.predStart[j + 1]; ++k) {
      const uint32_t i = net.pred[k];
      if (!s->active[i]) continue;
      const UsAModel &ai = net.models[net.modelOf[i]];
      const int32_t dwell = t - s->entry[i] + 1;
      int64_t w = s->score[i];
      if (ai.minframes > dwell) w += static_cast<int64_t>(ai.minframes - dwell) * s->shortPen;
      w += ai.score - usv::SeqCost(s, i, s->pos[i]);
      if (m < w) {
        m = w;
        from = i;
      }
    }
    if (from == UINT32_MAX || m < -B) return false;
    s->src[j] = from;
    s->next[j] = static_cast<int32_t>(std::clamp<int64_t>(m, -32767, 32767));
    return true;
  });
  int32_t best = kUsNoPath;
  // Entry frames change at emission: only once every state has read its predecessors.
  usv::ForTouched(s, [&](uint32_t j) { return best = std::max(best, usv::Emit(s, j)), true; });
  usv::EndFrame(s, best, 0);
  return true;
}
