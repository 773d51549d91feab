// The label class file, and the words its names describe.
#include <cstdint>
#include <string>

#include "labels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (const lyre::LabelClass &c : lyre::ParseLabelClasses(std::string(reinterpret_cast<const char *>(data), size)))
    lyre::ClassDescription(c.name);
  return 0;
}
