// glossaly -batch as the sound-table builder runs it, one process per sound: the CPU one sound
// of 10 s costs (a list with it twenty times minus an empty list, over twenty), with its text and
// without (the phone loop); the whole process against pocketsphinx_continuous -jsgf on the same audio in the same
// run; the wall time of a start with one 2-s sound; the peak memory of a run.
//   bench_lipsync          (BENCH_RUNS: runs per figure, default 5; the best counts)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "harness.h"
#include "xserver.h"

namespace fs = std::filesystem;

namespace {

const char kText[] =
    "The quick brown fox jumps over the lazy dog near the riverbank, and please call Stella to ask "
    "her to bring these things with her from the store.";

const int kCopies = 20;

void Write(const fs::path &p, const std::string &bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

bool Make(const fs::path &dir) {
  std::string words = kText;
  if (!bench::RunQuiet({"espeak-ng", "-v", "en-us", "-s", "150", "-w", "speech.wav", words}, dir) ||
      !bench::RunQuiet({"sox", "speech.wav", "-r", "8000", "-b", "16", "-c", "1", "-D", "sound.wav", "pad", "0.2",
                        "5", "trim", "0", "10"},
                       dir) ||
      !bench::RunQuiet({"sox", "sound.wav", "-D", "short.wav", "trim", "0", "2"}, dir) ||
      !bench::RunQuiet({"sox", "sound.wav", "-r", "16000", "-D", "sound16.wav"}, dir))
    return false;
  // The same sound twenty times over: one sound's cost stands well above the clock's grain.
  std::string text, loop;
  for (int i = 0; i < kCopies; ++i) {
    text += std::string("sound.wav {") + kText + "}\n";
    loop += "sound.wav \"\"\n";
  }
  Write(dir / "text.lst", text);
  Write(dir / "loop.lst", loop);
  Write(dir / "short.lst", "short.wav \"\"\n");
  Write(dir / "empty.lst", "");
  std::string jsgf = "#JSGF V1.0;\ngrammar s;\npublic <s> = ";
  for (char c : words) jsgf += (isalpha(static_cast<unsigned char>(c)) || c == ' ') ? static_cast<char>(tolower(c)) : ' ';
  Write(dir / "s.gram", jsgf + ";\n");
  return true;
}

// Peak resident memory in MB of one run (GNU time's %M, KB).
double PeakMb(const std::vector<std::string> &argv, const fs::path &dir) {
  std::vector<std::string> cmd = {"/usr/bin/time", "-f", "%M", "-o", (dir / "rss.txt").string()};
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  if (!bench::RunQuiet(cmd, dir)) return -1;
  std::ifstream in(dir / "rss.txt");
  double kb = 0;
  in >> kb;
  return kb / 1024;
}

}  // namespace

int main() {
  const fs::path dir = bench::ScratchDir();
  if (!Make(dir)) return 1;
  th::XServer x;
  if (!x.Start()) return 1;
  const int runs = bench::Runs(5);
  // A copy of its own, so that the dictionary it keeps beside itself is the scratch folder's.
  const std::string glossaly = (dir / "glossaly").string();
  fs::copy_file(bench::BuiltProgram("glossaly"), glossaly);
  auto batch = [&](const std::string &list) {
    return std::vector<std::string>{"env", "DISPLAY=" + x.Display(), "XAUTHORITY=" + x.AuthFile(),
                                    "MARVISH_AUDIO=null", glossaly, "-batch", list};
  };
  const double seconds = 10.0;
  const double empty = bench::BestCpuSeconds(batch("empty.lst"), dir, runs);
  const double text = (bench::BestCpuSeconds(batch("text.lst"), dir, runs) - empty) / kCopies;
  const double loop = (bench::BestCpuSeconds(batch("loop.lst"), dir, runs) - empty) / kCopies;
  Write(dir / "one.lst", std::string("sound.wav {") + kText + "}\n");
  const double whole = bench::BestCpuSeconds(batch("one.lst"), dir, runs);
  const std::string model = "/usr/share/pocketsphinx/model/en-us";
  const std::vector<std::string> peer = {"pocketsphinx_continuous", "-infile", "sound16.wav", "-jsgf", "s.gram",
                                         "-dict", model + "/cmudict-en-us.dict", "-hmm", model + "/en-us",
                                         "-time", "yes", "-logfn", "/dev/null"};
  const double sphinx = bench::BestCpuSeconds(peer, dir, runs);
  // A sound that gave no track would time nothing.
  if (!bench::RunQuiet(batch("text.lst"), dir) || !bench::RunQuiet(batch("loop.lst"), dir) ||
      !fs::exists(dir / "sound.prj")) {
    std::fprintf(stderr, "bench_lipsync: glossaly -batch made no track\n");
    return 1;
  }
  std::printf("glossaly -batch, one sound of %.0f s beyond the start (%.3f s CPU of an empty list):\n", seconds, empty);
  std::printf("  with its text:    %.4f s CPU, %.0fx real time; %s\n", text, seconds / text,
              bench::Goal(seconds / text, 50).c_str());
  std::printf("  without a text:   %.4f s CPU, %.0fx real time; %s\n", loop, seconds / loop,
              bench::Goal(seconds / loop, 50).c_str());
  std::printf("whole process, one sound with its text: glossaly %.3f s CPU, pocketsphinx_continuous -jsgf %.3f s "
              "CPU, ratio %.2f (ours / theirs); goal: at most 1, %s\n",
              whole, sphinx, whole / sphinx, whole <= sphinx ? "met" : "missed");
  const bench::Timing start = bench::TimeCommand(batch("short.lst"), dir, runs);
  std::printf("start with one 2-s sound (models loaded, track written): %.3f s wall best, %.3f median; "
              "goal: at most 1 s, %s\n",
              start.best, start.median, start.best <= 1.0 ? "met" : "missed");
  const double mb = PeakMb(batch("one.lst"), dir);
  const double theirs = PeakMb(peer, dir);
  std::printf("peak memory of the run with the text: %.1f MB (pocketsphinx %.1f MB); goal: at most 100 MB, %s\n", mb,
              theirs, mb >= 0 && mb <= 100 ? "met" : "missed");
  return 0;
}
