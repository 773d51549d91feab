/*
 * usearchv.h --
 *
 *	The other three Viterbi decoders: over the byte-coded network
 *	(usearch/searchC, runtime usearch/searchV), the collapsed byte-coded
 *	network (usearch/csearchC, usearch/csearchV) and the collapsed flat
 *	network (usearch/searchcfC, usearch/csearchfV3). Each constant is read
 *	once, at creation, into the arrays below and checked on the way, so a
 *	damaged constant is refused before the first frame and the per-frame
 *	loops read nothing unchecked. Score units, penalties, the adaptive beam
 *	and the result lists are those of the fast decoder (usearchf.h).
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "grammar2.h"
#include "usearchf.h"
#include "ustamp.h"
#include "uvstore.h"

struct NnDescript2;

enum UsvKind : uint8_t {
  USV_CODED = 0,   ///< usearch/searchV
  USV_CCODED = 1,  ///< usearch/csearchV
  USV_CFLAT = 2    ///< usearch/csearchfV3
};

/// Ids above this cannot be kept by the byte-coded engines' records.
constexpr uint32_t kUsvMaxId = UV_MAX_ID;

/// A network read into flat arrays; states are 0..S-1 as the constant numbers them.
struct UsvNet {
  uint32_t S = 0;
  uint32_t inputLength = 0;  ///< U (byte-coded) or N (collapsed flat)
  /// Durations and exit scores: the constant's own records (plain network, so that a changed
  /// cross-model score is seen at once) or one record per state made here.
  const UsAModel *models = nullptr;
  std::vector<UsAModel> ownModels;
  std::vector<uint32_t> modelOf;
  std::vector<uint32_t> unitStart;  ///< S + 1 entries: each state's unit chain
  std::vector<uint16_t> units;
  std::vector<uint32_t> succStart;  ///< S + 1: successor states
  std::vector<uint32_t> succ;
  std::vector<uint32_t> predStart;  ///< S + 1: predecessor states
  std::vector<uint32_t> pred;
  std::vector<uint32_t> symStart;  ///< S + 1: symbol markers, in arc order
  std::vector<uint16_t> syms;
  std::vector<std::string> names;  ///< per symbol
  std::vector<uint8_t> isWord;     ///< per symbol
  std::vector<uint32_t> starts, ends;
  uint32_t maxSyms = 0;  ///< the most markers of one state
  std::vector<uint32_t> readStart;  ///< S + 1: the states that list a state as predecessor
  std::vector<uint32_t> readers;
};

/// NULL when the constant reads into a sound network (filled in), else what is wrong with it. Without
/// a descriptor the byte-coded networks' units are not checked against one.
const char *Usv_ReadCoded(const UsSearchC *c, const NnDescript2 *d, UsvNet *net);
const char *Usv_ReadCCoded(const UsCSearchC *c, const NnDescript2 *d, UsvNet *net);
const char *Usv_ReadCFlat(const UsSearchCFC *c, UsvNet *net);

/// A runtime search of one of the three kinds.
struct UsearchV {
  UsvKind kind = USV_CODED;
  const void *c = nullptr;  ///< the constant (not owned)
  const NnDescript2 *d = nullptr;
  UsvNet net;
  float framesize = 10;
  int16_t pruning = 0, maxBeam = 0, shortPen = 0, longPen = 0, seqPen = 0, sdetPen = 0;
  uint16_t flags = 0;
  uint16_t t = 0, beam = 0;
  int16_t best = kUsNoPath;
  uint16_t sdetFirst = 0, sdetLast = 0xFFFF;  ///< speech window (byte-coded engines)
  uint16_t garbageUnit = 0xFFFF;              ///< ".garbage" (byte-coded engines)
  std::vector<uint8_t> active;
  /// The active states, ascending; the states that found a source this frame (or, during a pull,
  /// may find one), as bits.
  std::vector<uint32_t> live;
  std::vector<uint64_t> touched;
  std::vector<int16_t> score;
  std::vector<int32_t> next;  ///< this frame's best offer, then its emitted score
  std::vector<uint16_t> entry;
  std::vector<uint32_t> src;  ///< this frame's best source, UINT32_MAX for none
  std::vector<uint8_t> pos, nextPos;
  BtLinks links;
  std::vector<uint32_t> pending;  ///< new links, UINT32_MAX for none
  BtStore bt;  ///< the collapsed flat engine's records
  UvStore uv;  ///< the byte-coded engines' own records
  bool full = false;  ///< the store ran out of room: the update was not made
  std::vector<uint8_t> mask;
  std::vector<int16_t> input;
  /// Byte-coded engines: the units a unit's need brings along (copy sources, context units).
  std::vector<std::vector<uint16_t>> alsoNeeds;
  uint32_t growthStep = 100, capacity = 0;
  std::vector<int16_t> garbage;
  std::vector<int32_t> bestsum;
  uint32_t counters[7] = {};
};

/// Settings in their stored form. NULL when the checksum differs (why stays NULL) or the
/// constant is refused (why says what is wrong).
UsearchV *UsearchV_New(UsvKind kind, const void *constant, const NnDescript2 *d, int16_t pruning, int16_t beam,
                       int16_t shortPen, int16_t longPen, int16_t seqPen, int16_t sdetPen, uint16_t flags,
                       const char **why);
void UsearchV_Free(UsearchV *s);
/// NULL, or why the flags cannot be recorded (the settings are then unchanged).
const char *UsearchV_SetFlags(UsearchV *s, uint16_t flags);
void UsearchV_Reset(UsearchV *s, bool freeRuntime);
/// One frame over s->input; false when the store has no room left (the frame is not counted).
bool UsearchV_Update(UsearchV *s);
/// The collapsed flat engine's frame (pull, as the fast decoder).
bool UsearchV_UpdatePull(UsearchV *s);
/// As UsearchF_GetBest; list 3 holds the states left (collapsed engines, with the state flag).
size_t UsearchV_GetBest(UsearchV *s, UsfResult *out, int32_t *score, int32_t *confidence, int mode);
int32_t UsearchV_GarbageSum(const UsearchV *s, int32_t first, int32_t end);
float UsearchV_WordspotScore(UsearchV *s);

/* Shared by the engines' sources. */
namespace usv {
int16_t Clamp16(int64_t v);
void MarkNeeded(UsearchV *s, uint32_t j);
/// A record in the engine's store; the link it makes.
uint32_t Add(UsearchV *s, uint16_t symbol, uint32_t link, int16_t score, int kind);
bool IsNone(const UsearchV *s, uint32_t link);
/// Records of a state entered from src this frame: the link they end in.
uint32_t EnterRecords(UsearchV *s, uint32_t src, uint32_t link);
/// False at the last frame; else the per-frame arrays have room and the garbage score is kept.
bool BeginFrame(UsearchV *s);
bool RoomInStore(UsearchV *s);
/// Emission of a state whose source (s->src) and offer (s->next) are known: the frame's score.
int32_t Emit(UsearchV *s, uint32_t j);
/// The states with a source (their touched bits) become the active ones, scores relative to the
/// best; beam, sum, t.
void EndFrame(UsearchV *s, int32_t best, uint64_t live);
/// Each touched state, ascending, while f leaves its bit set; a bit f clears is cleared.
template <typename F>
void ForTouched(UsearchV *s, F f) {
  for (size_t w = 0; w < s->touched.size(); ++w)
    for (uint64_t bits = s->touched[w]; bits; bits &= bits - 1) {
      const uint32_t j = static_cast<uint32_t>(w * 64 + __builtin_ctzll(bits));
      if (!f(j)) s->touched[w] &= ~(uint64_t(1) << (j & 63));
    }
}
inline void Touch(UsearchV *s, uint32_t j) { s->touched[j >> 6] |= uint64_t(1) << (j & 63); }
int32_t SeqCost(const UsearchV *s, uint32_t j, uint32_t p);
}  // namespace usv
