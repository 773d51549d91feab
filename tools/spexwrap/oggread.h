// The Speex packets of an Ogg/Speex file, as the outside encoder writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace spexwrap {

/// What an Ogg/Speex file carries after its two header packets.
struct SpeexPackets {
  std::vector<uint8_t> bytes;  ///< every data packet, one after the other
  size_t count = 0;            ///< data packets
  int32_t mode = -1;           ///< the Speex header's mode: 0 narrowband, 1 wideband, 2 ultra-wideband
  uint32_t frames_per_packet = 0;  ///< the Speex header's frames in each data packet
};

/// Reads the 80-byte Speex header packet, passes over the comment packet and
/// collects the data packets up to the page that ends the stream. Returns false
/// with the tool's message in `err` on anything else.
bool ReadSpeexPackets(const std::vector<uint8_t>& file, SpeexPackets* out, std::string* err);

}  // namespace spexwrap
