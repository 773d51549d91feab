/*
 * Decodes the bytes of a Standard MIDI File into one list of kept events per track. ReadMidiFile
 * checks the header, then walks the chunks and gives each track a bounded TrackInput and a fresh
 * TrackState. ConvertTrack decodes events up to the end-of-track one and leaves channel messages
 * to ConvertChannelEvent. The largest delta and fastest tempo gather in the shared MidiSong, while
 * the first note and tempo times are compared once the last track is read.
 */
#include "midiread.h"


#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "toolscommon/format.h"

namespace scorecast {
namespace {

// Larger than any capped time, so std::min replaces it with the first real one.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// Far beyond any real song; keeps sums of damaged deltas from wrapping.
constexpr uint64_t kTickCap = uint64_t{1} << 60;

uint32_t Big32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// The bytes of one track chunk, read with its bound.
struct TrackInput {
  const uint8_t* p;
  size_t pos, end;
  bool Byte(uint8_t* b) {
    if (pos >= end) return false;
    *b = p[pos++];
    return true;
  }
  bool Skip(uint64_t n) {
    // Compared this way round because pos + n could wrap for a huge length, while pos never passes
    // end.
    if (n > end - pos) return false;
    pos += static_cast<size_t>(n);
    return true;
  }
  // Seven bits a byte, highest first, with bit 7 set on all bytes but the last: 81 48 gives 1 *
  // 128 + 72 = 200.
  bool Number(uint64_t* v) {
    uint64_t sum = 0;
    uint8_t b;
    do {
      if (!Byte(&b)) return false;
      sum = std::min(kTickCap, sum << 7 | (b & 0x7F));
    } while (b & 0x80);
    *v = sum;
    return true;
  }
};

struct TrackState {
  MidiSong* song;
  Track* out;
  uint64_t pending = 0;
  uint64_t now = 0;  // the track's time, dropped events included
  uint64_t first_note = kNever;
  uint64_t first_tempo = kNever;

  // Hands the gathered time to this item and starts counting anew, so a dropped event costs no
  // ticks. An Item has room for six bytes, which the tempo event fills.
  void Write(std::initializer_list<uint8_t> bytes) {
    Item item;
    item.delta = pending;
    for (uint8_t b : bytes) item.bytes[item.size++] = b;
    out->push_back(item);
    pending = 0;
  }
};

bool ReadMidiHeader(const std::string& file, size_t* pos, MidiSong* song, std::string* console) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data());
  if (file.size() < 14) {
    *console += tc::Format("\nError: MIDI file ends inside its header\n");
    return false;
  }
  uint32_t length = Big32(p + 4);
  if (length < 6 || length > file.size() - 8) {
    *console += tc::Format("\nError: MIDI file header has a length of %u bytes\n", length);
    return false;
  }
  song->type = static_cast<int16_t>(p[8] << 8 | p[9]);
  song->tracks = p[10] << 8 | p[11];
  song->division = p[12] << 8 | p[13];
  *pos = 8 + size_t{length};
  *console += tc::Format("MIDI file type:     %d\n", song->type);
  if (song->division & 0x8000) {
    *console +=
        "Sorry, MIDI files using the SMPTE format are not supported.\n  This means you have to use a different "
        "MIDI sequencer to generate your standard MIDI file\n\n.";
    return false;
  }
  *console += tc::Format("Number of tracks:  %2d\n", song->tracks);
  *console += tc::Format("Timebase:         %d\n\n", song->division);
  if (song->type > 1) {
    *console += tc::Format("File type = %d.  This program only parses standard MIDI files encoded as type 0 or 1\n",
           song->type);
    return false;
  }
  if (song->division == 0) {
    *console += tc::Format("\nError: MIDI file timebase is 0 ticks per quarter note\n");
    return false;
  }
  return true;
}

