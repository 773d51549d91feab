// pulvex against the Speex wideband coder on three minutes of 16 kHz speech, in
// one run: seconds of audio coded and decoded per CPU second of each (median
// runs of rounds in which they take turns), and their ratios. Goals: encoding
// at least 1.5 times as fast as speexenc --wideband --quality 3 (its nearest
// bit rate), decoding at least 1000 times real time.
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
      argc > 1 ? fs::absolute(argv[1]).string() : bench::BuiltProgram("pulvex");
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(11);
  if (!bench::SpeechRaw(dir, "speech.raw", 16000, 180)) return 1;
  const double seconds = 180;

  auto speexenc = [](const char* quality, std::vector<std::string> more) {
    std::vector<std::string> argv = {"speexenc", "--wideband", "--quality", quality, "--rate", "16000"};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.insert(argv.end(), {"speech.raw", "s.spx"});
    return argv;
  };
  // In this order in every round: each decoder reads what the encoder before it wrote.
  enum { kEnc, kDec, kRef4, kRef3, kRef10, kRefDec };
  const std::vector<std::vector<std::string>> commands = {
      {pulvex, "-h6", "-r", "r.txt", "-i", "speech.raw", "-o", "s.mca"},
      {pulvex, "-i", "s.mca", "-o", "d.wav"},
      speexenc("4", {}),
      speexenc("3", {}),
      speexenc("4", {"--comp", "10"}),
      {"speexdec", "s.spx", "sd.wav"}};
  const std::vector<std::vector<double>> cpu = bench::TakeTurns(commands, dir, runs);
  const double bps = ResultBitRate(fs::path(dir) / "r.txt");
  auto speed = [&](double t) { return seconds / std::max(t, 1e-6); };
  auto median = [&](int i) { return speed(bench::Median(cpu[i])); };
  auto fastest = [&](int i) { return speed(bench::Least(cpu[i])); };

  std::printf("input: %.0f seconds of 16 kHz speech; %d rounds in which every command runs once, taking turns\n",
              seconds, runs);
  std::printf("figures are seconds of audio per CPU second of the median run (the fastest run's in brackets)\n");
  std::printf("pulvex -h6: %.0f bit/s\n", bps);
  std::printf("%-34s %18s %18s %7s\n", "", "pulvex", "reference", "ratio");
  auto row = [&](const char* what, int ours, int ref, double goal) {
    const double ratio = median(ours) / median(ref);
    std::printf("%-34s %8.1f (%7.1f) %8.1f (%7.1f) %7.2f", what, median(ours), fastest(ours), median(ref),
                fastest(ref), ratio);
    if (goal > 0) std::printf("  %s", bench::Goal(ratio, goal).c_str());
    std::printf("\n");
  };
  row("encode vs speexenc wb q3", kEnc, kRef3, 1.5);
  row("encode vs speexenc wb q4", kEnc, kRef4, 0);
  row("encode vs speexenc wb q4 --comp 10", kEnc, kRef10, 0);
  row("decode vs speexdec", kDec, kRefDec, 0);
  std::printf("ratio = the ratio of the median runs' speeds, pulvex's / the reference's (above 1: pulvex is faster);"
              " the fastest runs' ratio for the goal: %.2f\n",
              fastest(kEnc) / fastest(kRef3));
  std::printf("decode %.0fx real time in the median run (%s)\n", median(kDec),
              bench::Goal(median(kDec), 1000).c_str());
  return 0;
}
