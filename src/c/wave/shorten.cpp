// shorten stream decoder.
#include "shorten.h"

#include <string.h>

#include <vector>

namespace {

// Decodes a version 1 shorten stream into 16-bit samples. Shorten_Read takes the header's numbers
// from Bits, then loops over commands that either change the block size or shift, or carry a block
// of residuals to add to a prediction. Bits latches eof and insane instead of returning errors, so
// the decoder must test them before it uses what it read. History and means pass from one block of
// channel 0 to the next, and only that channel reaches the output.
const char kSanity[] = "sanity check fails trying to decode shorten";

/// Bits of the stream, most significant first, from 32-bit big-endian words.
struct Bits {
  const uint8_t *d;
  size_t size, at = 0;  // at: bit position
  bool eof = false;
  bool insane = false;

  int Bit() {
    // Whole words only: a partial last word is the end of the stream.
    if ((at / 32 + 1) * 4 > size) {
      eof = true;
      return 0;
    }
    int b = d[at / 8] >> (7 - at % 8) & 1;
    at++;
    return b;
  }
  // The zeros before the first one bit give the high part and the next k bits the low part: with k
  // = 2, 00110 is 2 * 4 + 2 = 10.
  uint64_t Uvar(int k) {
    uint64_t zeros = 0;
    while (!eof && Bit() == 0) {
      if (++zeros > (1u << 20)) {
        // Setting eof as well ends the loops that read on, so callers test insane first to give
        // the right message.
        insane = true;
        eof = true;
        return 0;
      }
    }
    uint64_t v = zeros << k;
    uint64_t low = 0;
    for (int i = 0; i < k; i++) low = low << 1 | (uint64_t)Bit();
    return v + low;
  }
  // The lowest bit holds the sign: 0, 1, 2, 3 become 0, -1, 1, -2.
  int64_t Var(int k) {
    uint64_t u = Uvar(k + 1);
    return (u & 1) ? ~(int64_t)(u >> 1) : (int64_t)(u >> 1);
  }
  // The stream gives the width first, then the value in that width.
  uint64_t Ulong() {
    uint64_t k = Uvar(2);
    if (k > 32) {
      insane = true;
      return 0;
    }
    return Uvar((int)k);
  }
  bool Bad() const { return eof || insane; }
};

}  // namespace

