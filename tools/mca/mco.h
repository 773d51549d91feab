// Byte layout of the object module (.mco): block ids and little-endian helpers.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace mco {

/// File start: "MCO", 28, 1.
inline constexpr char kMagic[] = {'M', 'C', 'O', 28, 1};

enum Block : uint8_t {
  kModule = 0,
  kSegment = 1,
  kExternal = 2,
  kPublic = 3,
  kSelect = 4,
  kItem1 = 5,
  kItem2 = 6,
  kItem4 = 8,
  kMark = 11,
  kEndModule = 12,
  kEndFile = 14,
  kAlign = 15,
  kLinkCmd = 23,
  kZeros = 64,
  kSymbol = 68,
  kType = 70,
  kSizeClass = 71,
};

/// Type codes of the nine basic type records, in the order they are written.
inline constexpr uint16_t kBasicTypes[9] = {2, 4, 5, 8, 9, 10, 11, 12, 1};

/// Appends little-endian fields to a byte buffer.
struct Writer {
  std::string bytes;
  void U8(uint32_t v) { bytes.push_back(char(v & 0xFF)); }
  void U16(uint32_t v) { U8(v), U8(v >> 8); }
  void U32(uint32_t v) { U16(v), U16(v >> 16); }
  /// A data item block: id, relocation kind, segment or external number, value.
  void Item(uint8_t id, uint8_t reloc, uint16_t number, uint32_t value) {
    const char b[8] = {char(id), char(reloc), char(number & 0xFF), char(number >> 8),
                       char(value & 0xFF), char(value >> 8 & 0xFF), char(value >> 16 & 0xFF), char(value >> 24)};
    bytes.append(b, 8);
  }
  /// A length byte and the characters; the caller has checked the length.
  void Name(std::string_view s) {
    U8(uint32_t(s.size()));
    bytes.append(s);
  }
};

/// Reads little-endian fields; every read checks what remains.
struct Reader {
  const unsigned char* p = nullptr;
  size_t size = 0, pos = 0;
  bool U8(uint32_t* v) {
    if (pos + 1 > size) return false;
    *v = p[pos++];
    return true;
  }
  bool U16(uint32_t* v) {
    if (pos + 2 > size) return false;
    *v = uint32_t(p[pos]) | uint32_t(p[pos + 1]) << 8;
    pos += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    uint32_t lo, hi;
    if (!U16(&lo) || !U16(&hi)) return false;
    *v = lo | hi << 16;
    return true;
  }
  bool Skip(size_t n) {
    if (pos + n > size) return false;
    pos += n;
    return true;
  }
  bool Name(std::string* s) {
    uint32_t n;
    if (!U8(&n) || pos + n > size) return false;
    s->assign(reinterpret_cast<const char*>(p + pos), n);
    pos += n;
    return true;
  }
  bool AtEnd() const { return pos >= size; }
};

/// MS-DOS packed date and time of `t`: seconds/2, minutes, hours, day, month,
/// year-1980 from bit 25. UTC when `utc`, else local time. Years before 1980 clamp.
uint32_t PackDosTime(std::time_t t, bool utc);

/// The creation time a module carries: SOURCE_DATE_EPOCH (UTC) when set, else now.
uint32_t CreationTime();

}  // namespace mco