bool ConvertChannelEvent(uint8_t status, TrackInput& in, TrackState& st) {
  uint8_t a = 0, b = 0;
  switch (status & 0xF0) {
    case 0x80:
      if (!in.Byte(&a) || !in.Byte(&b)) return false;
      st.Write({status, a});
      return true;
    case 0x90:
      if (!in.Byte(&a) || !in.Byte(&b)) return false;
      if (b == 0) {
        // A note on with velocity 0 means note off; clearing bit 4 turns 93 into 83.
        st.Write({static_cast<uint8_t>(status & 0xEF), a});
      } else {
        st.first_note = std::min(st.first_note, st.now);
        st.Write({status, a, b});
      }
      return true;
    case 0xA0: return in.Skip(2);
    case 0xB0:
      if (!in.Byte(&a) || !in.Byte(&b)) return false;
      // Volume, sustain pedal and pan are kept; of other controllers only the time lives on, in
      // pending.
      if (a == 7 || a == 64 || a == 10) st.Write({status, a, b});
      return true;
    case 0xC0:
      if (!in.Byte(&a)) return false;
      // Channel 10, stored as 9, is percussion in General MIDI; its program becomes 128, one above
      // the MIDI range.
      st.Write({status, (status & 0x0F) == 9 ? uint8_t{128} : a});
      return true;
    case 0xD0: return in.Skip(1);
    case 0xE0:
      if (!in.Byte(&a) || !in.Byte(&b)) return false;
      // The low seven bits come first: 00 40 makes 128 * 64 = 8192, the centre.
      st.Write({status, EncodePitchBend((a & 0x7F) + 128 * (b & 0x7F))});
      return true;
  }
  return false;  // not reached: statuses below 0xF0 only
}

// Outcome of one track.
enum class TrackEnd { kDone, kCut, kFatal };

TrackEnd ConvertTrack(TrackInput& in, int index, TrackState& st, std::string* console) {
  uint8_t running = 0;
  while (true) {
    uint64_t delta;
    uint8_t status;
    if (!in.Number(&delta) || !in.Byte(&status)) return TrackEnd::kCut;
    st.pending = std::min(kTickCap, st.pending + delta);
    st.now = std::min(kTickCap, st.now + delta);
    st.song->largest_delta = std::max(st.song->largest_delta, st.pending);
    if (status & 0x80) {
      running = status;
    } else if (running) {
      // The byte taken for a status was the event's first data byte, so it is given back to be
      // read again.
      --in.pos;
      status = running;
    } else {
      *console += tc::Format("\nError: data byte %02x without a running status in track %d\n", status, index);
      return TrackEnd::kFatal;
    }
    if (status == 0xFF) {
      uint8_t type;
      uint64_t length;
      if (!in.Byte(&type) || !in.Number(&length)) return TrackEnd::kCut;
      if (type == 0x2F) {
        if (!in.Skip(length)) return TrackEnd::kCut;
        // Carries the time still pending, so the silence after the last kept event stays in the
        // track.
        st.Write({0xFF, 0x2F, 0x00});
        return TrackEnd::kDone;
      }
      if (type == 0x51) {
        st.first_tempo = std::min(st.first_tempo, st.now);
        if (length != 3) {
          *console += tc::Format("\nFata error in tempo change: unexpected number of bytes!\n");
          return TrackEnd::kFatal;
        }
        uint8_t t[3];
        if (!in.Byte(&t[0]) || !in.Byte(&t[1]) || !in.Byte(&t[2])) return TrackEnd::kCut;
        uint32_t us = static_cast<uint32_t>(t[0]) << 16 | t[1] << 8 | t[2];
        if (us == 0) {
          *console += tc::Format("\nError: tempo of 0 microseconds per quarter note in track %d\n", index);
          return TrackEnd::kFatal;
        }
        // The item keeps the microseconds; the TempoValue taken below only feeds the maximum from
        // which ConvertSong picks its shift.
        st.Write({0xFF, 0x51, 0x03, t[0], t[1], t[2]});
        st.song->fastest_tempo = std::max(st.song->fastest_tempo, TempoValue(us, st.song->division));
        continue;
      }
      if (!in.Skip(length)) return TrackEnd::kCut;
      continue;
    }
    if (status < 0xF0) {
      if (!ConvertChannelEvent(status, in, st)) return TrackEnd::kCut;
      continue;
    }
    switch (status) {
      case 0xF0:
      case 0xF7: {  // a system exclusive message or packet: its length says how far
        uint64_t length;
        if (!in.Number(&length) || !in.Skip(length)) return TrackEnd::kCut;
        break;
      }
      case 0xF1:
      case 0xF3:
        if (!in.Skip(1)) return TrackEnd::kCut;
        break;
      case 0xF2:
        if (!in.Skip(2)) return TrackEnd::kCut;
        break;
      case 0xF6: break;
      default: *console += tc::Format("Unknown event: %0x\n", status); break;
    }
  }
}

}  // namespace