int64_t Shorten_Read(const uint8_t *d, size_t size, int16_t *out, int64_t n, std::string *message) {
  if (size < 4 || memcmp(d, "ajkg", 4) != 0) {
    *message = "Bad magic number";
    return -1;
  }
  if (size < 5 || d[4] == 0xFF) {
    *message = "EOF when reading version number";
    return -1;
  }
  if (d[4] != 1) {
    *message = "can't decode this version of shorten";
    return -1;
  }
  Bits b{d + 5, size - 5};
  uint64_t type = b.Ulong(), channels = b.Ulong(), block = b.Ulong(), maxnlpc = b.Ulong(), nmean = b.Ulong(),
           nskip = b.Ulong();
  for (uint64_t i = 0; i < nskip && !b.Bad(); i++) b.Uvar(7);
  if (b.insane) {
    *message = kSanity;
    return -1;
  }
  if (b.eof) {
    *message = "premature EOF on compressed stream";
    return -1;
  }
  // Every value of a block takes at least one bit, so sizes are bounded by the stream.
  uint64_t bits = (uint64_t)size * 8;
  if (channels < 1 || channels > 64 || block < 1 || block > bits || maxnlpc > 1024 || nmean > 1 << 16) {
    *message = kSanity;
    return -1;
  }
  int64_t offset;
  switch (type) {
    case 2: offset = 128; break;
    case 4:
    case 6: offset = 32768; break;
    case 1:
    case 3:
    case 5: offset = 0; break;
    default: *message = "unknown file type"; return -1;
  }
  // At least three values, because command 3 looks back three samples even when maxnlpc is
  // smaller.
  int hist = maxnlpc > 3 ? (int)maxnlpc : 3;
  std::vector<int64_t> history((size_t)hist, 0), means(nmean, offset);
  std::vector<int64_t> buf;
  int64_t got = 0;
  unsigned shift = 0;
  uint64_t channel = 0;
  for (;;) {
    uint64_t cmd = b.Uvar(2);
    if (b.insane) break;
    if (b.eof) {
      *message = "premature EOF on compressed stream";
      return -1;
    }
    // The end command is the only successful way out.
    if (cmd == 4) return got;
    if (cmd == 5) {
      block = b.Ulong();
      if (block < 1 || block > bits) b.insane = true;
      continue;
    }
    if (cmd == 6) {
      uint64_t s = b.Uvar(2);
      if (s >= 32) b.insane = true;
      shift = (unsigned)s;
      if (b.insane) break;
      continue;
    }
    if (cmd > 7) {
      b.insane = true;
      break;
    }
    int64_t mean = offset;
    if (nmean) {
      int64_t sum = 0;
      for (int64_t m : means) sum += m;
      mean = sum / (int64_t)nmean;
    }
    uint64_t energy = b.Uvar(3);
    if (energy > 32) b.insane = true;
    std::vector<int64_t> coef;
    if (cmd == 7) {
      uint64_t order = b.Uvar(2);
      if (order > (uint64_t)hist || order > maxnlpc) b.insane = true;
      for (uint64_t k = 0; k < order && !b.Bad(); k++) coef.push_back(b.Var(5));
    }
    if (b.insane) break;
    // History first, then the block; s[-k] is buf[hist + i - k].
    buf.assign(history.begin(), history.end());
    // The coefficients apply to values with the mean removed; it is added back after the block.
    if (cmd == 7)
      for (int64_t &v : buf) v -= mean;
    for (uint64_t i = 0; i < block && !b.Bad(); i++) {
      int64_t r = b.Var((int)energy);
      size_t at = buf.size();
      int64_t v;
      switch (cmd) {
        case 0: v = r + mean; break;
        case 1: v = r + buf[at - 1]; break;
        case 2: v = r + 2 * buf[at - 1] - buf[at - 2]; break;
        case 3: v = r + 3 * buf[at - 1] - 3 * buf[at - 2] + buf[at - 3]; break;
        default: {
          int64_t sum = 0;
          for (size_t k = 0; k < coef.size(); k++) sum += coef[k] * buf[at - 1 - k];
          // Coefficients carry five fractional bits: 48 times a previous value of 10 is 480, which
          // predicts 15.
          v = r + (sum >> 5);
        }
      }
      // Stops a prediction that runs away, as the loop ends on insane.
      if (v > (int64_t)1 << 40 || v < -((int64_t)1 << 40)) b.insane = true;
      buf.push_back(v);
    }
    if (b.insane) break;
    if (b.eof) {
      *message = "premature EOF on compressed stream";
      return -1;
    }
    // The old history is restored too, since a block shorter than hist leaves some of it in the
    // tail saved below.
    if (cmd == 7)
      for (int64_t &v : buf) v += mean;
    if (channel == 0) {
      int64_t sum = 0;
      for (size_t i = (size_t)hist; i < buf.size(); i++) sum += buf[i];
      if (nmean) {
        means.erase(means.begin());
        means.push_back(sum / (int64_t)block);
      }
      std::copy(buf.end() - hist, buf.end(), history.begin());
      // Samples beyond n are decoded but not stored, so out needs room for n only.
      for (size_t i = (size_t)hist; i < buf.size() && got < n; i++) {
        int64_t v = (buf[i] - offset) * ((int64_t)1 << shift);
        out[got++] = (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
      }
    }
    // Blocks take the channels in turn; commands 4 to 6 never get here and so use up no turn.
    channel = (channel + 1) % channels;
  }
  *message = kSanity;
  return -1;
}
