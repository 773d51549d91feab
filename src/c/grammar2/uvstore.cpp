// The byte-coded decoders' backtrace store: records reused by marking, 16-bit
// links while they fit.
#include "uvstore.h"

#include <algorithm>

namespace {

// Works only on a store whose old marks were cleared first. A record already in use ends the walk,
// on the assumption that an earlier walk has marked the rest of its chain, so chains that share a
// tail cost their common part once. Uv_Add also sets the bit, so a fresh record stops the walk too
// until Uv_MarkAllFree has run.
template <typename R>
void MarkChain(std::vector<R> &recs, uint32_t capacity, uint32_t link, uint32_t none) {
  while (link < capacity && link != none) {
    R &r = recs[link];
    if (r.word & UV_IN_USE) return;
    r.word = static_cast<uint16_t>(r.word | UV_IN_USE);
    link = r.link;
  }
}

// Searches from the cursor to the end, then wraps to the part before it, so each record is looked
// at once. The result is -1 when all are in use; indexes fit in int32_t because the largest
// capacity is 0xFFFFFFF.
template <typename R>
int32_t FindFree(const std::vector<R> &recs, uint32_t cursor, uint32_t capacity) {
  for (uint32_t i = cursor; i < capacity; ++i)
    if (!(recs[i].word & UV_IN_USE)) return static_cast<int32_t>(i);
  for (uint32_t i = 0; i < cursor && i < capacity; ++i)
    if (!(recs[i].word & UV_IN_USE)) return static_cast<int32_t>(i);
  return -1;
}

// A narrow link as a wide one.
uint32_t Wider(uint32_t l) { return l == UV_NONE16 ? uint32_t(UV_NONE32) : l; }

// Records keep their indexes, so links stay valid and only the none value has to change, from
// 0xFFFF to 0xFFFFFFF.
void Widen(UvStore *b, BtLinks *links) {
  b->r32.resize(b->r16.size());
  for (size_t i = 0; i < b->r16.size(); ++i) {
    const UvRec16 &n = b->r16[i];
    b->r32[i] = UvRec32{n.word, n.frame, Wider(n.link), n.score, 0};
  }
  b->r16.clear();
  b->r16.shrink_to_fit();
  // Must be set before Uv_WidenLinks, which looks at it to decide whether 0xFFFF becomes the wide
  // none.
  b->wide = true;
  if (!links) return;
  // Links widened earlier, while the store was narrow, still hold 0xFFFF as none, which would now
  // name record 65535.
  if (links->wide) {
    for (uint32_t &l : links->l32) l = Wider(l);
  } else {
    Uv_WidenLinks(b, links);
  }
}

}  // namespace

void Uv_Init(UvStore *b, uint32_t growth, uint32_t capacity) {
  const uint32_t narrow = b->narrowRecords, most = b->maxRecords;
  *b = UvStore();
  b->narrowRecords = narrow;
  b->maxRecords = most;
  // A growth of 0 would leave Uv_Add writing one past the end of the records.
  b->growth = growth ? growth : 1;
  capacity = std::min(capacity, most);
  b->wide = capacity > narrow;
  if (b->wide)
    b->r32.assign(capacity, UvRec32{0, 0, UV_NONE32, 0, 0});
  else
    b->r16.assign(capacity, UvRec16{0, 0, UV_NONE16, 0});
  b->capacity = capacity;
}

void Uv_Reset(UvStore *b, bool freeAll) {
  b->cursor = 0;
  // Keeps the records and their width: a store that has gone wide stays wide.
  if (!freeAll) {
    Uv_MarkAllFree(b);
    return;
  }
  b->r16.clear();
  b->r16.shrink_to_fit();
  b->r32.clear();
  b->r32.shrink_to_fit();
  b->capacity = 0;
  b->wide = false;
}

void Uv_WidenLinks(const UvStore *b, BtLinks *links) {
  if (links->wide) return;
  links->l32.resize(links->l16.size());
  // With a narrow store the values are copied unchanged, since None() is still 0xFFFF there; Widen
  // converts them later.
  for (size_t s = 0; s < links->l16.size(); ++s) links->l32[s] = b->wide ? Wider(links->l16[s]) : links->l16[s];
  links->l16.clear();
  links->l16.shrink_to_fit();
  links->wide = true;
}

