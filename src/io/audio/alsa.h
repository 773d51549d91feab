// Pieces of the ALSA backend that hold no device, kept apart so that tests can
// reach them without a sound card.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sound.h"

namespace snd::alsa {

/// The text a script sees for a failed ALSA call: the busy text exactly, so a
/// retry loop recognises it, else the operation and ALSA's own words.
std::string ErrorText(const std::string &operation, int code);

/// Card name and device number of a hint name such as "hw:CARD=PCH,DEV=1";
/// empty card and -1 when the name carries none.
struct HintPlace {
  std::string card;
  int device = -1;
};
HintPlace ParseHintName(const std::string &name);

}  // namespace snd::alsa
