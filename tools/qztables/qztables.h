// Fixed tables of the QZ-family coders that the chip's decoders share: built from
// the data file qz_tables.txt in this folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qzt {

/// Shapes every table file must have.
inline constexpr int kNoiseVectors = 16, kNoiseLength = 64;
inline constexpr int kRatioRows = 64, kRatioColumns = 5;
inline constexpr int kCelpSize = 1087, kCelpVectors = 1024;
inline constexpr int kLtpRows = 128, kLtpTaps = 3;
inline constexpr int kQzwNoiseSize = 1087, kQzwNoiseStarts = 1024;
inline constexpr int kQzwRatioRows = 64, kQzwRatioColumns = 5;

/// Index widths of the ten line spectral frequencies of QZ-family frames.
inline constexpr int kLsfBits[10] = {3, 4, 3, 4, 4, 4, 4, 4, 3, 3};
/// Their levels, falling, in units where 16384 stands for pi (entries past
/// 2^kLsfBits[i] unused). quadrel codes them at 4096 = pi: a quarter of these.
extern const uint16_t kLsfLevels[10][16];

/// The tables as stored: thousandths, LTP taps in 1/256 units, QZW noise in whole
/// numbers, QZW ratios in ten-thousandths.
struct RawTables {
  std::vector<int> noise, ratio_ltp_off, ratio_ltp_on, celp, ltp, qzw_noise, qzw_ratio;
};

/// Reads a table file's text; false with `err` set when a table is missing,
/// misshapen or out of range.
bool ParseTables(const std::string& text, RawTables* out, std::string* err);

/// The built-in tables.
extern const double kNoise[kNoiseVectors][kNoiseLength];   ///< -0.994 .. 0.988
extern const double kRatioLtpOff[kRatioRows][kRatioColumns];
extern const double kRatioLtpOn[kRatioRows][kRatioColumns];
extern const double kCelp[kCelpSize];                       ///< vector k is kCelp[k .. k+63]
/// The adaptive codebook of both coders (quadrel's LTP gains, pulvex's adaptive
/// vectors): taps x 256.
extern const int kLtpGain[kLtpRows][kLtpTaps];
/// pulvex's noise codebook, -64..63; window k is kQzwNoise[k .. k+63].
extern const int kQzwNoise[kQzwNoiseSize];
/// pulvex's amplitudes of pulses 2..6 relative to the first, 0..1.
extern const double kQzwRatio[kQzwRatioRows][kQzwRatioColumns];

}  // namespace qzt
