// QZL frame analysis: from a recording to one record per frame (class, voicing,
// pitch, gain, predictor, line spectral frequencies, low-band ratio).
#pragma once

#include <string>
#include <vector>

#include "frames.h"
#include "msvq.h"

namespace qzl {

/// How the input is read and conditioned.
struct AnalysisSettings {
  std::string input;
  bool wav = true;          ///< else raw 16-bit samples at 8000 Hz
  bool thresholding = true; ///< silence classes; off: every frame is speech
  int drc = 0;              ///< dynamic range control mode 0..2
};

/// A signal of n samples with the zeros the analysis windows reach on each side;
/// At(s) is sample s (s from -300 to n + 299).
class Signal {
 public:
  explicit Signal(size_t n);
  double* At(long s) { return v_.data() + kSignalPad + s; }
  const double* At(long s) const { return v_.data() + kSignalPad + s; }
  size_t size() const { return size_; }
  static constexpr int kSignalPad = 300;

 private:
  std::vector<double> v_;
  size_t size_;
};

/// Reads and conditions the input into the coder's signal (high-passed, halved),
/// padded with zeros to whole frames. Uses "_tmp1.raw" and "_tmp2.raw" in the
/// working folder. False with the message in `err`.
bool PrepareSignal(const AnalysisSettings& s, Signal* x, std::string* err);

/// Analyses a signal of whole frames and smooths pitch and voicing (more than 3
/// frames). Fills the predictor and the frequencies of every frame that is not silent.
std::vector<AnalysisFrame> AnalyzeSignal(const Signal& x, bool thresholding);

/// Quantises the frequencies of every frame that is not silent (two stages for
/// unvoiced frames). A frame whose frequencies were not all found takes the last
/// good frame's, or the table's mean.
void QuantizeFrames(const MsvqTable& table, std::vector<AnalysisFrame>& frames);

/// The whole analysis of an input into a parameter text: the frame count (0 on
/// failure, with the message in `err`) and the estimated size in bits; with
/// `records`, the text's records as WriteParFile gives them.
size_t AnalyzeLsf(const MsvqTable& table, const AnalysisSettings& s, const std::string& par_path,
                  size_t* estimated_bits, std::string* err, std::vector<QzlRecord>* records = nullptr);

// Pitch searches, exposed for tests.
struct PitchResult {
  double pitch = 0, corr = 0;
};
/// Best integer lag in lo..hi of a window of n around `centre` (longest lag of equal ones).
PitchResult FindIntegerPitch(const double* centre, int lo, int hi, int n);
/// Fractional refinement of `pitch` (searching +-range first when range is not 0).
PitchResult RefinePitch(const double* centre, double pitch, int range, int lo, int hi, int n0);

}  // namespace qzl
