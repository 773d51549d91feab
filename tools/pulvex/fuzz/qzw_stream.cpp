// QZW streams as pulvex reads them back: the first byte picks .mca rows, .s ".word"
// rows or .qzb bytes (and de-emphasis); a complete stream is decoded.
#include <cstdint>
#include <string>
#include <vector>

#include "qzw_decoder.h"
#include "qzw_stream.h"
#include "toolscommon/synthstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int kind = data[0] % 3;
  bool emphasis = data[0] & 4;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  qzw::QzwStream stream =
      kind == 0   ? qzw::ParseQzwStream(tc::synth::RowBytes(text, tc::synth::Carrier::kMca))
      : kind == 1 ? qzw::ParseQzwStream(tc::synth::RowBytes(text, tc::synth::Carrier::kGnuAs))
                  : qzw::ParseQzwStream(std::vector<uint8_t>(text.begin(), text.end()));
  if (!stream.frames.empty() && stream.complete)
    qzw::DecodeQzwFrames(stream.frames, stream.pulses, emphasis, stream.wide);
  return 0;
}
