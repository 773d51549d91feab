// pulvex against the Speex wideband coder on three minutes of 16 kHz speech, in
// one run: seconds of audio coded and decoded per CPU second of each, and their
// ratios. Goals: encoding at least 1.5 times as fast as speexenc --wideband
// --quality 3 (its nearest bit rate), decoding at least 1000 times real time.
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
  const int runs = bench::Runs(3);
  if (!bench::SpeechRaw(dir, "speech.raw", 16000, 180)) return 1;
  const double seconds = 180;
  std::printf("input: %.0f seconds of 16 kHz speech; figures are seconds of audio per CPU second (best of %d)\n",
              seconds, runs);

  const double enc = bench::BestCpuSeconds({pulvex, "-h6", "-r", "r.txt", "-i", "speech.raw", "-o", "s.mca"}, dir, runs);
  const double bps = ResultBitRate(fs::path(dir) / "r.txt");
  const double dec = bench::BestCpuSeconds({pulvex, "-i", "s.mca", "-o", "d.wav"}, dir, runs);
  const std::vector<std::string> speexenc = {"speexenc", "--wideband", "--quality", "4", "--rate", "16000",
                                             "speech.raw", "s.spx"};
  const double ref_enc = bench::BestCpuSeconds(speexenc, dir, runs);
  const std::vector<std::string> quality3 = {"speexenc", "--wideband", "--quality", "3", "--rate", "16000",
                                             "speech.raw", "s.spx"};
  const double ref_enc3 = bench::BestCpuSeconds(quality3, dir, runs);
  std::vector<std::string> complex10 = speexenc;
  complex10.insert(complex10.begin() + 1, {"--comp", "10"});
  const double ref_enc10 = bench::BestCpuSeconds(complex10, dir, runs);
  const double ref_dec = bench::BestCpuSeconds({"speexdec", "s.spx", "sd.wav"}, dir, runs);
  auto speed = [&](double cpu) { return seconds / std::max(cpu, 1e-6); };
  std::printf("pulvex -h6: %.0f bit/s\n", bps);
  std::printf("%-34s %10s %10s %7s\n", "", "pulvex", "reference", "ratio");
  std::printf("%-34s %10.1f %10.1f %7.2f  %s\n", "encode vs speexenc wb q3", speed(enc), speed(ref_enc3),
              speed(enc) / speed(ref_enc3), bench::Goal(speed(enc) / speed(ref_enc3), 1.5).c_str());
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "encode vs speexenc wb q4", speed(enc), speed(ref_enc),
              speed(enc) / speed(ref_enc));
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "encode vs speexenc wb q4 --comp 10", speed(enc), speed(ref_enc10),
              speed(enc) / speed(ref_enc10));
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "decode vs speexdec", speed(dec), speed(ref_dec),
              speed(dec) / speed(ref_dec));
  std::printf("ratio = pulvex's speed / the reference's (above 1: pulvex is faster); decode %.0fx real time (%s)\n",
              speed(dec), bench::Goal(speed(dec), 1000).c_str());
  return 0;
}
