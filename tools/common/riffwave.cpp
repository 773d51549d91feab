/*
 * Loads a RIFF WAVE file whole and walks its chunks, copying the format fields, the sample bytes
 * and the first sampler loop into a RiffWave. The first problem met ends the walk and is returned
 * as a RiffFault, which can leave the structure partly filled. Samples16 then turns the stored
 * bytes into values.
 */
#include "toolscommon/riffwave.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "toolscommon/le.h"
#include "toolscommon/paths.h"

namespace tc {

// Reads the bytes as little-endian 16-bit values whatever `bits` and `channels` say; an odd last
// byte is dropped.
std::vector<int16_t> RiffWave::Samples16() const {
  std::vector<int16_t> s(data.size() / 2);
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(Get16LE(p + 2 * i));
  return s;
}

RiffFault ReadRiffWave(const std::string& path, RiffWave* w) {
  *w = RiffWave();
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in) return RiffFault::kCannotOpen;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  if (n < 8) return RiffFault::kShortRiff;
  if (std::memcmp(b, "RIFF", 4) != 0) return RiffFault::kNotRiff;
  if (n < 12) return RiffFault::kShortForm;
  if (std::memcmp(b + 8, "WAVE", 4) != 0) return RiffFault::kNotWave;
  bool have_fmt = false, have_data = false;
  for (size_t at = 12; at + 8 <= n;) {
    uint64_t size = Get32LE(b + at + 4);
    size_t body = at + 8;
    // A chunk that claims more bytes than the file has is cut to what is there.
    size_t len = size_t(std::min<uint64_t>(size, n - body));
    std::string chunk = bytes.substr(body, len);
    if (std::memcmp(b + at, "fmt ", 4) == 0 && !have_fmt) {
      if (len < 16) return RiffFault::kNoFmt;
      const auto* f = reinterpret_cast<const uint8_t*>(chunk.data());
      w->format = Get16LE(f);
      w->channels = Get16LE(f + 2);
      w->rate = Get32LE(f + 4);
      w->bits = Get16LE(f + 14);
      w->fmt = chunk;
      have_fmt = true;
    } else if (std::memcmp(b + at, "data", 4) == 0 && !have_data) {
      w->data = chunk;
      have_data = true;
    } else if (std::memcmp(b + at, "smpl", 4) == 0 && !w->has_smpl) {
      w->has_smpl = true;
      w->smpl = chunk;
      const auto* s = reinterpret_cast<const uint8_t*>(chunk.data());
      if (len >= 32 && Get32LE(s + 28) > 0) {
        // The first loop's start and end stand 44 and 48 bytes into the body.
        if (len < 52) return RiffFault::kShortSmpl;
        w->has_loop = true;
        w->loop_start = Get32LE(s + 44);
        w->loop_end = Get32LE(s + 48);
      }
    }
    // Chunks start on even offsets, so an odd size skips one pad byte: a body at 20 with size 5
    // leads to 26. The limit keeps `at` within the file.
    at = body + size_t(std::min<uint64_t>(size + (size & 1), n - body));
  }
  if (!have_fmt) return RiffFault::kNoFmt;
  if (!have_data) return RiffFault::kNoData;
  return RiffFault::kNone;
}

}  // namespace tc
