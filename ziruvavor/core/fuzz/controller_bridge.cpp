// A controller bridge file as its download takes it apart: blocks of 128
// bytes, the first under the bridge's name, one more than whole blocks the
// image fills (the last one short or zero).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bridgefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  unsigned announced = 0;
  std::vector<std::vector<uint8_t>> blocks;
  if (zv::ReadControllerBridge(file, &announced, &blocks) != 0) return 0;
  const size_t image = 129 + 35 * static_cast<size_t>(file[125] | (file[126] << 8));
  if (announced > 0xFFFF || blocks.size() != (size - image) / 128 + 1) abort();
  for (const auto& block : blocks)
    if (block.size() != 128) abort();
  if (std::memcmp(blocks[0].data(), "$Kirpo.1", 8) != 0) abort();
  return 0;
}
