// Codebook tables (.vqt) as lintrel loads them, then searched and decoded with: the
// stored vectors are the decoder's arithmetic from then on.
#include <cstdint>
#include <string>
#include <vector>

#include "decoder.h"
#include "frames.h"
#include "fuzzsupport.h"
#include "msvq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qzl::MsvqTable table;
  std::string err;
  if (!qzl::LoadMsvqTable(fz::BytesFile(data, size), qzl::kOrder, &table, &err)) return 0;
  double target[qzl::kOrder], weights[qzl::kOrder], quantised[qzl::kOrder];
  for (int k = 0; k < qzl::kOrder; ++k) target[k] = 1400.0 * (k + 1), weights[k] = 1.0;
  uint8_t indices[qzl::kStages] = {};
  qzl::SearchMsvq(table, qzl::kStages, target, weights, quantised, indices);
  // Voiced and unvoiced frames on the searched and on the last vector of every stage.
  std::vector<qzl::QzlRecord> records(3);
  for (int s = 0; s < qzl::kStages; ++s) {
    records[0].index[s] = indices[s];
    records[1].index[s] = static_cast<uint8_t>(table.Size(s) - 1);
  }
  records[0].gain = 20, records[0].voicing = 5, records[0].pitch = 60;
  records[1].gain = 30, records[1].voicing = 0;
  uint32_t peak = 0;
  qzl::RunQzlDecoder(table, records, 256, true, &peak, nullptr);
  return 0;
}
