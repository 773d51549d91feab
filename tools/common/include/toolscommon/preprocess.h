// Raw-to-raw conditioning stages run before coding. Each reads one raw file,
// writes another and reports the peak of what it wrote, so programs chain them
// through two temporary files. Each starts from zero state.
//
// A stage that cannot open a file or get memory returns false with
// "\nError in preprocessor: ...\n" in `err`; the caller ends the run with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tc {

/// Target peak `rawpak` normalises to.
constexpr uint32_t kNormalizeTarget = 26214;

/// Scales by the Q8 gain that maps `*peak` to `target` (unity when the peak is 0),
/// without clipping. `*peak` in: the source's; out: the destination's.
bool NormalizeRaw(const std::string& src, const std::string& dst, uint32_t n, uint32_t* peak, uint32_t target,
                  std::string* err);

/// Polyphase windowed-sinc decimation from `in_rate` down to `out_rate`. Gives the
/// new sample count and peak. Up-conversion does not exist: the destination is then
/// left empty and the count is 0.
bool ResampleRaw(const std::string& src, const std::string& dst, uint32_t in_rate, uint32_t out_rate,
                 uint32_t* out_n, uint32_t* peak, std::string* err);

/// The resampler's 8192-entry prototype low-pass (256 entries per zero crossing).
const int16_t* ResamplerTable();
constexpr int kResamplerTaps = 8192;

/// Gain-smoothed compression (level 0 none, 1 moderate, 2 strong) with look-ahead
/// (48 samples at 16 kHz, else 24), halving, then pre-emphasis (level 0..2).
/// Writes exactly n samples aligned with the source. `*peak` in: the source's.
bool DynamicRangeControl(const std::string& src, const std::string& dst, int compression, int preemphasis,
                         uint32_t n, uint32_t* peak, bool rate16k, std::string* err);

/// Which output a high-pass stage gives: the coders' halved signal, or the filter's own.
enum class FilterGain { kHalved, kUnity };

/// Coefficients of a fourth-order direct-form-II high-pass: b0..b4 and a1..a4.
struct HighPassSet {
  double b[5];
  double a[4];
};
extern const HighPassSet kHighPass80Hz8k;   ///< -3 dB near 80 Hz at 8 kHz
extern const HighPassSet kHighPass80Hz16k;  ///< -3 dB near 80 Hz at 16 kHz
extern const HighPassSet kHighPass50Hz8k;   ///< removes what lies below about 50 Hz at 8 kHz

/// One step of a high-pass whose state is w (w[1] newest, w[0] unused). T is a
/// double, or vector lanes that each run one filter with the same operations.
/// The sample and its result by reference: lanes are never passed as a value,
/// whose calling convention differs between instruction sets.
template <class T>
[[gnu::always_inline]] inline void HighPassStep(const HighPassSet& s, T* w, const T& x, T* y) {
  const T w0 = x - (s.a[0] * w[1] + s.a[1] * w[2] + s.a[2] * w[3] + s.a[3] * w[4]);
  *y = s.b[0] * w0 + s.b[1] * w[1] + s.b[2] * w[2] + s.b[3] * w[3] + s.b[4] * w[4];
  w[4] = w[3];
  w[3] = w[2];
  w[2] = w[1];
  w[1] = w0;
}

/// One running high-pass from zero state, for coders that filter in memory.
struct HighPassState {
  explicit HighPassState(const HighPassSet& set) : s(&set) {}
  double Step(double x) {
    double y;
    HighPassStep(*s, w, x, &y);
    return y;
  }
  const HighPassSet* s;
  double w[5] = {0, 0, 0, 0, 0};  ///< w[1] newest
};

/// Fourth-order high-pass near 80 Hz (coefficients for 8 or 16 kHz), halved or not.
bool PoleZeroFilter(const std::string& src, const std::string& dst, uint32_t n, uint32_t* peak, bool rate16k,
                    std::string* err, FilterGain gain = FilterGain::kHalved);

/// NormalizeRaw and PoleZeroFilter on n samples held in memory, in place, for a
/// program that keeps the signal whole and writes the stage's file once
/// (WriteRawFile); the same arithmetic. Each gives the peak of its result.
uint32_t NormalizeSamples(int16_t* s, size_t n, uint32_t peak, uint32_t target);
uint32_t PoleZeroSamples(int16_t* s, size_t n, bool rate16k, FilterGain gain = FilterGain::kHalved);

/// NormalizeSamples, WriteRawFile of its result to `normalised`, then
/// PoleZeroSamples halved, in one pass: the same samples, the same file, and
/// the filter's peak in `*filtered_peak`. On an error the samples are spoilt.
bool NormalizePoleZeroSamples(int16_t* s, size_t n, uint32_t peak, uint32_t target, bool rate16k,
                              const std::string& normalised, uint32_t* filtered_peak, std::string* err);

/// Writes n samples as a raw file, with the stages' error messages.
bool WriteRawFile(const std::string& dst, const int16_t* s, size_t n, std::string* err);

}  // namespace tc
