/*
 * tmpspf.h --
 *
 *	printf into one of ten numbered static 256-byte buffers, for short
 *	texts built without allocation. A text stays valid until the next
 *	TmpSpf call with the same number.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum { TMPSPF_BUFFERS = 10, TMPSPF_SIZE = 256 };

/*
 * Formats into buffer n (0..9) and returns it. A text longer than 255
 * characters is cut; a buffer number outside 0..9 is fatal (DBPanic).
 */
char *TmpSpf(int n, const char *format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
