// The backtrace store: records reused by marking, never freed in the per-frame path.
#include "ustamp.h"

namespace {

constexpr uint16_t kFree16 = 0x8000;
constexpr uint32_t kFree32 = 0x80000000u;

// The free mark is the top bit of the link word in either width, so a record's link and kind stay
// readable after it is marked free.
bool IsFree(const BtStore *b, uint32_t r) { return b->wide ? (b->link32[r] & kFree32) : (b->link16[r] & kFree16); }

void Grow(BtStore *b) {
  const uint32_t n = b->capacity + b->growth;
  b->symbol.resize(n);
  b->score.resize(n);
  b->frame.resize(n);
  if (b->wide) {
    // The fill value reaches only the added records, which start free with an empty link; existing
    // links keep their marks.
    b->link32.resize(n, kFree32 | BT_NONE32);
  } else {
    b->link16.resize(n, kFree16 | BT_NONE16);
  }
  b->capacity = n;
}

}  // namespace

void Bt_Init(BtStore *b, uint32_t growth, uint32_t capacity, bool prefer16) {
  *b = BtStore();
  // A growth of zero would let Grow return without adding a record, and Bt_Add would then write
  // past the arrays.
  b->growth = growth ? growth : 1;
  b->wide = !(prefer16 && capacity < 32767u);
  b->symbol.resize(capacity);
  b->score.resize(capacity);
  b->frame.resize(capacity);
  if (b->wide) b->link32.assign(capacity, kFree32 | BT_NONE32);
  else b->link16.assign(capacity, kFree16 | BT_NONE16);
  b->capacity = capacity;
}

void Bt_Widen(BtStore *b, BtLinks *links) {
  if (!b->wide) {
    b->link32.resize(b->link16.size());
    for (size_t r = 0; r < b->link16.size(); ++r) {
      uint16_t l = b->link16[r];
      // The free mark moves from bit 15 to bit 31 and the 16-bit end value becomes the 32-bit one:
      // 0x8005 turns into 0x80000005, 0xFFFF into 0x8FFFFFFF. Kind bits stay zero, which reads as
      // BT_WORD, as before.
      b->link32[r] = ((l & kFree16) ? kFree32 : 0) | ((l & 0x7FFF) == BT_NONE16 ? BT_NONE32 : (l & 0x7FFFu));
    }
    b->link16.clear();
    b->link16.shrink_to_fit();
    b->wide = true;
  }
  if (links && !links->wide) {
    links->l32.resize(links->l16.size());
    for (size_t s = 0; s < links->l16.size(); ++s)
      links->l32[s] = links->l16[s] > BT_WIDE_LIMIT ? uint32_t(BT_NONE32) : uint32_t(links->l16[s]);
    links->l16.clear();
    links->l16.shrink_to_fit();
    links->wide = true;
  }
}

void Bt_Reset(BtStore *b, bool freeAll) {
  if (freeAll) {
    const bool wide = b->wide;
    const uint32_t growth = b->growth;
    *b = BtStore();
    // Width survives the release so that None() keeps the value it had.
    b->wide = wide;
    b->growth = growth;
    return;
  }
  Bt_MarkAllFree(b);
  b->cursor = 0;
}

void Bt_MarkAllFree(BtStore *b) {
  if (b->wide) {
    for (uint32_t &l : b->link32) l |= kFree32;
  } else {
    for (uint16_t &l : b->link16) l |= kFree16;
  }
}

namespace {

// Every state's chain is walked each frame: the width is fixed for the walk.
template <typename L>
void MarkChain(L *links, uint32_t capacity, uint32_t link, L freeBit, L linkBits) {
  // Marking stops at the first record already live, since its older part was marked when it was.
  // Chains sharing a history therefore walk it once. This holds only if Bt_MarkAllFree ran before
  // the first chain of the round.
  while (link < capacity && link != linkBits) {
    L &l = links[link];
    if (!(l & freeBit)) return;
    l = static_cast<L>(l & ~freeBit);
    link = l & linkBits;
  }
}

}  // namespace

