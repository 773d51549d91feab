// Definition files as the container loader reads them, then an object of the type
// made, sized and written: the layout checks are all that stands between a damaged
// file and the record walks.
#include <cstdint>
#include <string>
#include <vector>

#include "cntr.h"
#include "fuzzsupport.h"
#include "setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpContainers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fz::BytesFile(data, size);
  const size_t slash = path.rfind('/');
  GS_Result* r = GS_NewResult();
  Cntr* type = nullptr;
  if (Cntr_LoadFile(r, path.substr(0, slash).c_str(), path.c_str() + slash + 1, &type) == 0) {
    if (ObjEntry* e = Cntr_NewObject(r, type, nullptr)) {
      uint64_t bytes = 0;
      if (Cntr_Serialisable(type) && Cntr_SerialSize(r, e, &bytes) == 0 && bytes < (1u << 20)) {
        std::vector<unsigned char> buffer(bytes);
        size_t at = 0;
        Cntr_Serialize(r, e, buffer.data(), &at);
      }
      Cntr_FreeObject(r, e);
    }
    Cntr_FreeType(type);
  }
  GS_FreeResult(r);
  return 0;
}
