/*
 * uvstore.h --
 *
 *	The byte-coded decoders' backtrace store: records of a 16-bit word (bit
 *	13 in use, bits 14-15 the kind, bits 0-12 the symbol or unit), a frame,
 *a link and a score; 8 bytes while the links fit in 16 bits, 12 bytes once the
 *store has grown past 65535 records. The decoder's per-state links widen with
 *it. Records no live chain reaches are reused, never freed in the per-frame
 *path.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "ustamp.h"

enum : uint32_t {
  UV_NONE16 = 0xFFFF,
  UV_NONE32 = 0xFFFFFFF,
  UV_NARROW_RECORDS = 65535,   ///< the most records with 16-bit links (0xFFFF is none)
  UV_MAX_RECORDS = 0xFFFFFFF,  ///< the most records with 32-bit links
  UV_MAX_ID = 8191
};

enum : uint16_t { UV_IN_USE = 0x2000, UV_ID_BITS = 0x1FFF };

/// Why a record could not be added.
enum UvAdd { UV_ADDED = 0, UV_ID_OUT_OF_RANGE, UV_NO_SPACE };

struct UvRec16 {
  uint16_t word, frame, link;
  int16_t score;
};
struct UvRec32 {
  uint16_t word, frame;
  uint32_t link;
  int16_t score;
  uint16_t spare;
};
static_assert(sizeof(UvRec16) == 8 && sizeof(UvRec32) == 12, "the records' sizes are the store's memory figure");

struct UvStore {
  uint32_t capacity = 0;
  uint32_t growth = 100;
  uint32_t cursor = 0;
  bool wide = false;
  /// Where the store widens and where it is full; tests lower them.
  uint32_t narrowRecords = UV_NARROW_RECORDS;
  uint32_t maxRecords = UV_MAX_RECORDS;
  std::vector<UvRec16> r16;
  std::vector<UvRec32> r32;
  uint32_t None() const { return wide ? UV_NONE32 : UV_NONE16; }
  size_t RecordBytes() const { return wide ? sizeof(UvRec32) : sizeof(UvRec16); }
};

/// An empty store of 16-bit links whose first growth gives it capacity records.
void Uv_Init(UvStore *b, uint32_t growth, uint32_t capacity);
/// Every record free again; with freeAll the records are given back and the
/// store is narrow again.
void Uv_Reset(UvStore *b, bool freeAll);
/// The caller's per-state links become 32-bit, keeping what they hold.
void Uv_WidenLinks(const UvStore *b, BtLinks *links);
void Uv_MarkAllFree(UvStore *b);
/// Marks the chain from link in use, up to a record already in use or the
/// chain's end.
void Uv_MarkLive(UvStore *b, uint32_t link);
/*
 * A new record (kind is BT_WORD..BT_CSTATE) in *rec. A store that grows past
 * its narrow records switches itself and the caller's links (when given) to
 * 32 bits; link, when it is the narrow none, is read as none.
 */
UvAdd Uv_Add(UvStore *b, uint16_t id, uint16_t frame, uint32_t link, int16_t score, int kind, BtLinks *links,
             uint32_t *rec);
bool Uv_IsNone(const UvStore *b, uint32_t link);
/// Records in use.
uint32_t Uv_LiveCount(const UvStore *b);
/// As Bt_WordLists, over this store's chain.
size_t Uv_WordLists(const UvStore *b, uint32_t link, const uint16_t *finals, BtList *lists, uint16_t firstFrame,
                    uint16_t frameCount, const int32_t *bestsum, int32_t finalScore, int kinds);
