// The four-bit block encoding of 8-bit PCM: 15 samples in an 8-byte block, each
// block with its own range. The instrument banks, the looped voice-over tables
// and the song renderer share this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace block4 {

/// Samples a full block holds, and its bytes.
constexpr int kBlockSamples = 15;
constexpr int kBlockBytes = 8;

/// Decoded value of `code` (1..15; 8 is zero) in range `range` (0..15), on the
/// signed 8-bit scale; 0 for the zero code.
int Value(int range, int code);

/// `EncodeBlock4`: `n` (1..15) samples as unsigned 8-bit values (128 is zero)
/// into `out`; returns the bytes written, 1 + ceil((n - 1) / 2).
int EncodeBlock4(const uint8_t* samples, int n, uint8_t out[kBlockBytes]);

/// `DecodeBlock4`: one block of up to `size` bytes into 15 samples (value × 256),
/// the decoded ones first and zeros from the first zero code on; returns how many
/// were decoded before it.
int DecodeBlock4(const uint8_t* block, size_t size, int16_t out[kBlockSamples]);

}  // namespace block4
