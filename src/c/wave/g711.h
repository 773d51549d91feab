// G.711 u-law and A-law sample codes.
#pragma once

#include <stdint.h>

int16_t G711_UlawDecode(uint8_t code);
int16_t G711_AlawDecode(uint8_t code);
/// The engine's u-law encoder: a code that would be 0 is written as 2.
uint8_t G711_UlawEncode(int sample);
