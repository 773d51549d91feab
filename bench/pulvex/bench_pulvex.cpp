// pulvex against the Speex wideband coder on three minutes of 16 kHz speech, in
// one run: seconds of audio coded and decoded per CPU second of each, and their
// ratios. Goals: encoding at least as fast as speexenc --wideband --quality 4,
// decoding at least 1000 times real time.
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

/// The third line of a results file: bits per second.
double ResultBitRate(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  for (int i = 0; i < 3; ++i) std::getline(in, line);
  return std::atof(line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pulvex =
      fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path(argv[0]).parent_path() / ".." / "bin" / "pulvex").string();
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(3);
  if (!bench::RunQuiet({"espeak-ng", "-w", "s.wav",
                        "Every sound of the table is coded before the build; this sentence stands in for a "
                        "recording of ordinary speech, with pauses, voiced and unvoiced sounds."},
                       dir) ||
      !bench::RunQuiet({"sox", "-D", "s.wav", "-r", "16000", "-c", "1", "-b", "16", "-t", "raw", "s16.raw"}, dir)) {
    std::fprintf(stderr, "bench: espeak-ng and sox are needed (scripts/install-deps)\n");
    return 1;
  }
  std::ifstream piece(fs::path(dir) / "s16.raw", std::ios::binary);
  const std::string sentence((std::istreambuf_iterator<char>(piece)), std::istreambuf_iterator<char>());
  const size_t want = 16000u * 180 * 2;
  {
    std::ofstream out(fs::path(dir) / "speech.raw", std::ios::binary);
    for (size_t written = 0; written < want; written += sentence.size())
      out.write(sentence.data(), static_cast<std::streamsize>(std::min(sentence.size(), want - written)));
  }
  const double seconds = want / 2 / 16000.0;
  std::printf("input: %.0f seconds of 16 kHz speech; figures are seconds of audio per CPU second (best of %d)\n",
              seconds, runs);

  const double enc = BestCpu({pulvex, "-h6", "-r", "r.txt", "-i", "speech.raw", "-o", "s.mca"}, dir, runs);
  const double bps = ResultBitRate(fs::path(dir) / "r.txt");
  const double dec = BestCpu({pulvex, "-i", "s.mca", "-o", "d.wav"}, dir, runs);
  const std::vector<std::string> speexenc = {"speexenc", "--wideband", "--quality", "4", "--rate", "16000",
                                             "speech.raw", "s.spx"};
  const double ref_enc = BestCpu(speexenc, dir, runs);
  std::vector<std::string> complex10 = speexenc;
  complex10.insert(complex10.begin() + 1, {"--comp", "10"});
  const double ref_enc10 = BestCpu(complex10, dir, runs);
  const double ref_dec = BestCpu({"speexdec", "s.spx", "sd.wav"}, dir, runs);
  auto speed = [&](double cpu) { return seconds / std::max(cpu, 1e-6); };
  std::printf("pulvex -h6: %.0f bit/s\n", bps);
  std::printf("%-34s %10s %10s %7s\n", "", "pulvex", "reference", "ratio");
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "encode vs speexenc wb q4", speed(enc), speed(ref_enc),
              speed(enc) / speed(ref_enc));
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "encode vs speexenc wb q4 --comp 10", speed(enc), speed(ref_enc10),
              speed(enc) / speed(ref_enc10));
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "decode vs speexdec", speed(dec), speed(ref_dec),
              speed(dec) / speed(ref_dec));
  std::printf("ratio = pulvex's speed / the reference's (above 1: pulvex is faster); decode goal: 1000x real time\n");
  return 0;
}
