#include "songconv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "songstream/song.h"
#include "toolscommon/format.h"
#include "toolscommon/paths.h"

namespace scorecast {
namespace {

Item EndItem() {
  Item end;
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
  *console += tc::Format("Delta Time (%llu) larger than our maximum (%d) occurred after %llu timebase ticks.\n",
         static_cast<unsigned long long>(d), song::kMaxDelta, static_cast<unsigned long long>(total));
  ++song->clipped;
  return song::kMaxDelta;
}

// Shifts every delta and tempo right by `shift`, clips deltas after the first
// note and drops the time before it. Takes the merged items in order.
struct TempoPass {
  int shift, division;
  Song* song;
  std::string* console;
  bool note_seen = false;
  uint64_t total = 0;

  SongItem Next(const Item& item, uint64_t delta) {
    uint64_t d = delta >> shift;
    if (note_seen) d = Clip(d, total, song, console);
    total += d;
    if (d > 1 && !note_seen) d = 1;
    SongItem s;
    s.delta = static_cast<uint32_t>(d);
    if (item.IsEnd()) {
      s.bytes[0] = 0xFF, s.bytes[1] = 0x2F, s.size = 2;
    } else if (item.IsTempo()) {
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
    return s;
  }
};

// Keeps one sounding note per channel and pitch; the time of a dropped event
// moves on to the next written one, clipped like any other delta. Writes the
// song: the first event without the delta before it, then deltas and events.
struct FilterNoteOverlap {
  Song* song;
  std::string* console;
  // Damaged files can put any byte where a note belongs.
  std::vector<int> counter = std::vector<int>(16 * 256, 0);
  uint64_t pending = 0, total = 0;
  bool first = true;

  void Take(const SongItem& item) {
    pending += item.delta;
    total += item.delta;
    uint8_t status = item.bytes[0];
    int& count = counter[(status & 0x0F) * 256 + item.bytes[1]];
    if (status != 0xFF && (status & 0xF0) == song::kNoteOn) {
      if (++count != 1) return;
    } else if (status != 0xFF && (status & 0xF0) == song::kNoteOff) {
      if (count == 0 || --count != 0) return;
    }
    if (!first) song::AppendDelta(&song->bytes, Clip(pending, total - pending, song, console));
    first = false;
    pending = 0;
    song->bytes.append(reinterpret_cast<const char*>(item.bytes), item.size);
  }
};

// "%03xh" of a byte.
void Hex(std::string* out, uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  char text[4] = {'0', digits[b >> 4], digits[b & 15], 'h'};
  out->append(text, 4);
}

// One row of the -v form, put together before it joins the text.
struct Line {
  char text[128];
  size_t n = 0;

