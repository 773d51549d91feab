
// SoundTable: SNDTBL_DEMO
#define SND_hello   0
#define SND_bye     1

// Grammar: comm_leds
#define WS4_ON                               0
