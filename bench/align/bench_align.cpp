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

#include <tcl.h>
#include <time.h>

#include <random>

#include "bench.h"
#include "cntr.h"
#include "harness.h"
#include "obfile.h"
#include "usearchf.h"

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

double Cpu() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The share of the backtrace store's marking in the phone loop's updates over 5-s sentences of seeded
// scores: every update timed, then the same marking (mark all, clear along every live chain) timed
// again, twenty times over, on the state it left.
double MarkingShare(const std::string &loop, const std::string &net) {
  // The container layer as the engine's programs set it up, the build's definitions its only path.
  Tcl_FindExecutable(nullptr);
  setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 0);
  GS_Result *r = GS_NewResult();
  const bool ready = Cntr_MachineSetup(r) == 0;
  Cntr_SetPath((std::string(GENERATED) + "/containers").c_str(), 0);
  ObFile *lf = ready ? ObFile_Open(r, loop.c_str(), 0) : nullptr;
  ObFile *nf = lf ? ObFile_Open(r, net.c_str(), 0) : nullptr;
  ObjEntry *c = lf ? ObFile_Read(r, lf, "search") : nullptr, *d = nf ? ObFile_Read(r, nf, "__names__") : nullptr;
  if (!c || !d) {
    fprintf(stderr, "bench_align: %s\n", GS_GetResult(r));
    return -1;
  }
  UsearchF *s = UsearchF_New(static_cast<UsSearchFC3 *>(c->data), static_cast<NnDescript2 *>(d->data), 4096, 16000,
                             -29, -29, USF_PHONES);
  std::mt19937 rng(5);
  double update = 0, marking = 0;
  // Marking leaves the store as it found it: repeated, it is timed above the clock's own cost.
  constexpr int kRepeat = 20;
  for (int f = 0; f < 30000; ++f) {
    for (int16_t &v : s->input) v = static_cast<int16_t>(-static_cast<int>(rng() % 9000));
    double t0 = Cpu();
    UsearchF_Update(s);
    double t1 = Cpu();
    for (int k = 0; k < kRepeat; ++k) {
      Bt_MarkAllFree(&s->bt);
      for (uint32_t j = 0; j < s->c->nstates; ++j)
        if (s->entry[j] != USF_INACTIVE) Bt_MarkLive(&s->bt, s->links.Get(j));
    }
    marking += (Cpu() - t1) / kRepeat;
    update += t1 - t0;
    // Sentences of 5 s, as the aligner decodes them.
    if (s->t == 500) UsearchF_Reset(s, false);
  }
  UsearchF_Free(s);
  Cntr_FreeObject(r, c);
  Cntr_FreeObject(r, d);
  ObFile_Close(r, lf);
  ObFile_Close(r, nf);
  GS_FreeResult(r);
  return marking / update;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string netFile = std::string(SOURCE_DIR) + "/archive/apps/nn_en_us_mfcc_8k_15_big_250_v4.1.ob";
  // The archive's own phone loop, taken out of the build's generated folder.
  const std::string loopFile = std::string(GENERATED) + "/apps/phonemeSearch.ob";
  if (argc > 1 && std::string(argv[1]) == "--marking") {
    const double share = MarkingShare(loopFile, netFile);
    if (share < 0) return 1;
    printf("garbage marking's share of the phone loop's update (5-s sentences): %.1f %% (aim under 10 %%)\n", 100 * share);
    return 0;
  }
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
  const std::string &net = netFile, &loop = loopFile;
  const std::string phon = std::string(GENERATED) + "/data/phonology_en_us.ob";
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
  fflush(stdout);
  const double share = MarkingShare(loop, net);
  if (share < 0) return 1;
  printf("garbage marking's share of the phone loop's update (5-s sentences): %.1f %% (aim under 10 %%)\n", 100 * share);
  return 0;
}
