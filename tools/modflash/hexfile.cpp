/*
 * Turns Intel HEX text into one block of whole pages. Each record line is decoded, checked and its
 * data stored by address in a map, and only when the end record has come is the map laid out over
 * a block of 0xFF. The first bad line ends the read.
 */
#include "hexfile.h"

#include <algorithm>
#include <map>

namespace modflash {

namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ReadIntelHex(std::string_view text, Image* image, std::string* err) {
  // Kept in address order, so the first and last keys give the extent; a byte given twice keeps
  // its later value.
  std::map<uint32_t, uint8_t> data;
  uint32_t base = 0;
  bool ended = false;
  size_t at = 0;
  int number = 0;
  while (at < text.size() && !ended) {
    size_t lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    auto fail = [&](const std::string& why) {
      *err = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    // A colon and pairs of digits make an odd length, so line[k + 1] below exists; the shortest
    // record, :00000001FF, has 11 characters.
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) return fail("not an Intel HEX record");
    std::vector<uint8_t> bytes;
    for (size_t k = 1; k < line.size(); k += 2) {
      int hi = Nibble(line[k]), lo = Nibble(line[k + 1]);
      if (hi < 0 || lo < 0) return fail("not an Intel HEX record");
      bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    if (bytes.size() != 5u + bytes[0]) return fail("record length does not match its count");
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) return fail("bad record checksum");
    uint32_t offset = (bytes[1] << 8) | bytes[2];
    switch (bytes[3]) {
      case 0x00:
        for (size_t k = 0; k < bytes[0]; ++k) {
          // 64 bits wide, so an address past 4 GB is seen instead of wrapping to 0.
          uint64_t address = static_cast<uint64_t>(base) + offset + k;
          if (address > 0xFFFFFFFFu) return fail("data beyond 4 GB");
          data[static_cast<uint32_t>(address)] = bytes[4 + k];
        }
        break;
      case 0x01:
        if (bytes[0] != 0) return fail("end record with data");
        ended = true;
        break;
      case 0x04:
        if (bytes[0] != 2) return fail("address record of wrong length");
        base = static_cast<uint32_t>((bytes[4] << 8) | bytes[5]) << 16;
        break;
      default: {
        char type[8];
        snprintf(type, sizeof type, "%02X", bytes[3]);
        return fail(std::string("record type ") + type + " is not supported");
      }
    }
  }
  if (!ended) {
    *err = "the end record is missing";
    return false;
  }
  if (data.empty()) {
    *err = "the file holds no data";
    return false;
  }
  // Data from 0x2C010 to 0x2C1FF gives first 0x2C000 and last 0x2C200, two pages; last is
  // exclusive and can reach 0x100000000, hence 64 bits.
  uint64_t first = data.begin()->first / kPage * kPage;
  uint64_t last = (static_cast<uint64_t>(data.rbegin()->first) / kPage + 1) * kPage;
  if (last - first > (64u << 20)) {
    *err = "the data spans more than 64 MB";
    return false;
  }
  // Nothing is stored in image before this point, so a failed read leaves it as it was.
  image->start = static_cast<uint32_t>(first);
  image->bytes.assign(static_cast<size_t>(last - first), 0xFF);
  for (const auto& [address, byte] : data) image->bytes[address - first] = byte;
  return true;
}

}  // namespace modflash
