// Fixed tables of the QZ coder that the chip's decoder shares: built from the data
// file qz_tables.txt in this folder.
#pragma once

#include <string>
#include <vector>

namespace qzt {

/// Shapes every table file must have.
inline constexpr int kNoiseVectors = 16, kNoiseLength = 64;
inline constexpr int kRatioRows = 64, kRatioColumns = 5;
inline constexpr int kCelpSize = 1087, kCelpVectors = 1024;
inline constexpr int kLtpRows = 128, kLtpTaps = 3;

/// The tables as stored: thousandths, LTP taps in 1/256 units.
struct RawTables {
  std::vector<int> noise, ratio_ltp_off, ratio_ltp_on, celp, ltp;
};

/// Reads a table file's text; false with `err` set when a table is missing,
/// misshapen or out of range.
bool ParseTables(const std::string& text, RawTables* out, std::string* err);

/// The built-in tables.
extern const double kNoise[kNoiseVectors][kNoiseLength];   ///< -0.994 .. 0.988
extern const double kRatioLtpOff[kRatioRows][kRatioColumns];
extern const double kRatioLtpOn[kRatioRows][kRatioColumns];
extern const double kCelp[kCelpSize];                       ///< vector k is kCelp[k .. k+63]
extern const int kLtpGain[kLtpRows][kLtpTaps];              ///< taps x 256

}  // namespace qzt
