/*
 * Builds text in std::string with vsnprintf, and lays out rows of numbers by choosing between a
 * row-opening and a continuing format.
 */
#include "toolscommon/format.h"

#include <cstdarg>
#include <cstdio>

namespace tc {

std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return "";
  if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
  std::string big(size_t(n) + 1, '\0');
  // The first pass used up `ap`, so the list is started again. A text of 511 characters still fits
  // `buf`; 512 comes here, as the terminator needs a byte.
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  big.resize(size_t(n));
  return big;
}

void AppendThreeColumns(std::string* out, unsigned v) {
  const char digits[3] = {v >= 100 ? static_cast<char>('0' + v / 100) : ' ',
                          v >= 10 ? static_cast<char>('0' + v / 10 % 10) : ' ', static_cast<char>('0' + v % 10)};
  out->append(digits, 3);
}

void ValueRows::Add(int v) {
  if (in_row == 0 || in_row == per_row) {
    *out += Format(first, v);
    in_row = 1;
  } else {
    *out += Format(next, v);
    ++in_row;
  }
}

}  // namespace tc
