// QZL frame analysis: from a recording to one record per frame (class, voicing,
// pitch, gain, predictor, line spectral frequencies, low-band ratio).
#pragma once

#include <cstdint>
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

/// The coder's signal: the conditioned recording high-passed and halved, n
/// samples in whole frames (past the recording the filter runs on zeros), zero
/// on each side as far as the analysis windows reach. It is not held whole: a
/// pass over it runs the filter again, several stretches at a time from the
/// filter's states kept at their starts (a long recording's signal was most of
/// the memory a run touched, and fresh memory is dear).
class Signal {
 public:
  Signal() = default;
  /// The recording's samples past n are not read.
  Signal(std::vector<int16_t> recording, size_t n);
  size_t size() const { return size_; }
  /// The sum of the n samples, in order.
  double Sum() const { return sum_; }

  static constexpr int kSignalPad = 300;
  static constexpr long kStretch = 1024;  ///< samples made from one kept state
  static constexpr int kLanes = 4;        ///< stretches made at once

 private:
  friend class SignalWindow;
  std::vector<int16_t> input_;         // n samples, then zeros to whole batches of stretches
  std::vector<double> states_;         // the filter's four state values at each stretch's start
  size_t size_ = 0;
  double sum_ = 0;
};

/// The samples of a Signal over a window that slides forward.
class SignalWindow {
 public:
  explicit SignalWindow(const Signal& x);
  /// Makes samples lo..hi-1 available (at most kSpan of them; lo never goes back,
  /// and is not below -Signal::kSignalPad).
  void Cover(long lo, long hi);
  /// Sample s, from lo to hi - 1 of the last Cover.
  const double* At(long s) const { return buf_.data() + (s - base_); }
  static constexpr long kSpan = 4096;

 private:
  void MakeBatch();
  const Signal* x_;
  std::vector<double> buf_;
  long base_ = -Signal::kSignalPad;  // sample of buf_[0]
  long done_ = 0;                    // next sample to make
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
