// quadplay decoding ten minutes of QZ-6 against speexdec decoding narrowband
// Speex of the same speech at the nearest bit rate, CPU seconds in one run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench.h"

namespace fs = std::filesystem;

// Codes the same generated speech once with quadrel and once with speexenc, then times only the
// two decoders on the results. The coders run first because the bit rate quadrel reports sets the
// one asked of speexenc. Any failed preparation step ends the run with 1.
int main() {
  const std::string quadrel = bench::BuiltProgram("quadrel"), quadplay = bench::BuiltProgram("quadplay");
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(3);
  const int seconds = 600;
  if (!bench::SpeechRaw(dir, "speech.raw", 8000, seconds)) return 1;
  if (!bench::RunQuiet({quadrel, "-C1", "-H6", "-R", "r.txt", "speech.raw", "qz6.mca"}, dir)) {
    std::fprintf(stderr, "bench: quadrel failed\n");
    return 1;
  }
  std::ifstream results(fs::path(dir) / "r.txt");
  std::string line;
  // Three reads leave the third line, the bit rate, in line.
  for (int i = 0; i < 3; ++i) std::getline(results, line);
  const long bps = std::atol(line.c_str());
  // Rates above 24600 are capped: 30000 asks for 24600, while 8000 passes unchanged.
  const std::string rate = std::to_string(std::min(bps, 24600L));
  if (!bench::RunQuiet({"speexenc", "-n", "--bitrate", rate, "--rate", "8000", "speech.raw", "nb.spx"}, dir)) {
    std::fprintf(stderr, "bench: speexenc is needed (scripts/install-deps)\n");
    return 1;
  }
  std::printf("input: %d seconds of 8 kHz speech, QZ-6 at %ld bit/s, Speex narrowband at --bitrate %s\n", seconds, bps,
              rate.c_str());
  const double ours = bench::BestCpuSeconds({quadplay, "-i0", "qz6.mca", "qz6.wav"}, dir, runs);
  const double ref = bench::BestCpuSeconds({"speexdec", "nb.spx", "nb.wav"}, dir, runs);
  // Here the ratio is our time over the reference's, so lower is better: 0.5 means half the CPU
  // time.
  std::printf("quadplay %.3f CPU s, speexdec %.3f CPU s (best of %d), ratio %.2f (goal <= 1.0: %s)\n", ours, ref, runs,
              ours / std::max(ref, 1e-9), ours <= ref ? "met" : "missed");
  return 0;
}
