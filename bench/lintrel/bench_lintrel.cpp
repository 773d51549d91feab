// lintrel encoding and decoding a few minutes of 8 kHz speech, against codec2 at
// 2400 bit/s (c2enc, c2dec) and Speex narrowband quality 0 on the same audio, in
// one run: seconds of audio per CPU second of each, and the ratios.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  // A path given by the user is made absolute here, since the commands run in the scratch folder,
  // where a relative one would no longer lead to the program.
  const std::string lintrel =
      argc > 1 ? fs::absolute(argv[1]).string() : bench::BuiltProgram("lintrel");
  const std::string dir = bench::ScratchDir();
  // An odd default, so the median is the time of a real run (the sixth of eleven) and not a mean
  // of two.
  const int runs = bench::Runs(11);
  // The table lintrel looks for beside itself is found there; the working folder holds only the audio.
  const char* sentences[] = {
      "Every sound of the table is coded before the build; this sentence stands in for a recording of "
      "ordinary speech, with pauses, voiced and unvoiced sounds.",
      "Please leave your message after the tone, and we will call you back as soon as we can.",
      "The green light shows that the module is ready; say the command word and wait for the beep.",
  };
  // Paired with the sentences by index; the loop's count of 3 must match both lists.
  const char* voices[] = {"en", "en+f3", "en-us+m3"};
  std::string piece;
  for (int i = 0; i < 3; ++i) {
    if (!bench::RunQuiet({"espeak-ng", "-v", voices[i], "-w", "s.wav", sentences[i]}, dir) ||
        !bench::RunQuiet({"sox", "-D", "s.wav", "-r", "8000", "-c", "1", "-b", "16", "-t", "raw", "p.raw"}, dir)) {
      std::fprintf(stderr, "bench: espeak-ng and sox are needed (scripts/install-deps)\n");
      return 1;
    }
    std::ifstream in(fs::path(dir) / "p.raw", std::ios::binary);
    // Raw samples have no header, so the three recordings join byte after byte. Each pass
    // overwrites s.wav and p.raw, and only `piece` keeps the earlier voices.
    piece.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // 180 seconds of 16-bit samples: 2,880,000 bytes.
  const size_t want = 8000u * 180 * 2;
  {
    // The block closes the file, and so flushes it, before a command reads it.
    std::ofstream out(fs::path(dir) / "speech.raw", std::ios::binary);
    for (size_t written = 0; written < want; written += piece.size())
      out.write(piece.data(), static_cast<std::streamsize>(std::min(piece.size(), want - written)));
  }
  const double seconds = want / 2 / 8000.0;
  std::printf("input: %.0f seconds of 8 kHz speech; figures are seconds of audio per CPU second, from the median "
              "CPU time of %d runs each, taken in turns (the fastest run's beside it)\n",
              seconds, runs);

  // In this order, as each decoder reads what the encoder before it wrote.
  const std::vector<std::vector<std::string>> commands = {
      {lintrel, "-i", "speech.raw", "-o", "s.mca"},
      {lintrel, "-i", "s.mca", "-o", "d.wav"},
      {"c2enc", "2400", "speech.raw", "s.c2"},
      {"c2dec", "2400", "s.c2", "c2.raw"},
      {"speexenc", "-n", "--quality", "0", "--rate", "8000", "speech.raw", "s.spx"},
      {"speexdec", "s.spx", "spx.wav"},
  };
  // One row for each command, in the order above. The indexes into `median` and `least` below rely
  // on that order, so a command added in between shifts them.
  const std::vector<std::vector<double>> cpu = bench::TakeTurns(commands, dir, runs);
  std::vector<double> median, least;
  for (const auto& t : cpu) {
    median.push_back(bench::Median(t));
    least.push_back(bench::Least(t));
  }
  const double enc = median[0], dec = median[1], c2e = median[2], c2d = median[3], spe = median[4], spd = median[5];
  // The floor of a microsecond avoids a division by zero when the kernel counts no CPU time. A run
  // of 0.09 s gives 180 / 0.09 = 2000.
  auto speed = [&](double t) { return seconds / std::max(t, 1e-6); };

  std::printf("%-24s %12s %12s\n", "", "encode", "decode");
  std::printf("%-24s %12.1f %12.1f\n", "lintrel (QZL)", speed(enc), speed(dec));
  std::printf("%-24s %12.1f %12.1f\n", "codec2 2400", speed(c2e), speed(c2d));
  std::printf("%-24s %12.1f %12.1f\n", "speex narrowband q0", speed(spe), speed(spd));
  // Speed is the inverse of time, so the reference's time goes on top and above 1 means lintrel is
  // faster, the other way round from bench::Report. With 0.5 s against 1.0 s the ratio is 2.00,
  // which meets 1.5.
  std::printf("ratio lintrel / codec2 2400:  encode %.2f of the medians (%s), decode %.2f\n", c2e / enc,
              bench::Goal(c2e / enc, 1.5).c_str(),
              c2d / dec);
  std::printf("ratio of the fastest runs:    encode %.2f (lintrel %.1f, codec2 %.1f)\n", least[2] / least[0],
              speed(least[0]), speed(least[2]));
  std::printf("ratio lintrel / speex q0:     encode %.2f, decode %.2f\n", spe / enc, spd / dec);
  // At 180 seconds of audio, 1000x means a median decode of at most 0.18 s of CPU.
  std::printf("lintrel decodes at %.0fx real time (%s)\n", speed(dec), bench::Goal(speed(dec), 1000).c_str());
  return 0;
}
