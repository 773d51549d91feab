// The grammar compiler in one run: usearch createlist of 1,000 five-word phrases (glossaly, CPU beyond
// loading the models and words) against pocketsphinx's set-up of the same phrases as a JSGF grammar
// (pocketsphinx_continuous on 0.1 s of audio with that grammar, less the same with a one-word
// grammar), user CPU seconds of both; usearch create of a 100-word lip-sync grammar; Gr_Optimize on a 10,000-node phone graph.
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

namespace {

// Words that both lexicons know.
const char *const kWords[] = {"the",   "cat",   "sat",   "on",    "mat",   "red",   "blue",  "green", "house",
                              "water", "light", "music", "table", "door",  "open",  "close", "play",  "stop",
                              "left",  "right", "up",    "down",  "turn",  "show",  "me",    "my",    "your",
                              "new",   "old",   "big",   "small", "car",   "day",   "night", "call",  "home",
                              "work",  "time",  "good",  "one"};

std::vector<std::string> Phrases(int n) {
  std::mt19937 rng(7);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string p;
    for (int k = 0; k < 5; ++k) p += (k ? " " : "") + std::string(kWords[rng() % std::size(kWords)]);
    out.push_back(p);
  }
  return out;
}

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

// The fewest user CPU seconds of runs of a command, as /usr/bin/time reports them: the peer's model
// load pages in a system time that varies more than the grammar costs.
double BestUserSeconds(std::vector<std::string> argv, const std::string &dir, int runs) {
  argv.insert(argv.begin(), {"-f", "user %U"});
  double best = 1e30;
  for (int k = 0; k < runs; ++k) {
    th::RunResult r = th::Run("/usr/bin/time", argv, dir);
    const size_t at = r.err.rfind("user ");
    if (r.status != 0 || at == std::string::npos) {
      fprintf(stderr, "bench_grammar: %s failed: %s", argv[2].c_str(), r.err.c_str());
      exit(1);
    }
    best = std::min(best, atof(r.err.c_str() + at + 5));
  }
  return best;
}

}  // namespace

int main() {
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(3);
  const std::vector<std::string> phrases = Phrases(1000);
  std::vector<std::string> args = {FESTLEX};
  for (const char *w : kWords) args.push_back(w);
  th::RunResult lex = th::Run("/usr/bin/python3", args, dir);
  if (lex.status != 0) {
    fprintf(stderr, "bench_grammar: festlex.py: %s", lex.err.c_str());
    return 1;
  }
  std::ofstream(dir + "/words.txt") << lex.out;
  {
    std::ofstream p(dir + "/phrases.txt");
    for (const std::string &s : phrases) p << s << "\n";
  }
  // The peer: the phrases as one JSGF rule of alternatives, and a one-word grammar.
  {
    std::ofstream j(dir + "/list.gram");
    j << "#JSGF V1.0;\ngrammar list;\npublic <s> = ";
    for (size_t i = 0; i < phrases.size(); ++i) j << (i ? " | " : "") << phrases[i];
    j << ";\n";
    std::ofstream(dir + "/one.gram") << "#JSGF V1.0;\ngrammar one;\npublic <s> = the;\n";
  }
  if (!bench::RunQuiet({"sox", "-n", "-r", "16000", "-b", "16", "-c", "1", dir + "/tenth.wav", "synth", "0.1",
                        "whitenoise", "vol", "0.01"},
                       dir)) {
    fprintf(stderr, "bench_grammar: sox could not make the audio\n");
    return 1;
  }
  const std::string model = "/usr/share/pocketsphinx/model/en-us/";
  auto peer = [&](const std::string &gram) {
    return BestUserSeconds({"pocketsphinx_continuous", "-infile", dir + "/tenth.wav", "-jsgf", dir + "/" + gram,
                            "-dict", model + "cmudict-en-us.dict", "-hmm", model + "en-us"},
                           dir, 3 * runs);  // its model load dwarfs the grammar: more runs
  };
  const double peerWithList = peer("list.gram"), peerWithOne = peer("one.gram");
  const double peerList = peerWithList - peerWithOne;

  const std::string glossaly = bench::BuiltProgram("glossaly");
  const std::string net = std::string(SOURCE_DIR) + "/archive/apps/nn_en_us_mfcc_8k_15_big_250_v4.1.ob";
  const std::string phon = std::string(GENERATED) + "/data/phonology_en_us.ob";
  auto ours = [&](const char *mode) {
    return BestUserSeconds({"xvfb-run", "-a", glossaly, GRAMMAR_TCL, mode, net, phon, dir + "/words.txt",
                            dir + "/phrases.txt"},
                           dir, runs);
  };
  const double list = ours("list") - ours("load");
  printf("usearch createlist, 1,000 five-word phrases (user CPU beyond loading): %.3f s\n", list);
  printf("pocketsphinx_continuous, the same phrases as JSGF (user CPU, less a one-word grammar): %.3f s (%.3f - %.3f)\n",
         peerList, peerWithList, peerWithOne);
  if (peerList > 0)
    printf("ours / peer: %.2f (goal: at most 2, %s)\n", list / peerList, list <= 2 * peerList ? "met" : "missed");
  else
    printf("ours / peer: no ratio, the peer's grammar costs less than its runs differ\n");

  th::RunResult create = th::Run("xvfb-run", {"-a", glossaly, GRAMMAR_TCL, "create", net, phon, dir + "/words.txt",
                                              dir + "/phrases.txt"},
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
