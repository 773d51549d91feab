// The container layer of a fuzz target's process: the build's definition files as the
// only search path.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cntr.h"
#include "gs_result.h"

inline void SetUpContainers() {
  Tcl_FindExecutable(nullptr);
  setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
  unsetenv("MARVISH_CONTAINER_PATH");
  GS_Result* r = GS_NewResult();
  if (Cntr_MachineSetup(r) != 0) std::abort();
  GS_FreeResult(r);
  Cntr_SetPath(CNTR_GENERATED, 0);
  // Objects up to the engine's limit (256 MiB) are allocated and cleared whole: most of
  // the time would go to the kernel's page clearing. The checks are the same at 16 MiB.
  Cntr_SetMaxObjectSize(16u << 20);
}

/// Rebuilds the serial forms in `data` one after the other, as a peer's stream is read,
/// handing each object to `use` before it is freed; stops at the first that is refused.
template <typename Use>
void ReadSerialForms(const uint8_t* data, size_t size, Use use) {
  GS_Result* r = GS_NewResult();
  size_t pos = 0;
  while (pos < size) {
    ObjEntry* e = Cntr_Deserialize(r, nullptr, data, &pos, size);
    if (!e) break;
    use(e);
    Cntr_FreeObject(r, e);
  }
  GS_FreeResult(r);
}
