// Object files opened read-only: the slot chain, then every field listed read back.
#include <tcl.h>

#include <cstdint>

#include "fuzzsupport.h"
#include "obfile.h"
#include "setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpContainers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GS_Result* r = GS_NewResult();
  ObFile* f = ObFile_Open(r, fz::BytesFile(data, size).c_str(), 0);
  if (f) {
    ObFile_Stat(r, f);
    GS_ResetResult(r);
    if (ObFile_Fields(r, f) == 0) {
      Tcl_Obj* list = Tcl_NewStringObj(GS_GetResult(r), -1);
      Tcl_IncrRefCount(list);
      int n = 0;
      Tcl_Obj** names = nullptr;
      if (Tcl_ListObjGetElements(nullptr, list, &n, &names) == TCL_OK) {
        for (int i = 0; i < n; ++i) {
          const char* field = Tcl_GetString(names[i]);
          ObFile_Info(r, f, field);
          if (ObjEntry* e = ObFile_Read(r, f, field)) Cntr_FreeObject(r, e);
        }
      }
      Tcl_DecrRefCount(list);
    }
    ObFile_Close(r, f);
  }
  GS_FreeResult(r);
  return 0;
}
