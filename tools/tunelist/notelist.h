// The core of tunelist: which programs a song plays and the notes each plays.
#pragma once

#include <bitset>
#include <string>
#include <vector>

#include "songstream/song.h"

namespace tunelist {

/// A program that plays notes, with a flag for every note it plays.
struct Instrument {
  int program = 0;  ///< 0..127, 128 the drum kit, 240..255 a channel before its first program change
  std::bitset<128> notes;
};

/// Reads a song's bytes in `layout` and lists its instruments in the order in
/// which they first play. Prints a line for every program change to `console`;
/// false with the message printed when the song is damaged or has no end.
bool ListNotes(const std::vector<uint8_t>& bytes, song::Layout layout, std::vector<Instrument>* instruments,
               std::string* console);

/// The note usage list: every instrument in ascending order of program with its
/// notes as runs, each followed by an empty line.
std::string NoteReport(const std::vector<Instrument>& instruments);

}  // namespace tunelist
