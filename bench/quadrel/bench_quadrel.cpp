// quadrel's main modes on three minutes of 8 kHz speech against speexenc
// (narrowband, nearest bit rate) on the same audio, in one run: seconds of
// audio coded per CPU second of each, and their ratio. The two take turns and
// each is judged by its median run, so that the load of a shared machine falls
// on both alike.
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
  const int runs = bench::Runs(21);
  if (!bench::SpeechRaw(dir, "speech.raw", 8000, 180)) return 1;
  const double seconds = 180;
  std::printf("input: %.0f seconds of 8 kHz speech; figures are seconds of audio per CPU second of the median run\n"
              "of %d each, quadrel's and speexenc's taking turns after one untimed run each\n",
              seconds, runs);
  std::printf("%-16s %9s %10s   %-22s %10s %7s %8s  %s\n", "mode", "bit/s", "quadrel", "speexenc", "speexenc", "ratio",
              "fastest", "goal");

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
    // The untimed run of quadrel gives the bit rate speexenc is asked for.
    bench::CheckedCpuSeconds(cmd, dir);
    const double bps = ResultBitRate(fs::path(dir) / "r.txt");
    // speexenc picks the narrowband mode nearest the asked bit rate.
    const std::string rate = std::to_string(static_cast<long>(std::min(bps, 24600.0)));
    const std::vector<std::string> ref = {"speexenc", "-n", "--bitrate", rate, "--rate", "8000", "speech.raw", "o.spx"};
    bench::CheckedCpuSeconds(ref, dir);
    // Then the two take turns, so that a busy moment of the machine falls on both.
    std::vector<double> ours_cpu, ref_cpu;
    for (int i = 0; i < runs; ++i) {
      ours_cpu.push_back(bench::CheckedCpuSeconds(cmd, dir));
      ref_cpu.push_back(bench::CheckedCpuSeconds(ref, dir));
    }
    auto speed = [&](double cpu) { return seconds / std::max(cpu, 1e-6); };
    const double a = speed(bench::Median(ours_cpu)), b = speed(bench::Median(ref_cpu));
    const double fastest = speed(bench::Least(ours_cpu)) / speed(bench::Least(ref_cpu));
    std::printf("%-16s %9.0f %10.1f   --bitrate %-12s %10.1f %7.2f %8.2f  %s\n", m.name, bps, a, rate.c_str(), b,
                a / b, fastest, bench::Goal(a / b, m.goal).c_str());
  }
  std::printf("ratio = quadrel's speed / speexenc's in their median runs (above 1: quadrel is faster), which decides\n"
              "the goal; fastest = the same for the fastest run of each\n");
  return 0;
}
