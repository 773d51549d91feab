// The lip-sync track file's key words: every word after the text line is
// combined by exclusive-or with a rolling mask. Writers and readers of the
// format use these values and nothing else.
#pragma once

#include <cstdint>

namespace trackfile {

inline constexpr uint16_t kSeed = 0x3A7D;
inline constexpr uint16_t kMultiplier = 23861;  ///< 5 mod 8: a long cycle that never reaches 0
inline constexpr uint16_t kEndWord = 0xFFFF;
inline constexpr int kFillerPercent = 101;  ///< a word that only carries time
inline constexpr int kMaxStep = 511;        ///< the time bits of one word

/// The mask for the word after the one `mask` scrambled.
inline constexpr uint16_t NextMask(uint16_t mask) { return static_cast<uint16_t>(mask * kMultiplier); }

/// A plain word: time step in the low 9 bits, percentage above.
inline constexpr uint16_t KeyWord(int step, int percent) {
  return static_cast<uint16_t>((percent << 9) | (step & kMaxStep));
}

}  // namespace trackfile
