// How closely decoded speech follows its input: segmental SNR and log-spectral distance.
#pragma once

#include <cstdint>
#include <vector>

namespace qzq {

struct Quality {
  double seg_snr = 0;  ///< dB, mean over speech frames, each limited to -10..35
  double lsd = 0;      ///< dB, mean over speech frames, 125..3750 Hz at 8 kHz
};

/// Compares `decoded` with `reference` after the coder's own high-pass on the
/// reference and one least-squares gain on the decoded signal.
Quality Compare(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded);

}  // namespace qzq
