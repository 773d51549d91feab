/*
 * rawcmd.h --
 *
 *	The ensemble "raw" of the Rtcl package: byte buffers (container type
 *	"raw") made from lengths, text, channels and base64, read and written
 *	as bytes, integers, floats and strings in either byte order, cut,
 *	joined and checked with a 16-bit CRC.
 */
#pragma once

#include <stdint.h>
#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the ensemble; safe interpreters get no channel commands. */
int Raw_Init(Tcl_Interp *interp, int safe);

/*
 * The channel of that name when it is open for want (TCL_READABLE or
 * TCL_WRITABLE); NULL with "\"<name>\" was not opened for reading" (or
 * writing), or Tcl's own message, in the result.
 */
Tcl_Channel Raw_Channel(Tcl_Interp *interp, const char *name, int want);

/*
 * CRC-CCITT (polynomial 0x1021, no final XOR) of n bytes from start, most
 * significant bit first; reverse runs it on bit-reversed bytes and value
 * (the reflected form), init keeps start unreversed.
 */
unsigned Raw_Crc(const unsigned char *data, size_t n, unsigned start, int reverse, int init);

#ifdef __cplusplus
}
#endif
