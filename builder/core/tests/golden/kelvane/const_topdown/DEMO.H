// external declaration of sound table:

extern far cdata SNDTBL_DEMO;

// external declarations of addresses of sounds for direct access:

extern far cdata QZ_hello;
extern far cdata QZ_world;
extern far cdata QZ_a_label_of_19_chars;

// constants defining sounds as entries in the sound table:

#define SND_hello               1
#define SND_world               2           //greeting
                                            //second
#define SND_a_label_of_19_chars 3
#define SND_greet               4

