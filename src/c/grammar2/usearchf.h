/*
 * usearchf.h --
 *
 *	The fast Viterbi decoder over a flat network (usearch/searchfC3): one
 *	token per state in 16-bit search units (natural log times 32), duration
 *	penalties, an adaptive beam, a unit mask for the net, and word, phone and
 *	state records in a backtrace store. The runtime refers to its constant
 *	and descriptor without owning them.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "grammar2.h"
#include "ustamp.h"

struct NnDescript2;

enum : uint16_t {
  USF_PHONES = 1,
  USF_STATES = 2,
  USF_MODELS = 4,  ///< implies USF_STATES
  USF_INACTIVE = 0xFFFF,
  USF_LAST_FRAME = 65535  ///< frames 0..65534 decode
};

constexpr int16_t kUsNoPath = -30000;

/// The runtime search ("usearch/searchfV3").
struct UsearchF {
  const UsSearchFC3 *c = nullptr;
  const NnDescript2 *d = nullptr;
  int16_t pruning = 0;  ///< Q12
  int16_t maxBeam = 0;
  int16_t shortPen = 0, longPen = 0;
  uint16_t flags = 0;
  uint16_t t = 0;
  uint16_t beam = 0;
  int16_t best = kUsNoPath;
  std::vector<int16_t> held;  ///< new scores of states 0..K-1 until the frame is complete
  /// Entry frames, links and inactivity of states 0..K-1 are held apart with their scores, so
  /// that a state reading one later in the frame sees the token it had (false: only scores).
  bool holdBackArcs = true;
  std::vector<uint16_t> heldEntry;
  std::vector<uint32_t> heldLink;  ///< UINT32_MAX for none
  std::vector<uint8_t> touched;
  std::vector<int16_t> score;
  std::vector<uint16_t> entry;  ///< USF_INACTIVE: inactive
  BtLinks links;
  BtStore bt;
  std::vector<uint8_t> mask;   ///< per input entry: some active state reads it next frame
  std::vector<int16_t> input;  ///< written by the caller before each update
  uint32_t growthStep = 100;
  uint32_t capacity = 0;  ///< of the per-frame arrays
  std::vector<int16_t> garbage;
  std::vector<int32_t> bestsum;
  uint16_t word16[2] = {0, 0xFFFF};
  uint32_t counters[7] = {};  ///< time counters in 100-ns ticks, kept by the callers
};

/// What UsearchF_GetBest found: lists per kind (word, phone, unit, state) with the constant's and descriptor's names.
struct UsfResult {
  struct Entry {
    std::string name;
    uint16_t start, end;
    int32_t score;  ///< search units
  };
  bool present[4] = {false, false, false, false};
  std::vector<Entry> lists[4];  ///< words, phones, units, states left (collapsed engines)
  int32_t total[4] = {0, 0, 0, 0};
};

namespace usf {
// Predecessors of j: the arc list's first npred entries, or state j+1 alone.
template <typename F>
void ForEachPred(const UsSearchFC3 *c, uint32_t j, F f) {
  if (c->npred[j] == -1) {
    f(j + 1);
    return;
  }
  const uint32_t *a = c->arcs + c->arcStart[j];
  for (int32_t k = 0; k < c->npred[j]; ++k) f(a[k]);
}

// Stored successors of j (states and symbol markers); none when its only successor is j-1.
template <typename F>
void ForEachStoredSucc(const UsSearchFC3 *c, uint32_t j, F f) {
  if (c->nsucc[j] == -1) return;
  const uint32_t *a = c->arcs + c->arcStart[j] + (c->npred[j] == -1 ? 0 : c->npred[j]);
  for (int32_t k = 0; k < c->nsucc[j]; ++k) f(a[k]);
}
}  // namespace usf

/// NULL when the constant can be decoded safely, else what is wrong with it.
const char *UsearchF_CheckConstant(const UsSearchFC3 *c);

/*
 * A runtime for a sound constant; NULL when the descriptor's checksum differs
 * from the constant's. Settings are already in their stored form.
 */
UsearchF *UsearchF_New(const UsSearchFC3 *c, const NnDescript2 *d, int16_t pruning, int16_t beam, int16_t shortPen,
                       int16_t longPen, uint16_t flags);
void UsearchF_Free(UsearchF *s);
/// New backtrace kinds; any besides words switch the store to 32-bit links.
void UsearchF_SetFlags(UsearchF *s, uint16_t flags);
void UsearchF_Reset(UsearchF *s, bool freeRuntime);
/// One frame over s->input (the caller has written all N entries).
void UsearchF_Update(UsearchF *s);
/*
 * The best final state's lists; score in: a limit when negative (search
 * units, relative to the utterance), out: the path's score. Confidence in
 * 1/4096. Mode 1 marks garbage, mode 2 turns scores into confidences.
 * Returns the word count (0: no path, no lists).
 */
size_t UsearchF_GetBest(UsearchF *s, UsfResult *out, int32_t *score, int32_t *confidence, int mode);
/// Sum of the frames' garbage scores over [first, end), limited to the frames decoded.
int32_t UsearchF_GarbageSum(const UsearchF *s, int32_t first, int32_t end);
float UsearchF_WordspotScore(UsearchF *s);
/// The word-model score of word w after the chain at link (the trigram table; 0 without one).
int32_t UsearchF_LmScore(const UsearchF *s, uint32_t link, uint16_t w);

/// The beam after a frame with r = 16 x active states / pruning target (shared by every engine).
uint16_t UsearchF_AdaptBeam(uint16_t beam, uint64_t r, int16_t maxBeam);
/// num x 4096 / den in 64 bits, 0 for den 0.
int32_t UsearchF_Ratio4096(int64_t num, int64_t den);
/// The descriptor's name of a flat search's input position ("" when there is none).
std::string UsearchF_UnitName(const NnDescript2 *d, uint16_t pos);
/// A flat state's arc counts and arc list checked against the states and arcs; NULL when sound.
const char *UsearchF_CheckArcs(int32_t npred, int32_t nsucc, uint32_t j, uint32_t S, uint32_t arcStart, uint32_t narcs);
/// The sum of per-frame scores over [first, end), limited to the frames decoded (wrapping as 32 bits).
int32_t UsearchF_SumFrames(const std::vector<int16_t> &perFrame, uint16_t frames, int32_t first, int32_t end);
/// The first frame whose running best sum is not 0 (0 when there is none).
uint16_t UsearchF_FirstFrame(const std::vector<int32_t> &bestsum, uint16_t frames);
/// Frees or sizes the per-frame arrays as reset does.
void UsearchF_FrameArrays(std::vector<int16_t> *garbage, std::vector<int32_t> *bestsum, uint32_t *capacity,
                          uint32_t growth, bool freeThem);
/*
 * Result modes on the lists: 1 names words and phones that the garbage model beats "*garbage" and
 * ".garbage" with its score, 2 turns every score into garbage x 4096 / score. garbage(start, end)
 * gives the garbage sum over the frames.
 */
template <typename G>
void UsearchF_ApplyMode(UsfResult *out, int mode, G garbage) {
  if (mode != 1 && mode != 2) return;
  for (int k = 0; k < 4; ++k)
    for (UsfResult::Entry &e : out->lists[k]) {
      const int32_t g = garbage(e.start, e.end);
      if (mode == 1 && k < 2 && !e.name.empty() && e.score < g) {
        e.score = g;
        e.name = k == 0 ? "*garbage" : ".garbage";
      } else if (mode == 2 && e.score != 0) {
        e.score = UsearchF_Ratio4096(g, e.score);
      }
    }
}
