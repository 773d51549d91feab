// Frames as lintrel reads them back: the first byte picks a parameter text (.par) or a
// synthesis source (.mca), the rest is the file; the frames read are decoded as -o x.wav does.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder.h"
#include "frames.h"
#include "fuzzsupport.h"
#include "stream.h"

namespace {
qzl::MsvqTable table;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::QuietStdout();
  std::string err;
  if (!qzl::LoadMsvqTable(GENERIC_VQT, qzl::kOrder, &table, &err)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string path = fz::BytesFile(data + 1, size - 1);
  std::vector<qzl::QzlRecord> records;
  uint16_t scale = 256;
  std::string err;
  bool par = data[0] & 1;
  bool ok = par ? qzl::ReadParFile(path, &records, &err) : qzl::ReadVqSource(path, &records, &scale, &err);
  if (!ok) return 0;
  uint32_t peak = 0;
  std::vector<int16_t> samples;
  qzl::RunQzlDecoder(table, records, scale, data[0] & 2, &peak, &samples);
  return 0;
}
