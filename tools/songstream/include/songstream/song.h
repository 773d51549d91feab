// The song byte stream the chip's music player plays, as the music tools write
// and read it: events each followed by the delta to the next one, ending FF 2F.
//
//   scorecast  writes it (AppendDelta, and Reader to comment its -v rows)
//   tunelist   reads it from .mca, .byt and .bin files (LoadSong, Reader)
//   tunerender plays it: step a Reader over the bytes after an optional
//              FE lo hi scale record, which the Reader itself does not take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace song {

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kController = 0xB0;
constexpr uint8_t kProgram = 0xC0;
constexpr uint8_t kPitchBend = 0xE0;
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaEnd = 0x2F;
constexpr uint8_t kScaleRecord = 0xFE;

/// The largest delta a song holds: two 7-bit groups.
constexpr uint32_t kMaxDelta = 0x3FFF;
/// Channel index of MIDI channel 10, whose program is always the drum kit.
constexpr int kDrumChannel = 9;
/// Program number of the drum kit.
constexpr int kDrumProgram = 128;

/// The two byte layouts. kOlder (only read, from .byt and .bin files) has four
/// header bytes, a tempo event of three data bytes and a bend of two.
enum class Layout { kSong, kOlder };

/// Which spelling of program 71 a tool prints.
enum class Spelling { kCalrinet, kClarinet };

/// The name of program `program` (0..127, 128 the drum kit); empty above 128.
const char* ProgramName(int program, Spelling spelling = Spelling::kCalrinet);

/// Appends `ticks` as 7-bit groups, most significant first, bit 7 set on every
/// group but the last.
void AppendDelta(std::string* out, uint64_t ticks);

/// One event as it stands in the stream.
struct Event {
  enum Kind { kNoteOff, kNoteOn, kController, kProgram, kPitchBend, kTempo, kEnd, kUnknownMeta, kUnknown };
  Kind kind = kUnknown;
  uint8_t status = 0;   ///< the first byte
  int channel = 0;      ///< low nibble of a channel event's status
  uint8_t meta = 0;     ///< the type byte after FF
  uint8_t data[3] = {};  ///< the data bytes after the status (after the type byte for FF)
  int data_size = 0;
  size_t offset = 0;  ///< where the event begins
  size_t size = 0;    ///< bytes it takes, status included
};

/// Steps through a song's bytes, event and delta in turn. An unknown status or
/// meta type is given back with no data taken, for the caller to refuse or pass.
class Reader {
 public:
  Reader(const uint8_t* bytes, size_t size, Layout layout) : p_(bytes), n_(size), layout_(layout) {}
  explicit Reader(const std::vector<uint8_t>& bytes, Layout layout = Layout::kSong)
      : Reader(bytes.data(), bytes.size(), layout) {}

  /// The event at the read position; false when the bytes end inside it.
  bool ReadEvent(Event* ev);
  /// The delta at the read position, decoded as the player does (every group
  /// with bit 7 set adds its low bits × 128, the last adds its value; exact for
  /// one and two groups); `size` gets its byte count. False when the bytes end first.
  bool ReadDelta(uint32_t* ticks, size_t* size = nullptr);
  /// Passes over `count` bytes (the older layouts' header); false when fewer remain.
  bool Skip(size_t count);

  size_t Position() const { return pos_; }
  bool AtEnd() const { return pos_ >= n_; }

 private:
  bool Take(uint8_t* b);

  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  Layout layout_;
};

/// How a song file holds its bytes: text rows opened by a keyword, or raw bytes.
enum class Carrier { kDb1Rows, kByteRows, kRaw };

/// Reads the values of a song text: lines whose first token (split at blanks,
/// tabs and commas) is ".DB1" or "BYTE" (kDb1Rows, kByteRows; letter case
/// ignored) give the tokens after it up to one that begins with ";". A token
/// "0x.."/"0X.." is hexadecimal after those two characters; any other ends at a
/// ";" (which also ends the line) and is hexadecimal when it ends in "h" or "H",
/// decimal otherwise. Values are kept modulo 256. Lines end at LF or CR LF, and
/// a line is read whole, however long.
std::vector<uint8_t> SongTextValues(const std::string& text, Carrier carrier);

}  // namespace song
