// Standard MIDI Files as scorecast reads them, then merged into a song and its source.
#include <cstdint>
#include <string>

#include "midiread.h"
#include "songconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scorecast::MidiSong midi;
  std::string console;
  if (scorecast::ReadMidiFile(std::string(reinterpret_cast<const char*>(data), size), &midi, &console)) {
    scorecast::Song song = scorecast::ConvertSong(midi, &console);
    scorecast::SongSource(song.bytes, "SONG", true);
  }
  return 0;
}
