// What one quadrel run was asked to do.
#pragma once

#include <string>

namespace qz {

inline constexpr const char* kVersion = "Version 7.1";
inline constexpr int kRelease = 7;
inline constexpr int kFrame = 256, kSub = 64;

/// Coder modes by their -C value.
enum Mode { kAdpcm = 0, kQz = 1, kBits2 = 2, kBits3 = 3, kBits4 = 4, kBits8 = 8 };

/// The options of a run with their defaults.
struct Settings {
  int mode = kQz;
  int pulses = 6;       ///< 0 is CELP
  int ltp = 1;
  int silence = 1;      ///< silence thresholding
  int compression = 0;
  int preemphasis = 0;
  int deemphasis = 0;
  int postfilter = 0;
  int rate9k = 0;       ///< 9321 Hz instead of 8000
  double gain = 1.0;
  std::string symbol, segment, area;
  std::string quant_path, results_path;
  std::string input, output;

  int Rate() const { return rate9k ? 9321 : 8000; }
  bool HighRate() const { return mode == kBits2 || mode == kBits3 || mode == kBits4 || mode == kBits8; }
};

}  // namespace qz
