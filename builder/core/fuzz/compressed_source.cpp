// A compressed source through both volume passes, and as a results file and a
// wave to halve: the files the builder reads back from its tools.
#include <cstdint>

#include "core/compressone.h"
#include "core/volume.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = fz::BytesFile(data, size);
  const int volume = size > 0 ? data[0] : 100;
  builder::ScaleDb1Volume(in, fz::ScratchPath("out.mca"), volume, "");
  builder::ScaleWordVolume(in, fz::ScratchPath("out.s"), volume, "");
  builder::CompressResult r;
  builder::ReadResultsFile(in, &r);
  builder::MakeHalfRawFile(in, fz::ScratchPath("half.raw"));
  return 0;
}
