// Zone files (.zon) as bankmold reads them, through the bank text they give. The zones
// name the waves "loop" (a smpl loop) and "plain" beside them; after a NUL byte comes a
// note usage text, read as -u reads one.
#define main bankmold_main
#include "../main.cpp"
#undef main

#include <cstdint>
#include <cstring>

#include "fuzzsupport.h"
#include "toolscommon/le.h"

namespace {

/// 16-bit mono PCM, 240 samples of a few periods, with a smpl loop of 48..191 when `loop`.
std::string Wave(bool loop) {
  uint8_t h[44] = {}, smpl[60] = {};
  std::memcpy(h, "RIFFxxxxWAVEfmt ", 16);
  tc::Put32LE(h + 16, 16);
  h[20] = 1, h[22] = 1;
  tc::Put32LE(h + 24, 8000);
  tc::Put32LE(h + 28, 16000);
  h[32] = 2, h[34] = 16;
  std::memcpy(h + 36, "data", 4);
  tc::Put32LE(h + 40, 480);
  tc::Put32LE(h + 4, 36 + 480 + (loop ? sizeof smpl : 0));
  std::memcpy(smpl, "smpl", 4);
  tc::Put32LE(smpl + 4, 52);
  tc::Put32LE(smpl + 8 + 28, 1);
  tc::Put32LE(smpl + 8 + 44, 48);
  tc::Put32LE(smpl + 8 + 48, 191);
  std::string w(reinterpret_cast<const char*>(h), sizeof h);
  for (int i = 0; i < 240; ++i) {
    int16_t s = int16_t(std::lround(12000 * std::sin(2 * M_PI * i / 48.0)));
    w.push_back(char(s & 0xFF)), w.push_back(char(uint16_t(s) >> 8));
  }
  if (loop) w.append(reinterpret_cast<const char*>(smpl), sizeof smpl);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::QuietStdout();
  for (bool loop : {true, false}) {
    std::string w = Wave(loop);
    fz::ScratchFile(loop ? "loop.wav" : "plain.wav", reinterpret_cast<const uint8_t*>(w.data()), w.size());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t zone_size = nul ? size_t(nul - data) : size;
  try {
    Usage usage;
    if (nul) {
      fz::ScratchFile("usage.txt", nul + 1, size - zone_size - 1);
      std::string list = fz::ScratchPath("usage.txt") + "\n";
      usage.ReadList(fz::ScratchFile("usage.lst", reinterpret_cast<const uint8_t*>(list.data()), list.size()));
    }
    Builder builder(nul ? &usage : nullptr);
    builder.ReadZoneFile(fz::ScratchFile("in.zon", data, zone_size));
    builder.Finish("BANK");
    if (nul) usage.WriteReports();
  } catch (const Failure&) {
  }
  return 0;
}
