// A BASIC Stamp bridge file as its download takes it apart: every packet it
// gives lies whole inside the file, one after the other, none starting with 0.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bridgefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  int count = -1;
  std::vector<size_t> packets;
  if (zv::ReadStampBridge(file, &count, &packets) != 0) return 0;
  if (packets.empty() || count < 0 || count > 255 || packets[0] != 944) abort();
  for (size_t k = 0; k < packets.size(); ++k) {
    if (packets[k] + 18 > file.size() || file[packets[k]] == 0) abort();
    if (k > 0 && packets[k] != packets[k - 1] + 18) abort();
  }
  return 0;
}
