//--------------------------------------
// Project:   P
// Created:   2026-12-20 03:48:10
// PL Ver.:   5.0.1
//--------------------------------------

    .global _SNDTBL_P

    .global _QZ_a
    .global _QZ_b
    .global _QZ_a_label_of_more_than_thirty_one_characters

    .section .rdata, "a"

_SNDTBL_P:
    .long __SNDTBL_P

__SNDTBL_P:
    .word 7   // number of sounds
    .word 0xab00

_QZ_a:
    .long __QZ_a
_QZ_b:
    .long __QZ_b
    .long (1 << 30) + sen_ab
    .long (1 << 30) + sen_tail
    .long (1 << 30) + sen_nothing
    .long (1 << 30) + sen_nested
_QZ_a_label_of_more_than_thirty_one_characters:
    .long __QZ_a_label_of_more_than_thirty_one_characters

sen_ab:
    .long (1 << 30) + __QZ_a // sets bit 30
    .long (1 << 30) + (1 << 29) + 12  // sil 96 msec sets bits 30 and 29
    .long __QZ_b
sen_tail:
    .long (1 << 30) + __QZ_a // sets bit 30
    .long (1 << 29) + 25  // sil 200 msec sets bit 29
sen_nothing:
    .long 0  // error or null sentence
sen_nested:
    .long (1 << 30) + __QZ_a // sets bit 30
    .long (1 << 30) + (1 << 29) + 12  // sil 96 msec sets bits 30 and 29
    .long (1 << 30) + __QZ_b // sets bit 30
    .long (1 << 30) + (1 << 29) + 625  // sil 5000 msec sets bits 30 and 29
    .long __QZ_b

    .section .sdata, "ax"
/*
Quenlar QZ synthesis file
Generated on 01/01/70 00:00:00
*/
// rate 8000
// QZW-5  8K
// 6 bytes   5123.25 bps
// dynamic range compression = Typical
// silence detection = True
// source file = <dir>/waves/a.wav
// source date/time = 2026-12-19 10:30:05

__QZ_a:
// PL volume factor = 100

    .word 39193, 47112
    .word  55031

/*
Quenlar QZ synthesis file
Generated on 01/01/70 00:00:00
*/
// rate 8000
// QZP-7  8K
// 22 bytes   5123.25 bps
// dynamic range compression = Typical
// silence detection = True
// source file = <dir>/waves/b.wav
// source date/time = 2026-12-19 10:30:05

__QZ_b:
// PL volume factor = 100

    .word 12850, 20769
    .word  28688, 36607, 44526, 52445, 60364, 2747
    .word 10666, 18585, 26504

/*
Quenlar QZ synthesis file
Generated on 01/01/70 00:00:00
*/
// rate 8000
// 8-BIT PCM  8K
// 18 bytes   5123.25 bps
// dynamic range compression = Typical
// silence detection = True
// source file = <dir>/waves/a_label_of_more_than_thirty_one_characters.wav
// source date/time = 2026-12-19 10:30:05

__QZ_a_label_of_more_than_thirty_one_characters:
// PL volume factor = 100

    .word 52043, 59962
    .word  2345, 10264, 18183, 26102, 34021, 41940
    .word 49859


.end
