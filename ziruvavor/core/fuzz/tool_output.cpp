// What a console tool writes, cut into the status lines the configurator
// shows. The first byte chooses how the rest arrives in pieces: the lines
// must not depend on it, and each must be valid UTF-8 (iconv's judgement).
#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner.h"

namespace {

bool ValidUtf8(const std::string& s) {
  static iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> out(s.size() * 4 + 4);
  char* in = const_cast<char*>(s.data());
  char* to = out.data();
  size_t inLeft = s.size(), outLeft = out.size();
  return iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
}

std::vector<std::string> Cut(std::string_view bytes, uint8_t pieces) {
  zv::LineCutter cutter;
  std::vector<std::string> lines;
  uint32_t seed = pieces;
  size_t at = 0;
  while (at < bytes.size()) {
    seed = seed * 1103515245u + 12345u;
    size_t n = pieces == 0 ? bytes.size() : 1 + (seed >> 16) % 7;
    cutter.Feed(bytes.substr(at, n), &lines);
    at += std::min(n, bytes.size() - at);
  }
  cutter.Finish(&lines);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> whole = Cut(bytes, 0), pieces = Cut(bytes, data[0] | 1);
  if (whole != pieces) abort();
  for (const std::string& line : whole) {
    // A leading CR marks a line that overwrites the last; no other line end is left.
    if (line.find('\n') != std::string::npos || line.find('\r', 1) != std::string::npos) abort();
    if (!ValidUtf8(line)) abort();
  }
  return 0;
}
