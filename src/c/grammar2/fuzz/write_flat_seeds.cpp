// Writes usearch_flat's seeds (and, given a second folder, usearch_coded's): the constants of a chain,
// optional words, a loop and a phone loop, compiled by the library and written in their serial form,
// then a few bytes of scores.
#include <cstdio>
#include <string>
#include <vector>

#include "cntr.h"
#include "grgraph.h"
#include "nn.h"
#include "setup.h"

namespace {

// Phones a b c (units 0-2), ".pau" (3), "." without a unit; three extras after the net's outputs.
struct Descriptor {
  std::vector<NnPhone> phones;
  // The length is given because the names are split by NULs, at which a plain C string would stop;
  // it counts 2+2+2+5+2 bytes.
  std::string pool = std::string("a\0b\0c\0.pau\0.\0", 13);
  std::string units = std::string("u0\0u1\0u2\0u3\0g\0e1\0e2\0", 21);
  // Offsets of the seven names in units: the first four take 3 bytes each, so "g" starts at 12,
  // "e1" at 14 and "e2" at 17.
  std::vector<uint32_t> unitNames{0, 3, 6, 9, 12, 14, 17};
  NnDescript2 d{};
  Descriptor() {
    phones.push_back({0, 0, 0, 0, 20, 60, 0, nullptr, nullptr});
    phones.push_back({0, 0, 1, 0, 20, 60, 2, nullptr, nullptr});
    phones.push_back({0, 0, 2, 0, 30, 80, 4, nullptr, nullptr});
    phones.push_back({0, 0, 3, 0, 20, 200, 6, nullptr, nullptr});
    // The name offset 11 is where "." starts in the pool, after the 6 bytes of a, b, c and the 5
    // of ".pau".
    phones.push_back({0, 0, 0xFFFF, 0, 0, 0, 11, nullptr, nullptr});
    d.nphones = 5;
    // Taken after the last push_back, since growth could move the storage. The record points into
    // this object's own members, so a copied Descriptor would still point into its source.
    d.phones = phones.data();
    d.phonePoolLength = static_cast<uint32_t>(pool.size());
    d.phonePool = pool.data();
    d.nunits = 7;
    d.unitNames = unitNames.data();
    d.unitPoolLength = static_cast<uint32_t>(units.size());
    d.unitPool = units.data();
    // Units 0-3 lie below the first copy and the three extras follow at 4-6, which makes the seven
    // units named above.
    d.firstCopy = 4;
    d.nextras = 3;
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: write_flat_seeds folder ?codedfolder?\n");
    return 2;
  }
  SetUpContainers();
  static const Descriptor desc;
  const std::vector<std::pair<std::string, std::string>> words = {
      {"x", ". a b ."}, {"y", ". c ."}, {"*sil", ". .pau ."}, {"a", ". a ."}, {"b", ". b ."}, {"c", ". c ."}};
  const char *grammars[] = {"g=*sil%% x y *sil%%;", "g=*sil%% x [y] [*sil%%] x *sil%%;", "g=*sil%% <x | y> *sil%%;",
                            "loop=*sil%% <(a|b|c) [*sil%%]> *sil%%;"};
  GS_Result *r = GS_NewResult();
  Cntr *type = nullptr, *types[3] = {};
  const char *names[3] = {"usearch/searchC", "usearch/csearchC", "usearch/searchcfC"};
  // A non-zero return means the type was not found; all four are needed before any file is
  // written, even when only the flat seeds are asked for.
  if (Cntr_Find(r, "usearch/searchfC3", &type) || Cntr_Find(r, names[0], &types[0]) ||
      Cntr_Find(r, names[1], &types[1]) || Cntr_Find(r, names[2], &types[2])) {
    fprintf(stderr, "%s\n", GS_GetResult(r));
    return 1;
  }
  // One constant's serial form and a tail of scores into folder/name.
  auto write = [&](Cntr *t, void *c, const std::string &path, int n) {
    ObjEntry *e = Cntr_NewObject(r, t, c);
    uint64_t size = 0;
    // The size is asked for first because Cntr_Serialize writes into a buffer that must already be
    // large enough.
    Cntr_SerialSize(r, e, &size);
    std::vector<unsigned char> bytes(size);
    size_t pos = 0;
    Cntr_Serialize(r, e, bytes.data(), &pos);
    // Values stay within 0-199 and differ by grammar: for n = 1 they start 11, 48, 85, and k = 6
    // wraps from 233 to 33.
    for (int k = 0; k < 40; ++k) bytes.push_back(static_cast<unsigned char>((k * 37 + n * 11) % 200));
    FILE *out = fopen(path.c_str(), "wb");
    // The close counts as part of the write, because buffered bytes may reach the disk only then.
    const bool ok = out && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && fclose(out) == 0;
    Cntr_FreeObject(r, e);
    return ok;
  };
  int n = 0;
  for (const char *text : grammars) {
    GrError err;
    gr::Graph gram, g;
    std::vector<gr::Graph> prons;
    if (!Gr_ParseGrammar(text, false, &gram, &err)) return fprintf(stderr, "%s\n", err.message.c_str()), 1;
    for (auto &[w, p] : words) {
      gr::Graph pg;
      if (!Gr_CompilePronunciation(p.c_str(), w.c_str(), &desc.d, &pg, &err)) return 1;
      prons.push_back(std::move(pg));
    }
    if (!Gr_ExpandWords(gram, prons, &g, &err) || !Gr_ExpandUnits(&g, &desc.d, &err)) return 1;
    ++n;
    if (argc == 3) {
      // Collapsing works on a copy, since the uncollapsed g is still needed by Gr_EncodeSearchC
      // and by the flat constant below.
      gr::Graph h = g;
      std::vector<GrCollapsed> st = Gr_CollapseStates(&h, 3);
      // The order must match names and types, because k picks both the type and the file name: 1_2
      // is the "usearch/csearchC" constant of the second grammar.
      void *c[3] = {Gr_EncodeSearchC(g, 10, 0.5f, &desc.d, &err), Gr_EncodeCSearch(h, st, 10, 0.5f, &desc.d, &err),
                    Gr_EncodeCSearchF(h, st, 10, 0.5f, &desc.d, &err)};
      for (int k = 0; k < 3; ++k)
        if (!c[k] || !write(types[k], c[k], std::string(argv[2]) + "/" + std::to_string(k) + "_" + std::to_string(n), n))
          return 1;
    }
    UsSearchFC3 *f = Gr_EncodeSearchF(g, 10, 0.5f, &desc.d, &err);
    if (!f || !write(type, f, std::string(argv[1]) + "/flat" + std::to_string(n), n)) return 1;
  }
  GS_FreeResult(r);
  return 0;
}
