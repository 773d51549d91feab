// QZ-family streams as quadplay reads them: .mca data rows, then the stream decoded.
#include <cstdint>
#include <string>
#include <vector>

#include "qz_decoder.h"
#include "toolscommon/synthstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qz::StreamHead head;
  std::vector<int16_t> samples;
  qz::DecodeQzStream(tc::synth::RowBytes(text, tc::synth::Carrier::kMca), &head, &samples);
  return 0;
}
