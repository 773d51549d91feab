/*
 * Turns a packed stream into assembler text. MakeMca builds the comment head, the directives that
 * name and place the symbol, and a guard chosen by mode and pulse count; AppendRows then adds the
 * bytes as data rows to the same string.
 */
#include "mca_writer.h"

#include <array>
#include <cstring>

#include "toolscommon/format.h"

namespace qz {

namespace {

/// Bytes from..n - 1 of the stream as rows of three-column numbers, 14 to a
/// row counted from the stream's start, written straight into the text's room.
void AppendRows(std::string* out, const uint8_t* stream, size_t from, size_t n) {
  // The 256 cells are built once, on the first call, so that each byte afterwards costs a single
  // three-character copy.
  static const auto columns = [] {
    std::array<std::array<char, 3>, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
      std::string c;
      tc::AppendThreeColumns(&c, v);
      std::copy(c.begin(), c.end(), t[v].begin());
    }
    return t;
  }();
  static constexpr char kRow[] = "\n    .db1 ";
  constexpr size_t kRowLength = sizeof kRow - 1;
  // Also keeps n - from below from wrapping round, as both are unsigned.
  if (from >= n) return;
  size_t at = out->size();
  // Three columns and at most a row's start after each byte.
  out->resize(at + (n - from) * (3 + kRowLength));
  // Taken only after the resize, which may move the text.
  char* o = out->data();
  for (size_t k = from; k < n; ++k) {
    std::memcpy(o + at, columns[stream[k]].data(), 3);
    at += 3;
    // The last byte gets no separator, so the text never ends in a comma or an empty row.
    if (k + 1 < n) {
      if (k % 14 == 13) {
        std::memcpy(o + at, kRow, kRowLength);
        at += kRowLength;
      } else {
        o[at] = ',';
        o[at + 1] = ' ';
        at += 2;
      }
    }
  }
  // Cuts off the unused room: three bytes reserve 3 * (3 + 10) = 39 characters but fill only 3 + 2
  // + 3 + 2 + 3 = 13.
  out->resize(at);
}

}  // namespace

std::string MakeMca(const Settings& s, const std::vector<uint8_t>& stream, const std::string& time_text,
                    const std::string& date_text) {
  std::string o = "; Kelvane QZ synthesis file\n";
  o += "; Generated from " + s.output + " by " + kVersion + " at " + time_text + " on " + date_text + "\n";
  o += ";\n; Copyright (c) Quenlar\n\n";
  o += "\n    .PUBLIC  " + s.symbol + "\n\n";
  o += "\n .TYPE " + s.symbol + "(.NOCHECK)\n";
  o += "\n .RSEG " + s.segment + ", " + s.area + "\n\n";
  o += "\n" + s.symbol + ":";
  // Stays null for the 2, 3 and 4-bit modes, which get no guard block.
  const char* guard = nullptr;
  if (s.mode == kAdpcm || s.mode == kBits8) guard = "_USE_PCM_";
  if (s.mode == kQz) guard = s.pulses == 0 ? "_USE_QZM_" : "_USE_QZH_";
  if (guard) {
    const std::string g = guard;
    o += "\n.IF .NOT (.DEFINED " + g + ")\n    .EXTRNN " + g + "\n    DUMMY .SET " + g + "\n.ENDIF\n";
  }
  const char* row = "\n    .db1 ";
  o += "\n";
  o += row;
  const size_t n = stream.size();
  const bool codebook = n > 7 && stream[3] == 199;
  if (codebook) {
    for (size_t k = 0; k <= 3; ++k) {
      tc::AppendThreeColumns(&o, stream[k]);
      if (k < 3) o += ", ";
    }
    o += "\n.IF .NOT (.DEFINED QZCB)\n    .EXTRN (const) QZCB\n.ENDIF\n";
    o += row;
    o += ".LOW QZCB, .HIGH QZCB, .BYTE3 QZCB,";
  }
  AppendRows(&o, stream.data(), codebook ? 7 : 0, n);
  o += "\n .end";
  return o;
}

}  // namespace qz
