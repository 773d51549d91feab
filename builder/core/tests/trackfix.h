// Lip-sync tracks as their writers make them, and a decoder of the block
// that the first family's sources carry, as the chip side reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/syncblock.h"
#include "trackfile.h"

namespace builder::testing {

/// A track file: `head`, then the key words scrambled by the rolling mask.
inline std::string Track(const std::string& head, const std::vector<uint16_t>& words, bool end = true) {
  std::string out = head;
  uint16_t mask = trackfile::kSeed;
  auto put = [&](uint16_t w) {
    const uint16_t x = w ^ mask;
    out += static_cast<char>(x & 0xFF);
    out += static_cast<char>(x >> 8);
  };
  for (uint16_t w : words) {
    put(w);
    mask = trackfile::NextMask(mask);
  }
  if (end) put(trackfile::kEndWord);
  return out;
}

/// The keys of the block that starts at `bytes[at]` (its command byte), each
/// percentage × 65536 + time; empty when no block starts there or it is cut.
inline std::vector<int32_t> DecodeSyncBlock(const std::vector<int>& bytes, size_t at) {
  auto unscramble = [](int v, int pos) {
    const uint8_t b = static_cast<uint8_t>(v);
    return static_cast<uint8_t>(((b >> 1) | (b << 7)) ^ kSyncMasks[pos]);
  };
  if (at + 3 > bytes.size() || (bytes[at] & 0xFF) != kSyncBlockCommand) return {};
  const size_t count = (bytes[at + 1] & 0xFF) | (bytes[at + 2] & 0xFF) << 8;
  if ((count + 1) % 3 != 0 || at + 3 + count + 1 > bytes.size()) return {};
  std::vector<int32_t> keys;
  for (size_t k = at + 3; k < at + 3 + count + 1; k += 3)
    keys.push_back(unscramble(bytes[k + 2], 2) * 65536 + unscramble(bytes[k + 1], 1) * 256 + unscramble(bytes[k], 0));
  return keys;
}

}  // namespace builder::testing
