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
}
