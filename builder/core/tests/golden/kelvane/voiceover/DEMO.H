// external declaration of sound table:

extern ndata SNDTBL_DEMO;
extern ndata SNDTBL_DEMO_END;  // first byte after end of speech data

// external declarations of addresses of sounds for direct access:

extern ndata QZ_hello;
extern ndata QZ_world;
extern ndata QZ_a_label_of_19_chars;

extern far cdata VOM_music;
extern far cdata VOM_jingle;

// constants defining sounds as entries in the sound table:

#define SND_hello               1
#define SND_world               2           //greeting
                                            //second
#define SND_a_label_of_19_chars 3
#define SND_greet               4
#define SND_music               5
#define SND_jingle              6

