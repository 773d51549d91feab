// The lip-sync block that the first family's sources carry after their gain
// row: command 215, a byte count, then three scrambled bytes per key. The
// chip side unscrambles with the same masks.
#pragma once

#include <cstdint>

namespace builder {

inline constexpr int kSyncBlockCommand = 215;
/// Masks of a key's bytes: time low, time high, percentage.
inline constexpr uint8_t kSyncMasks[3] = {0x5C, 0xA3, 0x36};

/// Byte `pos` (0..2) of a key as the block stores it: masked, then rotated
/// left by one bit.
inline constexpr uint8_t ScrambleSyncByte(uint8_t v, int pos) {
  const uint8_t x = static_cast<uint8_t>(v ^ kSyncMasks[pos]);
  return static_cast<uint8_t>((x << 1) | (x >> 7));
}

}  // namespace builder
