// Playing a QZ stream back: its head, every mode's frames, and the samples they
// decode to through the coders' own synthesis, with the stream's gain word.
#pragma once

#include <cstdint>
#include <vector>

namespace qz {

/// What a stream's head says.
struct StreamHead {
  uint16_t gain = 0;    ///< Q8 playback gain
  int mode = 1;         ///< -C value
  int pulses = 6;       ///< QZ mode: 0 is CELP
  int ltp = 1;
  int deemphasis = 0;
  bool rate9k = false;  ///< 9300 Hz instead of 8000
  int Rate() const { return rate9k ? 9300 : 8000; }
};

/// Decodes a whole stream (release byte, gain word, an optional lip-sync block,
/// command bytes, frames, end byte). Each sample is the coder's own value at its
/// peak scale (the scale the gain word was computed for: the synthesis times
/// 16384, or 65536 for CELP; the waveform modes' de-emphasised samples) times
/// gain / 256, rounded and held to 16 bits, so that a gain word written for the
/// loudest sample brings it to full scale. False when the stream is damaged,
/// cut short or holds no frame.
bool DecodeQzStream(const std::vector<uint8_t>& bytes, StreamHead* head, std::vector<int16_t>* out);

}  // namespace qz
