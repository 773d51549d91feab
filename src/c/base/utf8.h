/*
 * utf8.h --
 *
 *	Bounded UTF-8 decoder and encoder on 16-bit buffer positions.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Decodes the character of 1 to 6 bytes at *pos, reading no byte at or
 * beyond limit. Returns the code point and moves *pos past it, or returns -1
 * and leaves *pos when the bytes there form no character (or pos is NULL).
 * Overlong forms and surrogates are not checked.
 */
int Utf8_Decode(const char *buf, uint16_t *pos, uint16_t limit);

/*
 * Encodes c (1 to 4 bytes) at *pos, writing no byte at or beyond limit.
 * Returns 0 and moves *pos past it; -1 (nothing written) when it does not
 * fit or pos is NULL. A code point of 0x200000 or more writes nothing and
 * returns 0.
 */
int Utf8_Encode(int c, char *buf, uint16_t *pos, uint16_t limit);

#ifdef __cplusplus
}
#endif
