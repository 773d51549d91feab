/*
 * Parses with strtoll and checks the range before narrowing, so `lo` and `hi` must themselves fit
 * an int.
 */
#include "toolscommon/numbers.h"

#include <cerrno>
#include <cstdlib>

namespace tc {

bool LeadingInt(const char* text, long long lo, long long hi, int* value) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (end == text) v = 0;
  if (errno == ERANGE || v < lo || v > hi) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace tc
