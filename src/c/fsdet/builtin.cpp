// The endpoint detector's built-in nets (builtin_nets.inc, written by models/fsdet).
#include <stdio.h>
#include <string.h>

#include "fsdet.h"
#include "nn.h"

namespace {

// Picks one of the compiled-in nets by a name put together from the front end's settings. The two
// public functions map their arguments to a name, and Find matches it against the table and
// returns a view built once, on the first lookup. A name with no entry gives null.
struct BuiltinNet {
  const char *name;
  uint16_t sizes[3];
  uint16_t tableLength, nscales;
  uint32_t nweights;
  const int16_t *hidden, *output, *scales, *weights;
};

#include "builtin_nets.inc"

constexpr int kCount = sizeof kBuiltinNets / sizeof kBuiltinNets[0];

// Read-only views of the tables; detectors copy what they use.
struct Views {
  InnC nets[kCount];
  Views() {
    for (int k = 0; k < kCount; ++k) {
      const BuiltinNet &b = kBuiltinNets[k];
      InnC &c = nets[k];
      memcpy(c.sizes, b.sizes, sizeof c.sizes);
      c.tableLength = b.tableLength;
      c.nscales = b.nscales;
      c.nweights = b.nweights;
      // The casts only fit the field types; the tables stay constant, so nobody may write through
      // a view or free it.
      c.hiddenTable = const_cast<int16_t *>(b.hidden);
      c.outputTable = const_cast<int16_t *>(b.output);
      c.scales = const_cast<int16_t *>(b.scales);
      c.weights = const_cast<int16_t *>(b.weights);
    }
  }
};

const InnC *Find(const char *name) {
  static const Views views;
  for (int k = 0; k < kCount; ++k)
    if (!strcmp(kBuiltinNets[k].name, name)) return &views.nets[k];
  return nullptr;
}

}  // namespace

const InnC *Fsdet_BuiltinMfccNet(double frameMs, double rate) {
  // Sizes go to the nearest of 10, 15 and 20: 12.4 takes 10, 12.5 takes 15.
  const char *frame = frameMs < 12.5 ? "10" : frameMs < 17.5 ? "15" : "20";
  const char *khz = rate < 12000 ? "8k" : "16k";
  char name[32];
  snprintf(name, sizeof name, "mfcc_%s_%s", frame, khz);
  return Find(name);
}

const InnC *Fsdet_BuiltinVaNet(int mode, int frameMs) {
  // Mode 3 exists for 20 ms only, while modes 0 and 1 share one net among all other lengths.
  if (mode == 3) return frameMs == 20 ? Find("va_3_20") : nullptr;
  if (mode != 0 && mode != 1) return nullptr;
  char name[32];
  snprintf(name, sizeof name, "va_%d_%s", mode, frameMs == 20 ? "20" : "other");
  return Find(name);
}
