// ResampleRaw on ten minutes of 16 kHz speech against sox's rate effect, both
// from raw file to raw file, in one run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench.h"
#include "toolscommon/preprocess.h"
#include "toolscommon/wavfile.h"

namespace fs = std::filesystem;

// Builds a raw speech file by repeating one synthesized sentence, then times halving its sample
// rate with ResampleRaw and with sox. ResampleRaw is called inside this process while sox runs as
// a command, so only sox's figure includes starting a program. Both read the same speech.raw and
// write separate outputs.
int main() {
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(5);
  // A sentence from espeak-ng at 16 kHz, repeated to ten minutes.
  if (!bench::RunQuiet({"espeak-ng", "-w", "s.wav",
                        "Every sound of the table is coded before the build; this sentence stands in for a "
                        "recording of ordinary speech, with pauses, voiced and unvoiced sounds."},
                       dir) ||
      !bench::RunQuiet({"sox", "s.wav", "-r", "16000", "-c", "1", "-b", "16", "-t", "raw", "s16.raw"}, dir)) {
    std::fprintf(stderr, "bench: espeak-ng and sox are needed (scripts/install-deps)\n");
    return 1;
  }
  std::ifstream piece(fs::path(dir) / "s16.raw", std::ios::binary);
  std::string sentence((std::istreambuf_iterator<char>(piece)), std::istreambuf_iterator<char>());
  // In bytes, two to a sample: 16000 * 600 * 2 = 19,200,000.
  const size_t want = 16000u * 600 * 2;
  {
    std::ofstream out(fs::path(dir) / "speech.raw", std::ios::binary);
    // The last write is cut to what is left, so the file has exactly the wanted length whatever
    // the sentence's.
    for (size_t written = 0; written < want; written += sentence.size())
      out.write(sentence.data(), static_cast<std::streamsize>(std::min(sentence.size(), want - written)));
  }
  // Full paths, because ResampleRaw runs in this process and not in dir, where the sox command
  // finds its files by bare name.
  const std::string in = (fs::path(dir) / "speech.raw").string(), out = (fs::path(dir) / "ours.raw").string();
  std::printf("input: %zu samples (%.1f minutes) of 16 kHz speech\n", want / 2, want / 2 / 16000.0 / 60);

  auto ours = bench::TimeFunction(
      [&] {
        uint32_t n = 0, peak = 0;
        std::string err;
        if (!tc::ResampleRaw(in, out, 16000, 8000, &n, &peak, &err)) {
          std::fputs(err.c_str(), stderr);
          // Stops at once, so a failed conversion is never reported as a fast one.
          std::exit(1);
        }
      },
      runs);
  auto sox = bench::TimeCommand({"sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1",
                                 "speech.raw", "-t", "raw", "sox.raw", "rate", "8000"},
                                dir, runs);
  bench::Report("ResampleRaw 16000 -> 8000 Hz, 10 minutes of speech", ours, "sox", sox);
  return 0;
}
