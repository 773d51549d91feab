// Writes nn_records' seeds into the folder named: the serial forms of a small
// float net, its 16- and 8-bit conversions, a descriptor and a duration model,
// through the library's own conversions and the container writer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cntr.h"
#include "nn.h"
#include "setup.h"
#include "xmalloc.h"

namespace {

template <typename T>
T *Copy(std::initializer_list<T> v) {
  // The arrays come from XMALLOC because the records' free functions release them with XFREE.
  T *p = static_cast<T *>(XMALLOC(v.size() * sizeof(T)));
  std::copy(v.begin(), v.end(), p);
  return p;
}

// Measures the serial form first, so that the buffer Cntr_Serialize fills has exactly n bytes; a
// nonzero return from any container call counts as failure.
bool Save(GS_Result *r, const std::string &path, const char *type, void *record) {
  Cntr *t = nullptr;
  if (Cntr_Find(r, type, &t)) return false;
  ObjEntry *e = Cntr_NewObject(r, t, record);
  uint64_t n = 0;
  if (!e || Cntr_SerialSize(r, e, &n)) return false;
  std::vector<unsigned char> bytes(n);
  size_t pos = 0;
  if (Cntr_Serialize(r, e, bytes.data(), &pos)) return false;
  FILE *f = std::fopen(path.c_str(), "wb");
  // fclose is part of the test because buffered bytes may fail to reach the disk only there.
  bool ok = f && std::fwrite(bytes.data(), 1, n, f) == n && std::fclose(f) == 0;
  Cntr_FreeObject(r, e);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  SetUpContainers();
  GS_Result *r = GS_NewResult();
  std::string dir = argv[1];
  // 3 inputs with the bias, 2 hidden units, 2 outputs.
  auto *net = static_cast<NnC *>(XMALLOC(sizeof(NnC)));
  memset(net, 0, sizeof *net);
  net->sizes[0] = 3;
  net->sizes[1] = 2;
  net->sizes[2] = 2;
  // 3*2 + 2*2, the count NnC_Check demands.
  net->nweights = 10;
  // Two hidden rows of three, then two output rows of two. The first row peaks at 1.25, so its
  // scale becomes 640 and -1.25 turns into -4096, or -128 in 8 bits.
  net->weights = Copy<float>({0.5f, -1.25f, 0.1f, 2.0f, 0.0f, -0.3f, 1.5f, -0.75f, -2.0f, 0.25f});
  InnC *s = NnC_ToShort(net);
  CnnC *c = NnC_ToChar(net);
  auto *d = static_cast<NnDescript2 *>(XMALLOC(sizeof(NnDescript2)));
  memset(d, 0, sizeof *d);
  d->nphones = 2;
  d->phones = static_cast<NnPhone *>(XMALLOC(2 * sizeof(NnPhone)));
  // Three entries are P + 1: units 0 and 1 follow the two phones, and the maximum goes to unit 5.
  d->phones[0] = {3, 0, 0, 0, 20, 200, 0, Copy<uint16_t>({0, 1, 5}), nullptr};
  d->phones[1] = {0, 3, 1, 0, 30, 300, 2, nullptr, Copy<uint16_t>({0, NN_NO_UNIT, 5})};
  d->nmaps = 1;
  d->maps = static_cast<NnMap *>(XMALLOC(sizeof(NnMap)));
  d->maps[0] = {4, 0, 20, 200};
  d->phonePoolLength = 7;
  // Names start at offsets 0, 2 and 4; the map uses the last, "a1".
  d->phonePool = Copy<char>({'a', 0, 'b', 0, 'a', '1', 0});
  d->nunits = 6;
  d->unitNames = Copy<uint32_t>({0, 2, 4, 6, 8, 10});
  d->unitPoolLength = 12;
  d->unitPool = Copy<char>({'a', 0, 'b', 0, 'c', 0, 'g', 0, 'x', 0, 'm', 0});
  d->ncopies = 1;
  d->copies = Copy<uint16_t>({1});
  // Units 0 and 1 are net outputs, 2 copies unit 1, 3 and 4 are extras, which leaves 5 for the
  // maxima.
  d->firstCopy = 2;
  d->nextras = 2;
  // Made once the descriptor is complete, since the model carries its checksum.
  NnDurModel *m = DurModel_New(d);
  const uint16_t seq[] = {0, 1, 2};
  DurModel_Add(m, seq, 3, 1, 4, 9);
  DurModel_Add(m, seq, 2, 0, 3, 7);
  bool ok = s && c && Save(r, dir + "/innC", "nn/innC", s) && Save(r, dir + "/cnnC", "nn/cnnC", c) &&
            Save(r, dir + "/nnC", "nn/nnC", net) && Save(r, dir + "/descript2", "nn/descript2", d) &&
            Save(r, dir + "/durmodel", "nn/durmodel", m);
  if (!ok) std::fprintf(stderr, "%s\n", GS_GetResult(r));
  GS_FreeResult(r);
  return ok ? 0 : 1;
}
