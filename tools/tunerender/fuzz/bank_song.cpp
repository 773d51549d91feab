// Instrument banks and songs as tunerender reads them: the bank text, a NUL byte, then
// the song source (without one, the bank plays a short fixed song). The synthesiser then
// plays the song for a few seconds: the bank's tables and records index the voices.
#define main tunerender_main
#include "../main.cpp"
#undef main

#include <cstdint>
#include <cstring>

#include "fuzzsupport.h"

namespace {
const char kSong[] = ".DB1 0c0h, 1, 090h, 60, 100, 20, 091h, 36, 90, 20, 080h, 60, 0, 0ffh, 02fh\n";
constexpr int kPlayed = 8000 * 4;  // samples
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t bank_size = nul ? size_t(nul - data) : size;
  try {
    tunerender::Bank bank = ReadInstrumentFile(fz::BytesFile(data, bank_size, 0));
    std::vector<uint8_t> song =
        nul ? ReadSongFile(fz::BytesFile(nul + 1, size - bank_size - 1, 1))
            : ReadSongFile(fz::BytesFile(reinterpret_cast<const uint8_t*>(kSong), sizeof kSong - 1, 1));
    const bool scaled = song.size() > 3 && song[0] == 0xFE;
    std::vector<uint8_t> stream(song.begin() + (scaled ? 3 : 0), song.end());
    tunerender::Synth synth(bank, 8, 3);
    synth.StartSong(stream, scaled ? song[1] + 256 * song[2] : 256);
    int32_t block[256];
    int status = 0;
    for (int done = 0; done < kPlayed && !synth.stalled();) {
      done += synth.RenderBlock(block, 256, &status);
      if (status & (tunerender::kTimedOut | tunerender::kSilent)) break;
    }
  } catch (const Failure&) {
  }
  return 0;
}
