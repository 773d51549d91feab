// The container layer of a fuzz target's process: the build's definition files as the
// only search path.
#pragma once

#include <tcl.h>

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
