/*
 * ustamp.h --
 *
 *	The fast decoders' backtrace store: a pool of records (what a path just
 *	finished, and when) that every active state reaches through a chain of
 *	links, marked free each frame except along the live chains, and the
 *	time-stamped result lists built from a final chain.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum : uint32_t {
  BT_NONE16 = 0x7FFF,
  BT_NONE32 = 0xFFFFFFF,
  BT_WIDE_LIMIT = 32766  ///< a 16-bit store switches to 32-bit links beyond this many records
};

/// Record kinds (32-bit links only keep them).
enum BtKind { BT_WORD = 0, BT_PHONE = 1, BT_STATE = 2, BT_CSTATE = 3 };

/// The caller's per-state links, switched with the store.
struct BtLinks {
  bool wide = false;
  std::vector<uint16_t> l16;
  std::vector<uint32_t> l32;
  uint32_t Get(size_t s) const { return wide ? l32[s] : l16[s]; }
  void Set(size_t s, uint32_t v) {
    if (wide) l32[s] = v;
    else l16[s] = static_cast<uint16_t>(v);
  }
  void Resize(size_t n, uint32_t none) {
    if (wide) l32.assign(n, none);
    else l16.assign(n, static_cast<uint16_t>(none));
  }
};

/// The pool: parallel arrays of symbol, score and frame, and links in one of two widths.
struct BtStore {
  uint32_t capacity = 0;
  uint32_t growth = 100;
  uint32_t cursor = 0;
  bool wide = false;  ///< bit 31 free, bits 28-30 kind, bits 0-27 link; else bit 15 free, bits 0-14 link
  std::vector<uint16_t> symbol;
  std::vector<int16_t> score;
  std::vector<uint16_t> frame;
  std::vector<uint16_t> link16;
  std::vector<uint32_t> link32;
  uint32_t None() const { return wide ? BT_NONE32 : BT_NONE16; }
};

/// One entry of a result list: [start, end) in frames, the path score it added (search units).
struct BtEntry {
  uint16_t symbol;
  uint16_t start, end;
  int32_t score;
};

/// A result list of one kind.
struct BtList {
  bool present = false;
  std::vector<BtEntry> entries;
  int32_t total = 0;
};

void Bt_Init(BtStore *b, uint32_t growth, uint32_t capacity, bool prefer16);
void Bt_Reset(BtStore *b, bool freeAll);
/// Switches the store and the caller's links (when given) to 32-bit links.
void Bt_Widen(BtStore *b, BtLinks *links);
void Bt_MarkAllFree(BtStore *b);
/// Clears the free mark along the chain from link until a live record or its end.
void Bt_MarkLive(BtStore *b, uint32_t link);
/// A new record; a store that grows past BT_WIDE_LIMIT switches itself and the caller's links to 32 bits.
uint32_t Bt_Add(BtStore *b, uint16_t symbol, uint16_t frame, uint32_t link, int16_t score, int kind, BtLinks *links);
/// The record's kind (always BT_WORD with 16-bit links), symbol and previous link.
int Bt_Kind(const BtStore *b, uint32_t rec);
uint32_t Bt_Link(const BtStore *b, uint32_t rec);
bool Bt_IsNone(const BtStore *b, uint32_t link);
/// Steps back from link to the nearest word record: its symbol, and the link before it; false at the chain's end.
bool Bt_PrevWord(const BtStore *b, uint32_t link, uint16_t *symbol, uint32_t *next);
/// Records in use (for tests and the store's accounting).
uint32_t Bt_LiveCount(const BtStore *b);

/*
 * The lists of the chain from link: one per kind (of the first kinds, at most
 * four) whose final symbol is not 0xFFFF (word, phone, state, collapsed state), the last entry the final symbol ending at
 * frameCount with the path's absolute score. bestsum holds the running best
 * sums of frames 0..frameCount-1. Returns the word list's entry count.
 */
size_t Bt_WordLists(const BtStore *b, uint32_t link, const uint16_t *finals, BtList *lists, uint16_t firstFrame,
                    uint16_t frameCount, const int32_t *bestsum, int32_t finalScore, int kinds = 3);

/*
 * The lists of any store's chain: walk(f) calls f(kind, symbol, frame, score)
 * for each record of the chain, newest first, and is called twice.
 */
template <typename Walk>
size_t Bt_ListsOf(Walk walk, const uint16_t *finals, BtList *lists, uint16_t firstFrame, uint16_t frameCount,
                  const int32_t *bestsum, int32_t finalScore, int kinds) {
  size_t count[4] = {0, 0, 0, 0};
  walk([&](int k, uint16_t, uint16_t, int16_t) {
    if (k < kinds) ++count[k];
  });
  const int32_t last = frameCount ? bestsum[frameCount - 1] : 0;
  size_t at[4];
  for (int k = 0; k < kinds; ++k) {
    lists[k] = BtList();
    if (finals[k] == 0xFFFF) continue;
    lists[k].present = true;
    lists[k].entries.resize(count[k] + 1);
    BtEntry &e = lists[k].entries.back();
    e.symbol = finals[k];
    e.end = frameCount;
    e.start = frameCount;
    e.score = finalScore + last;
    lists[k].total = e.score;
    at[k] = count[k];
  }
  walk([&](int k, uint16_t symbol, uint16_t f, int16_t score) {
    if (k >= kinds || !lists[k].present) return;
    BtEntry &e = lists[k].entries[--at[k]];
    e.symbol = symbol;
    e.end = f;
    e.start = f;
    lists[k].entries[at[k] + 1].start = f;
    e.score = (f ? bestsum[f - 1] : 0) + score;
  });
  for (int k = 0; k < kinds; ++k) {
    if (!lists[k].present) continue;
    auto &v = lists[k].entries;
    v.front().start = firstFrame;
    for (size_t i = v.size() - 1; i > 0; --i) v[i].score -= v[i - 1].score;
  }
  return lists[0].present ? lists[0].entries.size() : 0;
}
