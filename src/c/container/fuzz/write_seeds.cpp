// Writes the container seeds into the folder named: serial forms of raw objects and an
// object file holding them, through the library's own writers.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "obfile.h"
#include "raw.h"
#include "setup.h"
#include "xmalloc.h"

namespace {

// Builds two raw records, serialises them back to back into one buffer, then stores the same two
// as fields of a newly created object file. SetUpContainers has to run first, because RawObject
// finds its type on the search path set there. Failures after that set-up end the run with status
// 1.
ObjEntry* RawObject(GS_Result* r, const std::string& bytes) {
  Cntr* type = nullptr;
  if (Cntr_Find(r, "raw", &type) != 0) return nullptr;
  Raw* rec = static_cast<Raw*>(Cntr_InitObject(r, type, nullptr, 1));
  rec->data = static_cast<char*>(XMALLOC(bytes.size()));
  std::memcpy(rec->data, bytes.data(), bytes.size());
  rec->length = int32_t(bytes.size());
  return Cntr_NewObject(r, type, rec);
}

bool Save(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  return f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  SetUpContainers();
  GS_Result* r = GS_NewResult();
  std::string dir = argv[1];
  ObjEntry* a = RawObject(r, "hello");
  // The explicit length 5 keeps the leading zero byte; from the bare literal the string would be
  // empty.
  ObjEntry* b = RawObject(r, std::string("\0\1\2\3\xff", 5));
  if (!a || !b) return std::fprintf(stderr, "%s\n", GS_GetResult(r)), 1;
  std::vector<unsigned char> serial;
  for (ObjEntry* e : {a, b}) {
    uint64_t n = 0;
    if (Cntr_SerialSize(r, e, &n) != 0) return std::fprintf(stderr, "%s\n", GS_GetResult(r)), 1;
    // The second form starts at the old end of the buffer, giving the unbroken sequence that
    // ReadSerialForms walks.
    size_t pos = serial.size();
    serial.resize(pos + n);
    if (Cntr_Serialize(r, e, serial.data(), &pos) != 0) return std::fprintf(stderr, "%s\n", GS_GetResult(r)), 1;
  }
  if (!Save(dir + "/raw2.ser", serial)) return 1;
  std::string ob = dir + "/raw.ob";
  // A file left from an earlier run would be opened for update with its old slots still in it.
  std::remove(ob.c_str());
  ObFile* f = ObFile_Open(r, ob.c_str(), 1);
  if (!f || ObFile_Write(r, f, "a", a) != 0 || ObFile_Write(r, f, "second", b) != 0 || ObFile_Close(r, f) != 0)
    return std::fprintf(stderr, "%s\n", GS_GetResult(r)), 1;
  Cntr_FreeObject(r, a);
  Cntr_FreeObject(r, b);
  GS_FreeResult(r);
  return 0;
}
