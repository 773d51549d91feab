/*
 * Writes and reads the song byte stream and turns song text into bytes. A Reader holds one read
 * position, which Take moves by single bytes and Skip by runs; ReadEvent and ReadDelta both go
 * through Take, so a caller keeps the framing by calling them in turn. The layout given at
 * construction changes only how many data bytes a tempo or bend event has. SongTextValues cuts a
 * text into lines for LineValues, which splits them into tokens and has NumberMod256 make a byte
 * of each.
 */
#include "songstream/song.h"

#include <cctype>

namespace song {
namespace {

// Index 128 is the drum kit. The spellings are the ones the tools have always
// printed; bank and usage files are matched against them.
const char* const kProgramNames[129] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-Tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavichord", "Celesta", "Glockenspiel",
    "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer", "Drawbar Organ",
    "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordian", "Harmonica",
    "Tango Accordian", "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)",
    "Electric Guitar (clean)", "Electric Guitar (mute)", "Overdriven Guitar", "Distortion Guitar",
    "Guitar Harmonics", "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2", "Violin", "Viola", "Cello", "Contrabass",
    "Temelo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani", "String Ensemble 1",
    "String Ensemble 2", "Synth Strings 1", "Synth Strings 2", "Choir Aahs", "Voice Oohs", "Synth Voice",
    "Orchestra Hit", "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section",
    "Synth Brass 1", "Synth Brass 2", "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe",
    "English Horn", "Bassoon", "Calrinet", "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle",
    "Shakuhachi", "Whistle", "Ocarina", "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)",
    "Lead 4 (chiff)", "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass+lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)",
    "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)", "FX 1 (rain)", "FX 2 (soundtrack)",
    "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)",
    "FX 8 (sci-fi)", "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum",
    "Reverse Cymbal", "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring",
    "Helicopter", "Applause", "Gunshot", "Drumkit",
};

// CR counts as a blank, so a CR LF line leaves no stray character on its last token.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

// Digits in `base` from `s`, with an optional sign, kept
// modulo 256; whatever cannot continue the number ends it.
uint8_t NumberMod256(const std::string& s, size_t from, int base) {
  size_t i = from;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Stays 0 when no digit follows, so a token that is no number still gives a byte.
  unsigned value = 0;
  for (; i < s.size(); ++i) {
    int c = static_cast<unsigned char>(s[i]);
    int digit;
    if (std::isdigit(c)) digit = c - '0';
    else if (base == 16 && std::isxdigit(c)) digit = std::tolower(c) - 'a' + 10;
    else break;
    // Masking at each step cannot overflow and gives the same result as masking once at the end:
    // 300 goes 3, 30, then 300 & 0xFF = 44.
    value = (value * static_cast<unsigned>(base) + static_cast<unsigned>(digit)) & 0xFF;
  }
  // -1 becomes 0x100 - 1 = 255, and -0 becomes 256, which the mask brings back to 0.
  return static_cast<uint8_t>(negative ? (0x100 - value) & 0xFF : value);
}

// Only `a` is raised to capitals, so `b` must be given in capitals already.
bool SameLetters(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  // Both must end together; otherwise ".DB" or ".DB10" would pass for ".DB1".
  return i == a.size() && !b[i];
}

// Appends the values of one line; the keyword test is done here too.
void LineValues(const std::string& line, const char* keyword, std::vector<uint8_t>* out) {
  size_t i = 0;
  bool first = true;
  while (true) {
    while (i < line.size() && IsSeparator(line[i])) ++i;
    if (i >= line.size()) return;
    size_t end = i;
    while (end < line.size() && !IsSeparator(line[end])) ++end;
    std::string token = line.substr(i, end - i);
    i = end;
    if (first) {
      // A row that is commented out leaves here too, since its first token is not the keyword.
      if (!SameLetters(token, keyword)) return;
      first = false;
      continue;
    }
    if (token[0] == ';') return;
    // This branch comes before the search for a semicolon, so a ";" joined to such a token ends
    // its number but not the line.
    if (token.size() > 1 && (token[1] == 'x' || token[1] == 'X')) {
      out->push_back(NumberMod256(token, 2, 16));
      continue;
    }
    size_t semicolon = token.find(';');
    bool line_ends = semicolon != std::string::npos;
    if (line_ends) token.resize(semicolon);
    // The token cannot be empty here: one that begins with ";" has already returned.
    char last = token.back();
    // The closing "h" needs no cutting off, as it is no hexadecimal digit and ends the number:
    // 03ch gives 0, 3, then 0x3C.
    out->push_back(NumberMod256(token, 0, last == 'h' || last == 'H' ? 16 : 10));
    if (line_ends) return;
  }
}

}  // namespace

