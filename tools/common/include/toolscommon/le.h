// Little-endian numbers in byte buffers: binary formats are read and written
// through these, never by casting structs onto bytes.
#pragma once

#include <cstdint>
#include <string>

namespace tc {

inline uint16_t Get16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void Put16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32LE(uint8_t* p, uint32_t v) {
  Put16LE(p, static_cast<uint16_t>(v));
  Put16LE(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace tc