void Bt_MarkLive(BtStore *b, uint32_t link) {
  if (b->wide) MarkChain<uint32_t>(b->link32.data(), b->capacity, link, kFree32, BT_NONE32);
  else MarkChain<uint16_t>(b->link16.data(), b->capacity, link, kFree16, 0x7FFF);
}

uint32_t Bt_Add(BtStore *b, uint16_t symbol, uint16_t frame, uint32_t link, int16_t score, int kind, BtLinks *links) {
  uint32_t r = b->capacity;
  // The search resumes at the last record handed out and wraps to the start, so the store grows
  // only when no record is free.
  for (uint32_t i = b->cursor; i < b->capacity; ++i)
    if (IsFree(b, i)) {
      r = i;
      break;
    }
  if (r == b->capacity)
    for (uint32_t i = 0; i < b->cursor && i < b->capacity; ++i)
      if (IsFree(b, i)) {
        r = i;
        break;
      }
  if (r == b->capacity) {
    r = b->capacity;
    // Widening comes before growth, so Grow extends the right link array. With 32700 records and a
    // growth of 100, 32800 exceeds 32766 and the store switches.
    if (!b->wide && r + b->growth > BT_WIDE_LIMIT) {
      Bt_Widen(b, links);
      // The link in hand changes width with the store.
      if (link == BT_NONE16) link = BT_NONE32;
    }
    Grow(b);
  }
  b->symbol[r] = symbol;
  b->frame[r] = frame;
  b->score[r] = score;
  // The free bit is left clear, so the new record cannot be reused before the next Bt_MarkAllFree.
  // Kind 2 with link 5 is stored as 0x20000005.
  if (b->wide) b->link32[r] = (static_cast<uint32_t>(kind & 7) << 28) | (link & BT_NONE32);
  else b->link16[r] = static_cast<uint16_t>(link & 0x7FFF);
  b->cursor = r;
  return r;
}

int Bt_Kind(const BtStore *b, uint32_t rec) { return b->wide ? static_cast<int>((b->link32[rec] >> 28) & 7) : BT_WORD; }

uint32_t Bt_Link(const BtStore *b, uint32_t rec) { return b->wide ? (b->link32[rec] & BT_NONE32) : (b->link16[rec] & 0x7FFFu); }

// A link at or beyond the capacity also ends a chain, so after a full release every link reads as
// none.
bool Bt_IsNone(const BtStore *b, uint32_t link) { return link == b->None() || link >= b->capacity; }

bool Bt_PrevWord(const BtStore *b, uint32_t link, uint16_t *symbol, uint32_t *next) {
  while (!Bt_IsNone(b, link)) {
    if (Bt_Kind(b, link) == BT_WORD) {
      *symbol = b->symbol[link];
      *next = Bt_Link(b, link);
      return true;
    }
    link = Bt_Link(b, link);
  }
  return false;
}

uint32_t Bt_LiveCount(const BtStore *b) {
  uint32_t n = 0;
  for (uint32_t r = 0; r < b->capacity; ++r) n += !IsFree(b, r);
  return n;
}

size_t Bt_WordLists(const BtStore *b, uint32_t link, const uint16_t *finals, BtList *lists, uint16_t firstFrame,
                    uint16_t frameCount, const int32_t *bestsum, int32_t finalScore, int kinds) {
  // Each call starts again from link, as Bt_ListsOf walks the chain once to count entries and once
  // to fill them.
  auto walk = [&](auto f) {
    for (uint32_t l = link; !Bt_IsNone(b, l); l = Bt_Link(b, l)) f(Bt_Kind(b, l), b->symbol[l], b->frame[l], b->score[l]);
  };
  return Bt_ListsOf(walk, finals, lists, firstFrame, frameCount, bestsum, finalScore, kinds);
}
