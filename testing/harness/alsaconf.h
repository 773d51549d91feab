// An ALSA configuration of the test's own, so that tests of the ALSA paths
// never load the machine's plugins (a desktop's PulseAudio and JACK ones)
// nor depend on what its configuration defines.
#pragma once

#include <filesystem>
#include <string>

namespace th {

/// Writes `<dir>/asound.conf` (the null PCM, the file PCM with its FILE and
/// FORMAT arguments, the cards' control devices, then `extra`) and points
/// ALSA_CONFIG_PATH at it; returns its path. Call it before the process's
/// first ALSA open, or make the library drop the configuration it read
/// (`snd_config_update_free_global`).
std::string UseOwnAlsaConfig(const std::filesystem::path& dir, const std::string& extra = "");

}  // namespace th
