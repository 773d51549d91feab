// Coding pass input and frame analysis: sub-block classes, open-loop pitch,
// LPC and quantised line spectral frequencies.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "settings.h"

namespace qz {

/// Feeds the levelled samples block by block; counts the blocks read past the end.
struct SampleReader {
  const std::vector<int16_t>* samples = nullptr;
  double k = 1.0;
  size_t pos = 0;
  bool at_end = false;  ///< a read has come up short
  int end_count = 0;

  /// 64 scaled samples, zeros past the end.
  void Block(double* out);
};

/// The frame's view of the delay line: x(t) for t = -128 .. 383, the frame t = 0..255.
struct FrameWindow {
  /// The window is buf[at .. at + 511]; it moves up a block at a time through
  /// room for 16 more blocks, and back down only when that is used up.
  static constexpr int kRoom = 512 + 64 * 16;
  std::array<double, kRoom> buf{};
  int at = 0;
  double* x() { return buf.data() + at + 128; }
  const double* x() const { return buf.data() + at + 128; }
  void Push(const double* block);  ///< 64 newest samples
};

/// Raises small values towards full scale (the -K2 compander).
void Compand(double* v, int n);

/// Per-lag correlation sums of the newer half of the last pitch window.
struct PitchHalves {
  bool valid = false;
  double sum[129] = {};
};

/// Classifier history, kept across frames.
struct ClassifierState {
  PitchHalves pitch_halves;
  double rms_prev = 0, e_prev = 0, e_prev2 = 0, r1_prev = 0;
  int smooth_prev = 0, raw_prev = 0;
};

/// Classes and tilt weights of the four sub-blocks.
struct FrameClasses {
  int cls[4] = {};
  double tilt_weight[4] = {};
};

void ClassifyFrame(const FrameWindow& w, double noise_floor, bool silence_on, ClassifierState* st, FrameClasses* out);

/// Open-loop pitch of sub-block `a`: lag and its normalised correlation. With
/// `cache`, the sums of the window's older half come from the call before.
void OpenLoopPitch(const double* x, int a, int* lag, double* value, PitchHalves* cache = nullptr);

/// One sub-block's predictor: alpha (x^ = sum alpha_k x[n-k]) and reflection coefficients.
struct Predictor {
  double alpha[10] = {};
  double refl[10] = {};
};

/// LPC of the four sub-blocks; a failing recursion takes the previous set.
void AnalyseLpc(const FrameWindow& w, bool compand, Predictor* prev, Predictor out[4]);

/// Quantises line spectral frequencies (4096 = pi) to the coder's tables and
/// spreads pairs closer than 32 apart. Fills indices and integer levels.
void QuantizeLsf(const double* freq, int index[10], int level[10]);

/// QuantizeLsf of the frequencies of the roots x = cos w, found from the
/// roots.
void QuantizeLsfCosines(const double* x, int index[10], int level[10]);

/// The levels of ten LSF indices, close pairs spread as `QuantizeLsf` spreads them.
void LsfLevels(const int index[10], int level[10]);

}  // namespace qz
