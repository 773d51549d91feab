// Writes va12_detector's seeds: the serial form of every detector of the given object file.
//
//   write_va12_seeds VA12.ob DIR
#include <cstdio>
#include <string>
#include <vector>

#include "obfile.h"
#include "setup.h"
#include "voiceactivation.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: write_va12_seeds VA12.ob DIR\n");
    return 1;
  }
  SetUpContainers();
  GS_Result *r = GS_NewResult();
  Cntr *type = nullptr;
  // The open is tried only once the type is registered; if either step fails, f is null and the
  // one message below reports it.
  ObFile *f = Va12_TypeInit(r, &type) == 0 ? ObFile_Open(r, argv[1], 0) : nullptr;
  if (!f) {
    fprintf(stderr, "write_va12_seeds: %s\n", GS_GetResult(r));
    return 1;
  }
  const char *names[] = {"2_20_20_20", "0_13_13_13", "0_13_20_34", "1_13_20_27", "1_13_27_27"};
  for (const char *name : names) {
    ObjEntry *e = ObFile_Read(r, f, name);
    uint64_t size = 0;
    if (!e || Cntr_SerialSize(r, e, &size)) {
      fprintf(stderr, "write_va12_seeds: %s: %s\n", name, GS_GetResult(r));
      return 1;
    }
    std::vector<unsigned char> bytes(size);
    size_t pos = 0;
    Cntr_Serialize(r, e, bytes.data(), &pos);
    // a tail of samples: a rising tone
    for (int k = 0; k < 600; k++) {
      // v starts at -1000 and climbs by 37 until it wraps: k=54 gives 998, k=55 gives -965. The
      // low byte goes first, the order in which va12_detector joins two bytes into a sample.
      int v = (k * 37) % 2000 - 1000;
      bytes.push_back(uint8_t(v & 0xFF));
      bytes.push_back(uint8_t((v >> 8) & 0xFF));
    }
    std::string path = std::string(argv[2]) + "/" + name;
    FILE *out = fopen(path.c_str(), "wb");
    // The result of fclose counts too, because buffered bytes may reach the disk only then, and a
    // full disk would otherwise leave a short seed unnoticed.
    if (!out || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || fclose(out) != 0) {
      fprintf(stderr, "write_va12_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
    Cntr_FreeObject(r, e);
  }
  ObFile_Close(r, f);
  GS_FreeResult(r);
  return 0;
}
