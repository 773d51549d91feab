// The builder's per-user settings and the chip-library folders that library
// installations register machine-wide.
#pragma once

#include <string>
#include <string_view>

#include "state.h"

namespace builder {

/// Application name and section of the builder's per-user settings.
inline constexpr const char* kSettingsApp = "Sonaplex5";
inline constexpr const char* kSettingsSection = "Configuration";

/// Family keys of `LookupLibraryFolder`.
inline constexpr const char* kKelvaneFamilyKey = "Kelvane4";
inline constexpr const char* kOstrelFamilyKey = "Ostrel";

/// Root folder of the chip library registered for a family ("Kelvane4", any
/// other key the second family), without a trailing "/"; "" when none is
/// registered or the "folder" value is not a plain string.
std::string LookupLibraryFolder(std::string_view familyKey);

/// Reads the settings into `state` with the start-up checks: a port from 1 to
/// 255 (the number the text begins with, rounded), a rate of 115200 or
/// 230400, a wave editor that exists, library folders looked up when empty;
/// then the last project with `LastProjectFolder`, the last wave folder and
/// the recent projects. Missing or unusable settings take their defaults.
void ReadSettings(BuilderState& state);

/// Writes the settings back as they now stand, in one replacement of the file.
bool WriteSettings(const BuilderState& state, std::string* err);

/// Menu caption of recent project `n`: "&n ... " and the last 40 characters
/// of the path.
std::string RecentFileCaption(int n, std::string_view path);

}  // namespace builder
