#include "songconv.h"

#include <algorithm>
#include <cstring>
#include <queue>

#include "console.h"
#include "songstream/song.h"

namespace scorecast {
namespace {

Item WithDelta(const Item& item, uint64_t delta) {
  Item out = item;
  out.delta = delta;
  return out;
}

Item EndItem(uint64_t delta) {
  Item end;
  end.delta = delta;
  end.bytes[0] = 0xFF, end.bytes[1] = 0x2F, end.bytes[2] = 0x00;
  end.size = 3;
  return end;
}

Item DefaultTempoItem() {
  Item t;
  const uint8_t bytes[6] = {0xFF, 0x51, 0x03, kDefaultTempo >> 16 & 0xFF, kDefaultTempo >> 8 & 0xFF,
                            kDefaultTempo & 0xFF};
  std::memcpy(t.bytes, bytes, 6);
  t.size = 6;
  return t;
}

// One song event with the delta before it, after the tempo pass.
struct SongItem {
  uint32_t delta = 0;
  uint8_t bytes[4] = {};
  uint8_t size = 0;
};

// Clips a delta to the song's limit with its message; `total` is the song time so far.
uint64_t Clip(uint64_t d, uint64_t total, Song* song, std::string* console) {
  if (d <= song::kMaxDelta) return d;
  Printf(console, "Delta Time (%llu) larger than our maximum (%d) occurred after %llu timebase ticks.\n",
         static_cast<unsigned long long>(d), song::kMaxDelta, static_cast<unsigned long long>(total));
  ++song->clipped;
  return song::kMaxDelta;
}

// Shifts every delta and tempo right by `shift`, clips deltas after the first
// note and drops the time before it.
std::vector<SongItem> TempoPass(const Track& merged, int shift, int division, Song* song, std::string* console) {
  std::vector<SongItem> out;
  out.reserve(merged.size());
  bool note_seen = false;
  uint64_t total = 0;
  for (const Item& item : merged) {
    uint64_t d = item.delta >> shift;
    if (note_seen) d = Clip(d, total, song, console);
    total += d;
    if (d > 1 && !note_seen) d = 1;
    SongItem s;
    s.delta = static_cast<uint32_t>(d);
    if (item.IsEnd()) {
      s.bytes[0] = 0xFF, s.bytes[1] = 0x2F, s.size = 2;
      out.push_back(s);
      break;
    }
    if (item.IsTempo()) {
      uint32_t us = static_cast<uint32_t>(item.bytes[3]) << 16 | item.bytes[4] << 8 | item.bytes[5];
      // A slow tempo shifted to 0 would stop the player for good.
      uint64_t v = std::max<uint64_t>(TempoValue(us, division) >> shift, 1);
      s.bytes[0] = 0xFF, s.bytes[1] = 0x51, s.bytes[2] = static_cast<uint8_t>(v >> 8), s.bytes[3] = v & 0xFF;
      s.size = 4;
    } else {
      std::memcpy(s.bytes, item.bytes, item.size);
      s.size = item.size;
      if ((item.bytes[0] & 0xF0) == song::kNoteOn) note_seen = true;
    }
    out.push_back(s);
  }
  return out;
}

// Keeps one sounding note per channel and pitch; the time of a dropped event
// moves on to the next written one, clipped like any other delta.
std::vector<SongItem> FilterNoteOverlap(const std::vector<SongItem>& in, Song* song, std::string* console) {
  std::vector<SongItem> out;
  out.reserve(in.size());
  // Damaged files can put any byte where a note belongs.
  std::vector<int> counter(16 * 256, 0);
  uint64_t pending = 0, total = 0;
  for (const SongItem& item : in) {
    pending += item.delta;
    total += item.delta;
    uint8_t status = item.bytes[0];
    int& count = counter[(status & 0x0F) * 256 + item.bytes[1]];
    bool write = true;
    if (status != 0xFF && (status & 0xF0) == song::kNoteOn) {
      write = ++count == 1;
    } else if (status != 0xFF && (status & 0xF0) == song::kNoteOff) {
      write = count > 0 && --count == 0;
    }
    if (!write) continue;
    SongItem s = item;
    // The first delta is not part of the song, so it needs no clip.
    s.delta = static_cast<uint32_t>(out.empty() ? 0 : Clip(pending, total - pending, song, console));
    pending = 0;
    out.push_back(s);
  }
  return out;
}

// "%03xh" of a byte.
void Hex(std::string* out, uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  char text[4] = {'0', digits[b >> 4], digits[b & 15], 'h'};
  out->append(text, 4);
}

void AppendNumber(std::string* out, unsigned v, int width = 0) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = n; i < width; ++i) out->push_back(' ');
  while (n) out->push_back(digits[--n]);
}

// ".DB1 " and the bytes, filled with blanks to 24 characters.
void RowValues(std::string* out, const uint8_t* bytes, size_t n) {
  size_t start = out->size();
  out->append(".DB1 ");
  for (size_t i = 0; i < n; ++i) {
    if (i) out->push_back(',');
    Hex(out, bytes[i]);
  }
  if (out->size() - start < 24) out->append(24 - (out->size() - start), ' ');
}

