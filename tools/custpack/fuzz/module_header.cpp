// The generated headers custpack collects: headers one after the other, NUL bytes
// between them, gathered into one collection as the build gathers its inputs.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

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
    // The first header from a file, as the build opens each; the others from memory:
    // a file a header, hundreds of them in some inputs, cost more in opening than in reading.
    int error = 0;
    if (at == 0) {
      error = custpack::CollectHeader(fz::BytesFile(data, end), &c);
    } else {
      std::istringstream in(std::string(reinterpret_cast<const char*>(data) + at, end - at));
      error = custpack::CollectHeader(in, "header.h", &c);
    }
    if (error) break;
    at = end + 1;
  }
  return 0;
}
