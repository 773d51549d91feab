// MIDI fixtures for the music tools' tests: files made by csvmidi from CSV
// text, and midicsv's dump of a file as records, for models of what the tools
// should make of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace midifix {

/// Writes `csv` through csvmidi as the MIDI file `name` in `dir`. False (and a
/// test failure naming the Debian package) when csvmidi is missing or refuses it.
bool CsvToMidi(const th::TempDir& dir, const std::string& name, const std::string& csv);

/// One line of midicsv's dump: track, time in ticks, record type, the rest.
struct Record {
  int track = 0;
  uint64_t time = 0;
  std::string type;
  std::vector<std::string> fields;
  int Int(size_t i) const { return std::stoi(fields.at(i)); }
};

/// midicsv's dump of the MIDI file `name` in `dir`, in file order.
std::vector<Record> Dump(const th::TempDir& dir, const std::string& name);

/// Sorts records into the song's order: by time, on equal times the later track
/// first, else in file order.
void SongOrder(std::vector<Record>* records);

}  // namespace midifix
