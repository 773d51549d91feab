/*
 * Walks a song event by event and gathers, for each program, the set of notes it plays. ListNotes
 * keeps each channel's current program in Channels, and RecordNote files a note under the program
 * its channel has at that moment. NoteReport then turns the finished list into text.
 */
#include "notelist.h"

#include <algorithm>
#include <cstdio>

namespace tunelist {
namespace {

// Programs of the 16 channels; a channel that plays before any program change
// counts as its own program 240 + channel.
struct Channels {
  int program[16];
  Channels() {
    for (int c = 0; c < 16; ++c) program[c] = 240 + c;
  }
};

void RecordNote(const Channels& channels, int channel, int note, std::vector<Instrument>* instruments) {
  if (note > 127) return;  // no such note: nothing to list
  // The drum channel ignores its program changes, so its notes land in one entry.
  int program = channel == song::kDrumChannel ? song::kDrumProgram : channels.program[channel];
  auto it = std::find_if(instruments->begin(), instruments->end(),
                         [&](const Instrument& i) { return i.program == program; });
  if (it == instruments->end()) {
    instruments->push_back(Instrument{program, {}});
    // push_back may move the elements, so the iterator is taken again.
    it = instruments->end() - 1;
  }
  it->notes.set(static_cast<size_t>(note));
}

}  // namespace

bool ListNotes(const std::vector<uint8_t>& bytes, song::Layout layout, std::vector<Instrument>* instruments,
               std::string* console) {
  const char* const kEof = "\nError: reached EOF without finding STOP code!\n";
  instruments->clear();
  Channels channels;
  song::Reader reader(bytes, layout);
  if (layout == song::Layout::kOlder && !reader.Skip(4)) return console->append(kEof), false;
  while (true) {
    song::Event ev;
    if (!reader.ReadEvent(&ev)) return console->append(kEof), false;
    switch (ev.kind) {
      // Returns before ReadDelta: no delta follows the end event.
      case song::Event::kEnd: return true;
      case song::Event::kUnknownMeta: return console->append("\nError: unexpected META event -- aborting\n"), false;
      case song::Event::kUnknown: return console->append("\nError: unknown event -- aborting\n"), false;
      case song::Event::kProgram: {
        // Affects later notes only: 60, a change to 71, then 61 on channel 0 lists 60 under 240
        // and 61 under 71.
        channels.program[ev.channel] = ev.data[0];
        char line[48];
        std::snprintf(line, sizeof line, "channel %x  program %x\n", ev.channel, ev.data[0]);
        console->append(line);
        break;
      }
      case song::Event::kNoteOn: RecordNote(channels, ev.channel, ev.data[0], instruments); break;
      default: break;
    }
    uint32_t ticks;
    // The value is unused, but reading it brings the reader to the next event.
    if (!reader.ReadDelta(&ticks)) return console->append(kEof), false;
  }
}

std::string NoteReport(const std::vector<Instrument>& instruments) {
  std::vector<const Instrument*> sorted;
  for (const Instrument& i : instruments) sorted.push_back(&i);
  // Sorts pointers, which leaves the caller's order of first play as it was.
  std::sort(sorted.begin(), sorted.end(), [](const Instrument* a, const Instrument* b) { return a->program < b->program; });
  std::string out;
  for (const Instrument* inst : sorted) {
    char head[64];
    std::snprintf(head, sizeof head, "INST %03d (%s)\n", inst->program, song::ProgramName(inst->program));
    out += head;
    for (int n = 0; n < 128; ++n) {
      if (!inst->notes[static_cast<size_t>(n)]) continue;
      // With 60 to 64 and 67 set, the first run stops at 64, prints "60-64", and the scan resumes
      // at 65.
      int last = n;
      while (last < 127 && inst->notes[static_cast<size_t>(last + 1)]) ++last;
      out += " " + std::to_string(n);
      if (last > n) out += "-" + std::to_string(last);
      n = last;
    }
    out += "\n\n";
  }
  return out;
}

}  // namespace tunelist
