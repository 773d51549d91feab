// Byte-coded and collapsed search constants as model files hand them over: the serial form of any of
// the three kinds, then the read usearch init runs; a constant that passes is decoded for a few
// frames of scores taken from the input's tail, with every kind of record.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cntr.h"
#include "nn.h"
#include "setup.h"
#include "usearchv.h"

namespace {

void Decode(UsvKind kind, void *c, uint32_t *crc, const uint8_t *tail, size_t n) {
  // Units up to 16 with no phones: a descriptor the search may name every unit of.
  static std::vector<uint32_t> names(16, 0);
  static char pool[] = "u";
  static const NnDescript2 d = [] {
    NnDescript2 x{};
    x.nunits = 16;
    x.unitNames = names.data();
    x.unitPoolLength = 2;
    x.unitPool = pool;
    x.firstCopy = 13;
    x.nextras = 3;
    return x;
  }();
  *crc = NnNames_Crc(&d);
  const char *why = nullptr;
  UsearchV *s = UsearchV_New(kind, c, &d, 4096, 16000, -192, -64, 80, -22, USF_PHONES | USF_STATES | USF_MODELS, &why);
  if (!s) return;
  size_t at = 0;
  for (int t = 0; t < 24; ++t) {
    for (int16_t &v : s->input) {
      v = n ? static_cast<int16_t>(-(static_cast<int>(tail[at % n]) * 40)) : -100;
      ++at;
    }
    if (t == 12) s->sdetLast = 10;
    UsearchV_Update(s);
  }
  UsfResult r;
  int32_t score = 0, conf = 0;
  UsearchV_GetBest(s, &r, &score, &conf, 1);
  UsearchV_WordspotScore(s);
  UsearchV_Free(s);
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
    const char *type = Cntr_Name(e->type);
    if (!strcmp(type, "usearch/searchC"))
      Decode(USV_CODED, e->data, &static_cast<UsSearchC *>(e->data)->crc, data + pos, size - pos);
    else if (!strcmp(type, "usearch/csearchC"))
      Decode(USV_CCODED, e->data, &static_cast<UsCSearchC *>(e->data)->crc, data + pos, size - pos);
    else if (!strcmp(type, "usearch/searchcfC"))
      Decode(USV_CFLAT, e->data, &static_cast<UsSearchCFC *>(e->data)->crc, data + pos, size - pos);
    Cntr_FreeObject(r, e);
  }
  GS_FreeResult(r);
  return 0;
}
