// Flat search constants as model files and object channels hand them over: the serial form, then
// the check usearch init runs; a constant that passes is decoded for a few frames of scores taken
// from the input's tail, with every kind of record and the word model's look-up.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cntr.h"
#include "nn.h"
#include "setup.h"
#include "usearchf.h"

namespace {

void Decode(UsSearchFC3 *c, const uint8_t *tail, size_t n) {
  if (UsearchF_CheckConstant(c)) return;
  static const NnDescript2 names{};
  c->crc = NnNames_Crc(&names);
  UsearchF *s = UsearchF_New(c, &names, 4096, 16000, -192, -64, USF_PHONES | USF_MODELS);
  size_t at = 0;
  for (int t = 0; t < 24; ++t) {
    for (int16_t &v : s->input) {
      v = n ? static_cast<int16_t>(-(static_cast<int>(tail[at % n]) * 40)) : -100;
      ++at;
    }
    UsearchF_Update(s);
  }
  UsfResult r;
  int32_t score = 0, conf = 0;
  UsearchF_GetBest(s, &r, &score, &conf, 1);
  UsearchF_WordspotScore(s);
  UsearchF_Free(s);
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
    if (!strcmp(Cntr_Name(e->type), "usearch/searchfC3")) Decode(static_cast<UsSearchFC3 *>(e->data), data + pos, size - pos);
    Cntr_FreeObject(r, e);
  }
  GS_FreeResult(r);
  return 0;
}
