//--------------------------------------
// Project:   P
// Created:   2026-12-20 03:48:10
// PL Ver.:   5.0.1
//--------------------------------------

#ifndef EXTMEM_BASE
# define EXTMEM_BASE 0x10000000L
#endif
#ifndef EXTSERIAL_BASE
# define EXTSERIAL_BASE 0x20000000L
#endif

// default setting for base of sound table is word address 0
// with the EXTMEM_BASE flag set for external parallel memory

#define SNDTBL_P  EXTMEM_BASE+0L

// constants defining sound indexes in the sound table:

#define SND_a                   1
#define SND_b                   2
#define SND_ab                  3
#define SND_tail                4
#define SND_nothing             5
#define SND_nested              6
#define SND_a_label_of_more_than_thirty_one_characters 7//first
                                            //second

#define SNDTBL_P_NUM_SOUNDS 7

// direct addresses of individual sounds:

#define QZ_a                    SNDTBL_P + 0x10
#define QZ_b                    SNDTBL_P + 0x13
#define QZ_a_label_of_more_than_thirty_one_characters SNDTBL_P + 0x1E

