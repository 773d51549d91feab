// Speex-path streams as spexplay reads them: the first byte picks a .qzb (0) or a .s
// source (1), the rest is the file; header words, then every frame decoded and checked.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "qzpdecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint16_t> words;
  int16_t gain = 0;
  std::string err;
  if (!spexplay::ReadStreamWords(fz::BytesFile(data + 1, size - 1), data[0] & 1, &words, &err) ||
      !spexplay::ReadHeader(words, &gain, &err))
    return 0;
  spexplay::CheckDecoded(spexplay::DecodeFrames(words, gain), &err);
  return 0;
}
