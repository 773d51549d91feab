// bench_stream: usearch updateall's work against the two-step road, on the same audio, net and
// search: the integer MFCC front end over a whole recording, then the net and the search row by
// row (imfccdd update, updatefromifeats) against the MFCC driver fed 100-ms blocks; and the
// voice-activation front end alone against the two-step road's front end. CPU seconds, best of
// BENCH_RUNS; allocations are counted to show none per block.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <tcl.h>

#include "alloccount.h"
#include "bench.h"
#include "mfccdd.h"
#include "nn.h"
#include "obfile.h"
#include "udrive.h"
#include "usearchf.h"
#include "voiceactivation.h"

namespace {

std::vector<int16_t> Raw(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> x(b.size() / 2);
  memcpy(x.data(), b.data(), x.size() * 2);
  return x;
}

ObjEntry *Field(GS_Result *r, const char *file, const char *name) {
  ObFile *f = ObFile_Open(r, file, 0);
  ObjEntry *e = f ? ObFile_Read(r, f, name) : nullptr;
  if (f) ObFile_Close(r, f);
  if (!e) {
    fprintf(stderr, "bench_stream: %s %s: %s\n", file, name, GS_GetResult(r));
    exit(1);
  }
  return e;
}

}  // namespace

int main() {
  Tcl_FindExecutable(nullptr);
  setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
  unsetenv("MARVISH_CONTAINER_PATH");
  GS_Result *r = GS_NewResult();
  if (Cntr_MachineSetup(r)) return fprintf(stderr, "bench_stream: no container machine\n"), 1;
  Cntr_SetPath(GENERATED "/containers", 0);
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(5);
  const int seconds = 60;
  if (!bench::SpeechRaw(dir, "s8.raw", 8000, seconds) || !bench::SpeechRaw(dir, "s18.raw", 18656, seconds)) return 1;
  const std::vector<int16_t> x8 = Raw(dir + "/s8.raw"), x18 = Raw(dir + "/s18.raw");

  // The aligner's phone loop over the shipped descriptor; the acoustic model's float net made 16-bit.
  ObjEntry *loop = Field(r, GENERATED "/apps/phonemeSearch.ob", "search");
  ObjEntry *names = Field(r, SOURCE_DIR "/archive/apps/nn_en_us_mfcc_8k_15_big_250_v4.1.ob", "__names__");
  ObjEntry *fnet = Field(r, SOURCE_DIR "/models/acoustic/nn_float.ob", "__nnet__");
  InnC *netC = NnC_ToShort(static_cast<NnC *>(fnet->data));
  Inn *net = Inn_New(netC);
  auto *c = static_cast<UsSearchFC3 *>(loop->data);
  auto *d = static_cast<NnDescript2 *>(names->data);
  UsearchF *s = UsearchF_New(c, d, 4096, 16000, -29, -29, USF_PHONES);
  if (!s) return fprintf(stderr, "bench_stream: the phone loop does not fit the descriptor\n"), 1;
  Mfccdd_Descriptor md = Mfccdd_Default();
  Imfccdd_Constant *k = Imfccdd_NewConstant(r, &md);
  Imfccdd_Variable *fe = Imfccdd_NewVariable(k);
  const int16_t extras[3] = {-55, kUsNoPath, kUsNoPath};
  const int width = 3 * md.noutput;
  std::vector<int16_t> rows(size_t(Imfccdd_FramesAvailable(fe, int64_t(x8.size()), 0) + 8) * width);

  // the two-step road: all rows first, then net and search row by row
  long twoAllocs = 0, streamAllocs = 0, frontAllocs = 0, vaAllocs = 0;
  int64_t frames = 0;
  const auto twoRoad = [&] {
    Imfccdd_Reset(fe, 1);
    UsearchF_Reset(s, false);
    frames = Imfccdd_RunShort(fe, x8.data(), int64_t(x8.size()), rows.data(), int64_t(rows.size() / width), nullptr, 0);
    for (int64_t f = 0; f < frames; ++f) {
      Inn_Forward(net, rows.data() + f * width, s->input.data(), s->mask.data());
      for (int e = 0; e < 3; ++e) s->input[s->input.size() - 3 + e] = extras[e];
      UsearchF_Update(s);
    }
  };
  // the stream: 100-ms blocks through the driver
  const auto streamRoad = [&] {
    Imfccdd_Reset(fe, 1);
    UsearchF_Reset(s, false);
    for (size_t at = 0; at < x8.size(); at += 800)
      Drive_MfccFast(fe, x8.data() + at, int64_t(std::min<size_t>(800, x8.size() - at)), net, extras, s, 0, 0);
  };
  // the two roads in turn, so that both see the shared machine's load alike
  double two = 1e30, stream = 1e30;
  uint16_t twoFrames = 0, streamFrames = 0;
  for (int i = 0; i < runs; ++i) {
    two = std::min(two, bench::BestCpuInProcess(1, &twoAllocs, twoRoad));
    twoFrames = s->t;
    stream = std::min(stream, bench::BestCpuInProcess(1, &streamAllocs, streamRoad));
    streamFrames = s->t;
  }
  // the front ends alone
  const double front = bench::BestCpuInProcess(runs, &frontAllocs, [&] {
    Imfccdd_Reset(fe, 1);
    Imfccdd_RunShort(fe, x8.data(), int64_t(x8.size()), rows.data(), int64_t(rows.size() / width), nullptr, 0);
  });
  ObjEntry *det = Field(r, SOURCE_DIR "/archive/data/va12.ob", "0_13_13_13");
  Cntr *vaType = nullptr;
  Va12_TypeInit(r, &vaType);
  long cloneAllocs = 0;
  const double va = bench::BestCpuInProcess(runs, &cloneAllocs, [&] {
    ObjEntry *e = Cntr_CloneObject(r, det);
    auto *v = static_cast<Va12 *>(e->data);
    Va12_Prepare(v);
    long before = bench::allocations;
    Va12_Feed(v, x18.data(), x18.size(), nullptr, nullptr);
    vaAllocs = bench::allocations - before;
    Cntr_FreeObject(r, e);
  });
  const long blocks = long((x8.size() + 799) / 800);
  printf("bench_stream: %d s of espeak-ng speech, phone loop (%u states), 40-250-118 net, best of %d\n", seconds,
         c->nstates, runs);
  printf("%-44s %7.3f s  %5lu frames  %ld allocations\n", "two-step road (imfccdd update, updatefromifeats)", two,
         (unsigned long)twoFrames, twoAllocs);
  printf("%-44s %7.3f s  %5lu frames  %ld allocations over %ld blocks\n", "updateall, MFCC front end, 100-ms blocks",
         stream, (unsigned long)streamFrames, streamAllocs, blocks);
  printf("  ratio %.2f of the two-step road (goal <= 1.20: %s)\n", stream / two, stream / two <= 1.2 ? "met" : "missed");
  printf("%-44s %7.3f s  %6.0fx real time  %ld allocations\n", "voice-activation front end, 18656 Hz", va,
         seconds / va, vaAllocs);
  printf("%-44s %7.3f s  %6.0fx real time\n", "two-step road's front end, 8000 Hz", front, seconds / front);
  printf("  voice activation at %.2f of the MFCC front end's time (goal >= 500x real time: %s)\n", va / front,
         seconds / va >= 500 ? "met" : "missed");
  UsearchF_Free(s);
  Inn_Free(net);
  InnC_Free(netC);
  Imfccdd_FreeVariable(fe);
  Imfccdd_FreeConstant(k);
  for (ObjEntry *e : {loop, names, fnet, det}) Cntr_FreeObject(r, e);
  GS_FreeResult(r);
  return 0;
}
