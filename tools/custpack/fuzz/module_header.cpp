// The generated headers custpack collects: headers one after the other, NUL bytes
// between them, gathered into one collection as the build gathers its inputs.
#include <cstdint>
#include <cstring>

#include "custpack.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::QuietStderr();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  custpack::Collected c;
  for (size_t at = 0; at <= size;) {
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data + at, 0, size - at));
    size_t end = nul ? size_t(nul - data) : size;
    if (custpack::CollectHeader(fz::BytesFile(data + at, end - at), &c)) break;
    at = end + 1;
  }
  return 0;
}
