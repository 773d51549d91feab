// Intel HEX files as modflash loads them before it opens the port. Mutations
// keep counts and checksums right, so they reach past the checksum check.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "hexfile.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int) {
  return fz::MutateIntelHex(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  modflash::Image image;
  std::string err;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (modflash::ReadIntelHex(text, &image, &err)) {
    // The loader writes whole pages only.
    if (image.bytes.empty() || image.start % modflash::kPage || image.bytes.size() % modflash::kPage) abort();
  } else if (err.empty()) {
    abort();
  }
  return 0;
}
