// The engine's installation settings: MARVISH_EXEC_PREFIX,
// MARVISH_CONTAINER_PATH and MARVISH_EQUIV_MACHINE.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace glossaly {

/// The machine-wide key whose values stand in for unset variables.
inline constexpr const char* kEngineSettingsKey = "Software\\Quenlar\\Toolkit\\1.0";

/// The largest machine-wide value read, in bytes with its terminator.
inline constexpr size_t kEngineSettingMaxBytes = 2048;

/// The setting from the environment, else the value of the same name under
/// the engine's machine-wide key; nothing when neither has it.
std::optional<std::string> EngineSetting(const std::string& name);

}  // namespace glossaly