uint64_t TempoValue(uint32_t us, int division) {
  // At 500000 µs and 480 ticks a quarter note, a song tick lasts 1041.67 µs and a player tick
  // 500.63 µs; the ratio 0.4806 times 65536 rounds to 31497.
  double v = (1000000 / 1997.5) / (static_cast<double>(us) / division) * 65536 + 0.5;
  return static_cast<uint64_t>(std::floor(v));
}

uint8_t EncodePitchBend(int value) {
  int d = value - 0x2000;
  // The highest bend, 16383, is only 8191 above the centre; moved up by one it gives the full 200
  // cents.
  if (d == 0x1FFF) d = 0x2000;
  int cents = std::clamp(d * 200 / 8192, -200, 200);
  int step;
  // Each branch takes the semitone at or above the bend and leaves cents from -100 to 0, as the
  // fine part only lowers. A value of 10240 is 50 cents: step 1, cents -50.
  if (cents > 100) step = 2, cents -= 200;
  else if (cents > 0) step = 1, cents -= 100;
  else if (cents > -100) step = 0;
  else step = -1, cents += 100;
  // For -50 cents the power times 65536 is 63670; less 61440 that is 2230, and shifted by 6 it is
  // 34. With step 1 the byte becomes 34 * 4 + 2 = 138.
  int f = (static_cast<int>(std::trunc(std::pow(2.0, cents / 1200.0) * 65536)) - 61440) >> 6;
  // Only 0 cents gives 64, too large for six bits; 0 is free to stand for it, since -100 cents
  // still gives 6.
  if (f == 64) f = 0;
  return static_cast<uint8_t>(f * 4 + ((step + 1) & 3));
}

bool ReadMidiFile(const std::string& file, MidiSong* song, std::string* console) {
  *song = MidiSong();
  size_t pos = 0;
  if (!ReadMidiHeader(file, &pos, song, console)) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data());
  uint64_t first_note = kNever, first_tempo = kNever;
  // Sized before the loop, because each TrackState points into it.
  song->streams.resize(static_cast<size_t>(song->tracks));
  for (int t = 0; t < song->tracks; ++t) {
    *console += tc::Format("\nProcessing track %d pass 1... ", t);
    // Chunks of other kinds may stand between the tracks.
    size_t length = 0;
    while (true) {
      // Each advance of pos is checked or capped at the file's size, so this subtraction cannot
      // wrap.
      if (file.size() - pos < 8) {
        *console += tc::Format("\nError: MIDI file ends before track %d\n", t);
        return false;
      }
      length = Big32(p + pos + 4);
      bool is_track = std::memcmp(p + pos, "MTrk", 4) == 0;
      pos += 8;
      if (is_track) break;
      if (length > file.size() - pos) {
        *console += tc::Format("\nError: MIDI file ends before track %d\n", t);
        return false;
      }
      pos += length;
    }
    // A length beyond the file is cut to it; the track still converts if its end event comes in
    // time.
    size_t end = length > file.size() - pos ? file.size() : pos + length;
    TrackInput in{p, pos, end};
    TrackState st{song, &song->streams[static_cast<size_t>(t)]};
    st.out->reserve((end - pos) / 3);
    switch (ConvertTrack(in, t, st, console)) {
      case TrackEnd::kDone: break;
      case TrackEnd::kFatal: return false;
      case TrackEnd::kCut:
        if (end == file.size()) *console += tc::Format("\nError: MIDI file ends inside track %d\n", t);
        else *console += tc::Format("\nError: track %d ends before its end-of-track event\n", t);
        return false;
    }
    first_note = std::min(first_note, st.first_note);
    first_tempo = std::min(first_tempo, st.first_tempo);
    pos = end;
  }
  // Compared over all tracks, since the tempo may sit in another track than the notes. A note at 0
  // with the first tempo at 96 gives true; both at 0 give false.
  song->default_tempo = first_tempo == kNever || (first_note != kNever && first_tempo > first_note);
  if (song->default_tempo)
    song->fastest_tempo = std::max(song->fastest_tempo, TempoValue(kDefaultTempo, song->division));
  *console += tc::Format("\n");
  *console += tc::Format("largest delta= %llu\n", static_cast<unsigned long long>(song->largest_delta));
  *console += tc::Format("fastest tempo= %llu\n", static_cast<unsigned long long>(song->fastest_tempo));
  return true;
}

}  // namespace scorecast
