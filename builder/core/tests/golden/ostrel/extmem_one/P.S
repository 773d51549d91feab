//--------------------------------------
// Project:   P
// Created:   2026-12-20 03:48:10
// PL Ver.:   5.0.1
//--------------------------------------

    .global _SNDTBL_P

    .global _QZ_x

    .section .rdata, "a"

_SNDTBL_P:
    .long __SNDTBL_P
_QZ_x:
    .long __QZ_x

    .section .extmem, "a"

__SNDTBL_P:
    .word 1   // number of sounds
    .word 0xab00

    .long ((__QZ_x - __SNDTBL_P)>> 1) + (1 << 27)  // sets bit 28


/*
Quenlar QZ synthesis file
Generated on 01/01/70 00:00:00
*/
// rate 8000
// QZW-5  8K
// 6 bytes   5123.25 bps
// dynamic range compression = Typical
// silence detection = True
// source file = <dir>/waves/x.wav
// source date/time = 2026-12-19 10:30:05

__QZ_x:
// PL volume factor = 100

    .word 25700, 33619
    .word  41538


.end
