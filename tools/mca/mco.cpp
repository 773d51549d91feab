/*
 * Produces the module timestamp in MS-DOS packed form, from an environment value for reproducible
 * output or else from the clock.
 */
#include "mco.h"

#include <cstdlib>

namespace mco {

uint32_t PackDosTime(std::time_t t, bool utc) {
  std::tm tm{};
  if (utc) gmtime_r(&t, &tm);
  else localtime_r(&t, &tm);
  if (tm.tm_year < 80) return 1u << 16 | 1u << 21;  // 1980-01-01 00:00:00
  uint32_t year = uint32_t(tm.tm_year - 80);
  // The year field has 7 bits, so 2107 is the last year.
  if (year > 127) year = 127;
  return uint32_t(tm.tm_sec / 2) | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_hour) << 11 |
         uint32_t(tm.tm_mday) << 16 | uint32_t(tm.tm_mon + 1) << 21 | year << 25;
}

uint32_t CreationTime() {
  if (const char* s = std::getenv("SOURCE_DATE_EPOCH"); s && *s) {
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    // Trailing characters or a negative number fall through to the clock.
    if (end && *end == '\0' && v >= 0) return PackDosTime(std::time_t(v), true);
  }
  return PackDosTime(std::time(nullptr), false);
}

}  // namespace mco
