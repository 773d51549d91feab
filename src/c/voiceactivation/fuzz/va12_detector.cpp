// Detectors as object files hand them over: the serial form, then the check a command runs on
// first use; a detector that passes hears the input's tail as samples, every frame's net vector
// read, with the driver's frame estimate at each step.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cntr.h"
#include "setup.h"
#include "voiceactivation.h"

namespace {

void Hear(Va12 *va, const uint8_t *tail, size_t n) {
  if (Va12_Prepare(va)) return;
  std::vector<int16_t> samples(n / 2);
  for (size_t k = 0; k < samples.size(); k++) samples[k] = int16_t(tail[2 * k] | (tail[2 * k + 1] << 8));
  // a few thousand samples at least, so that frames are made
  while (samples.size() < 3000) samples.push_back(int16_t(samples.size() * 977));
  Va12_BlockSetup(va, int(samples.size()), 0);
  Va12_BlockSetup(va, int(samples.size()), 1);
  Va12_Feed(va, samples.data(), samples.size(),
            [](Va12 *v, void *) {
              int16_t out[VA12_VECTOR];
              uint8_t state = 0;
              Va12_GetFrame(v, out, &state);
              Va12_GetFrameAt(v, v->frameCount - 90, v->frameCount - 1, out);
              return 0;
            },
            nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetUpContainers();
  GS_Result *r = GS_NewResult();
  Cntr *type = nullptr;
  if (Va12_TypeInit(r, &type)) std::abort();
  GS_FreeResult(r);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  GS_Result *r = GS_NewResult();
  size_t pos = 0;
  if (ObjEntry *e = Cntr_Deserialize(r, nullptr, data, &pos, size)) {
    if (!strcmp(Cntr_Name(e->type), "voiceactivation12"))
      Hear(static_cast<Va12 *>(e->data), data + pos, size - pos);
    Cntr_FreeObject(r, e);
  }
  GS_FreeResult(r);
  return 0;
}
