// Nets, output-names descriptors and duration models as model files and object
// channels hand them over: the serial form, then the check the nn commands run
// before first use; a record that passes is run as the commands run it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cntr.h"
#include "nn.h"
#include "setup.h"

namespace {

template <typename R, typename C>
void RunFixed(const C *c, R *(*make)(const C *), void (*forward)(R *, const int16_t *, int16_t *, const uint8_t *),
              void (*destroy)(R *)) {
  R *n = make(c);
  std::vector<int16_t> x(c->sizes[0], 32767), y(c->sizes[2]);
  forward(n, x.data(), y.data(), nullptr);
  destroy(n);
}

void Use(const char *type, void *record) {
  if (!strcmp(type, "nn/nnC")) {
    auto *c = static_cast<NnC *>(record);
    if (NnC_Check(c)) return;
    if (InnC *s = NnC_ToShort(c)) InnC_Free(s);
    Nn *n = Nn_New(c);
    std::vector<float> x(c->sizes[0], 1.0f);
    Nn_Forward(n, x.data(), nullptr, nullptr);
    Nn_Free(n);
  } else if (!strcmp(type, "nn/innC")) {
    auto *c = static_cast<InnC *>(record);
    if (!InnC_Check(c)) RunFixed(c, Inn_New, Inn_Forward, Inn_Free);
  } else if (!strcmp(type, "nn/cnnC")) {
    auto *c = static_cast<CnnC *>(record);
    if (!CnnC_Check(c)) RunFixed(c, Cnn_New, Cnn_Forward, Cnn_Free);
  } else if (!strcmp(type, "nn/descript2")) {
    auto *d = static_cast<NnDescript2 *>(record);
    if (NnDescript2_Check(d)) return;
    std::vector<int16_t> v(d->nunits + 1u, 0);
    Inn_ExpandOutputs(v.data(), d, nullptr, nullptr, -30000);
    NnNames_Crc(d);
  } else if (!strcmp(type, "nn/durmodel")) {
    auto *m = static_cast<NnDurModel *>(record);
    if (NnDurModel_Check(m)) return;
    DurModel_Fill(m);
    uint16_t s[2] = {0, 0};
    if (m->nunits) DurModel_Find(m, s, 2, 1);
  }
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
    Use(Cntr_Name(e->type), e->data);
    Cntr_FreeObject(r, e);
  }
  GS_FreeResult(r);
  return 0;
}
