#include "frame_record.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "settings.h"

namespace qz {

namespace {

/// Pulse slots a QZ record carries: six, or every pulse of larger counts.
int PulseSlots(int pulses) { return std::max(6, std::min(pulses, kMaxPulses)); }

/// One decimal integer after white space, as the writer above puts them; the
/// character after it stays in the stream. A per-character reader, because the
/// packing pass reads every number of the run back and a formatted read per
/// number costs more than the coding of some modes.
bool Int(FILE* f, int* v) {
  int c;
  do c = getc_unlocked(f);
  while (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f');
  const bool neg = c == '-';
  if (c == '-' || c == '+') c = getc_unlocked(f);
  if (c < '0' || c > '9') return false;
  long long n = 0;
  for (; c >= '0' && c <= '9'; c = getc_unlocked(f))
    if (n <= 1LL << 40) n = n * 10 + (c - '0');
  if (c != EOF) ungetc(c, f);
  if (neg) n = -n;
  if (n > INT_MAX || n < INT_MIN) return false;
  *v = static_cast<int>(n);
  return true;
}

}  // namespace

namespace {

/// Appends `v` right-aligned in `width` columns after `sep` (printf's "%*d").
void Put(std::string& b, const char* sep, int v, int width) {
  b += sep;
  char digits[16];
  int n = 0;
  unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  do digits[n++] = static_cast<char>('0' + u % 10), u /= 10;
  while (u);
  if (v < 0) digits[n++] = '-';
  for (int pad = width - n; pad > 0; --pad) b += ' ';
  while (n) b += digits[--n];
}

}  // namespace

void WriteRecordText(FILE* f, int mode, const FrameRecord& r) {
  // Formatted by hand into one buffer: the text is written once per frame and
  // read back whole by the packing pass.
  std::string b;
  if (mode == kQz) {
    Put(b, "", r.frame, 0);
    b += ' ';
    for (int v : r.lsf) Put(b, " ", v, 3);
    Put(b, " ", r.ltp, 3);
    Put(b, " ", r.pulses, 3);
    b += '\n';
    const int slots = PulseSlots(r.pulses);
    for (int s = 0; s < 4; ++s) {
      Put(b, "   ", r.cls[s], 1);
      Put(b, " ", r.ltp_gain[s], 3);
      Put(b, " ", r.lag[s], 3);
      Put(b, " ", r.amp[s], 3);
      Put(b, " ", r.ratio[s], 4);
      for (int p = 0; p < slots; ++p) Put(b, " ", r.pos[s][p], 2), Put(b, " ", r.sign[s][p], 2);
      Put(b, " ", r.noise_sign[s], 2);
      Put(b, " ", r.noise_gain[s], 3);
      Put(b, " ", r.noise_vec[s], 3);
      b += '\n';
    }
  } else if (mode == kAdpcm) {
    Put(b, "", r.frame, 0);
    b += " 0 \n";
    for (int c : r.cls) Put(b, " ", c, 1), b += '\n';
    Put(b, "", r.byte_count, 3);
    b += '\n';
    for (int i = 0; i < r.byte_count; ++i) {
      Put(b, "", r.bytes[i], 3);
      b += ' ';
      if (i % 8 == 7 || i + 1 == r.byte_count) b += '\n';
    }
    b += '\n';
  } else {
    Put(b, "", r.frame, 0);
    Put(b, " ", mode, 0);
    b += " \n";
    for (int s = 0; s < 4; ++s) {
      Put(b, " ", r.cls[s], 1);
      b += '\n';
      for (int g = 0; g < 4; ++g) {
        Put(b, " ", r.step[s][g], 3);
        Put(b, " ", r.set[s][g], 3);
        for (int c : r.codes[s][g]) Put(b, " ", c, 3);
        b += '\n';
      }
    }
  }
  std::fwrite(b.data(), 1, b.size(), f);
}

bool ReadRecordText(FILE* f, int mode, FrameRecord* r) {
  *r = FrameRecord{};
  if (!Int(f, &r->frame)) return false;
  if (mode == kQz) {
    for (int& v : r->lsf)
      if (!Int(f, &v)) return false;
    if (!Int(f, &r->ltp) || !Int(f, &r->pulses)) return false;
    const int slots = PulseSlots(r->pulses);
    for (int s = 0; s < 4; ++s) {
      if (!Int(f, &r->cls[s]) || !Int(f, &r->ltp_gain[s]) || !Int(f, &r->lag[s]) || !Int(f, &r->amp[s]) ||
          !Int(f, &r->ratio[s]))
        return false;
      for (int p = 0; p < slots; ++p)
        if (!Int(f, &r->pos[s][p]) || !Int(f, &r->sign[s][p])) return false;
      if (!Int(f, &r->noise_sign[s]) || !Int(f, &r->noise_gain[s]) || !Int(f, &r->noise_vec[s])) return false;
    }
    return true;
  }
  int m;
  if (!Int(f, &m)) return false;
  for (int s = 0; s < 4; ++s) {
    if (!Int(f, &r->cls[s])) return false;
    if (mode == kAdpcm) continue;
    for (int g = 0; g < 4; ++g) {
      if (!Int(f, &r->step[s][g]) || !Int(f, &r->set[s][g])) return false;
      for (int& c : r->codes[s][g])
        if (!Int(f, &c)) return false;
    }
  }
  if (mode == kAdpcm) {
    if (!Int(f, &r->byte_count) || r->byte_count < 0 || r->byte_count > static_cast<int>(sizeof r->bytes)) return false;
    for (int i = 0; i < r->byte_count; ++i) {
      int b;
      if (!Int(f, &b)) return false;
      r->bytes[i] = static_cast<uint8_t>(b);
    }
  }
  return true;
}

}  // namespace qz
