// 4-bit adaptive differential coding of PCM frames: two-tap predictors with an
// adaptive step, the best of seven predictors per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "pcmframes.h"

namespace rawpak {

constexpr int kPredictors = 7;
/// Coefficient pairs in 1/256: the first weights the newer sample.
extern const int kAdpcmCoef1[kPredictors];
extern const int kAdpcmCoef2[kPredictors];
/// Step adaptation by the code taken as an unsigned nibble, in 1/256.
extern const int kAdpcmAdapt[16];
constexpr int kMinStep = 16;

/// What the coder carries from one frame to the next within a run.
struct AdpcmState {
  uint16_t step = 0;
  bool restart = true;
};

/// Codes one frame (N = 4m samples, sub-block codes already in `rec`) with the
/// predictor of smallest relative error; updates `state`.
void CodeFrame4Bit(const int16_t* samples, int m, FrameRecord& rec, uint32_t peak, AdpcmState& state);

/// Codes one frame of scaled samples `x` with predictor `predictor` into `out`
/// (byte count in `*count`); returns the relative error.
double CodeFrameAdpcm(const int16_t* x, uint8_t* out, int* count, int predictor, uint16_t* step, bool restart,
                      const uint8_t codes[4], int m);

std::vector<int16_t> Decode4BitFrames(const std::vector<FrameRecord>& frames, int n, int deemphasis);

}  // namespace rawpak
