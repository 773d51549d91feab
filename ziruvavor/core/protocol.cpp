/*
 * Translates between the program's numbers and texts and the forms the module's byte protocol
 * uses. Values, split numbers and labels have a function for each direction, and the second undoes
 * the first. No function keeps state of its own, so they can be called in any order.
 */
#include "protocol.h"

#include <cstring>

namespace zv {

uint8_t EncodeValue(int value) { return static_cast<uint8_t>(('A' + value) & 0xFF); }

int DecodeValue(uint8_t byte) { return static_cast<int>(byte) - 'A'; }

int NormaliseCount(int value) { return value == -1 ? 32 : value; }

// 70 splits into 2 and 6, and JoinNumber gives 2 * 32 + 6 = 70 again.
void SplitNumber(int n, int* high, int* low) {
  *high = n / 32;
  *low = n % 32;
}

int JoinNumber(int high, int low) { return high * 32 + low; }

bool JoinMask(const int nibbles[8], uint32_t* mask) {
  // Built aside, so a bad nibble leaves the caller's mask untouched; nibbles 1, 2 and six zeros
  // give 0x21.
  uint32_t m = 0;
  for (int k = 0; k < 8; ++k) {
    if (nibbles[k] < 0 || nibbles[k] > 15) return false;
    m |= static_cast<uint32_t>(nibbles[k]) << (4 * k);
  }
  *mask = m;
  return true;
}

int TokenUnits(int ms) {
  // Adding half the divisor rounds to the nearest unit: 1000 ms gives 907288 / 24576 = 36. The
  // 64-bit product keeps a large ms from overflowing.
  int64_t u = (static_cast<int64_t>(ms) * 895 + 12288) / 24576;
  // 10 ms comes out as 21238 / 24576 = 0 and is raised to 1.
  if (ms > 0 && u == 0) u = 1;
  return static_cast<int>(u);
}

const char* ModuleErrorText(int code) {
  switch (code) {
    case 0x02: return "too long (memory overflow)";
    case 0x03: return "too noisy";
    case 0x04: return "spoke too soft";
    case 0x05: return "spoke too loud";
    case 0x06: return "spoke too soon";
    case 0x07: return "too many segments/too complex";
    case 0x09: return "invalid setup";
    case 0x11: return "recognition failed";
    case 0x12: return "recognition result is inaccurate";
    case 0x13: return "recognition result is doubtful";
    case 0x14: return "invalid SD/SV template";
    case 0x17: return "bad pattern durations";
    case 0x22: return "Kelvane code/ROM versions don't match";
    case 0x23: return "reached limit of available RAM";
    case 0x25: return "ran out of time to process";
    case 0x2A: return "net structure incompatibility";
    case 0x2D: return "trigger recognized Out of Vocabulary";
    case 0x80: return "none of the above";
    default: return nullptr;
  }
}

std::string EncodeLabel(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      out += '^';
      out += static_cast<char>('A' + (c - '0'));
    } else {
      out += c;
    }
  }
  return out;
}

std::string DecodeLabel(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '^' && i + 1 < label.size()) {
      // EncodeLabel turns '2' into "^C", and 'C' (67) minus 17 is '2' (50) again. A '^' at the
      // very end has no partner and is kept as it is.
      out += static_cast<char>(label[i + 1] - 17);
      ++i;
    } else {
      out += label[i];
    }
  }
  return out;
}

// Equals the length of EncodeLabel's result without building it: "GO2" becomes "GO^C" and costs 4.
int LabelCost(const std::string& text) {
  int n = 0;
  for (char c : text) n += (c >= '0' && c <= '9') ? 2 : 1;
  return n;
}

std::string SystemErrorText(int code) {
  return std::strerror(code);
}

std::string FormatInserts(const std::string& format, const std::string& first, const std::string& second) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == '1' || format[i + 1] == '2')) {
      // Inserted text is not scanned again, so a "%2" inside first stays as it stands.
      out += format[i + 1] == '1' ? first : second;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace zv
