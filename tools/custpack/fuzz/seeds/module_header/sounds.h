extern far cdata SNDTBL_DEMO;
#define SND_hello   0
#define SND_bye     1
