// A lip-sync track file read into keys and written as a first-family block.
#include <cstdint>

#include "core/volume.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string source = [] {
    const char row[] = "; made\n#label#:\n    .db1  3, 100, 0, 7, 9\n    .end\n";
    return fz::ScratchFile("in.mca", reinterpret_cast<const uint8_t*>(row), sizeof row - 1);
  }();
  const std::string track = fz::BytesFile(data, size);
  builder::ReadSyncKeys(track);
  builder::ScaleDb1Volume(source, fz::ScratchPath("out.mca"), 100, track);
  return 0;
}
