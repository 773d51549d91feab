// The engine packages linked into glossaly, in the order they are registered.
#pragma once

#include <tcl.h>

namespace glossaly {

/// One static package: its name as scripts load it and its two inits.
struct EnginePackage {
  const char* name;
  Tcl_PackageInitProc* init;
  Tcl_PackageInitProc* safe_init;
};

extern const EnginePackage kEnginePackages[];
extern const int kEnginePackageCount;

/// Registers every engine package as a static package of the process.
void RegisterEnginePackages();

}  // namespace glossaly
