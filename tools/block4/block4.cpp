/*
 * Packs up to 15 samples as four-bit codes under one range per block, and unpacks them again. The
 * encoder finds the block's peak, looks up the range for it, then looks up each sample's code in
 * that range's row. Both tables are built once from kMagnitude, which the decoder reads too, so
 * changing it alters both directions together.
 */
#include "block4/block4.h"

#include <array>

namespace block4 {

namespace {

// Magnitudes M(r, 1..7); code 8 + k is +M(r, k), code 8 - k is -M(r, k).
constexpr uint8_t kMagnitude[16][7] = {
    {1, 2, 3, 4, 5, 6, 7},         {1, 2, 4, 5, 6, 7, 8},         {1, 3, 4, 6, 7, 9, 10},
    {2, 4, 5, 7, 9, 11, 12},       {2, 4, 6, 9, 11, 13, 15},      {3, 5, 8, 10, 13, 16, 18},
    {3, 6, 10, 13, 16, 19, 22},    {4, 8, 12, 15, 19, 23, 27},    {5, 9, 14, 19, 23, 28, 33},
    {6, 11, 17, 23, 28, 34, 40},   {7, 14, 21, 27, 34, 41, 48},   {8, 17, 25, 33, 42, 50, 58},
    {10, 20, 30, 40, 50, 61, 71},  {12, 24, 37, 49, 61, 73, 86},  {15, 30, 45, 59, 74, 89, 104},
    {18, 36, 54, 72, 90, 108, 126},
};

// c must be 1..15, as 0 would index past the row; c = 15 reads entry 6 and c = 1 gives its
// negative.
int Decoded(int r, int c) { return c == 8 ? 0 : c > 8 ? kMagnitude[r][c - 9] : -kMagnitude[r][7 - c]; }

int Abs(int v) { return v < 0 ? -v : v; }

/// The fixed look-up tables the encoder runs on: range by peak, code by range and sample.
struct Tables {
  std::array<uint8_t, 129> range{};
  std::array<std::array<uint8_t, 256>, 16> code{};
  Tables() {
    for (int p = 0; p <= 128; ++p) {
      int best = 0;  // nearest peak, the smaller range on a tie
      for (int r = 1; r < 16; ++r)
        if (Abs(kMagnitude[r][6] - p) < Abs(kMagnitude[best][6] - p)) best = r;
      range[size_t(p)] = uint8_t(best);
    }
    for (int r = 0; r < 16; ++r)
      for (int x = 0; x < 256; ++x) {
        // Starting at 1 keeps code 0 out of the table, which leaves it free to mark the end of a
        // block.
        int best = 1;  // nearest value, the lower code on a tie
        for (int c = 2; c <= 15; ++c)
          if (Abs(Decoded(r, c) - (x - 128)) < Abs(Decoded(r, best) - (x - 128))) best = c;
        code[size_t(r)][size_t(x)] = uint8_t(best);
      }
  }
};

const Tables& Lookup() {
  static const Tables t;
  return t;
}

}  // namespace

int Value(int range, int code) {
  if (range < 0 || range > 15 || code <= 0 || code > 15) return 0;
  return Decoded(range, code);
}

int EncodeBlock4(const uint8_t* samples, int n, uint8_t out[kBlockBytes]) {
  const Tables& t = Lookup();
  if (n < 1) n = 1;
  if (n > kBlockSamples) n = kBlockSamples;
  int peak = 0;
  for (int i = 0; i < n; ++i) {
    int a = Abs(int(samples[i]) - 128);
    if (a > peak) peak = a;
  }
  int r = t.range[size_t(peak)];
  const auto& q = t.code[size_t(r)];
  out[0] = uint8_t(r | q[samples[0]] << 4);
  int bytes = 1;
  for (int k = 1; 2 * k - 1 < n; ++k) {
    uint8_t lo = q[samples[2 * k - 1]];
    // An even n leaves the last high nibble as the zero code, which ends decoding. An odd n fills
    // its last byte, so a short block then ends only by the size given to DecodeBlock4.
    uint8_t hi = 2 * k < n ? q[samples[2 * k]] : 0;
    out[bytes++] = uint8_t(lo | hi << 4);
  }
  return bytes;
}

int DecodeBlock4(const uint8_t* block, size_t size, int16_t out[kBlockSamples]) {
  for (int i = 0; i < kBlockSamples; ++i) out[i] = 0;
  if (size == 0) return 0;
  int r = block[0] & 15;
  for (int i = 1; i <= kBlockSamples; ++i) {
    size_t at = size_t(i / 2);
    if (at >= size) return i - 1;
    // Nibble i of the block, low half first, nibble 0 being the range: i = 1 is byte 0's high
    // half, i = 2 is byte 1's low half.
    int c = i % 2 ? block[at] >> 4 : block[at] & 15;
    if (c == 0) return i - 1;
    out[i - 1] = int16_t(Decoded(r, c) * 256);
  }
  return kBlockSamples;
}

}  // namespace block4
