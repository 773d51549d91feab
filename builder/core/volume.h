// The playback volume applied to compressed sources, and the lip-sync keys
// read from track files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace builder {

/// Copies the first-family source `src` to `dst` with its gain scaled to
/// `volume` percent (0..200; values beyond are taken as the nearest end),
/// and after the gain row the lip-sync block of the keys in `track` when
/// that is not empty and exists. False when `src` has no usable ".db1" row,
/// a file cannot be opened or the track holds more keys than the block can
/// count; `dst` may then hold a part.
bool ScaleDb1Volume(const std::string& src, const std::string& dst, int volume, const std::string& track);

/// The same into `text` in place of a file.
bool ScaleDb1VolumeText(const std::string& src, std::string* text, int volume, const std::string& track);

/// The same for a second-family source (".word" rows); a track is read but
/// the second family's sources carry no block.
bool ScaleWordVolume(const std::string& src, const std::string& dst, int volume, const std::string& track);
/// The same into `text` in place of a file.
bool ScaleWordVolumeText(const std::string& src, std::string* text, int volume, const std::string& track);

/// Appends the key percent × 65536 + time; a time above 65535 becomes 65535,
/// in the caller's running time too.
void AddSyncKey(std::vector<int32_t>& keys, int32_t& time, int percent);

/// The keys of the track file `path`: element 0 is 0, then one per key in
/// file order, the end word as 127 × 65536 + 65535. A read error keeps the
/// keys read so far.
std::vector<int32_t> ReadSyncKeys(const std::string& path);

}  // namespace builder
