// UTF-8 on 16-bit positions.
#include "utf8.h"

// Converts between UTF-8 bytes and code points in a bounded buffer, with the caller's position as
// the only state. Both functions work on a local copy of the position and store it back only once
// the whole character has passed its checks. The decoder takes forms of up to six bytes, the
// encoder writes at most four.
int Utf8_Decode(const char *buf, uint16_t *pos, uint16_t limit) {
  if (pos == nullptr || buf == nullptr) return -1;
  unsigned p = *pos;
  if (p >= limit) return -1;
  const unsigned char *b = reinterpret_cast<const unsigned char *>(buf) + p;
  unsigned left = limit - p;
  unsigned c = b[0];
  if (c < 0x80) {
    *pos = (uint16_t)(p + 1);
    return (int)c;
  }
  // Length from the lead byte: 110xxxxx 2, 1110xxxx 3, ... 1111110x 6.
  unsigned len = 0;
  unsigned value = 0;
  if ((c & 0xE0) == 0xC0) { len = 2; value = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; value = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; value = c & 0x07; }
  else if ((c & 0xFC) == 0xF8) { len = 5; value = c & 0x03; }
  else if ((c & 0xFE) == 0xFC) { len = 6; value = c & 0x01; }
  else return -1;
  if (left < len) return -1;
  for (unsigned i = 1; i < len; i++) {
    if ((b[i] & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC. Six bytes give at
    // most 31 bits, so the result cannot turn negative and look like a failure.
    value = (value << 6) | (b[i] & 0x3F);
  }
  *pos = (uint16_t)(p + len);
  return (int)value;
}

int Utf8_Encode(int c, char *buf, uint16_t *pos, uint16_t limit) {
  if (pos == nullptr || buf == nullptr) return -1;
  unsigned u = (unsigned)c;
  unsigned len;
  if (u < 0x80) len = 1;
  else if (u < 0x800) len = 2;
  else if (u < 0x10000) len = 3;
  else if (u < 0x200000) len = 4;
  else return 0;
  unsigned p = *pos;
  // p is compared first because limit - p is unsigned and would wrap for a p past limit.
  if (p >= limit || limit - p < len) return -1;
  unsigned char *b = reinterpret_cast<unsigned char *>(buf) + p;
  switch (len) {
    case 1:
      b[0] = (unsigned char)u;
      break;
    case 2:
      b[0] = (unsigned char)(0xC0 | (u >> 6));
      b[1] = (unsigned char)(0x80 | (u & 0x3F));
      break;
    case 3:
      b[0] = (unsigned char)(0xE0 | (u >> 12));
      b[1] = (unsigned char)(0x80 | ((u >> 6) & 0x3F));
      b[2] = (unsigned char)(0x80 | (u & 0x3F));
      break;
    default:
      b[0] = (unsigned char)(0xF0 | (u >> 18));
      b[1] = (unsigned char)(0x80 | ((u >> 12) & 0x3F));
      b[2] = (unsigned char)(0x80 | ((u >> 6) & 0x3F));
      b[3] = (unsigned char)(0x80 | (u & 0x3F));
      break;
  }
  *pos = (uint16_t)(p + len);
  return 0;
}
