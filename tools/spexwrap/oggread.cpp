#include "oggread.h"

#include <ogg/ogg.h>

#include <cstring>

#include "toolscommon/le.h"

namespace spexwrap {

namespace {

constexpr const char* kNoOggHeader = "\nError: unable to read OGG header\n";
constexpr const char* kNotOggSpeex = "\nError: input file does not appear to be Ogg/Speex format\n";
constexpr const char* kNoSpeexHeader = "\nError: unable to read Speex header\n";
constexpr const char* kNotSpeex = "\nError: input file does not appear to be Speex format\n";
constexpr const char* kReadError = "\nError reading input file\n";
constexpr long kSpeexHeaderSize = 80;
constexpr size_t kModeOffset = 40;  // little-endian 32-bit mode number in the Speex header
constexpr size_t kFramesOffset = 64;  // little-endian 32-bit frames per packet

/// libogg's sync and stream state for one reading, released on every path.
struct OggReader {
  ogg_sync_state sync;
  ogg_stream_state stream;
  bool stream_open = false;
  OggReader() { ogg_sync_init(&sync); }
  ~OggReader() {
    if (stream_open) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
  }
};

}  // namespace

bool ReadSpeexPackets(const std::vector<uint8_t>& file, SpeexPackets* out, std::string* err) {
  *out = SpeexPackets{};
  OggReader r;
  if (!file.empty()) {
    char* buf = ogg_sync_buffer(&r.sync, static_cast<long>(file.size()));
    std::memcpy(buf, file.data(), file.size());
    ogg_sync_wrote(&r.sync, static_cast<long>(file.size()));
  }
  size_t offset = 0;
  long packet_no = 0;
  bool first_page = true;
  for (;;) {
    // Every page is checked where it should begin, so that a cut or foreign
    // file is named for what is wrong with it.
    size_t left = file.size() - offset;
    if (left < 27) return *err = kNoOggHeader, false;
    if (std::memcmp(file.data() + offset, "OggS", 4) != 0) return *err = kNotOggSpeex, false;
    ogg_page page;
    long got = ogg_sync_pageseek(&r.sync, &page);
    if (got <= 0) {
      // Cut short (0) or failing its checksum (< 0).
      size_t table = 27 + file[offset + 26];
      if (first_page) *err = left < table ? kNotOggSpeex : got == 0 ? kNoSpeexHeader : kNotOggSpeex;
      else *err = kReadError;
      return false;
    }
    offset += static_cast<size_t>(got);
    if (first_page) {
      ogg_stream_init(&r.stream, ogg_page_serialno(&page));
      r.stream_open = true;
      first_page = false;
    }
    if (ogg_stream_pagein(&r.stream, &page) != 0) return *err = kReadError, false;
    ogg_packet packet;
    int more;
    while ((more = ogg_stream_packetout(&r.stream, &packet)) != 0) {
      if (more < 0) return *err = kReadError, false;
      if (packet_no == 0) {
        if (packet.bytes != kSpeexHeaderSize) return *err = kNotOggSpeex, false;
        if (std::memcmp(packet.packet, "Speex   ", 8) != 0) return *err = kNotSpeex, false;
        out->mode = static_cast<int32_t>(tc::Get32LE(packet.packet + kModeOffset));
        out->frames_per_packet = tc::Get32LE(packet.packet + kFramesOffset);
      } else if (packet_no > 1) {
        out->bytes.insert(out->bytes.end(), packet.packet, packet.packet + packet.bytes);
        ++out->count;
      }
      ++packet_no;
    }
    if (packet_no == 0) return *err = kNotOggSpeex, false;  // the header packet must fit its page
    if (ogg_page_eos(&page)) return true;
  }
}

}  // namespace spexwrap
