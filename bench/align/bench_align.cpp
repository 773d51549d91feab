// Whole forced alignment of held-out sentences by glossaly (rate conversion, front end, net,
// search, getbest) against pocketsphinx's forced decoding of the same audio (a JSGF grammar of the
// text; the decoding CPU it reports, its model load left out), in one run; decoding through the
// phone loop against the same peer; the per-utterance cost beyond the front end and the net.
//   bench_align [CORPUS]   (default: 20 sentences of each held-out voice, made here)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Utt {
  std::string id, text;
  double seconds;
};

std::vector<Utt> ReadIndex(const std::string &corpus) {
  std::vector<Utt> out;
  std::istringstream in(Slurp(fs::path(corpus) / "index.tsv"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, '\t');) f.push_back(x);
    if (f.size() < 5) continue;
    // The last label's end is the utterance's length.
    std::istringstream lab(Slurp(fs::path(corpus) / (f[0] + ".lab")));
    double end = 0;
    for (std::string l; std::getline(lab, l);) end = std::atof(l.substr(l.find('\t') + 1).c_str());
    out.push_back({f[0], f[4], end});
  }
  return out;
}

// The text as a JSGF sentence of lower-case words.
std::string Jsgf(const std::string &text) {
  std::string words;
  for (char c : text) words += std::isalpha(static_cast<unsigned char>(c)) || c == '\'' ? std::tolower(c) : ' ';
  std::istringstream in(words);
  std::string w, joined;
  while (in >> w) joined += (joined.empty() ? "" : " ") + w;
  return "#JSGF V1.0;\ngrammar s;\npublic <s> = " + joined + ";\n";
}

// pocketsphinx's own decoding CPU seconds ("TOTAL fsg <seconds> CPU <ratio> xRT"), or -1.
double PeerCpu(const std::string &dir, const std::string &wav, const std::string &gram) {
  const std::string model = "/usr/share/pocketsphinx/model/en-us/";
  th::RunResult r = th::Run("pocketsphinx_continuous",
                            {"-infile", wav, "-jsgf", gram, "-dict", model + "cmudict-en-us.dict", "-hmm", model + "en-us", "-time", "yes"},
                            dir);
  const size_t at = r.err.find("TOTAL fsg ");
  double cpu = 0, ratio = 0;
  if (r.status != 0 || at == std::string::npos || sscanf(r.err.c_str() + at, "TOTAL fsg %lf CPU %lf xRT", &cpu, &ratio) != 2)
    return -1;
  return cpu;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(3);
  std::string corpus = argc > 1 ? argv[1] : dir + "/corpus";
  if (argc <= 1 && !bench::RunQuiet({"/usr/bin/python3", MAKE_CORPUS, corpus, "--set", "heldout", "--sentences", "20",
                                     "--espeak-phones", bench::BuiltProgram("espeak_phones")},
                                    dir)) {
    fprintf(stderr, "bench_align: the held-out corpus could not be made (make_corpus.py)\n");
    return 1;
  }
  const std::vector<Utt> utts = ReadIndex(corpus);
  double audio = 0;
  for (const Utt &u : utts) audio += u.seconds;
  const std::string glossaly = bench::BuiltProgram("glossaly");
  const std::string net = std::string(SOURCE_DIR) + "/archive/apps/nn_en_us_mfcc_8k_15_big_250_v4.1.ob";
  // The archive's own phone loop and rule set, taken out of the build's generated folder.
  const std::string loop = std::string(GENERATED) + "/apps/phonemeSearch.ob", phon = std::string(GENERATED) + "/data/phonology_en_us.ob";
  auto ours = [&](const char *mode) {
    return bench::BestCpuSeconds({"xvfb-run", "-a", glossaly, ALIGN_TCL, mode, corpus, net, loop, phon}, dir, runs);
  };
  const double load = ours("load"), frontnet = ours("frontnet"), text = ours("text"), phoneLoop = ours("loop");
  double peer = 0;
  for (const Utt &u : utts) {
    const std::string wav = dir + "/" + u.id + ".16k.wav", gram = dir + "/" + u.id + ".gram";
    if (!bench::RunQuiet({"sox", "-D", corpus + "/" + u.id + ".wav", "-r", "16000", wav}, dir)) return 1;
    std::ofstream(gram) << Jsgf(u.text);
    double best = 1e30;
    for (int k = 0; k < runs; ++k) {
      double c = PeerCpu(dir, wav, gram);
      if (c < 0) {
        fprintf(stderr, "bench_align: pocketsphinx_continuous failed on %s (pocketsphinx, pocketsphinx-en-us)\n", u.id.c_str());
        return 1;
      }
      best = std::min(best, c);
    }
    peer += best;
  }
  const double alignCpu = text - load, loopCpu = phoneLoop - load;
  printf("held-out corpus: %zu utterances, %.1f s of speech\n", utts.size(), audio);
  printf("forced alignment (glossaly, CPU beyond model load): %.3f s, %.0fx real time\n", alignCpu, audio / alignCpu);
  printf("pocketsphinx_continuous -jsgf (its decoding CPU):   %.3f s, %.0fx real time\n", peer, audio / peer);
  printf("speed vs pocketsphinx: %.2fx (%s); real time: %s\n", peer / alignCpu, bench::Goal(peer / alignCpu, 2).c_str(),
         bench::Goal(audio / alignCpu, 100).c_str());
  printf("phone loop decoding: %.3f s, %.0fx real time, %.2fx pocketsphinx's forced decoding (report)\n", loopCpu,
         audio / loopCpu, peer / loopCpu);
  printf("per utterance beyond front end and net: %.2f ms (aim under 10 ms)\n", 1000 * (text - frontnet) / utts.size());
  return 0;
}
