// 32 kbit/s G.721 ADPCM on 16-bit linear samples, two codes a byte (low nibble first).
#pragma once

#include <stddef.h>
#include <stdint.h>

/* (n + 1) / 2 bytes from the engine's allocator; NULL and 0 for no samples. */
uint8_t *G721_Encode(const int16_t *samples, int64_t n, int64_t *bytes);
/* 2 x length samples from the engine's allocator; NULL and 0 for no bytes. */
int16_t *G721_Decode(const uint8_t *bytes, int64_t length, int64_t *n);
