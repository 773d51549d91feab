/*
 * Builds coded byte streams and turns them into the forms that carry them: raw big-endian words,
 * assembler rows or C array rows. BeginStream and EndStream frame a stream, CarrierText prints it
 * word by word through CarrierWord, and RowBytes reads assembler rows back into bytes.
 */
#include "toolscommon/synthstream.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tc::synth {

// The first code takes the lowest two bits: 1, 2, 3, 0 give 1 + 8 + 48 + 0 = 57. Codes must lie in
// 0 to 3, or they would spill into their neighbours.
uint8_t PackCodeByte(const uint8_t codes[4]) {
  return static_cast<uint8_t>(codes[0] + 4 * codes[1] + 16 * codes[2] + 64 * codes[3]);
}

void UnpackCodeByte(uint8_t byte, uint8_t codes[4]) {
  for (int k = 0; k < 4; ++k) codes[k] = (byte >> (2 * k)) & 3;
}

int PcmFrameSize(bool rate16k, bool short_frames) {
  int n = short_frames ? 240 : 256;
  return rate16k ? 2 * n : n;
}

// The gain goes in low byte first: 0x1234 is stored as 0x34, 0x12.
void BeginStream(std::vector<uint8_t>& stream, uint8_t lead, uint16_t gain) {
  stream.push_back(lead);
  stream.push_back(static_cast<uint8_t>(gain & 0xFF));
  stream.push_back(static_cast<uint8_t>(gain >> 8));
}

void EndStream(std::vector<uint8_t>& stream, bool pad_to_word) {
  stream.push_back(kEnd);
  if (pad_to_word && (stream.size() & 1)) stream.push_back(0);
}

// `bytes_before` must be even, as it alone decides the layout: a multiple of 8 opens a row, and a
// remainder of 6 closes it after the fourth word.
std::string CarrierWord(Carrier carrier, uint16_t word, size_t bytes_before) {
  const unsigned hi = word >> 8, lo = word & 0xFF;
  if (carrier == Carrier::kQzb) return {static_cast<char>(hi), static_cast<char>(lo)};
  char buf[32];
  std::string s;
  const bool row_start = bytes_before % 8 == 0;
  if (row_start) {
    s = carrier == Carrier::kMca ? "    .db1  " : carrier == Carrier::kGnuAs ? "    .word " : "    ";
  } else {
    s = ", ";
  }
  if (carrier == Carrier::kMca)
    std::snprintf(buf, sizeof buf, "%3u, %3u", hi, lo);
  else
    std::snprintf(buf, sizeof buf, "%5u", static_cast<unsigned>(word));
  s += buf;
  if (bytes_before % 8 == 6) s += carrier == Carrier::kCArray ? ",\n" : "\n";
  return s;
}

std::string CarrierText(Carrier carrier, const std::vector<uint8_t>& stream) {
  std::string out;
  for (size_t i = 0; i < stream.size(); i += 2) {
    // A stream of odd length is filled up with a zero low byte.
    uint8_t lo = i + 1 < stream.size() ? stream[i + 1] : 0;
    out += CarrierWord(carrier, static_cast<uint16_t>(stream[i] << 8 | lo), i);
  }
  return out;
}

std::vector<uint8_t> RowBytes(const std::string& text, Carrier kind) {
  const std::string_view row = kind == Carrier::kGnuAs ? ".word" : ".db1";
  auto separator = [](char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n'; };
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Lines are read 254 characters at a time, each piece a line of its own.
    for (size_t p = at; p < end || p == at; p += 254) {
      const size_t stop = std::min(end, p + 254);
      size_t i = p;
      while (i < stop && separator(text[i])) ++i;
      size_t j = i;
      while (j < stop && !separator(text[j])) ++j;
      // Each piece must itself begin with the directive, in either case of letters, so numbers
      // beyond the 254th character of a row are not collected.
      bool is_row = j - i == row.size();
      for (size_t k = 0; is_row && k < row.size(); ++k)
        is_row = std::tolower(static_cast<unsigned char>(text[i + k])) == row[k];
      while (is_row && j < stop) {
        while (j < stop && separator(text[j])) ++j;
        const size_t t = j;
        while (j < stop && !separator(text[j])) ++j;
        // Tokens that do not start with a digit are passed over; `t == j` means only separators
        // were left.
        if (t == j || !std::isdigit(static_cast<unsigned char>(text[t]))) continue;
        // strtoul's value of the token: its leading digits, held at the largest value.
        unsigned long v = 0;
        for (size_t k = t; k < j && std::isdigit(static_cast<unsigned char>(text[k])); ++k)
          v = v > (~0ul - 9) / 10 ? ~0ul : v * 10 + static_cast<unsigned long>(text[k] - '0');
        // A .word value gives its high byte first, undoing CarrierText: 4660 becomes 18, 52.
        if (kind == Carrier::kGnuAs) out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
      }
      if (end - p <= 254) break;
    }
    at = end + 1;
  }
  return out;
}

// With `pointer` set, `_label` is a read-only word holding the address of the data, which itself
// stands under `__label`.
std::string GnuAsLabel(const std::string& label, const std::string& section, const std::string& flags, bool pointer) {
  const std::string directive = "    .section " + section + ", \"" + flags + "\"\n";
  if (pointer)
    return "    .section .rdata, \"a\"\n    .global _" + label + "\n_" + label + ":\n    .long __" + label + "\n" +
           directive + "__" + label + ":\n";
  return directive + "    .global " + label + "\n" + label + ":\n";
}

}  // namespace tc::synth
