// The front end of scorecast: a Standard MIDI File read into one track stream
// per track, holding only what the chip's music player understands, already in
// its terms, with the time of every dropped event carried on to the next kept one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scorecast {

/// One kept event of a track, with the file's ticks since the last kept one.
/// Events: 8n nn, 9n nn vv, Bn cc vv, Cn pp, En bb, FF 51 03 t1 t2 t3, FF 2F 00.
struct Item {
  uint64_t delta = 0;
  uint8_t bytes[6] = {};
  uint8_t size = 0;

  bool IsEnd() const { return bytes[0] == 0xFF && bytes[1] == 0x2F; }
  bool IsTempo() const { return bytes[0] == 0xFF && bytes[1] == 0x51; }
};

/// A track's items; a converted track always ends with its end item.
using Track = std::vector<Item>;

/// What the whole file gave.
struct MidiSong {
  int type = 0;
  int tracks = 0;
  int division = 0;  ///< ticks per quarter note
  std::vector<Track> streams;
  uint64_t largest_delta = 0;
  uint64_t fastest_tempo = 0;  ///< largest TempoValue over the file
  /// No tempo event comes at or before the first note on: the song then starts
  /// with the file format's default of 500000 µs per quarter note.
  bool default_tempo = false;
};

/// The file format's tempo where the file names none.
constexpr uint32_t kDefaultTempo = 500000;

/// Song ticks per player tick in 16.16 fixed point, for a player ticking
/// 1997.5 times a second; `us` and `division` are not 0.
uint64_t TempoValue(uint32_t us, int division);

/// A 14-bit MIDI bend (0x2000 the centre) as the player's one-byte bend:
/// a whole-semitone step and a downward fine step.
uint8_t EncodePitchBend(int value);

/// Reads the header and every track of `file`, printing progress and messages to
/// `console`. False after a refused or damaged file, with its message printed.
bool ReadMidiFile(const std::string& file, MidiSong* song, std::string* console);

}  // namespace scorecast
