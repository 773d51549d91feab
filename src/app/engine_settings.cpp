#include "engine_settings.h"

#include <cstdlib>

#include "registry/registry.h"

namespace glossaly {

std::optional<std::string> EngineSetting(const std::string& name) {
  if (const char* v = getenv(name.c_str())) return std::string(v);
  return plat::reg::MachineString(kEngineSettingsKey, name);
}

}  // namespace glossaly
