// The QZW encoder: a recording to frame records, by analysis-by-synthesis through
// the decoder's own filters and excitations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qzw_stream.h"

namespace qzw {

/// What the encoder was asked to do.
struct EncodeSettings {
  bool wav = true;        ///< else raw samples at the coder rate
  int pulses = kStreamPulses;
  bool silence = true;    ///< silence thresholding
  int compression = 0;    ///< dynamic range control mode
  bool emphasis = false;  ///< high-frequency emphasis of the reconstruction
  bool wide = true;       ///< 16000 samples a second, else 8000
};

enum class EncodeStatus { kOk, kMemory, kWavError, kFailed };

/// Codes the input at `path`. kOk with no frames when the input could not be
/// opened; kWavError and kFailed after their message (printed, or in `err` for
/// kFailed). Leaves "_tmp1.raw", "_tmp2.raw" and "_tmp3.raw" (its own
/// reconstruction) in the working folder. With `decoded`, also gives that
/// reconstruction as the decoder makes it without emphasis; with
/// `decoded_peak`, its SamplePeak.
EncodeStatus AnalyzePulse(const std::string& path, const EncodeSettings& s, std::vector<FrameRecord>* frames,
                          std::string* err, std::vector<int16_t>* decoded = nullptr,
                          uint32_t* decoded_peak = nullptr);

/// The largest magnitude of n samples (32768 for -32768; 0 when n is 0).
uint32_t SamplePeak(const int16_t* x, size_t n);

/// The predictors of the 192-sample windows centred on each of the frame's four
/// subframes (from 64 samples before the subframe), of the low band and, when
/// `x[1]` is not null, the high band (`alpha[band][subframe]`): Levinson's of
/// absearch::LagWindowedAutocorrelation's of the Hamming-windowed samples; zeros
/// for a window whose energy is below 64; "unstable\n" and the band's previous
/// predictor (`prev`, which each result replaces) when the recursion fails.
void FramePredictors(const double* const x[2], int frame, double* const prev[2], double alpha[2][4][10]);

/// Index of the level of line spectral frequency i (0..9) nearest f, in units
/// where 16384 stands for pi (the levels fall: halfway takes the smaller).
int NearestLsfLevel(int i, double f);

/// NearestLsfLevel(i, lpc::LspFrequency(x, 16384)) for the root x = cos w.
int LsfLevelOfCosine(int i, double x);

/// Pitch search of the band around `centre` for lags lo..hi over windows of n
/// samples: the best lag (the longest of equals) and its normalised correlation;
/// hi and 0 when no lag correlates.
void FindIntegerPitch(const double* s, int centre, int lo, int hi, int n, int* lag, double* corr);

/// Fractional pitch near `p` (searched over +-d first when d is not 0), limited to
/// lo..hi, with windows of at least n0 samples; gives the pitch and its correlation.
void RefinePitch(const double* s, int centre, double p, int d, int lo, int hi, int n0, double* pitch, double* corr);

}  // namespace qzw
