// PCM streams as rawpak reads them back: the first byte picks the carrier (.qzb, .mca,
// .s, .c), the rest is the file; the frames are decoded as -o x.wav does and built into
// a stream again as a conversion to another carrier does.
#include <cstdint>
#include <string>
#include <vector>

#include "adpcm.h"
#include "fuzzsupport.h"
#include "pcmframes.h"
#include "pcmstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using tc::synth::Carrier;
  const Carrier carriers[] = {Carrier::kQzb, Carrier::kMca, Carrier::kGnuAs, Carrier::kCArray};
  std::vector<rawpak::FrameRecord> frames;
  rawpak::StreamSettings stream;
  std::string err;
  if (rawpak::LoadPcmInput(fz::BytesFile(data + 1, size - 1), carriers[data[0] % 4], &frames, &stream, &err) == 0)
    return 0;
  const int n = stream.FrameSize();
  std::vector<int16_t> decoded = stream.bits == 4 ? rawpak::Decode4BitFrames(frames, n, stream.deemphasis)
                                 : stream.ulaw    ? rawpak::DecodeUlawFrames(frames, n, stream.deemphasis)
                                                  : rawpak::DecodeLinearFrames(frames, n, stream.deemphasis);
  rawpak::BuildPcmStream(frames, stream);
  return 0;
}
