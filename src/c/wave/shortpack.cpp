// shortpack-v0 chunks.
#include "shortpack.h"

#include <string.h>

#include <vector>

namespace {

// Packs 16-bit samples into chunks and unpacks them again. A chunk is a count byte, a byte b, then
// count fields of b + 1 bits, sign first, padded to whole 16-bit words. The writer grows a chunk
// greedily from the magnitude bits Need reports, and asks RunWorth whether quieter samples ahead
// repay a new header. The reader walks the chunks until n samples are out. Capping Need at 15
// turns -32768 into a set sign over zero magnitude bits.
int Need(int x) {
  unsigned m = (unsigned)(x < 0 ? -x : x);
  int bits = 0;
  while (m) {
    bits++;
    m >>= 1;
  }
  return bits > 15 ? 15 : bits;
}

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

/// Chunk choice for one chunk start: RunWorth with its answers kept.
struct Chooser {
  const int16_t *x;
  int64_t n, start;
  std::vector<signed char> memo;  // (k - start) * 16 + bound: -1 unknown

  // True if a narrower run from i saves more than the 16 bits a new header costs. With bound 5 and
  // zeros ahead, the saving passes 16 at the fourth step, 4 * 5 = 20.
  bool RunWorth(int64_t i, int bound) {
    signed char &m = memo[(size_t)((i - start) * 16 + bound)];
    if (m >= 0) return m;
    int64_t limit = i + 16;
    if (start + 255 < limit) limit = start + 255;
    if (n < limit) limit = n;
    int a = Need(x[i]);
    int64_t stop = -1;
    for (int64_t j = i + 1; j < limit; j++) {
      if (Need(x[j]) > a) a = Need(x[j]);
      if (a >= bound) break;
      if ((j - i) * (bound - a) > 16) {
        stop = j;
        break;
      }
    }
    bool worth = stop >= 0;
    // A still narrower run that starts inside this one is the better cut, so this start gives way
    // to it.
    for (int64_t k = i + 1; worth && k <= stop && k < n; k++)
      if (Need(x[k]) < a && RunWorth(k, a)) worth = false;
    m = worth ? 1 : 0;
    return worth;
  }
};

}  // namespace

void Shortpack_Write(const int16_t *x, int64_t n, std::string *out) {
  int64_t s = 0;
  Chooser c{x, n, 0, {}};
  while (s < n) {
    c.start = s;
    c.memo.assign(256 * 16, -1);
    int b = Need(x[s]);
    int64_t i = s + 1;
    for (; i < n && i - s < 255; i++) {
      int p = Need(x[i]);
      int64_t len = i - s;
      if (p > b) {
        // Widening also widens the samples already taken. For 16 samples going from 3 to 5 bits, 3
        // + 1 < 5 cuts here; going to 4 bits, 4 < 4 fails and the chunk widens.
        if (CeilDiv(len * b, 16) + 1 < CeilDiv(len * p, 16)) break;
        b = p;
      } else if (p < b && c.RunWorth(i, b)) {
        break;
      }
    }
    int64_t count = i - s;
    int width = b + 1;
    int64_t words = CeilDiv(count * width, 16);
    out->push_back((char)count);
    out->push_back((char)b);
    std::vector<uint16_t> w((size_t)words, 0);
    int64_t bit = 0;
    for (int64_t k = s; k < i; k++) {
      int v = x[k];
      unsigned field = (v < 0 ? 1u << b : 0u) | ((unsigned)(v < 0 ? -v : v) & ((1u << b) - 1));
      for (int t = width - 1; t >= 0; t--, bit++)
        if (field >> t & 1) w[(size_t)(bit / 16)] |= (uint16_t)(0x8000 >> (bit % 16));
    }
    for (uint16_t v : w) {
      out->push_back((char)(v >> 8));
      out->push_back((char)v);
    }
    s = i;
  }
}

int64_t Shortpack_Read(const uint8_t *d, size_t size, int16_t *samples, int64_t n, std::string *message) {
  size_t at = 0;
  int64_t got = 0;
  while (got < n) {
    if (at + 2 > size || d[at] == 0) {
      *message = "read_shortpack_chunk_from_file read 0";
      return -1;
    }
    int count = d[at], b = d[at + 1] & 15;
    int width = b + 1;
    size_t bytes = (size_t)CeilDiv((int64_t)count * width, 16) * 2;
    at += 2;
    if (at + bytes > size) {
      *message = "ReadShortPackData -- read error\n";
      return -1;
    }
    // Checked before unpacking, so nothing is stored past samples[n - 1].
    if (count > n - got) {
      *message =
          "unpack_short_array_into_buffer:HEY! something seems wrong - ran out of space in buffer!! (just "
          "truncating)\n";
      return -1;
    }
    int64_t bit = 0;
    for (int k = 0; k < count; k++) {
      unsigned field = 0;
      for (int t = 0; t < width; t++, bit++) {
        unsigned byte = d[at + (size_t)(bit / 8)];
        field = field << 1 | (byte >> (7 - bit % 8) & 1);
      }
      unsigned mag = field & ((1u << b) - 1);
      bool negative = field >> b & 1;
      samples[got++] = (int16_t)(negative ? (mag == 0 ? -32768 : -(int)mag) : (int)mag);
    }
    at += bytes;
  }
  return (int64_t)at;
}
