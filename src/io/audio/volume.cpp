// Software volume, shared by every backend: what a per-stream device volume
// does where the sound card has none.
#include "sound.h"

#include "g711.h"

namespace snd {

// Scales interleaved samples in place, with the low 16 bits of volume as the gain of even channels
// and the high 16 bits as that of odd ones; 0xFFFF leaves a channel unchanged, and mono ignores
// the high half.
void ApplyVolume(SampleFormat format, int channels, uint32_t volume, uint8_t *bytes, size_t size) {
  const int32_t gain[2] = {static_cast<int32_t>(volume & 0xFFFF), static_cast<int32_t>(volume >> 16)};
  if (gain[0] == 0xFFFF && (gain[1] == 0xFFFF || channels == 1)) return;
  const size_t width = format == SampleFormat::Ulaw ? 1 : 2;
  const size_t frame = width * static_cast<size_t>(channels);
  // A trailing partial frame is left as it is.
  for (size_t at = 0; at + frame <= size; at += frame) {
    for (int c = 0; c < channels; ++c) {
      const int32_t g = gain[c & 1];
      if (g == 0xFFFF) continue;
      uint8_t *p = bytes + at + width * static_cast<size_t>(c);
      if (width == 1) {
        *p = G711_UlawEncode(G711_UlawDecode(*p) * g / 0xFFFF);
      } else {
        const int32_t s = static_cast<int16_t>(p[0] | (p[1] << 8));
        // The product fits 32 bits, as g is at most 0xFFFE here. A sample of 1000 at gain 0x8000
        // becomes 500.
        const int32_t v = s * g / 0xFFFF;
        p[0] = static_cast<uint8_t>(v & 0xFF);
        p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
      }
    }
  }
}

}  // namespace snd
