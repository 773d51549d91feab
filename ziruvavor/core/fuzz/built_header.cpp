// The header custpack writes beside its image, read into the dialog's rows of
// sounds and grammar words.
#include <cstdint>
#include <string>

#include "custdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zv::ParseBuiltHeader(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
