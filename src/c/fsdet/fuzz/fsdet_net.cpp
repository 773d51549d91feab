// Nets handed to the net detector with -net, as object files and channels hand them over: the serial
// form, the net check the command runs, then a detector over the net that hears rows taken from the
// input's tail, in calls of a few rows, its frames passed on.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cntr.h"
#include "fsdet.h"
#include "nn.h"
#include "setup.h"

namespace {

void Detect(const InnC *net, const uint8_t *tail, size_t n) {
  if (InnC_Check(net) || net->sizes[2] < 2 || net->sizes[0] > 200 || net->sizes[1] > 200) return;
  Fsdet3 d{};
  d.framePeriod = 10;
  d.tsilence = 5;
  d.lsilence = 50;
  d.maxrec = 40;
  d.minduration = 3;
  d.backoff = 4;
  d.hold = 2;
  d.speechThreshold = 0;
  d.energyThreshold = 10;
  Fsdet3_Setup(&d, net);
  const int w = d.rowLength;
  std::vector<int16_t> rows(size_t(w) * 8);
  size_t at = 0;
  for (int call = 0; call < 12; ++call) {
    const int count = 1 + call % 8;
    for (int k = 0; k < count * w; ++k, ++at) rows[size_t(k)] = n ? int16_t((tail[at % n] - 128) * 64) : 0;
    FsdetPiece pieces[3];
    Fsdet3_Update(&d, rows.data(), count, pieces);
    if (call == 6) Fsdet3_Reset(&d, true);
  }
  Fsdet3_Free(&d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetUpContainers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  GS_Result *r = GS_NewResult();
  size_t pos = 0;
  if (ObjEntry *e = Cntr_Deserialize(r, nullptr, data, &pos, size)) {
    if (!strcmp(Cntr_Name(e->type), "nn/innC")) Detect(static_cast<InnC *>(e->data), data + pos, size - pos);
    Cntr_FreeObject(r, e);
  }
  GS_FreeResult(r);
  return 0;
}
