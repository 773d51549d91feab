#include "toolscommon/results.h"

#include <cmath>
#include <cstdio>

#include "toolscommon/paths.h"

namespace tc {

bool WriteResults(int64_t frames, int64_t frame_size, int64_t bytes, uint32_t rate, const std::string& path) {
  FILE* f = OpenFile(path, "w");
  if (!f) return false;
  double seconds = rate ? static_cast<double>(frames) * static_cast<double>(frame_size) / rate : 0.0;
  // A run that coded nothing has no duration; its rate is 0, not a division by zero.
  long long bps = seconds > 0 ? static_cast<long long>(std::floor(static_cast<double>(bytes) * 8 / seconds + 0.5)) : 0;
  std::fprintf(f, "%lld bytes written\n%0.3f seconds\n%lld bits per second\n", static_cast<long long>(bytes),
               seconds, bps);
  return std::fclose(f) == 0;
}

}  // namespace tc
