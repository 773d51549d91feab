// G.711 sample codes.
#include "g711.h"

// Converts single samples by bit arithmetic on a sign, a three-bit exponent and a four-bit
// mantissa, with no tables or state.
int16_t G711_UlawDecode(uint8_t code) {
  int c = ~code & 0xFF;
  int exponent = (c >> 4) & 7;
  int magnitude = ((c & 15) << (exponent + 3)) + 132 * ((1 << exponent) - 1);
  return (int16_t)((c & 0x80) ? -magnitude : magnitude);
}

int16_t G711_AlawDecode(uint8_t code) {
  int c = code ^ 0x55;
  int segment = (c >> 4) & 7;
  int magnitude = (c & 15) << 4;
  if (segment == 0)
    magnitude += 8;
  else
    magnitude = (magnitude + 0x108) << (segment - 1);
  return (int16_t)((c & 0x80) ? magnitude : -magnitude);
}

uint8_t G711_UlawEncode(int sample) {
  int sign = 0;
  int magnitude = sample;
  if (magnitude < 0) {
    magnitude = -magnitude;
    sign = 0x80;
  }
  // 32635 + 132 is 32767, so the biased magnitude stays within 15 bits and the mask can start at
  // 0x4000.
  if (magnitude > 32635) magnitude = 32635;
  magnitude += 132;
  int exponent = 7;
  // For 1000 the biased 1132 has bit 10 on top, giving exponent 3 and mantissa 1.
  for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) exponent--;
  int mantissa = (magnitude >> (exponent + 3)) & 15;
  uint8_t code = (uint8_t)~(sign | (exponent << 4) | mantissa);
  return code == 0 ? 2 : code;
}
