// The linked HEX image custpack reads back into its data image. Mutations keep counts
// and checksums right, so that they reach past the checksum check.
#include <cstdint>
#include <vector>

#include "custpack.h"
#include "fuzzsupport.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int) {
  return fz::MutateIntelHex(data, size, max_size);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::QuietStderr();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> used;
  custpack::ReadHexImage(fz::BytesFile(data, size), custpack::kDefaultDataAddress, &used);
  return 0;
}
