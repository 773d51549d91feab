/*
 * Formats into a stack buffer first and again into an exact-size string only when the text passes
 * 255 characters; StrFormat hands its arguments to StrVFormat.
 */
#include "strfmt.h"

#include <cstdio>

std::string StrVFormat(const char *format, va_list ap) {
  char small[256];
  va_list copy;
  // A va_list can be walked once, so ap is kept for the second pass.
  va_copy(copy, ap);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (n < int(sizeof small)) return std::string(small, size_t(n));
  std::string out(size_t(n) + 1, '\0');
  vsnprintf(out.data(), out.size(), format, ap);
  out.resize(size_t(n));
  return out;
}

std::string StrFormat(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = StrVFormat(format, ap);
  va_end(ap);
  return out;
}
