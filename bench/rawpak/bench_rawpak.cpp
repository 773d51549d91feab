// 4-bit ADPCM coding of five minutes of 8 kHz speech: rawpak against sox's
// ms-adpcm encoder, both from the same WAV to a coded file, in one run. Also the
// coder alone (the seven-predictor search) on the same samples.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adpcm.h"
#include "bench.h"
#include "toolscommon/wavfile.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  // The rawpak to time: beside this benchmark's build folder unless named.
  std::string rawpak = argc > 1 ? argv[1] : bench::BuiltProgram("rawpak");
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(5);
  if (!bench::RunQuiet({"espeak-ng", "-w", "s.wav",
                        "Press the green key to hear the next message; the sound table holds every prompt "
                        "of the device, spoken slowly, with pauses between the words."},
                       dir) ||
      !bench::RunQuiet({"sox", "-D", "s.wav", "-r", "8000", "-c", "1", "-b", "16", "-t", "raw", "s8.raw"}, dir)) {
    std::fprintf(stderr, "bench: espeak-ng and sox are needed (scripts/install-deps)\n");
    return 1;
  }
  std::ifstream piece(fs::path(dir) / "s8.raw", std::ios::binary);
  std::string sentence((std::istreambuf_iterator<char>(piece)), std::istreambuf_iterator<char>());
  const size_t samples = 8000u * 300;
  std::string pcm;
  while (pcm.size() < samples * 2) pcm += sentence;
  pcm.resize(samples * 2);
  {
    FILE* f = std::fopen((fs::path(dir) / "speech.wav").c_str(), "w+b");
    tc::WriteWaveHeader(f, 8000);
    std::fwrite(pcm.data(), 1, pcm.size(), f);
    tc::UpdateWaveHeader(f, static_cast<uint32_t>(samples));
    std::fclose(f);
  }
  std::printf("input: %zu samples (%.1f minutes) of 8 kHz speech\n", samples, samples / 8000.0 / 60);

  auto ours = bench::TimeCommand({rawpak, "-i", "speech.wav", "-c4", "-o", "ours.qzb"}, dir, runs);
  auto sox = bench::TimeCommand({"sox", "speech.wav", "-e", "ms-adpcm", "sox.wav"}, dir, runs);
  bench::Report("rawpak -c4 (4-bit ADPCM), WAV to .qzb", ours, "sox -e ms-adpcm", sox);

  // The coder alone: every frame coded, no silence, from memory.
  std::vector<int16_t> x(samples);
  for (size_t i = 0; i < samples; ++i)
    x[i] = static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) | static_cast<uint8_t>(pcm[2 * i + 1]) << 8);
  auto coder = bench::TimeFunction(
      [&] {
        rawpak::AdpcmState state;
        rawpak::FrameRecord rec;
        std::fill(rec.codes, rec.codes + 4, 1);
        for (size_t f = 0; f + 256 <= samples; f += 256) rawpak::CodeFrame4Bit(x.data() + f, 64, rec, 32767, state);
      },
      runs);
  bench::Report("CodeFrame4Bit on every frame, in memory", coder, "sox -e ms-adpcm (whole run)", sox);
  return 0;
}
