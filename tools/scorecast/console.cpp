/*
 * Formats into a 256-byte stack buffer and formats again into a string of the exact size when that
 * was too small.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>

namespace scorecast {

void Printf(std::string* console, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[256];
  va_list again;
  // The first vsnprintf uses up its list, so a second pass needs its own.
  va_copy(again, ap);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  if (n >= static_cast<int>(sizeof buf)) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    console->append(big.data(), static_cast<size_t>(n));
  } else if (n > 0) {
    console->append(buf, static_cast<size_t>(n));
  }
  va_end(again);
  va_end(ap);
}

}  // namespace scorecast
