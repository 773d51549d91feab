// Level pre-pass and noise floor: the input levelled to 4095/32768 of full scale.
#pragma once

#include <cstdint>
#include <vector>

namespace qz {

inline constexpr double kFullScale = 0.124969482421875;  // 4095 / 32768

/// Normalises, high-passes, optionally compresses and pre-emphasises the
/// samples, in place. Gives the level factor k = 4095 / peak of the result (1
/// for a silent result).
void LevelPrePass(std::vector<int16_t>* samples, bool compress, int preemphasis, double* k);

/// Mean of the four smallest rms values of whole 128-sample blocks.
double NoiseFloor(const std::vector<int16_t>& samples, double k);

}  // namespace qz
