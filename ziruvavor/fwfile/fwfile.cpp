/*
 * Decides whether a firmware update file is well formed and matches the sum in its own first line.
 * Check splits the text into lines, reads the expected sum after the signature, adds up LineCheck
 * over the other lines and compares the two under a mask. The start value and mask come from
 * ReadConstants, and VerdictText turns the outcome into a status text.
 */
#include "fwfile.h"

#include <zlib.h>

#include <algorithm>

#include "profile/profile.h"

namespace fw {

namespace {

// Accepts one to eight hex digits, with or without "0x", so the value cannot overflow. Empty text
// and a bare "0x" are refused, and *value is written only on success. "0x1F" gives 1, then 1 * 16
// + 15 = 31.
bool ParseHex32(const std::string& text, uint32_t* value) {
  size_t k = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) k = 2;
  if (k == text.size() || text.size() - k > 8) return false;
  uint32_t v = 0;
  for (; k < text.size(); ++k) {
    char c = text[k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

Constants ReadConstants(const std::string& iniPath) {
  Constants c;
  std::string text;
  uint32_t v;
  // Each key stands alone: a bad or missing one keeps its default without affecting the other.
  if (plat::profile::GetString(iniPath, "Firmware", "LineCheckStart", &text) && ParseHex32(text, &v)) c.lineCheckStart = v;
  if (plat::profile::GetString(iniPath, "Firmware", "SumMask", &text) && ParseHex32(text, &v)) c.sumMask = v;
  return c;
}

uint32_t LineCheck(std::string_view line, uint32_t start) {
  // zlib inverts before and after; undo both to get the plain register.
  uLong crc = ~start & 0xFFFFFFFFu;
  // An empty line skips the loop and returns the start value itself, so blank lines still change
  // the sum.
  size_t at = 0;
  while (at < line.size()) {
    // zlib takes the length as a uInt, which can be narrower than size_t, so long input goes in
    // pieces of at most 2^30 bytes.
    uInt n = static_cast<uInt>(std::min<size_t>(line.size() - at, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(line.data() + at), n);
    at += n;
  }
  return static_cast<uint32_t>(~crc & 0xFFFFFFFFu);
}

const char* VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok: return "Set transfer options and download...";
    case Verdict::BadSignature: return "Invalid signature in update file.";
    case Verdict::BadFormat: return "Invalid format in firmware file.";
    case Verdict::BadSum: return "Checksum verification failed.";
  }
  // Reached only for a value outside the enum. The switch has no default, so compilers can warn
  // when a new verdict lacks a text.
  return "";
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    // A CR is dropped only when an LF follows it. "a\r\n\nb\r" gives "a", an empty line and "b\r".
    size_t stop = end > at && text[end - 1] == '\r' && lf != std::string_view::npos ? end - 1 : end;
    lines.emplace_back(text.substr(at, stop - at));
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return lines;
}

Checked Check(std::string_view text, const Constants& constants) {
  Checked out;
  std::vector<std::string> lines = SplitLines(text);
  const std::string sig = kSignature;
  // The verdict starts as BadSignature, so returning here needs no assignment.
  if (lines.empty() || lines[0].compare(0, sig.size(), sig) != 0) return out;
  // Only the leading digits count; a value beyond 32 bits cannot match any sum.
  uint64_t expected = 0;
  bool tooLarge = false;
  for (size_t k = sig.size(); k < lines[0].size() && lines[0][k] >= '0' && lines[0][k] <= '9'; ++k) {
    expected = expected * 10 + static_cast<uint64_t>(lines[0][k] - '0');
    // Once past 32 bits the value is pinned at 2^32, so further digits cannot overflow 64 bits.
    // The flag is still needed, since the cast to 32 bits below would turn 2^32 into 0.
    if (expected > 0xFFFFFFFFull) tooLarge = true, expected = 0x100000000ull;
  }
  // The description needs at least two characters, because the first two are cut off for display.
  if (lines.size() < 2 || lines[1].size() < 2) {
    out.verdict = Verdict::BadFormat;
    return out;
  }
  // Set before the remaining checks, so a file that later fails on format or sum still has a
  // description to show.
  out.hasDescription = true;
  out.description = lines[1].substr(2);
  // The sum covers the whole description line, including the two characters left out of the
  // description. Additions wrap at 32 bits.
  uint32_t sum = LineCheck(lines[1], constants.lineCheckStart);
  bool format = true;
  for (size_t k = 2; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    // A bad line is only noted and the loop goes on, so imageLines holds every line even on
    // failure. Empty lines are allowed.
    if (!line.empty() && line[0] != ':') format = false;
    sum += LineCheck(line, constants.lineCheckStart);
    out.imageLines.push_back(line);
  }
  // Format is judged before the sum, so a file wrong in both ways reports BadFormat.
  if (!format) out.verdict = Verdict::BadFormat;
  else if (tooLarge || static_cast<uint32_t>(expected) != (sum ^ constants.sumMask)) out.verdict = Verdict::BadSum;
  else out.verdict = Verdict::Ok;
  return out;
}

}  // namespace fw
