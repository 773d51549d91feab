// mkva12: the voice-activation detectors as one object file, one field per
// timing set, named "<mode>_<blockMs>_<frameMs>_<windowMs>".
//
//   mkva12 OUT.ob
//
// Every detector starts in silence with the constants README.md lists.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tcl.h>

#include "obfile.h"
#include "voiceactivation.h"
#include "xmalloc.h"

namespace {

struct Set {
  int mode, rate, blockMs, frameMs, windowMs, blockSamples, frameSamples, windowSamples;
};

// Lengths in samples follow the block combination's shifts: at 18656 Hz 13 ms
// is 256 samples and 27 ms 512; a 20-ms frame of 13-ms blocks is 384 (two
// frames in three blocks), a 34-ms window 640; at 8000 Hz 20 ms is 160.
const Set kSets[] = {
    {2, 8000, 20, 20, 20, 160, 160, 160},
    {0, 18656, 13, 13, 13, 256, 256, 256}, {0, 18656, 27, 27, 27, 512, 512, 512},
    {0, 18656, 13, 27, 27, 256, 512, 512}, {0, 18656, 13, 13, 27, 256, 256, 512},
    {0, 18656, 13, 20, 20, 256, 384, 384}, {0, 18656, 13, 20, 27, 256, 384, 512},
    {0, 18656, 13, 20, 34, 256, 384, 640},
    {1, 18656, 13, 13, 13, 256, 256, 256}, {1, 18656, 27, 27, 27, 512, 512, 512},
    {1, 18656, 13, 27, 27, 256, 512, 512}, {1, 18656, 13, 13, 27, 256, 256, 512},
    {1, 18656, 13, 20, 20, 256, 384, 384}, {1, 18656, 13, 20, 27, 256, 384, 512},
    {1, 18656, 13, 20, 34, 256, 384, 640},
};

constexpr int kEndSilenceMs = 400;

int Frames(double ms, int frameMs) { return int(std::floor(ms / frameMs + 0.5)); }

void Fill(Va12 *va, const Set &s) {
  memset(va, 0, sizeof *va);
  va->sampleRate = s.rate;
  va->floorScale = 200;
  va->mode = uint8_t(s.mode);
  va->minLength = int16_t(Frames(160, s.frameMs));
  va->minPeak = 360;
  va->frameMs = uint8_t(s.frameMs);
  va->blockMs = uint8_t(s.blockMs);
  va->windowMs = uint8_t(s.windowMs);
  va->frameSamples = int16_t(s.frameSamples);
  va->blockSamples = int16_t(s.blockSamples);
  va->windowSamples = int16_t(s.windowSamples);
  va->minSpeechFrames = Frames(45, s.frameMs);
  va->endSilenceFrames = Frames(kEndSilenceMs, s.frameMs);
  va->endCheckFrames = Frames(110, s.frameMs);
  va->leadFrames = Frames(250, s.frameMs);
  va->noiseGate = 5;
  va->noiseLevel = 2000;
  // A running mean over the first updates that settles at 254/256.
  for (int k = 0; k < 256; k++) {
    int w = 256 * k / (k + 1);
    va->noiseWeights[k] = uint8_t(w > 254 ? 254 : w);
  }
  va->firstFrame = 1;
  va->onsetFlag = 1;
}

bool Run(const char *out) {
  GS_Result *r = GS_NewResult();
  Cntr *type = nullptr;
  bool ok = Va12_TypeInit(r, &type) == 0;
  std::string part = std::string(out) + ".part";
  remove(part.c_str());
  ObFile *f = ok ? ObFile_Open(r, part.c_str(), 1) : nullptr;
  ok = f != nullptr;
  for (const Set &s : kSets) {
    if (!ok) break;
    Va12 *va = static_cast<Va12 *>(XMALLOC(sizeof(Va12)));
    Fill(va, s);
    const char *why = Va12_Prepare(va);
    Va12_FreeWork(va);
    if (why) {
      fprintf(stderr, "mkva12: set %d_%d_%d_%d: %s\n", s.mode, s.blockMs, s.frameMs, s.windowMs, why);
      XFREE(va);
      ok = false;
      break;
    }
    ObjEntry *e = Cntr_NewObject(r, type, va);
    char name[64];
    snprintf(name, sizeof name, "%d_%d_%d_%d", s.mode, s.blockMs, s.frameMs, s.windowMs);
    ok = e && ObFile_Write(r, f, name, e) == 0;
    if (e)
      Cntr_FreeObject(r, e);
    else
      XFREE(va);
  }
  if (f && ObFile_Close(r, f) != 0) ok = false;
  if (ok && rename(part.c_str(), out) != 0) ok = false;
  if (!ok) {
    remove(part.c_str());
    fprintf(stderr, "mkva12: cannot write %s: %s\n", out, GS_GetResult(r));
  }
  GS_FreeResult(r);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: mkva12 OUT.ob\n");
    return 1;
  }
  // The container layer as the build made it: its definition files only.
  Tcl_FindExecutable(argv[0]);
  setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
  unsetenv("MARVISH_CONTAINER_PATH");
  GS_Result *r = GS_NewResult();
  bool set = Cntr_MachineSetup(r) == 0;
  GS_FreeResult(r);
  if (!set) {
    fprintf(stderr, "mkva12: no container machine\n");
    return 1;
  }
  Cntr_SetPath(CNTR_GENERATED, 0);
  return Run(argv[1]) ? 0 : 1;
}
