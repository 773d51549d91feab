// The Speex path's low-frequency removal: the 80 Hz high-pass at full level.
#pragma once

#include <cstdint>
#include <string>

namespace levelgate {

/// Fourth-order high-pass with the 16 kHz coefficients whatever the rate, output
/// not halved (the encoder after it wants the whole level), clamped to 16 bits.
/// Gives the destination's peak in `*peak`.
bool HighPassRaw(const std::string& src, const std::string& dst, uint32_t* peak, std::string* err);

}  // namespace levelgate
