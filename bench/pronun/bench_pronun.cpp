// pronun get over 20,000 wamerican words with the shipped letter-to-sound
// model, whole glossaly process and model load included, against
// "espeak-ng -q -x -v en-us -f" on the same list in the same run (goal: 20
// times faster); then the model's assembly from its committed sources, and
// again with 30,000 more exceptions (goal: at most 2 s).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench.h"

int main() {
  std::string dir = bench::ScratchDir();
  int runs = bench::Runs(3);
  std::ifstream dict("/usr/share/dict/american-english");
  if (!dict) {
    fprintf(stderr, "bench_pronun: /usr/share/dict/american-english missing (install wamerican)\n");
    return 1;
  }
  std::vector<std::string> words;
  for (std::string w; std::getline(dict, w);) words.push_back(w);
  {
    // Every fifth word, lowered, with the characters the model spells: 20,000 of them.
    std::ofstream out(dir + "/words.txt");
    int n = 0;
    for (size_t i = 0; i < words.size() && n < 20000; i += 5) {
      std::string w;
      for (char c : words[i]) w += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      out << w << "\n";
      ++n;
    }
  }
  {
    std::ofstream t(dir + "/get.tcl");
    t << "package require Rtcl\npackage require Pronun\n"
         "set f [obfile open [file join [info nameofexecutable] apps lts_en_us_8.8.ob]]\n"
         "set rt [pronun init [obfile read $f pronun]]\nobfile close $f\n"
         "set in [open words.txt]\nset n 0\n"
         "foreach w [split [string trim [read $in]] \\n] { incr n [llength [pronun get $rt -nocomplain -- $w]] }\n"
         "puts $n\nexit 0\n";
  }
  std::string glossaly = bench::BuiltProgram("glossaly");
  std::vector<std::string> ours = {"xvfb-run", "-a", glossaly, "get.tcl"};
  std::vector<std::string> peer = {"espeak-ng", "-q", "-x", "-v", "en-us", "-f", "words.txt"};
  double mine = bench::BestCpuSeconds(ours, dir, runs);
  double ref = bench::BestCpuSeconds(peer, dir, runs);
  printf("pronun get, 20,000 wamerican words, whole process (CPU s, best of %d): ours %.3f, espeak-ng %.3f, "
         "espeak-ng / ours %.1f (%s)\n",
         runs, mine, ref, ref / mine, bench::Goal(ref / mine, 20).c_str());
  // Assembly of the committed sources into the model file.
  bench::Timing assembly = bench::TimeCommand(
      {"xvfb-run", "-a", glossaly, LTS_DIR "/assemble.tcl", LTS_DIR "/lts_rules.tcl", LTS_DIR "/lts_rewrite.tcl",
       LTS_DIR "/lts_exceptions.txt", PHONOLOGY_SPEC, dir + "/lts.ob"},
      dir, runs);
  printf("assembly of lts_en_us_8.8.ob from its sources: best %.2f s, median %.2f s (goal at most 2 s: %s)\n",
         assembly.best, assembly.median, assembly.best <= 2.0 ? "met" : "missed");
  // The committed exceptions and 30,000 more wamerican words (lowered, the
  // model's graphemes only, none of them an exception already).
  std::set<std::string> seen;
  int calls = 0;
  {
    std::ifstream in(LTS_DIR "/lts_exceptions.txt");
    std::ofstream out(dir + "/exceptions.txt");
    for (std::string line; std::getline(in, line);) {
      seen.insert(line.substr(0, line.find('\t')));
      out << line << "\n";
      ++calls;
    }
    int added = 0;
    for (size_t i = 0; i < words.size() && added < 30000; ++i) {
      std::string w;
      for (char c : words[i]) w += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      bool spelt = !w.empty();
      for (char c : w) spelt = spelt && ((c >= 'a' && c <= 'z') || c == '\'' || c == '-');
      if (!spelt || !seen.insert(w).second) continue;
      out << w << "\t\t0\t. t & s t .\n";
      ++added;
      ++calls;
    }
    if (added < 30000) {
      fprintf(stderr, "bench_pronun: only %d words for the exceptions\n", added);
      return 1;
    }
  }
  bench::Timing many = bench::TimeCommand(
      {"xvfb-run", "-a", glossaly, LTS_DIR "/assemble.tcl", LTS_DIR "/lts_rules.tcl", LTS_DIR "/lts_rewrite.tcl",
       dir + "/exceptions.txt", PHONOLOGY_SPEC, dir + "/many.ob"},
      dir, runs);
  printf("assembly with 30,000 more exceptions (%d exception calls): best %.2f s, median %.2f s "
         "(goal at most 2 s: %s)\n",
         calls, many.best, many.median, many.best <= 2.0 ? "met" : "missed");
  return 0;
}
