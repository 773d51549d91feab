// lintrel encoding and decoding a few minutes of 8 kHz speech, against codec2 at
// 2400 bit/s (c2enc, c2dec) and Speex narrowband quality 0 on the same audio, in
// one run: seconds of audio per CPU second of each, and the ratios.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

/// Fastest of `runs` runs.
double BestCpu(const std::vector<std::string>& argv, const std::string& cwd, int runs) {
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    const double t = bench::CpuSeconds(argv, cwd);
    if (t < 0) {
      std::fprintf(stderr, "bench: command failed: %s\n", argv[0].c_str());
      std::exit(1);
    }
    best = best < 0 ? t : std::min(best, t);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string lintrel =
      argc > 1 ? fs::absolute(argv[1]).string() : bench::BuiltProgram("lintrel");
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(3);
  // The table lintrel looks for beside itself is found there; the working folder holds only the audio.
  const char* sentences[] = {
      "Every sound of the table is coded before the build; this sentence stands in for a recording of "
      "ordinary speech, with pauses, voiced and unvoiced sounds.",
      "Please leave your message after the tone, and we will call you back as soon as we can.",
      "The green light shows that the module is ready; say the command word and wait for the beep.",
  };
  const char* voices[] = {"en", "en+f3", "en-us+m3"};
  std::string piece;
  for (int i = 0; i < 3; ++i) {
    if (!bench::RunQuiet({"espeak-ng", "-v", voices[i], "-w", "s.wav", sentences[i]}, dir) ||
        !bench::RunQuiet({"sox", "-D", "s.wav", "-r", "8000", "-c", "1", "-b", "16", "-t", "raw", "p.raw"}, dir)) {
      std::fprintf(stderr, "bench: espeak-ng and sox are needed (scripts/install-deps)\n");
      return 1;
    }
    std::ifstream in(fs::path(dir) / "p.raw", std::ios::binary);
    piece.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t want = 8000u * 180 * 2;
  {
    std::ofstream out(fs::path(dir) / "speech.raw", std::ios::binary);
    for (size_t written = 0; written < want; written += piece.size())
      out.write(piece.data(), static_cast<std::streamsize>(std::min(piece.size(), want - written)));
  }
  const double seconds = want / 2 / 8000.0;
  std::printf("input: %.0f seconds of 8 kHz speech; figures are seconds of audio per CPU second (best of %d)\n",
              seconds, runs);

  const double enc = BestCpu({lintrel, "-i", "speech.raw", "-o", "s.mca"}, dir, runs);
  const double dec = BestCpu({lintrel, "-i", "s.mca", "-o", "d.wav"}, dir, runs);
  const double c2e = BestCpu({"c2enc", "2400", "speech.raw", "s.c2"}, dir, runs);
  const double c2d = BestCpu({"c2dec", "2400", "s.c2", "c2.raw"}, dir, runs);
  const double spe = BestCpu({"speexenc", "-n", "--quality", "0", "--rate", "8000", "speech.raw", "s.spx"}, dir, runs);
  const double spd = BestCpu({"speexdec", "s.spx", "spx.wav"}, dir, runs);
  auto speed = [&](double cpu) { return seconds / std::max(cpu, 1e-6); };

  std::printf("%-24s %12s %12s\n", "", "encode", "decode");
  std::printf("%-24s %12.1f %12.1f\n", "lintrel (QZL)", speed(enc), speed(dec));
  std::printf("%-24s %12.1f %12.1f\n", "codec2 2400", speed(c2e), speed(c2d));
  std::printf("%-24s %12.1f %12.1f\n", "speex narrowband q0", speed(spe), speed(spd));
  std::printf("ratio lintrel / codec2 2400:  encode %.2f (%s), decode %.2f\n", c2e / enc,
              bench::Goal(c2e / enc, 1.5).c_str(),
              c2d / dec);
  std::printf("ratio lintrel / speex q0:     encode %.2f, decode %.2f\n", spe / enc, spd / dec);
  std::printf("lintrel decodes at %.0fx real time (%s)\n", speed(dec), bench::Goal(speed(dec), 1000).c_str());
  return 0;
}
