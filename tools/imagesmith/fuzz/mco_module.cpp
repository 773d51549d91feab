// Object modules as imagesmith reads them (-r), then placed as a link would.
#include <cstdint>

#include "fuzzsupport.h"
#include "linker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One Linker, reset after each input (see intel_hex.cpp).
  static imagesmith::Linker linker;
  if (linker.ReadModule(fz::BytesFile(data, size), false)) linker.Place();
  linker.Reset();
  return 0;
}
