#include "engine_settings.h"

#include <cstdlib>

#include "registry/registry.h"

namespace glossaly {

std::optional<std::string> EngineSetting(const std::string& name) {
  if (const char* v = getenv(name.c_str())) return std::string(v);
  std::optional<std::string> v = plat::reg::MachineString(kEngineSettingsKey, name);
  // The value is read into a block of 2048 bytes, its terminator included.
  if (v && v->size() + 1 > kEngineSettingMaxBytes) return std::nullopt;
  return v;
}

}  // namespace glossaly
