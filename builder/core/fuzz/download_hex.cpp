// The linker's Intel HEX image as the first family's download reads it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/kelvanedownload.h"
#include "fuzzsupport.h"

// Delegates to the Intel HEX mutator, so changed inputs can get past the record syntax.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int) {
  return fz::MutateIntelHex(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static builder::DownloadImage image;
  std::string err;
  const int32_t top = builder::ReadHexText(std::string_view(reinterpret_cast<const char*>(data), size), "F.hex",
                                           &image, &err);
  // The static image carries over between inputs; its size must hold even after a refused text.
  if (image.size() != static_cast<size_t>(builder::kDownloadImageSize)) std::abort();
  // A refused text must give 0.
  if (top < 0 || top >= builder::kDownloadImageSize || (!err.empty() && top != 0)) std::abort();
  return 0;
}
