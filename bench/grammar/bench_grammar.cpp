// The grammar compiler in one run: usearch createlist of 1,000 and of 10,000 five-word phrases
// (glossaly, CPU beyond loading the models, words and phrases) against pocketsphinx's set-up of the same
// phrases as a JSGF grammar (pocketsphinx_continuous on 0.1 s of audio with that grammar, less the same
// with a one-word grammar), user CPU seconds of both as the kernel counts them; usearch create of a 100-word
// lip-sync grammar; Gr_Optimize on a 10,000-node phone graph.
//   bench_grammar
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "descriptor.h"
#include "grgraph.h"
#include "harness.h"
#include "phrases.h"

namespace {

// A phone graph of about n nodes: alternatives of five phones, many sharing their starts and ends.
double OptimizeSeconds(int n, int runs) {
  const TestDescriptor d({{"a", 20, 100, NN_NO_UNIT, {}, {}}, {"b", 20, 100, NN_NO_UNIT, {}, {}},
                          {"c", 20, 100, NN_NO_UNIT, {}, {}}, {"e", 20, 100, NN_NO_UNIT, {}, {}}});
  std::mt19937 rng(3);
  const char *phones[] = {"a", "b", "c", "e"};
  std::string text;
  for (int i = 0; i < n / 5; ++i) {
    text += i ? " | " : "";
    for (int k = 0; k < 5; ++k) text += std::string(k ? " " : "") + phones[rng() % 4];
  }
  gr::Graph g;
  GrError err;
  if (!Gr_ParseExpression(text.c_str(), text.size(), "w", false, &g, &err)) {
    fprintf(stderr, "bench_grammar: %s\n", err.message.c_str());
    return -1;
  }
  for (gr::Node &node : g.nodes) {
    node.flags = GR_PHONE;
    node.label = static_cast<uint32_t>(node.name[0] == 'e' ? 3 : node.name[0] - 'a');
    node.name.clear();
  }
  printf("phone graph: %zu nodes\n", g.nodes.size());
  bench::Timing t = bench::TimeFunction(
      [&] {
        gr::Graph copy = g;
        GrError e;
        Gr_Optimize(&copy, 3, &e);
      },
      runs);
  return t.best;
}

}  // namespace

int main() {
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(3);
  const int sizes[] = {1000, 10000};
  const std::vector<std::string> phrases = Phrases(sizes[1]);  // the 1,000 are its first
  std::vector<std::string> args = {FESTLEX};
  for (const char *w : kWords) args.push_back(w);
  th::RunResult lex = th::Run("/usr/bin/python3", args, dir);
  if (lex.status != 0) {
    fprintf(stderr, "bench_grammar: festlex.py: %s", lex.err.c_str());
    return 1;
  }
  std::ofstream(dir + "/words.txt") << lex.out;
  // Ours reads the phrases a line each; the peer gets them as one JSGF rule of alternatives.
  for (int n : sizes) {
    std::ofstream p(dir + "/phrases" + std::to_string(n) + ".txt");
    std::ofstream j(dir + "/list" + std::to_string(n) + ".gram");
    j << "#JSGF V1.0;\ngrammar list;\npublic <s> = ";
    for (int i = 0; i < n; ++i) {
      p << phrases[i] << "\n";
      j << (i ? " | " : "") << phrases[i];
    }
    j << ";\n";
  }
  std::ofstream(dir + "/one.gram") << "#JSGF V1.0;\ngrammar one;\npublic <s> = the;\n";
  if (!bench::RunQuiet({"sox", "-n", "-r", "16000", "-b", "16", "-c", "1", dir + "/tenth.wav", "synth", "0.1",
                        "whitenoise", "vol", "0.01"},
                       dir)) {
    fprintf(stderr, "bench_grammar: sox could not make the audio\n");
    return 1;
  }
  const std::string model = "/usr/share/pocketsphinx/model/en-us/";
  // The peer's dictionary holds the phrases' words only, as ours does: loading all of its lexicon would
  // cost more than the grammar and vary more between runs.
  {
    std::ifstream in(model + "cmudict-en-us.dict");
    std::ofstream out(dir + "/words.dict");
    int kept = 0;
    for (std::string line; std::getline(in, line);) {
      const std::string word = line.substr(0, std::min(line.find(' '), line.find('(')));
      if (std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords)) {
        out << line << "\n";
        ++kept;
      }
    }
    if (kept < static_cast<int>(std::size(kWords))) {
      fprintf(stderr, "bench_grammar: %s lacks words of the phrases\n", (model + "cmudict-en-us.dict").c_str());
      return 1;
    }
  }
  // Both sides: the fewest user CPU seconds of several runs (the peer's model load pages in a system
  // time that varies more than a small grammar costs); the small size gets more runs.
  auto peer = [&](const std::string &gram, int n) {
    return bench::BestUserCpuSeconds({"pocketsphinx_continuous", "-infile", dir + "/tenth.wav", "-jsgf", dir + "/" + gram,
                                  "-dict", dir + "/words.dict", "-hmm", model + "en-us"},
                                 dir, n);
  };
  const std::string glossaly = bench::BuiltProgram("glossaly");
  const std::string net = std::string(SOURCE_DIR) + "/archive/apps/nn_en_us_mfcc_8k_15_big_250_v4.1.ob";
  const std::string phon = std::string(GENERATED) + "/data/phonology_en_us.ob";
  auto ours = [&](const char *mode, int size, int n) {
    return bench::BestUserCpuSeconds({"xvfb-run", "-a", glossaly, GRAMMAR_TCL, mode, net, phon, dir + "/words.txt",
                                  dir + "/phrases" + std::to_string(size) + ".txt"},
                                 dir, n);
  };
  const double peerOne = peer("one.gram", 5 * runs);
  for (int size : sizes) {
    const int n = size == sizes[0] ? 5 * runs : runs;
    const double peerWith = peer("list" + std::to_string(size) + ".gram", n);
    const double peerList = peerWith - peerOne;
    const double list = ours("list", size, n) - ours("load", size, n);
    printf("usearch createlist, %d five-word phrases (user CPU beyond loading): %.3f s\n", size, list);
    printf("pocketsphinx_continuous, the same phrases as JSGF (user CPU, less a one-word grammar): %.3f s (%.3f - %.3f)\n",
           peerList, peerWith, peerOne);
    if (peerList > 0.005)
      printf("ours / peer: %.2f (goal: at most 2, %s)\n", list / peerList, list <= 2 * peerList ? "met" : "missed");
    else
      printf("ours / peer: no ratio, the peer's grammar costs less than its runs differ\n");
  }
  th::RunResult create = th::Run("xvfb-run", {"-a", glossaly, GRAMMAR_TCL, "create", net, phon, dir + "/words.txt",
                                              dir + "/phrases" + std::to_string(sizes[0]) + ".txt"},
                                 dir);
  if (create.status != 0) {
    fprintf(stderr, "bench_grammar: %s", create.err.c_str());
    return 1;
  }
  printf("usearch create, 100-word lip-sync grammar with the phonology: %s ms (aim at most 5 ms)\n",
         create.out.substr(0, create.out.find('\n')).c_str());
  const double opt = OptimizeSeconds(10000, runs);
  if (opt < 0) return 1;
  printf("Gr_Optimize (both merges) on it: %.1f ms (report)\n", 1000 * opt);
  return 0;
}
