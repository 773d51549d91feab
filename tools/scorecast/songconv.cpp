#include "songconv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "console.h"
#include "songstream/song.h"
#include "toolscommon/paths.h"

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

// Text is handed to `flush` in pieces of about this size, so a large song is
// written without being held whole.
constexpr size_t kPiece = 1 << 16;

using Flush = std::function<bool(std::string*)>;

bool VerboseRows(const std::string& bytes, std::string* out, const Flush& flush) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  song::Reader reader(p, bytes.size(), song::Layout::kSong);
  song::Event ev;
  while (reader.ReadEvent(&ev)) {
    RowValues(out, p + ev.offset, ev.size);
    Comment(ev, out);
    if (ev.kind == song::Event::kEnd) return true;
    size_t at = reader.Position(), size = 0;
    uint32_t ticks = 0;
    if (!reader.ReadDelta(&ticks, &size)) return true;
    RowValues(out, p + at, size);
    out->append("; ");
    AppendNumber(out, ticks);
    out->append(" ticks\n");
    if (out->size() >= kPiece && !flush(out)) return false;
  }
  return true;
}

bool EmitSongSource(const std::string& song, const std::string& label, bool verbose, const Flush& flush) {
  std::string out;
  out.reserve(kPiece + 256 + 4 * label.size());
  out += ".PUBLIC " + label + "\n";
  out += ".TYPE " + label + " (.NOCHECK)\n";
  out += ".RSEG MIDSEG_" + label + ", const\n";
  out += label + ":\n";
  if (verbose) {
    if (!VerboseRows(song, &out, flush)) return false;
  } else {
    for (size_t i = 0; i < song.size(); ++i) {
      out.append(i % 8 ? "," : "\n.DB1 ");
      Hex(&out, static_cast<uint8_t>(song[i]));
      if (out.size() >= kPiece && !flush(&out)) return false;
    }
  }
  out += "\n.end";
  return flush(&out);
}

}  // namespace

namespace {

// An item at its time since the start of the song.
struct Timed {
  uint64_t time;
  const Item* item;
};
using Timeline = std::vector<Timed>;

// Merges two timelines; on equal times `later` (the later tracks) goes first.
Timeline MergeTimelines(const Timeline& earlier, const Timeline& later) {
  Timeline out(earlier.size() + later.size());
  size_t i = 0, k = 0, o = 0;
  while (i < earlier.size() && k < later.size())
    out[o++] = later[k].time <= earlier[i].time ? later[k++] : earlier[i++];
  while (i < earlier.size()) out[o++] = earlier[i++];
  while (k < later.size()) out[o++] = later[k++];
  return out;
}

// Tracks lo..hi-1 merged, halves first, so every item is copied a few times
// only; `end` gets the latest end of a track.
Timeline MergeRange(const std::vector<Track>& tracks, size_t lo, size_t hi, uint64_t* end) {
  if (hi - lo == 1) {
    Timeline line;
    line.reserve(tracks[lo].size());
    uint64_t now = 0;
    for (const Item& item : tracks[lo]) {
      now += item.delta;
      if (item.IsEnd()) break;
      line.push_back({now, &item});
    }
    *end = std::max(*end, now);
    return line;
  }
  size_t mid = lo + (hi - lo) / 2;
  Timeline earlier = MergeRange(tracks, lo, mid, end);
  return MergeTimelines(earlier, MergeRange(tracks, mid, hi, end));
}

}  // namespace

Track MergeTracks(const std::vector<Track>& tracks) {
  if (tracks.empty()) return Track{EndItem(0)};
  uint64_t end = 0;
  Timeline line = MergeRange(tracks, 0, tracks.size(), &end);
  Track out;
  out.reserve(line.size() + 1);
  uint64_t now = 0;
  for (const Timed& t : line) {
    out.push_back(WithDelta(*t.item, t.time - now));
    now = t.time;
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
  std::string whole;
  EmitSongSource(song, label, verbose, [&](std::string* piece) {
    whole += *piece;
    piece->clear();
    return true;
  });
  return whole;
}

bool WriteSongSource(const std::string& path, const std::string& song, const std::string& label, bool verbose) {
  FILE* f = tc::OpenFile(path, "wb");
  if (!f) return false;
  bool ok = EmitSongSource(song, label, verbose, [&](std::string* piece) {
    bool written = std::fwrite(piece->data(), 1, piece->size(), f) == piece->size();
    piece->clear();
    return written;
  });
  ok = std::fclose(f) == 0 && ok;
  if (!ok) tc::RemovePartialOutput(path);
  return ok;
}

}  // namespace scorecast
