/*
 * Finds the format and the sample data of a RIFF wave file without loading the samples.
 * ReadWaveInfo checks the 12-byte signature, then walks from chunk header to chunk header, filling
 * WaveInfo as it goes, until it reaches a data chunk that follows a format chunk. Every read names
 * its own offset through ReadAt, so probing ahead does not disturb the walk. Lengths come from the
 * file and are checked against its real size.
 */
#include <cerrno>
#include <cstring>
#include <fstream>

#include "audio.h"

namespace plat::audio {

namespace {

// Built byte by byte, so the result does not depend on host byte order; widening before the shift
// keeps a high top byte out of the sign bit of int.
uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

bool ReadAt(std::ifstream& in, uint64_t offset, unsigned char* buf, size_t n) {
  // An earlier short read leaves the fail bit set, and seekg would then do nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount()) == n;
}

// A chunk header plausibly starts here: its name is four printable characters.
bool HoldsChunk(std::ifstream& in, uint64_t offset, uint64_t size) {
  unsigned char h[8];
  if (offset + 8 > size || !ReadAt(in, offset, h, 8)) return false;
  for (int i = 0; i < 4; ++i) {
    if (h[i] < 0x20 || h[i] > 0x7E) return false;
  }
  return true;
}

}  // namespace

// `err` is set just for Unreadable; the other failures speak through the status. `info` is reset
// first and may be partly filled on failure, as with NoData.
WaveStatus ReadWaveInfo(const std::string& path, WaveInfo* info, std::string* err) {
  *info = WaveInfo{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (err) *err = std::strerror(errno ? errno : ENOENT);
    return WaveStatus::Unreadable;
  }
  in.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  unsigned char h[12];
  if (!ReadAt(in, 0, h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) {
    return WaveStatus::NotWave;
  }
  uint64_t off = 12;
  // Each turn advances by at least the 8 header bytes, so the walk ends even with zero-length
  // chunks. 64-bit offsets keep a 32-bit length from wrapping.
  for (;;) {
    unsigned char c[8];
    if (off + 8 > size || !ReadAt(in, off, c, 8)) return info->hasFmt ? WaveStatus::NoData : WaveStatus::NoFmt;
    const uint32_t len = Le32(c + 4);
    const uint64_t body = off + 8;
    // The first format chunk wins; later ones are skipped like unknown chunks, and so is a data
    // chunk that comes before any format.
    if (!info->hasFmt && std::memcmp(c, "fmt ", 4) == 0) {
      unsigned char f[16];
      if (len < 16) return WaveStatus::ShortFmt;
      if (!ReadAt(in, body, f, 16)) return WaveStatus::NoFmt;
      info->hasFmt = true;
      info->formatTag = Le16(f);
      info->channels = Le16(f + 2);
      info->rate = Le32(f + 4);
      info->bits = Le16(f + 14);
    } else if (info->hasFmt && std::memcmp(c, "data", 4) == 0) {
      info->hasData = true;
      info->dataOffset = body;
      // Streamed files may claim 0xFFFFFFFF bytes; taking the smaller of claim and remainder also
      // makes the cast lossless.
      const uint64_t present = size > body ? size - body : 0;
      info->dataBytes = static_cast<uint32_t>(len < present ? len : present);
      return WaveStatus::Ok;
    }
    uint64_t next = body + len;
    // A 3-byte chunk with its body at 20 ends at 23. With a pad byte the next header is at 24 and
    // the padded place is taken; without one, 24 lands inside "fmt " and its fourth byte, the
    // length 16, is not printable, while 23 holds a name, so the walk stays at 23. If neither
    // place looks like a chunk, the pad is assumed.
    if (len % 2 == 1) {
      // Writers that forget the pad byte exist; follow them only when the
      // padded place holds nothing that looks like a chunk.
      if (HoldsChunk(in, next + 1, size) || !HoldsChunk(in, next, size)) ++next;
    }
    off = next;
  }
}

}  // namespace plat::audio
