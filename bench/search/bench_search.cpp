// Recognition of spoken phrases over a grammar of 1,000 five-word phrases, in one run: glossaly with
// the byte-coded engine (pruning 0.05) and with the collapsed fast engine (net and search: CPU beyond
// loading the models, compiling the networks and the front end) against pocketsphinx_continuous -jsgf
// of the same phrases on the same audio (the decoding CPU it reports); the N-best search's cost on a
// loop of twenty words.
//   bench_search
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "harness.h"
#include "phrases.h"

namespace {

// pocketsphinx's decoding CPU ("TOTAL fsg <seconds> CPU") and its hypothesis, or -1.
double PeerCpu(const std::string &dir, const std::string &wav, const std::string &gram, const std::string &dict,
               std::string *hyp) {
  const std::string model = "/usr/share/pocketsphinx/model/en-us/";
  th::RunResult r = th::Run("pocketsphinx_continuous", {"-infile", wav, "-jsgf", gram, "-dict", dict, "-hmm", model + "en-us"}, dir);
  const size_t at = r.err.find("TOTAL fsg ");
  double cpu = 0;
  if (r.status != 0 || at == std::string::npos || sscanf(r.err.c_str() + at, "TOTAL fsg %lf CPU", &cpu) != 1) return -1;
  *hyp = r.out.substr(0, r.out.find('\n'));
  return cpu;
}

int Correct(const std::vector<std::string> &said, const std::string &out) {
  std::istringstream in(out);
  int n = 0;
  size_t k = 0;
  for (std::string line; std::getline(in, line) && k < said.size(); ++k) n += line == said[k];
  return n;
}

}  // namespace

int main() {
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(2);
  const std::vector<std::string> phrases = Phrases(1000);
  std::vector<std::string> args = {FESTLEX};
  for (const char *w : kWords) args.push_back(w);
  th::RunResult lex = th::Run("/usr/bin/python3", args, dir);
  if (lex.status != 0) return fprintf(stderr, "bench_search: festlex.py: %s", lex.err.c_str()), 1;
  std::ofstream(dir + "/words.txt") << lex.out;
  {
    std::ofstream p(dir + "/phrases.txt"), j(dir + "/list.gram");
    j << "#JSGF V1.0;\ngrammar list;\npublic <s> = ";
    for (size_t i = 0; i < phrases.size(); ++i) {
      p << phrases[i] << "\n";
      j << (i ? " | " : "") << phrases[i];
    }
    j << ";\n";
  }
  const std::string model = "/usr/share/pocketsphinx/model/en-us/";
  {
    std::ifstream in(model + "cmudict-en-us.dict");
    std::ofstream out(dir + "/words.dict");
    for (std::string line; std::getline(in, line);) {
      const std::string word = line.substr(0, std::min(line.find(' '), line.find('(')));
      if (std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords)) out << line << "\n";
    }
  }
  // Twelve phrases of the list spoken by a voice the net was not trained on, 16 kHz for the peer.
  std::vector<std::string> said;
  std::ofstream list(dir + "/wavs.txt");
  double audio = 0;
  for (int k = 0; k < 12; ++k) {
    const std::string text = phrases[(k * 83) % phrases.size()], raw = dir + "/p" + std::to_string(k) + ".raw.wav",
                      wav = dir + "/p" + std::to_string(k) + ".wav";
    if (!bench::RunQuiet({"espeak-ng", "-v", "en-us+m4", "-p", "45", "-s", "155", "-w", raw, text}, dir) ||
        !bench::RunQuiet({"sox", "-D", raw, "-r", "16000", "-b", "16", wav}, dir))
      return fprintf(stderr, "bench_search: espeak-ng and sox could not make the audio\n"), 1;
    th::RunResult len = th::Run("soxi", {"-D", wav}, dir);
    audio += std::atof(len.out.c_str());
    said.push_back(text);
    list << wav << "\n";
  }
  list.close();
  const std::string glossaly = bench::BuiltProgram("glossaly");
  const std::string net = std::string(SOURCE_DIR) + "/archive/apps/nn_en_us_mfcc_8k_15_big_250_v4.1.ob";
  const std::string loop = std::string(GENERATED) + "/apps/phonemeSearch.ob", phon = std::string(GENERATED) + "/data/phonology_en_us.ob";
  const std::vector<std::string> base = {"xvfb-run", "-a", glossaly, SEARCH_TCL};
  auto argv = [&](const char *mode, const char *stage = "run") {
    std::vector<std::string> a = base;
    for (const std::string &x :
         {std::string(mode), net, loop, phon, dir + "/words.txt", dir + "/phrases.txt", dir + "/wavs.txt", std::string(stage)})
      a.push_back(x);
    return a;
  };
  // Each engine's decoding beyond loading the models, compiling its network and the front end; the
  // features are decoded four times so that the compile's own variation counts for little.
  const double coded = (bench::BestCpuSeconds(argv("coded", "4"), dir, runs) - bench::BestCpuSeconds(argv("coded", "load"), dir, runs)) / 4;
  const double cflat = (bench::BestCpuSeconds(argv("cflat", "4"), dir, runs) - bench::BestCpuSeconds(argv("cflat", "load"), dir, runs)) / 4;
  auto run = [&](const char *mode) {
    const std::vector<std::string> a = argv(mode);
    return th::Run(a[0], std::vector<std::string>(a.begin() + 1, a.end()), dir);
  };
  const int codedRight = Correct(said, run("coded").out), cflatRight = Correct(said, run("cflat").out);
  th::RunResult astar = run("astar");
  double peer = 0;
  int peerRight = 0;
  for (size_t k = 0; k < said.size(); ++k) {
    double best = 1e30;
    std::string hyp;
    for (int r = 0; r < runs; ++r) {
      const double c = PeerCpu(dir, dir + "/p" + std::to_string(k) + ".wav", dir + "/list.gram", dir + "/words.dict", &hyp);
      if (c < 0) return fprintf(stderr, "bench_search: pocketsphinx_continuous failed (pocketsphinx, pocketsphinx-en-us)\n"), 1;
      best = std::min(best, c);
    }
    peer += best;
    peerRight += hyp == said[k];
  }
  printf("%zu phrases spoken (%.1f s) over a grammar of %zu five-word phrases\n", said.size(), audio, phrases.size());
  printf("byte-coded engine, pruning 0.05 (net and search): %.3f s, %.0fx real time, %d/%zu right\n", coded,
         audio / coded, codedRight, said.size());
  printf("collapsed fast engine (net and search):            %.3f s, %.0fx real time, %d/%zu right\n", cflat,
         audio / cflat, cflatRight, said.size());
  printf("pocketsphinx_continuous -jsgf (its decoding CPU):  %.3f s, %.0fx real time, %d/%zu right\n", peer,
         audio / peer, peerRight, said.size());
  printf("speed vs pocketsphinx: byte-coded %.2fx (%s), collapsed fast %.2fx (%s); real time: %s, %s\n", peer / coded,
         bench::Goal(peer / coded, 1).c_str(), peer / cflat, bench::Goal(peer / cflat, 1).c_str(),
         bench::Goal(audio / coded, 100).c_str(), bench::Goal(audio / cflat, 100).c_str());
  const size_t at = astar.err.find("astar ");
  if (at == std::string::npos) printf("N-best search over a loop of twenty words: failed: %s\n", astar.err.substr(0, 400).c_str());
  else printf("N-best search over a loop of twenty words, one phrase (report): %s", astar.err.substr(at + 6).c_str());
  return 0;
}
