// The QZ analysis-by-synthesis coder: multi-pulse, CELP and noise excitation
// with an optional long-term predictor.
#pragma once

#include <cstdio>
#include <vector>

#include "absearch/absearch.h"

#include "analysis.h"
#include "frame_record.h"
#include "settings.h"
#include "synthesis.h"

namespace qz {

/// Filter memories and histories of the coder, kept across sub-blocks and frames.
struct QzState {
  // weighted synthesis chain 1/A^ -> W -> H, driven by the excitation
  double syn[10] = {}, wmem[11] = {};
  absearch::HarmonicMemory hmem;
  // the same weighting on the target speech
  double tgt_s[11] = {};
  absearch::HarmonicMemory tgt_w;
  OutputState out;  ///< the post-filter's memories (the output's 1/A^ is the chain's)
  /// The weighted speech of the harmonic weighting: the newest 256 from
  /// wpitch + wpitch_at, sliding through room for 16 sub-blocks.
  static constexpr int kWpitchRoom = 256 + 15 * kSub;
  double wpitch[kWpitchRoom] = {};
  int wpitch_at = 0;
  double wpitch_half[127] = {};  ///< per lag: correlation over the newest 64 weighted samples
  double exc[128] = {};
  /// The LTP search's adaptive vectors below a sub-block's lag, each between
  /// 8 zeros and 8 more (never written), as absearch::ConvolveFromPadded takes them.
  double ltp_v[9][8 + kSub + 8] = {};
  int prev_class = 0, prev_lag = 0;
  double last_target = 0;
  int prev_lsf[10] = {};
  bool prev_silent = true;
  std::vector<absearch::Pulse> pulses;  ///< the pulse search's, its storage kept
};

/// Run-wide results of the QZ coder.
struct QzTotals {
  unsigned peak = 0;
  long long overflow = 0, coef_overflow = 0;
};

/// What the coding pass hands the coder for one frame.
struct QzFrameInput {
  const FrameWindow* window;
  const FrameClasses* classes;
  const Predictor* lpc;  ///< four unquantised sets
  const int* lsf;        ///< ten quantised levels, 4096 = pi
};

/// The noise vector (of the table's 16, over 64) whose response h * v scores
/// the greatest c^2 / E against `x` (the first of equals; 0 when none scores
/// above 0), and its correlation c. `wide` takes eight lanes at a time
/// (absearch::kWideLanes); the sums are the same either way.
int SearchNoise(const double* h, const double* x, double* corr, bool wide);

/// The greatest of one sub-block's 64 magnitudes |trunc(y[n] * scale)|, each
/// above 32767 held at 32767 and counted in `overflow`.
unsigned SubBlockPeak(const double* y, double scale, long long* overflow);

/// Codes one frame and writes its decoded samples to `quant` when given.
void QzCodeFrame(const QzFrameInput& in, const Settings& s, QzState* st, FrameRecord* r, QzTotals* tot, FILE* quant);

}  // namespace qz
