// 4-bit ADPCM and the 2-, 3-, 4- and 8-bit high-rate coders.
#pragma once

#include <cstdio>
#include <vector>

#include "frame_record.h"
#include "settings.h"

namespace qz {

/// Decoded-output side shared by the waveform coders: de-emphasis, peak, -Q file.
struct WaveOutput {
  int deemphasis = 0;
  int prev = 0;
  unsigned peak = 0;
  FILE* quant = nullptr;  ///< decoded samples, or none
  int quant_scale = 1;
  std::vector<int>* sink = nullptr;  ///< decoded samples, or none
  void Emit(int v);
};

/// ADPCM state kept across frames.
struct AdpcmState {
  int step = 16;
  bool restart = true;
};

/// Codes one frame of 256 scaled samples (x at most 4095/32768) into `r`.
void AdpcmFrame(const double* x, AdpcmState* st, FrameRecord* r, WaveOutput* out);

/// Codes one frame in a high-rate mode; classes in `r->cls` become small/large.
void HighRateFrame(const double* x, int mode, bool compand, FrameRecord* r, WaveOutput* out);

/// Transition coder of the 2- and 3-bit modes for one group: given the first
/// level and targets 1..15, returns the squared error and fills symbols and levels.
long TransitionCode(int mode, int set, const int* target, int* symbols, int* levels);

/// The levels a 2- or 3-bit group's symbols 1..15 reach from its first level.
void TransitionLevels(int mode, int set, int first, const int* symbols, int* levels);

/// ADPCM predictor pairs (c1, c2) by set and step adaptation factors by code.
extern const int kAdpcmCoef[7][2];
extern const int kAdpcmAdapt[16];

/// Reconstruction level of the high-rate coders.
int HighRateLevel(int step_index, int level);

}  // namespace qz
