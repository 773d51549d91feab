// start of templates area (31 * 256 bytes)

extern fdata TEMPLATES;

// external declaration of sound table:

extern fdata SNDTBL_DEMO;
extern fdata SNDTBL_DEMO_END;  // first byte after end of speech data

// external declarations of addresses of sounds for direct access:

extern fdata QZ_hello;
extern fdata QZ_world;
extern fdata QZ_a_label_of_19_chars;

// constants defining sounds as entries in the sound table:

#define SND_hello               1
#define SND_world               2           //greeting
                                            //second
#define SND_a_label_of_19_chars 3
#define SND_greet               4