// The comment of an event row: what the event does, channels counted from 1.
void Comment(const song::Event& ev, std::string* out) {
  unsigned ch = static_cast<unsigned>(ev.channel) + 1;
  auto head = [&](const char* what) {
    out->append(what);
    AppendNumber(out, ch, 2);
  };
  switch (ev.kind) {
    case song::Event::kEnd: out->append(";End of File"); break;
    case song::Event::kTempo: out->append(";Tempo Change"); break;
    case song::Event::kNoteOff:
      head(";Note Off   Ch ");
      out->append(": ");
      AppendNumber(out, ev.data[0]);
      break;
    case song::Event::kNoteOn:
      head(";Note On    Ch ");
      out->append(": ");
      AppendNumber(out, ev.data[0]);
      break;
    case song::Event::kController:
      head(";Controller Ch ");
      out->append(": ");
      AppendNumber(out, ev.data[0], 2);
      out->push_back(' ');
      AppendNumber(out, ev.data[1]);
      break;
    case song::Event::kProgram:
      head(";Program    Ch ");
      out->append(": ");
      out->append(song::ProgramName(ev.data[0], song::Spelling::kClarinet));
      break;
    case song::Event::kPitchBend: head(";Pitch Bend Ch "); break;
    default: out->push_back(';'); break;
  }
  out->push_back('\n');
}

void VerboseRows(const std::string& bytes, std::string* out) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  song::Reader reader(p, bytes.size(), song::Layout::kSong);
  song::Event ev;
  while (reader.ReadEvent(&ev)) {
    RowValues(out, p + ev.offset, ev.size);
    Comment(ev, out);
    if (ev.kind == song::Event::kEnd) return;
    size_t at = reader.Position(), size = 0;
    uint32_t ticks = 0;
    if (!reader.ReadDelta(&ticks, &size)) return;
    RowValues(out, p + at, size);
    out->append("; ");
    AppendNumber(out, ticks);
    out->append(" ticks\n");
  }
}

}  // namespace

Track MergeTracks(const std::vector<Track>& tracks) {
  if (tracks.empty()) return Track{EndItem(0)};
  // Next item of every track by its time; on equal times the later track first.
  struct Next {
    uint64_t time;
    size_t track, item;
    bool operator<(const Next& o) const { return time != o.time ? time > o.time : track < o.track; }
  };
  std::priority_queue<Next> next;
  size_t total = 0;
  for (size_t t = 0; t < tracks.size(); ++t) {
    next.push({tracks[t][0].delta, t, 0});
    total += tracks[t].size();
  }
  Track out;
  out.reserve(total);
  uint64_t now = 0, end = 0;
  while (!next.empty()) {
    Next n = next.top();
    next.pop();
    const Track& track = tracks[n.track];
    if (track[n.item].IsEnd()) {
      end = std::max(end, n.time);
      continue;
    }
    out.push_back(WithDelta(track[n.item], n.time - now));
    now = n.time;
    next.push({n.time + track[n.item + 1].delta, n.track, n.item + 1});
  }
  out.push_back(EndItem(end - now));
  return out;
}

Song ConvertSong(const MidiSong& midi, std::string* console) {
  Song song;
  int shift = 0;
  for (uint64_t fastest = midi.fastest_tempo; fastest > 0x8000; fastest >>= 1) ++shift;

  for (size_t t = 1; t < midi.streams.size(); ++t) Printf(console, "merging track %zu...\n", t + 1);
  Track merged = MergeTracks(midi.streams);
  if (midi.default_tempo) merged.insert(merged.begin(), DefaultTempoItem());

  Printf(console, "\nupdating tempo values...");
  std::vector<SongItem> scaled = TempoPass(merged, shift, midi.division, &song, console);
  std::vector<SongItem> kept = FilterNoteOverlap(scaled, &song, console);

  // The song starts with an event: the first delta has no place in it.
  song.bytes.reserve(kept.size() * 4);
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) song::AppendDelta(&song.bytes, kept[i].delta);
    song.bytes.append(reinterpret_cast<const char*>(kept[i].bytes), kept[i].size);
  }
  return song;
}

std::string SongSource(const std::string& song, const std::string& label, bool verbose) {
  std::string out;
  out.reserve(song.size() * (verbose ? 30 : 6) + 4 * label.size() + 64);
  out += ".PUBLIC " + label + "\n";
  out += ".TYPE " + label + " (.NOCHECK)\n";
  out += ".RSEG MIDSEG_" + label + ", const\n";
  out += label + ":\n";
  if (verbose) {
    VerboseRows(song, &out);
  } else {
    for (size_t i = 0; i < song.size(); ++i) {
      out.append(i % 8 ? "," : "\n.DB1 ");
      Hex(&out, static_cast<uint8_t>(song[i]));
    }
  }
  out += "\n.end";
  return out;
}

}  // namespace scorecast
