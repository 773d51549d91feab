// Writes fsdet_net's seeds: the serial form of three built-in nets, then a few bytes of rows.
//
//   write_fsdet_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "fsdet.h"
#include "nn.h"
#include "nnpkg.h"
#include "setup.h"

// Wraps a copy of each built-in net in a container object, serializes it, appends 400 patterned
// bytes and writes the result to a file named after the net in the given directory. The first
// failure prints a message and ends the run with status 1, leaving the later nets unwritten.
int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: write_fsdet_seeds DIR\n");
    return 1;
  }
  SetUpContainers();
  GS_Result *r = GS_NewResult();
  Cntr *type = nullptr;
  if (Cntr_FindDecl(r, &kInnCDecl, &type)) {
    fprintf(stderr, "write_fsdet_seeds: %s\n", GS_GetResult(r));
    return 1;
  }
  const struct {
    const char *name;
    const InnC *net;
  } nets[] = {{"mfcc_10_8k", Fsdet_BuiltinMfccNet(10, 8000)},
              {"va_0_20", Fsdet_BuiltinVaNet(0, 20)},
              {"va_3_20", Fsdet_BuiltinVaNet(3, 20)}};
  for (const auto &n : nets) {
    ObjEntry *e = Cntr_NewObject(r, type, Fsdet_CopyNet(n.net));
    uint64_t size = 0;
    if (!e || Cntr_SerialSize(r, e, &size)) {
      fprintf(stderr, "write_fsdet_seeds: %s\n", GS_GetResult(r));
      return 1;
    }
    // Cntr_Serialize is given no length, so the buffer must already have the size Cntr_SerialSize
    // reported.
    std::vector<unsigned char> bytes(size);
    size_t pos = 0;
    Cntr_Serialize(r, e, bytes.data(), &pos);
    // 53 is odd, so the first 256 bytes all differ; k = 5 gives 265 & 0xFF = 9.
    for (int k = 0; k < 400; ++k) bytes.push_back(uint8_t((k * 53) & 0xFF));
    std::string path = std::string(argv[1]) + "/" + n.name;
    FILE *out = fopen(path.c_str(), "wb");
    if (!out || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || fclose(out) != 0) {
      fprintf(stderr, "write_fsdet_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
    Cntr_FreeObject(r, e);
  }
  GS_FreeResult(r);
  return 0;
}
