// Intel HEX images as imagesmith loads them (-i name.hex). Mutations keep counts and
// checksums right, as a linked image has them.
#include <cstdint>

#include "fuzzsupport.h"
#include "linker.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int) {
  return fz::MutateIntelHex(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fz::ScratchPath("in.hex");
  fz::ScratchFile("in.hex", data, size);
  imagesmith::Linker linker;
  linker.LoadFile(path);
  return 0;
}
