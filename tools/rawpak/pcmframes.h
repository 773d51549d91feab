// PCM frames of the first chip family: frame records, silence decisions and
// the two 8-bit codings with their decoders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace rawpak {

/// One coded frame: four sub-blocks, each silent, coded or coded in the high range.
struct FrameRecord {
  int byte_count = 0;              ///< data bytes in use
  double rms[4] = {0, 0, 0, 0};    ///< smoothed RMS per sub-block, for the silence decision
  uint8_t codes[4] = {0, 0, 0, 0}; ///< 0 silent, 1 coded, 2 coded in the high range
  std::vector<uint8_t> data;       ///< room for a whole frame's bytes
};

/// G.711 u-law of a 14-bit value (negative values by one's complement).
uint8_t UlawEncode(int16_t v);
/// Inverse of UlawEncode: a value in -8159..8158.
int16_t UlawDecode(uint8_t b);

/// Stores the smoothed RMS of every sub-block of `frames` (m samples each) read
/// from `coded`, and returns the noise floor (0 for fewer than two frames).
double AnalyseFrameLevels(FILE* coded, std::vector<FrameRecord>& frames, int m);

/// Marks each sub-block silent or coded; with thresholding, isolated decisions
/// follow their predecessor.
void DecideSilence(std::vector<FrameRecord>& frames, bool thresholding, double noise_floor);

/// Codes one frame of N = 4m samples as u-law or two-range linear bytes, scaled
/// by the coders' peak `peak`.
void CodeFrameUlaw(const int16_t* samples, int m, uint32_t peak, FrameRecord& rec);
void CodeFrameLinear(const int16_t* samples, int m, uint32_t peak, FrameRecord& rec);

/// Decode every frame to N samples at a quarter of the coding scale, then
/// de-emphasise (level 0..2).
std::vector<int16_t> DecodeUlawFrames(const std::vector<FrameRecord>& frames, int n, int deemphasis);
std::vector<int16_t> DecodeLinearFrames(const std::vector<FrameRecord>& frames, int n, int deemphasis);

/// De-emphasis of the decoders, in 16-bit arithmetic: y = x + (y' >> 2 or 1).
void Deemphasise(std::vector<int16_t>& samples, int level);

}  // namespace rawpak
