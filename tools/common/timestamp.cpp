/*
 * Supplies the time stamped on generated output: a valid, non-negative SOURCE_DATE_EPOCH gives a
 * fixed UTC time, otherwise the clock's local time is used.
 */
#include "toolscommon/timestamp.h"

#include <cerrno>
#include <cstdlib>

namespace tc {

std::tm GeneratedTime() {
  std::tm out{};
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(epoch, &end, 10);
    if (errno == 0 && *end == '\0' && v >= 0) {
      std::time_t t = static_cast<std::time_t>(v);
      gmtime_r(&t, &out);
      return out;
    }
  }
  std::time_t now = std::time(nullptr);
  localtime_r(&now, &out);
  return out;
}

std::string GeneratedStamp(const char* format) {
  std::tm t = GeneratedTime();
  char buf[64];
  // A result that does not fit in the buffer gives n = 0 and so an empty string.
  size_t n = std::strftime(buf, sizeof buf, format, &t);
  return std::string(buf, n);
}

}  // namespace tc
