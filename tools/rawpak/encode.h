// From a recording to coded PCM frames: preprocessing, silence decisions, coding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pcmframes.h"

namespace rawpak {

struct EncodeSettings {
  bool wav_input = true;  ///< else a raw file at the target rate
  int bits = 4;           ///< 4 or 8 bits per code
  bool ulaw = false;
  int frame_size = 256;   ///< N
  uint32_t rate = 8000;   ///< target rate, 8000 or 16000
  bool thresholding = true;
  int compression = 0;    ///< 0..2
  int preemphasis = 0;    ///< 0..2
};

/// Codes the recording at `input` into `frames`. Returns false with the message
/// in `err` when the input cannot be read or coded. The temporary files
/// "_tmp1.raw" and "_tmp2.raw" are left in the working folder.
bool EncodePcm(const std::string& input, const EncodeSettings& settings, std::vector<FrameRecord>* frames,
               std::string* err);

}  // namespace rawpak
