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
  // One Linker, reset after each input: a new one clears 2 MB of fresh pages. After, so
  // that what the input allocated is freed within it (libFuzzer's leak check runs again
  // any input that frees less than it allocates).
  static imagesmith::Linker linker;
  linker.LoadFile(path);
  linker.Reset();
  return 0;
}