const char* ProgramName(int program, Spelling spelling) {
  if (program < 0 || program > 128) return "";
  if (program == 71 && spelling == Spelling::kClarinet) return "Clarinet";
  return kProgramNames[program];
}

void AppendDelta(std::string* out, uint64_t ticks) {
  // Ten groups of 7 bits make 70, enough for any 64-bit value.
  char groups[10];
  int n = 0;
  // The test comes last so that 0 still yields one group. For 128 the groups are 0 and 1, sent in
  // reverse as 81 00.
  do {
    groups[n++] = static_cast<char>(ticks & 0x7F);
    ticks >>= 7;
  } while (ticks);
  while (n > 1) out->push_back(static_cast<char>(groups[--n] | 0x80));
  // The lowest group goes last with bit 7 clear, which is how ReadDelta knows the delta is over.
  out->push_back(groups[0]);
}

bool Reader::Take(uint8_t* b) {
  if (pos_ >= n_) return false;
  *b = p_[pos_++];
  return true;
}

bool Reader::Skip(size_t count) {
  // Subtracting keeps a huge `count` from wrapping a sum; `pos_` never passes `n_`, so the
  // difference cannot wrap either.
  if (n_ - pos_ < count) {
    // A failed skip uses up the rest, so later reads fail instead of starting inside what was to
    // be skipped.
    pos_ = n_;
    return false;
  }
  pos_ += count;
  return true;
}

bool Reader::ReadEvent(Event* ev) {
  *ev = Event();
  ev->offset = pos_;
  if (!Take(&ev->status)) return false;
  // Set for every status, FF included, so it has a meaning only when `kind` is a channel event.
  ev->channel = ev->status & 0x0F;
  int data = 0;
  if (ev->status == kMeta) {
    if (!Take(&ev->meta)) return false;
    if (ev->meta == kMetaEnd) {
      ev->kind = Event::kEnd;
    } else if (ev->meta == kMetaTempo) {
      ev->kind = Event::kTempo;
      data = layout_ == Layout::kOlder ? 3 : 2;
    } else {
      ev->kind = Event::kUnknownMeta;
    }
  } else {
    // The scale record's FE masks to F0 and falls to the default, so it comes back as unknown.
    switch (ev->status & 0xF0) {
      case kNoteOff: ev->kind = Event::kNoteOff, data = 1; break;
      case kNoteOn: ev->kind = Event::kNoteOn, data = 2; break;
      case kController: ev->kind = Event::kController, data = 2; break;
      case kProgram: ev->kind = Event::kProgram, data = 1; break;
      case kPitchBend: ev->kind = Event::kPitchBend, data = layout_ == Layout::kOlder ? 2 : 1; break;
      default: ev->kind = Event::kUnknown; break;
    }
  }
  for (int i = 0; i < data; ++i)
    if (!Take(&ev->data[i])) return false;
  // Set only once all data is in; after a failed read both sizes are still 0, though the position
  // has moved.
  ev->data_size = data;
  ev->size = pos_ - ev->offset;
  return true;
}

bool Reader::ReadDelta(uint32_t* ticks, size_t* size) {
  size_t start = pos_;
  uint32_t sum = 0;
  uint8_t b;
  do {
    if (!Take(&b)) return false;
    // 81 80 00 gives 128 + 0 + 0 = 128, while AppendDelta writes those bytes for 16384. The two
    // agree up to kMaxDelta.
    sum += (b & 0x80) ? (b & 0x7Fu) * 128u : b;
  } while (b & 0x80);
  *ticks = sum;
  if (size) *size = pos_ - start;
  return true;
}

std::vector<uint8_t> SongTextValues(const std::string& text, Carrier carrier) {
  std::vector<uint8_t> out;
  if (carrier == Carrier::kRaw) return std::vector<uint8_t>(text.begin(), text.end());
  const char* keyword = carrier == Carrier::kDb1Rows ? ".DB1" : "BYTE";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    LineValues(text.substr(start, end - start), keyword, &out);
    // Steps over the LF; after a last line without one this lands past the size and ends the loop.
    start = end + 1;
  }
  return out;
}

}  // namespace song
