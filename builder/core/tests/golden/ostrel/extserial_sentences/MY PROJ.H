//--------------------------------------
// Project:   MY PROJ
// Created:   2026-12-20 03:48:10
// PL Ver.:   5.0.1
//--------------------------------------

// sound table:

extern unsigned long SNDTBL_MY_PROJ;

// addresses of sounds for direct access:

extern unsigned long QZ_a;
extern unsigned long QZ_b;
extern unsigned long QZ_a_label_of_more_than_thirty_one_characters;

// constants defining sound indexes in the sound table:

#define SND_a                   1
#define SND_b                   2
#define SND_ab                  3
#define SND_tail                4
#define SND_nothing             5
#define SND_nested              6
#define SND_a_label_of_more_than_thirty_one_characters 7//first
                                            //second

#define SNDTBL_MY_PROJ_NUM_SOUNDS 7

