// Colormap files of the 3-D modes' peak colours.
#include <cstdint>
#include <string>

#include "colortable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lyre::PeakColor table[lyre::kPeakColors];
  lyre::DefaultPeakColors(table);
  lyre::ParseColormap(std::string(reinterpret_cast<const char *>(data), size), table);
  return 0;
}