// Clears only the in-use bit. Words, frames and links stay readable, so the live chains can still
// be marked afterwards, before Uv_Add overwrites a free record.
void Uv_MarkAllFree(UvStore *b) {
  if (b->wide) {
    for (UvRec32 &r : b->r32) r.word = static_cast<uint16_t>(r.word & ~UV_IN_USE);
  } else {
    for (UvRec16 &r : b->r16) r.word = static_cast<uint16_t>(r.word & ~UV_IN_USE);
  }
}

void Uv_MarkLive(UvStore *b, uint32_t link) {
  if (b->wide)
    MarkChain(b->r32, b->capacity, link, UV_NONE32);
  else
    MarkChain(b->r16, b->capacity, link, UV_NONE16);
}

UvAdd Uv_Add(UvStore *b, uint16_t id, uint16_t frame, uint32_t link, int16_t score, int kind, BtLinks *links,
             uint32_t *rec) {
  // A larger id would spill into bit 13, the in-use mark.
  if (id > UV_MAX_ID) return UV_ID_OUT_OF_RANGE;
  int32_t found = b->wide ? FindFree(b->r32, b->cursor, b->capacity) : FindFree(b->r16, b->cursor, b->capacity);
  uint32_t r;
  if (found >= 0) {
    r = static_cast<uint32_t>(found);
  } else {
    if (b->capacity >= b->maxRecords) return UV_NO_SPACE;
    r = b->capacity;
    // Summed in 64 bits and then capped. With the default limits, 65500 records and a growth of
    // 100 give 65600, which is over 65535 and widens the store.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(b->capacity) + b->growth, b->maxRecords));
    if (!b->wide && n > b->narrowRecords) {
      Widen(b, links);
      // The link came by value, so Widen could not convert it.
      link = Wider(link);
    }
    if (b->wide)
      b->r32.resize(n, UvRec32{0, 0, UV_NONE32, 0, 0});
    else
      b->r16.resize(n, UvRec16{0, 0, UV_NONE16, 0});
    b->capacity = n;
  }
  // For example, kind 1 with id 5 gives 0x4000 | 0x2000 | 5 = 0x6005.
  const uint16_t word = static_cast<uint16_t>(UV_IN_USE | ((kind & 3) << 14) | id);
  if (b->wide)
    b->r32[r] = UvRec32{word, frame, link & UV_NONE32, score, 0};
  else
    b->r16[r] = UvRec16{word, frame, static_cast<uint16_t>(link), score};
  // The next search starts at the record just taken and moves on from there.
  b->cursor = r;
  *rec = r;
  return UV_ADDED;
}

bool Uv_IsNone(const UvStore *b, uint32_t link) { return link == b->None() || link >= b->capacity; }

uint32_t Uv_LiveCount(const UvStore *b) {
  uint32_t n = 0;
  if (b->wide) {
    for (const UvRec32 &r : b->r32) n += (r.word & UV_IN_USE) != 0;
  } else {
    for (const UvRec16 &r : b->r16) n += (r.word & UV_IN_USE) != 0;
  }
  return n;
}

// Hands Bt_ListsOf a walker that follows the chain from link and gives kind, id, frame and score
// of each record. The in-use bit is not tested, so the chain must not have been reused.
size_t Uv_WordLists(const UvStore *b, uint32_t link, const uint16_t *finals, BtList *lists, uint16_t firstFrame,
                    uint16_t frameCount, const int32_t *bestsum, int32_t finalScore, int kinds) {
  auto walk = [&](auto f) {
    auto each = [&](const auto &recs) {
      for (uint32_t l = link; !Uv_IsNone(b, l); l = recs[l].link) {
        const auto &r = recs[l];
        f(r.word >> 14, static_cast<uint16_t>(r.word & UV_ID_BITS), r.frame, r.score);
      }
    };
    if (b->wide)
      each(b->r32);
    else
      each(b->r16);
  };
  return Bt_ListsOf(walk, finals, lists, firstFrame, frameCount, bestsum, finalScore, kinds);
}
