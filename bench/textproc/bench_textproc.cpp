// pronun textnorm on 1,000 sentences with numbers, dates, times and amounts,
// the English pronunciation model's load and the whole glossaly process
// included, against "espeak-ng -q -x -v en-us -f" on the same sentences in the
// same run (goal: 5 times faster).
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench.h"

// Writes the sentences and a Tcl script into the scratch directory, then measures the CPU time of
// each program as a whole process. The exit status is 0 whatever the ratio; only a missing word
// list gives 1.
int main() {
  std::string dir = bench::ScratchDir();
  int runs = bench::Runs(3);
  std::ifstream dict("/usr/share/dict/american-english");
  if (!dict) {
    fprintf(stderr, "bench_textproc: /usr/share/dict/american-english missing (install wamerican)\n");
    return 1;
  }
  std::vector<std::string> words;
  for (std::string w; std::getline(dict, w);)
    if (w.find('\'') == std::string::npos) words.push_back(w);
  std::mt19937 rng(1000);
  // Gives 0 to n - 1, so n must be above zero.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  {
    std::ofstream out(dir + "/sentences.txt");
    for (int s = 0; s < 1000; ++s) {
      std::string line;
      // Six to fifteen tokens a sentence.
      for (int k = 0, n = 6 + pick(10); k < n; ++k) {
        std::string t;
        // Five of the twelve values give a number, date, time, amount or ordinal; the other seven
        // give a word. Minutes and cents start at 10 so that they have two digits without padding.
        switch (pick(12)) {
          case 0: t = std::to_string(pick(1000000)); break;
          case 1: t = std::to_string(1 + pick(12)) + "/" + std::to_string(1 + pick(28)) + "/" + std::to_string(1900 + pick(130)); break;
          case 2: t = std::to_string(1 + pick(12)) + ":" + std::to_string(10 + pick(50)) + (pick(2) ? " pm" : ""); break;
          case 3: t = "$" + std::to_string(pick(10000)) + "." + std::to_string(10 + pick(90)); break;
          case 4: t = std::to_string(1 + pick(100)) + "th"; break;
          default: t = words[pick(static_cast<int>(words.size()))];
        }
        line += (k ? " " : "") + t;
        // The last token gets no comma, since the period follows it.
        if (k + 1 < n && pick(8) == 0) line += ",";
      }
      out << line << ".\n";
    }
  }
  {
    std::ofstream t(dir + "/norm.tcl");
    // The script opens sentences.txt by its bare name, so it has to run in the scratch directory.
    // The trim drops the final newline, which split would turn into an empty sentence. Summing the
    // output lengths gives one number to print in place of the texts.
    t << "package require Rtcl\npackage require Pronun\n"
         "set f [obfile open " PRONUN_EN_MODEL "]\nset rt [pronun init [obfile read $f pronun]]\nobfile close $f\n"
         "set in [open sentences.txt]\nset n 0\n"
         "foreach s [split [string trim [read $in]] \\n] { incr n [string length [pronun textnorm $rt -- $s]] }\n"
         "puts $n\nexit 0\n";
  }
  std::string glossaly = bench::BuiltProgram("glossaly");
  std::vector<std::string> ours = {"xvfb-run", "-a", glossaly, "norm.tcl"};
  std::vector<std::string> peer = {"espeak-ng", "-q", "-x", "-v", "en-us", "-f", "sentences.txt"};
  double mine = bench::BestCpuSeconds(ours, dir, runs);
  double ref = bench::BestCpuSeconds(peer, dir, runs);
  // The ratio is above 1 when ours is faster: 0.4 s against 2.0 s gives 5.0.
  printf("pronun textnorm, 1,000 sentences with numbers, dates, times and amounts, whole process and model load "
         "(CPU s, best of %d): ours %.3f, espeak-ng %.3f, espeak-ng / ours %.1f (%s)\n",
         runs, mine, ref, ref / mine, bench::Goal(ref / mine, 5).c_str());
  return 0;
}
