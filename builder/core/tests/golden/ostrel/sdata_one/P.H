//--------------------------------------
// Project:   P
// Created:   2026-12-20 03:48:10
// PL Ver.:   5.0.1
//--------------------------------------

// sound table:

extern unsigned long SNDTBL_P;

// addresses of sounds for direct access:

extern unsigned long QZ_x;

// constants defining sound indexes in the sound table:

#define SND_x                   1

#define SNDTBL_P_NUM_SOUNDS 1

