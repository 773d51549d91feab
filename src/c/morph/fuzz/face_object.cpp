// Face objects (mesh, targets, materials, textures) as they come out of object files and
// peers: serial forms rebuilt, then a morph/object prepared as objcheck does it, blended,
// measured and packed; the preparation's checks stand between the counts read and the
// arrays walked.
#include <cstdint>
#include <cstring>
#include <string>

#include "cntr.h"
#include "fuzzsupport.h"
#include "morph.h"
#include "morph_core.h"
#include "setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpContainers();
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  return fz::MutateLengthPrefixed(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadSerialForms(data, size, [](ObjEntry* e) {
    if (std::strcmp(Cntr_Name(e->type), "morph/object") != 0) return;
    auto* o = static_cast<MorphObject*>(e->data);
    std::string messages, progress;
    if (Morph_Prepare(o, &messages, &progress)) {
      Morph_Blend(o, 0);
      Morph_CentreExtents(o);
      Morph_Pack(o);
    }
    Morph_FreeObjectKeys(o);
  });
  return 0;
}
