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

/// What UsearchF_GetBest found: lists per kind (word, phone, unit) with the constant's and descriptor's names.
struct UsfResult {
  struct Entry {
    std::string name;
    uint16_t start, end;
    int32_t score;  ///< search units
  };
  bool present[3] = {false, false, false};
  std::vector<Entry> lists[3];
  int32_t total[3] = {0, 0, 0};
};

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
