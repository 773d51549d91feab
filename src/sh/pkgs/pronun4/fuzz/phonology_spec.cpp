// Rule-set specifications as the builder reads them from kept files and scripts.
#include <cstdint>
#include <string>

#include "phonbuild.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  std::string err;
  Phonology_Free(Phonology_Build(text.c_str(), &err));
  return 0;
}
