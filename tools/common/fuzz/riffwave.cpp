// WAV files read whole with their chunks and smpl loop (tc::ReadRiffWave).
#include <cstdint>

#include "fuzzsupport.h"
#include "toolscommon/riffwave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tc::RiffWave wave;
  if (tc::ReadRiffWave(fz::BytesFile(data, size), &wave) == tc::RiffFault::kNone) wave.Samples16();
  return 0;
}
