// pronun get -nbest 1 on 20,000 wamerican words (plain letters) with the English pronunciation
// model (one call a word, glossaly's start and the model's load included),
// against "espeak-ng -q -x -v en-us -f" on the same words in the same run
// (goal: 10 times faster); 30,000 dictionary exceptions added (goal: 2 s); and pronun getutt on
// 1,000 sentences of the fortunes files against espeak-ng on the same sentences (goal: 5 times faster).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench.h"

// Writes word lists and Tcl scripts into a scratch folder, runs them through glossaly, and prints
// CPU time ratios against espeak-ng fed the same text files. The scripts share one load prefix, so
// each pays for glossaly's start and the model. One generator supplies the word order, the made-up
// exceptions and the sentence order in turn, so an extra draw early on changes all later input. A
// missed goal is only printed; the exit code is 1 when the dictionary or enough sentences are
// lacking.
int main() {
  std::string dir = bench::ScratchDir();
  int runs = bench::Runs(3);
  std::ifstream dict("/usr/share/dict/american-english");
  if (!dict) {
    fprintf(stderr, "bench_pronunmodel: /usr/share/dict/american-english missing (install wamerican)\n");
    return 1;
  }
  std::vector<std::string> words;
  // Words with an apostrophe or an accented letter are dropped whole, not stripped: "cat's" never
  // becomes "cats".
  for (std::string w; std::getline(dict, w);)
    if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos)
      words.push_back(w);
  // The fixed seed keeps the input the same from run to run with the same standard library, so
  // that timings can be compared.
  std::mt19937 rng(20000);
  std::shuffle(words.begin(), words.end(), rng);
  {
    std::ofstream out(dir + "/words.txt");
    // The modulo starts the list over if it holds fewer than 20,000 words.
    for (int i = 0; i < 20000; ++i) out << words[i % words.size()] << "\n";
    std::ofstream ex(dir + "/exceptions.txt");
    for (int i = 0; i < 30000; ++i) {
      std::string w;
      // The length is drawn before the letters: rng() % 8 gives 0 to 7, so words have 4 to 11
      // letters.
      for (int k = 0, n = 4 + static_cast<int>(rng() % 8); k < n; ++k) w += static_cast<char>('a' + rng() % 26);
      ex << w << "\n";
    }
  }
  // PRONUN_EN_MODEL must be a string literal, since it is joined to its neighbours at compile
  // time. The prefix leaves the model in rt, which the scripts below use.
  const std::string load = "package require Rtcl\npackage require Pronun\nset f [obfile open " PRONUN_EN_MODEL
                           "]\nset rt [pronun init [obfile read $f pronun]]\nobfile close $f\n";
  {
    std::ofstream t(dir + "/get.tcl");
    t << load
      << "set in [open words.txt]\nset n 0\n"
         "foreach w [split [string trim [read $in]] \\n] { incr n [string length [pronun get $rt $w -nbest 1]] }\n"
         "puts $n\nexit 0\n";
    std::ofstream l(dir + "/load.tcl");
    // Reads the same word list but looks nothing up, so its time shows how much of get.tcl's goes
    // to start and load.
    l << load << "set in [open words.txt]\nset n [llength [split [read $in] \\n]]\nexit 0\n";
    std::ofstream e(dir + "/exceptions.tcl");
    // Tcl's time gives its count in microseconds as the first word, hence lindex 0; 1500000 is
    // written as 1.500.
    e << load
      << "set in [open exceptions.txt]\nset ws [split [string trim [read $in]] \\n]\n"
         "set t [lindex [time { foreach w $ws { pronun exception $rt $w {s E1 tc th} } }] 0]\n"
         "set o [open exceptions.out w]\nputs $o [format %.3f [expr {$t / 1e6}]]\nclose $o\nexit 0\n";
  }
  std::string glossaly = bench::BuiltProgram("glossaly");
  std::vector<std::string> ours = {"xvfb-run", "-a", glossaly, "get.tcl"};
  std::vector<std::string> base = {"xvfb-run", "-a", glossaly, "load.tcl"};
  std::vector<std::string> peer = {"espeak-ng", "-q", "-x", "-v", "en-us", "-f", "words.txt"};
  double mine = bench::BestCpuSeconds(ours, dir, runs);
  double start = bench::BestCpuSeconds(base, dir, runs);
  double ref = bench::BestCpuSeconds(peer, dir, runs);
  printf("pronun get -nbest 1, 20,000 words, whole process and model load (CPU s, best of %d): ours %.3f "
         "(start and load alone %.3f), espeak-ng %.3f, espeak-ng / ours %.1f (%s)\n",
         runs, mine, start, ref, ref / mine, bench::Goal(ref / mine, 10).c_str());
  // Stays 0 if the script fails, which the secs > 0 test below turns into a missed goal.
  double secs = 0;
  if (bench::RunQuiet({"xvfb-run", "-a", glossaly, "exceptions.tcl"}, dir)) {
    std::ifstream in(dir + "/exceptions.out");
    in >> secs;
  }
  printf("pronun exception, 30,000 new words into the dictionary (wall s inside glossaly): %.3f (%s)\n", secs,
         secs > 0 && secs <= 2 ? "goal met" : "goal missed");

  // Sentences of 4 to 25 words of printable ASCII, seeded from the fortunes files.
  std::vector<std::string> sentences;
  for (const char *f : {"fortunes", "literature", "riddles"}) {
    std::ifstream in(std::string("/usr/share/games/fortunes/") + f);
    // Lines are joined with blanks and a lone % becomes a newline, so a newline in text marks only
    // the end of a fortune.
    std::string text, line;
    while (std::getline(in, line)) text += (line == "%" ? "\n" : line + " ");
    std::string cur;
    for (char c : text) {
      if (c == '\t') c = ' ';
      if (c == '\n') {
        // An unfinished sentence is dropped here, so that none runs on into the next fortune.
        cur.clear();
        continue;
      }
      cur += c;
      // Any of the three marks ends a sentence, even in an abbreviation: "Mr. Smith went home
      // today." gives "Mr.", too short to keep, and "Smith went home today.", which has 3 blanks
      // and stays.
      if (c != '.' && c != '?' && c != '!') continue;
      size_t a = cur.find_first_not_of(' ');
      std::string t = a == std::string::npos ? "" : cur.substr(a);
      cur.clear();
      int blanks = static_cast<int>(std::count(t.begin(), t.end(), ' '));
      // Bytes above 127 fail this whether char is signed or not.
      bool plain = std::all_of(t.begin(), t.end(), [](char ch) { return ch >= ' ' && ch < 127; });
      if (plain && blanks >= 3 && blanks <= 24) sentences.push_back(t);
    }
  }
  // The loop that writes sentences.txt indexes the first 1,000 without a check of its own.
  if (sentences.size() < 1000) {
    fprintf(stderr, "bench_pronunmodel: too few sentences in /usr/share/games/fortunes (install fortunes-min)\n");
    return 1;
  }
  std::shuffle(sentences.begin(), sentences.end(), rng);
  {
    std::ofstream out(dir + "/sentences.txt");
    for (int i = 0; i < 1000; ++i) out << sentences[i] << "\n";
    std::ofstream t(dir + "/getutt.tcl");
    // The first getutt call passes the sentence, and the later ones pass no text and fetch what
    // remains until the list comes back empty. Each utterance is nuked once counted, so they don't
    // pile up over 1,000 sentences.
    t << load
      << "set in [open sentences.txt]\nset n 0\n"
         "foreach s [split [string trim [read $in]] \\n] {\n"
         "  for {set us [pronun getutt $rt $s -nocomplain]} {[llength $us]} {set us [pronun getutt $rt -nocomplain]} {\n"
         "    foreach u $us { incr n; object nuke $u }\n  }\n}\nputs $n\nexit 0\n";
  }
  std::vector<std::string> uttOurs = {"xvfb-run", "-a", glossaly, "getutt.tcl"};
  std::vector<std::string> uttPeer = {"espeak-ng", "-q", "-x", "-v", "en-us", "-f", "sentences.txt"};
  double uttMine = bench::BestCpuSeconds(uttOurs, dir, runs);
  double uttRef = bench::BestCpuSeconds(uttPeer, dir, runs);
  printf("pronun getutt, 1,000 sentences, whole process and model load (CPU s, best of %d): ours %.3f, "
         "espeak-ng %.3f, espeak-ng / ours %.1f (%s)\n",
         runs, uttMine, uttRef, uttRef / uttMine, bench::Goal(uttRef / uttMine, 5).c_str());
  return 0;
}
