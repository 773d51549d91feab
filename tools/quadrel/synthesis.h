// The decoder half of the QZ coder: what a frame record's quantised fields give
// back as excitation and speech. The coder builds its excitation through these
// same functions and synthesises it with the same sums in the same order (its
// weighting chain's 1/A^ stage, then PostFilter), so a decoder of the stream
// hears exactly what the coder heard.
#pragma once

namespace qz {

inline constexpr int kHistory = 128;  ///< excitation history of the long-term predictor

extern const double kNoiseGain[16];  ///< unvoiced gain levels, descending
extern const double kAmpLtpOff[32];  ///< first-pulse amplitude levels without the LTP
extern const double kAmpLtpOn[32];   ///< the same with the LTP
extern const double kCelpGain[32];   ///< 64 times the CELP gain levels

/// Synthesis filter of sub-block `sub`: the LSF levels (4096 = pi) interpolated
/// between the previous and this frame, as predictor coefficients held to +-8.
/// Returns how many had to be held.
int SubblockFilter(const int* prev_lsf, const int* cur_lsf, int sub, double a[10]);
/// SubblockFilter of the frame's four sub-blocks at once; `held` gets each one's count.
void SubblockFilters(const int* prev_lsf, const int* cur_lsf, double a[4][10], int held[4]);

/// The excitation history delayed by `lag` (1..128), repeated with period lag when lag < 64.
void AdaptiveVector(const double* history, int lag, double* v);

/// The three taps of LTP gain row `row`.
void LtpTaps(int row, double tap[3]);

/// e += the taps applied to the adaptive vectors of lags lag-1, lag, lag+1.
void AddAdaptive(const double tap[3], const double* const adapt[3], double* e);

/// Moves the history on by one sub-block of excitation, limited to -1..0.9999695.
void PushHistory(double* history, const double* e);

/// Unvoiced excitation: the noise vector at its signed gain level.
void NoiseExcitation(int sign, int gain_index, int vector, double* e);

/// CELP excitation: codebook values k..k+63 at the gain level.
void CelpExcitation(int gain_index, int k, double* e);

/// Multi-pulse excitation from the quantised amplitude and ratio row; `extra`
/// holds the unquantised magnitudes of pulses past the sixth (the coder's own),
/// or is null for a decoder, which gives them the sixth's.
void PulseExcitation(bool ltp, int pulses, int amp_index, int ratio_row, const int* pos, const int* sign,
                     const double* extra, double* e);

/// Pulse repetition: e[n] += e[n - lag] when the lag is below a sub-block.
void RepeatAtLag(int lag, double* e);

/// Output filters of the synthesis, kept across sub-blocks and frames.
struct OutputState {
  double syn[10] = {}, pf_fir[10] = {}, pf_iir[10] = {};
};

/// y = e through 1/A^, then the post-filter when asked for.
void SynthesizeOutput(const double* a, const double* e, bool postfilter, OutputState* st, double* y);

/// The post-filter on y, in place (what SynthesizeOutput applies after 1/A^).
void PostFilter(const double* a, OutputState* st, double* y);

}  // namespace qz