  void Put(const char* s) {
    size_t len = std::strlen(s);
    std::memcpy(text + n, s, len);
    n += len;
  }
  void Hex(uint8_t b) {
    static const char digits[] = "0123456789abcdef";
    text[n] = '0', text[n + 1] = digits[b >> 4], text[n + 2] = digits[b & 15], text[n + 3] = 'h';
    n += 4;
  }
  void Number(unsigned v, int width = 0) {
    char digits[12];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    for (int i = k; i < width; ++i) text[n++] = ' ';
    while (k) text[n++] = digits[--k];
  }
  // ".DB1 " and the bytes, filled with blanks to 24 characters.
  void Values(const uint8_t* bytes, size_t count) {
    Put(".DB1 ");
    for (size_t i = 0; i < count; ++i) {
      if (i) text[n++] = ',';
      Hex(bytes[i]);
    }
    while (n < 24) text[n++] = ' ';
  }
  void EndTo(std::string* out) {
    text[n++] = '\n';
    out->append(text, n);
  }
};

// The comment of an event row: what the event does, channels counted from 1.
void Comment(const song::Event& ev, Line* line) {
  unsigned ch = static_cast<unsigned>(ev.channel) + 1;
  auto head = [&](const char* what) {
    line->Put(what);
    line->Number(ch, 2);
  };
  switch (ev.kind) {
    case song::Event::kEnd: line->Put(";End of File"); break;
    case song::Event::kTempo: line->Put(";Tempo Change"); break;
    case song::Event::kNoteOff:
      head(";Note Off   Ch ");
      line->Put(": ");
      line->Number(ev.data[0]);
      break;
    case song::Event::kNoteOn:
      head(";Note On    Ch ");
      line->Put(": ");
      line->Number(ev.data[0]);
      break;
    case song::Event::kController:
      head(";Controller Ch ");
      line->Put(": ");
      line->Number(ev.data[0], 2);
      line->Put(" ");
      line->Number(ev.data[1]);
      break;
    case song::Event::kProgram:
      head(";Program    Ch ");
      line->Put(": ");
      line->Put(song::ProgramName(ev.data[0], song::Spelling::kClarinet));
      break;
    case song::Event::kPitchBend: head(";Pitch Bend Ch "); break;
    default: line->Put(";"); break;
  }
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
    Line row;
    row.Values(p + ev.offset, ev.size);
    Comment(ev, &row);
    row.EndTo(out);
    if (ev.kind == song::Event::kEnd) return true;
    size_t at = reader.Position(), size = 0;
    uint32_t ticks = 0;
    if (!reader.ReadDelta(&ticks, &size)) return true;
    Line delta;
    delta.Values(p + at, size);
    delta.Put("; ");
    delta.Number(ticks);
    delta.Put(" ticks");
    delta.EndTo(out);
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

// Items at their times since the start of the song (in `delta`), kept by
// value so that later passes read them in order.
using Timeline = std::vector<Item>;

// Merges the tracks by time: on equal times the later track first. Pairs of
// neighbouring runs are merged level by level between two buffers, so every
// item is copied a few times only. `end` gets the latest end of a track, where
// the merged stream ends.
Timeline MergeTracks(const std::vector<Track>& tracks, uint64_t* end) {
  size_t total = 0;
  for (const Track& t : tracks) total += t.size();
  Timeline line, other;
  line.reserve(total);
  std::vector<size_t> bounds = {0};  // run k is line[bounds[k], bounds[k + 1])
  for (const Track& track : tracks) {
    uint64_t now = 0;
    for (const Item& item : track) {
      now += item.delta;
      if (item.IsEnd()) break;
      line.push_back(item);
      line.back().delta = now;
    }
    *end = std::max(*end, now);
    bounds.push_back(line.size());
  }
  other.resize(line.size());
  while (bounds.size() > 2) {
    std::vector<size_t> merged = {0};
    for (size_t r = 0; r + 1 < bounds.size(); r += 2) {
      size_t i = bounds[r], mid = bounds[r + 1], hi = r + 2 < bounds.size() ? bounds[r + 2] : mid;
      size_t k = mid, o = i;
      while (i < mid && k < hi) other[o++] = line[k].delta <= line[i].delta ? line[k++] : line[i++];
      while (i < mid) other[o++] = line[i++];
      while (k < hi) other[o++] = line[k++];
      merged.push_back(hi);
    }
    line.swap(other);
    bounds.swap(merged);
  }
  return line;
}

}  // namespace

Song ConvertSong(const MidiSong& midi, std::string* console) {
  Song song;
  int shift = 0;
  for (uint64_t fastest = midi.fastest_tempo; fastest > 0x8000; fastest >>= 1) ++shift;

  for (size_t t = 1; t < midi.streams.size(); ++t) *console += tc::Format("merging track %zu...\n", t + 1);
  uint64_t end = 0;
  Timeline merged;
  merged = MergeTracks(midi.streams, &end);

  *console += tc::Format("\nupdating tempo values...");
  TempoPass tempo{shift, midi.division, &song, console};
  FilterNoteOverlap filter{&song, console};
  song.bytes.reserve(merged.size() * 4);
  if (midi.default_tempo) filter.Take(tempo.Next(DefaultTempoItem(), 0));
  uint64_t now = 0;
  for (const Item& item : merged) {
    filter.Take(tempo.Next(item, item.delta - now));
    now = item.delta;
  }
  filter.Take(tempo.Next(EndItem(), end - now));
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
