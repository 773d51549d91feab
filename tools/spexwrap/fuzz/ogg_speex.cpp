// Ogg/Speex files as spexwrap reads them. Mutations get their page checksums set, so
// that they reach libogg's packets and the Speex header checks behind them.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "oggread.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int) {
  return fz::MutateOgg(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  spexwrap::SpeexPackets packets;
  std::string err;
  spexwrap::ReadSpeexPackets(file, &packets, &err);
  return 0;
}
