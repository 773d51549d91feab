// Frame records of the QZL coder: the analysis record, its smoothing, the
// parameter text (.par) that hands it to the coding step, and the 7-byte record
// the stream and the decoder work from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msvq.h"

namespace qzl {

constexpr int kFrame = 128;       ///< samples per frame at 8000 Hz
constexpr uint8_t kGainEnd = 31;  ///< a .par gain field that ends the data
constexpr int kMaxGain = 30;
constexpr int kMaxVoicing = 5;

/// One frame as the analysis sees it.
struct AnalysisFrame {
  uint8_t cls = 0;      ///< 0 silent, 1 weak, 2 speech
  uint8_t voicing = 0;  ///< voiced bands from the lowest, 0..5
  uint8_t gain = 0;     ///< 0 silent, else 1..30
  uint8_t index[kStages] = {0, 0, 0, 0};
  bool lsf_ok = false;  ///< the frequencies were all found
  double pitch = 0;     ///< final pitch in samples
  double smoothed = 0;
  double a[kOrder] = {};    ///< predictor: x^[m] = sum a_k x[m-k]
  double lsf[kOrder] = {};  ///< 16384 stands for pi
  double low_band = 0;
};

/// What the stream carries of a frame.
struct QzlRecord {
  uint8_t gain = 0;  ///< 0: silent
  uint8_t voicing = 0;
  uint8_t pitch = 0;  ///< log index 0..127
  uint8_t index[kStages] = {0, 0, 0, 0};
};

/// Pitch in samples to its 7-bit log index (10 samples: 0, about 150.6: 127).
uint8_t PitchIndex(double pitch);

/// Corrects pitch and voicing against the neighbours; `average` is the analysis's
/// final average pitch. Only for more than 3 frames.
void SmoothFrames(std::vector<AnalysisFrame>& frames, double average);

/// Writes the parameter text; false when it cannot be created. With `records`,
/// also gives the records ReadParFile reads back from that text, or none where
/// its lines might not be read back exactly as written (a pitch too large for
/// the field, a value out of range).
bool WriteParFile(const std::string& path, const std::vector<AnalysisFrame>& frames,
                  std::vector<QzlRecord>* records = nullptr);

/// Reads a parameter text up to its end (end of file, an empty line, or gain 31).
/// Lines with fewer than nine fields and values outside their ranges are refused
/// with a message; so are a file that cannot be opened and one without a frame.
bool ReadParFile(const std::string& path, std::vector<QzlRecord>* records, std::string* err);

}  // namespace qzl
