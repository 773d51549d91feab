// quadrel's main modes on three minutes of 8 kHz speech against speexenc
// (narrowband, nearest bit rate) on the same audio, in one run: seconds of
// audio coded per CPU second of each, and their ratio.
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

/// Bits per second from a results file.
double ResultBitRate(const fs::path& path) {
  std::ifstream in(path);
  std::string bytes, secs, bps;
  std::getline(in, bytes);
  std::getline(in, secs);
  std::getline(in, bps);
  return std::atof(bps.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string quadrel =
      fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path(argv[0]).parent_path() / ".." / "bin" / "quadrel").string();
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(3);
  if (!bench::RunQuiet({"espeak-ng", "-w", "s.wav",
                        "Every sound of the table is coded before the build; this sentence stands in for a "
                        "recording of ordinary speech, with pauses, voiced and unvoiced sounds."},
                       dir) ||
      !bench::RunQuiet({"sox", "-D", "s.wav", "-r", "8000", "-c", "1", "-b", "16", "-t", "raw", "s8.raw"}, dir)) {
    std::fprintf(stderr, "bench: espeak-ng and sox are needed (scripts/install-deps)\n");
    return 1;
  }
  std::ifstream piece(fs::path(dir) / "s8.raw", std::ios::binary);
  const std::string sentence((std::istreambuf_iterator<char>(piece)), std::istreambuf_iterator<char>());
  const size_t want = 8000u * 180 * 2;
  {
    std::ofstream out(fs::path(dir) / "speech.raw", std::ios::binary);
    for (size_t written = 0; written < want; written += sentence.size())
      out.write(sentence.data(), static_cast<std::streamsize>(std::min(sentence.size(), want - written)));
  }
  const double seconds = want / 2 / 8000.0;
  std::printf("input: %.0f seconds of 8 kHz speech; figures are seconds of audio per CPU second (best of %d)\n",
              seconds, runs);
  std::printf("%-16s %9s %10s   %-22s %10s %7s\n", "mode", "bit/s", "quadrel", "speexenc", "speexenc", "ratio");

  struct Mode {
    const char* name;
    std::vector<std::string> options;
  };
  const Mode modes[] = {
      {"QZ-6 (default)", {"-C1"}},
      {"QZ-4", {"-C1", "-H4"}},
      {"QZ-6 no LTP", {"-C1", "-L0"}},
      {"QZM (CELP)", {"-C1", "-H0"}},
      {"4-bit ADPCM", {"-C0"}},
      {"2-bit", {"-C2"}},
      {"4-bit", {"-C4"}},
      {"8-bit PCM", {"-C8"}},
  };
  for (const Mode& m : modes) {
    std::vector<std::string> cmd = {quadrel};
    cmd.insert(cmd.end(), m.options.begin(), m.options.end());
    for (const char* a : {"-R", "r.txt", "speech.raw", "o.mca"}) cmd.push_back(a);
    const double ours = BestCpu(cmd, dir, runs);
    const double bps = ResultBitRate(fs::path(dir) / "r.txt");
    // speexenc picks the narrowband mode nearest the asked bit rate.
    const std::string rate = std::to_string(static_cast<long>(std::min(bps, 24600.0)));
    const double ref =
        BestCpu({"speexenc", "-n", "--bitrate", rate, "--rate", "8000", "speech.raw", "o.spx"}, dir, runs);
    const double a = seconds / std::max(ours, 1e-6), b = seconds / std::max(ref, 1e-6);
    std::printf("%-16s %9.0f %10.1f   --bitrate %-12s %10.1f %7.2f\n", m.name, bps, a, rate.c_str(), b, a / b);
  }
  std::printf("ratio = quadrel's speed / speexenc's (above 1: quadrel is faster)\n");
  return 0;
}
