// A PCM type whose every open finds the device in use.
#include <alsa/asoundlib.h>
#include <errno.h>

extern "C" int _snd_pcm_engbusy_open(snd_pcm_t **, const char *, snd_config_t *, snd_config_t *, snd_pcm_stream_t,
                                     int) {
  return -EBUSY;
}
extern "C" {
SND_DLSYM_BUILD_VERSION(_snd_pcm_engbusy_open, SND_PCM_DLSYM_VERSION);
}
