// Serial forms of named objects as channels, peers and object files hand them over:
// the name line picks any type the build declares.
#include <cstdint>

#include "cntr.h"
#include "fuzzsupport.h"
#include "setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpContainers();
  return 0;
}

// Mutations inside one form keep its length word right, so that they reach the fields.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  return fz::MutateLengthPrefixed(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadSerialForms(data, size, [](ObjEntry*) {});
  return 0;
}
