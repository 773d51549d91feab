// Firmware update files (.QVMFW): a signature line carrying the expected sum,
// a description line, and image lines of Intel HEX records. The sum is over
// one check value per line from the description on, each a CRC-32 of the
// line's bytes from a fixed start value without final inversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

inline constexpr const char* kSignature = "# Vocamod FW @";

/// The two constants of the format, shared with whoever writes these files.
/// Settings.ini section "Firmware" can override them (hexadecimal).
struct Constants {
  uint32_t lineCheckStart = 0xFFFFFFFFu;
  uint32_t sumMask = 0;
};

/// Reads keys "LineCheckStart" and "SumMask" of section "Firmware" of an INI
/// file; keys missing or not hexadecimal keep the defaults.
Constants ReadConstants(const std::string& iniPath);

/// A line's check value.
uint32_t LineCheck(std::string_view line, uint32_t start);

/// What a check found, in the order the checks are made.
enum class Verdict { Ok, BadSignature, BadFormat, BadSum };

/// The status text of a verdict: "Invalid signature in update file." …
const char* VerdictText(Verdict verdict);

struct Checked {
  Verdict verdict = Verdict::BadSignature;
  bool hasDescription = false;  ///< a row for the result list was read
  std::string description;      ///< description line less its first two characters
  std::vector<std::string> imageLines;  ///< every line after the description, as stored
};

/// Splits at LF (a CR before it belongs to the line end); text after the last
/// LF is a line, a final LF starts no empty line.
std::vector<std::string> SplitLines(std::string_view text);

/// Checks the whole file's bytes.
Checked Check(std::string_view text, const Constants& constants);

}  // namespace fw
