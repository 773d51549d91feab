// The module's byte protocol: how values, counts, numbers, masks, labels and
// token times travel, the module's error codes, and the constants the layers
// above share.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

namespace zv {

/// A value v travels as the byte ('A' + v) mod 256.
uint8_t EncodeValue(int value);
/// A received byte gives b - 'A' (bytes below 'A' are negative).
int DecodeValue(uint8_t byte);
/// Counts the module returns: -1 means 32, anything else stands.
int NormaliseCount(int value);
/// Numbers above 31 travel as high = n div 32, then low = n mod 32.
void SplitNumber(int n, int* high, int* low);
int JoinNumber(int high, int low);
/// The 32-bit group mask from its 8 nibbles, least significant first; false
/// when a nibble is outside 0..15.
bool JoinMask(const int nibbles[8], uint32_t* mask);
/// Milliseconds to the module's token unit of 24576/895 ms, rounded; a time
/// above 0 never becomes 0 units.
int TokenUnits(int ms);
/// Text of a module error code, or nullptr when the code has none.
const char* ModuleErrorText(int code);

/// Module labels: digits are written as '^' followed by 'A' + digit.
std::string EncodeLabel(const std::string& text);
/// Display form of a module label: every "^c" pair becomes the digit c - 17.
std::string DecodeLabel(const std::string& label);
/// Characters a label costs in the module's encoding (a digit counts 2).
int LabelCost(const std::string& text);

/// Results of training and recognition.
inline constexpr int32_t kTrained = static_cast<int32_t>(0xEBAD0000u);
inline constexpr int32_t kSimilarUnknown = static_cast<int32_t>(0xEBAD0001u);
inline constexpr int32_t kTrainTimeout = static_cast<int32_t>(0xEBAD0002u);
inline constexpr int32_t kNotTrained = static_cast<int32_t>(0xEBAD0003u);

/// System error codes the layers leave for the module layer's messages.
inline constexpr int kReplyTimeout = ETIME;  ///< no reply within the wait
inline constexpr int kBadUnit = ENODEV;      ///< the connection cannot do that
inline constexpr int kBadReply = EPROTO;     ///< a reply that does not fit its storage

/// Message box kinds: buttons in the low nibble, icon in the next.
enum BoxType : int {
  kBoxOk = 0x00,
  kBoxOkCancel = 0x01,
  kBoxYesNoCancel = 0x03,
  kBoxYesNo = 0x04,
  kBoxError = 0x10,
  kBoxQuestion = 0x20,
  kBoxWarning = 0x30,
  kBoxInformation = 0x40,
};
/// Answers of a message box.
enum BoxAnswer : int { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

/// The system's text for an error code.
std::string SystemErrorText(int code);

/// "Text with %1 and %2" with its inserts filled in.
std::string FormatInserts(const std::string& format, const std::string& first, const std::string& second = "");

}  // namespace zv
