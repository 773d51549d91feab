// quadrel's main modes on three minutes of 8 kHz speech against speexenc
// (narrowband, nearest bit rate) on the same audio, in one run: seconds of
// audio coded per CPU second of each, and their ratio.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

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
      argc > 1 ? fs::absolute(argv[1]).string() : bench::BuiltProgram("quadrel");
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(3);
  if (!bench::SpeechRaw(dir, "speech.raw", 8000, 180)) return 1;
  const double seconds = 180;
  std::printf("input: %.0f seconds of 8 kHz speech; figures are seconds of audio per CPU second (best of %d)\n",
              seconds, runs);
  std::printf("%-16s %9s %10s   %-22s %10s %7s  %s\n", "mode", "bit/s", "quadrel", "speexenc", "speexenc", "ratio",
              "goal");

  struct Mode {
    const char* name;
    std::vector<std::string> options;
    double goal;  ///< the ratio to reach, 0 for none
  };
  const Mode modes[] = {
      {"QZ-6 (default)", {"-C1"}, 2},
      {"QZ-4", {"-C1", "-H4"}, 2},
      {"QZ-6 no LTP", {"-C1", "-L0"}, 2},
      {"QZM (CELP)", {"-C1", "-H0"}, 1.5},
      {"4-bit ADPCM", {"-C0"}, 0},
      {"2-bit", {"-C2"}, 0},
      {"4-bit", {"-C4"}, 0},
      {"8-bit PCM", {"-C8"}, 0},
  };
  for (const Mode& m : modes) {
    std::vector<std::string> cmd = {quadrel};
    cmd.insert(cmd.end(), m.options.begin(), m.options.end());
    for (const char* a : {"-R", "r.txt", "speech.raw", "o.mca"}) cmd.push_back(a);
    const double ours = bench::BestCpuSeconds(cmd, dir, runs);
    const double bps = ResultBitRate(fs::path(dir) / "r.txt");
    // speexenc picks the narrowband mode nearest the asked bit rate.
    const std::string rate = std::to_string(static_cast<long>(std::min(bps, 24600.0)));
    const double ref =
        bench::BestCpuSeconds({"speexenc", "-n", "--bitrate", rate, "--rate", "8000", "speech.raw", "o.spx"}, dir, runs);
    const double a = seconds / std::max(ours, 1e-6), b = seconds / std::max(ref, 1e-6);
    std::printf("%-16s %9.0f %10.1f   --bitrate %-12s %10.1f %7.2f  %s\n", m.name, bps, a, rate.c_str(), b, a / b,
                bench::Goal(a / b, m.goal).c_str());
  }
  std::printf("ratio = quadrel's speed / speexenc's (above 1: quadrel is faster)\n");
  return 0;
}
