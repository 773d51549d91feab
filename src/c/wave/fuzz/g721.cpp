// G.721 streams, decoded as a RIFF file's data chunk of that kind is.
#include <cstdint>

#include "adpcm.h"
#include "xmalloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t n = 0;
  int16_t* samples = G721_Decode(data, int64_t(size), &n);
  if (samples) XFREE(samples);
  return 0;
}
