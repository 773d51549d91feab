// WAV input of rawpak and levelgate: tc::WaveToRaw on the bytes, raw output to scratch.
#include <cstdint>

#include "fuzzsupport.h"
#include "toolscommon/wavfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string raw = fz::ScratchPath("out.raw");
  uint32_t rate = 0, peak = 0;
  int64_t n = tc::WaveToRaw(fz::BytesFile(data, size), raw, &rate, &peak);
  tc::WaveToRawMessage(n, "in.wav", raw, tc::WavCaller::kRawpak);
  return 0;
}
