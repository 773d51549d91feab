// The back end of scorecast: the track streams merged by time, scaled to the
// player's tempo range, cleared of overlapping repeats of a note, and written as
// the song byte stream in chip assembler source.
#pragma once

#include <string>

#include "midiread.h"

namespace scorecast {

/// The finished song: its bytes (from the first event to FF 2F) and how many
/// deltas had to be clipped to the song's limit.
struct Song {
  std::string bytes;
  int clipped = 0;
};

/// Merges, scales and filters a file's tracks into the song, printing the
/// progress lines and one line for every clipped delta.
Song ConvertSong(const MidiSong& midi, std::string* console);

/// The chip assembler source of `song` under `label`: plain rows of eight
/// values, or with `verbose` one commented row per event and per delta.
std::string SongSource(const std::string& song, const std::string& label, bool verbose);

/// Writes that source as the file `path`, or leaves no file: false when it
/// cannot be opened or written whole.
bool WriteSongSource(const std::string& path, const std::string& song, const std::string& label, bool verbose);

}  // namespace scorecast
