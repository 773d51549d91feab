// Zip archives as the engine reads them (the archive appended to glossaly, `zipchan`):
// the central directory listed, then every member read whole.
#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "openarchive.h"
#include "zipchan.h"

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  Tcl_FindExecutable((*argv)[0]);
  return 0;
}

// Sums, sizes and offsets follow the mutated members, so that reads get past the checks.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  return fz::MutateZip(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fz::ScratchFile("in.zip", data, size);
  int error = 0;
  if (const std::vector<zipchan::Member>* members = zipchan::ListArchive(path, &error)) {
    std::vector<zipchan::Member> copy = *members;  // the list lives in a cache the reads may change
    for (const zipchan::Member& m : copy) {
      std::vector<unsigned char> bytes;
      std::string err;
      if (!m.directory) zipchan::ReadMember(path, m.name, &bytes, &err);
    }
  }
  // Every input is a new archive under the same name.
  zipchan::CloseOpenArchives();
  return 0;
}
