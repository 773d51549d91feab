#include "packing.h"

#include <cmath>
#include <utility>

namespace qz {

void BitWriter::Flush() {
  if (free_bits < 8) Put(0, free_bits);
}

uint16_t GainWord(unsigned peak, double gain) {
  double g = peak ? 32767.0 / peak * gain * 256 : 65536.0;
  if (g > 65535) g = 65535;
  // A negative factor has no playback meaning: it plays silent.
  if (g < 0) g = 0;
  return static_cast<uint16_t>(g + 0.5);
}

void PackHeader(BitWriter* w, const Settings& s, unsigned peak) {
  const uint16_t g = GainWord(peak, s.gain);
  w->Byte(kRelease);
  w->Byte(g & 0xff);
  w->Byte(g >> 8);
  int mode_cmd;
  switch (s.mode) {
    case kAdpcm: mode_cmd = 207; break;
    case kQz: mode_cmd = s.pulses ? 192 + s.pulses : 200; break;
    case kBits2: mode_cmd = 208; break;
    case kBits3: mode_cmd = 209; break;
    case kBits4: mode_cmd = 210; break;
    default: mode_cmd = 211; break;
  }
  w->Put(mode_cmd & 0xff, 8);
  if (s.mode == kQz) w->Put(s.ltp ? 204 : 203, 8);
  w->Put(212 + s.deemphasis, 8);
  w->Put(s.rate9k ? 206 : 205, 8);
}

namespace {

/// A frame's fields as BitWriter puts them (at most 32 bits each), gathered in
/// a word, four whole bytes at a time into a buffer of the frame's own, which
/// goes to the stream at the end: a byte stored into the stream's vector may
/// alias anything, so the vector's end and the record's fields were loaded
/// again after every byte.
struct FrameBits {
  /// The most a frame takes: the waveform modes' 16 groups of 16 eight-bit
  /// codes with their step and set, ADPCM's bytes, QZ's fields with 16
  /// pulses; a pending byte and the classes byte on top.
  static constexpr size_t kRoom = 2 + 4 * 4 * (16 * 8 + 8) / 8 + sizeof(FrameRecord::bytes) +
                                  (36 + 4 * (5 + 10 + 6 + kMaxPulses * 7 + 14)) / 8;
  uint8_t buf[kRoom];
  uint8_t* p = buf;
  uint64_t acc;  ///< the last n bits put, below 32 between fields
  int n;

  explicit FrameBits(const BitWriter& w) : acc(w.pending), n(8 - w.free_bits) {}

  void Put(unsigned value, int bits) {
    if (bits <= 0) return;
    const uint64_t low = bits >= 32 ? value : value & ((1u << bits) - 1);
    acc = acc << bits | low;
    n += bits;
    if (n >= 32) {
      const uint32_t word = static_cast<uint32_t>(acc >> (n - 32));
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(word >> (24 - 8 * i));
      p += 4;
      n -= 32;
    }
  }

  void Done(BitWriter* w) {
    for (; n >= 8; n -= 8) *p++ = static_cast<uint8_t>(acc >> (n - 8));
    w->out->insert(w->out->end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(p));
    w->pending = static_cast<unsigned>(acc & ((1u << n) - 1));
    w->free_bits = 8 - n;
  }
};

void PackLtp(FrameBits* w, const FrameRecord& r, int sub, bool restart, int* lag_ref) {
  if (sub == 0 || sub == 2 || restart) {
    w->Put(r.lag[sub], 7);
    *lag_ref = r.lag[sub];
  } else {
    int d = r.lag[sub] - *lag_ref + 2;
    if (d < 0 || d > 3) {
      std::printf("\nError: LTP lag value cannot be coded into two bits!\n");
      d = 0;
    }
    w->Put(d, 2);
  }
  w->Put(r.ltp_gain[sub], 7);
}

void PackFrameBits(FrameBits* w, const Settings& s, const FrameRecord& r, bool* restart, int* lag_ref) {
  for (int sub = 3; sub >= 0; --sub) w->Put(r.cls[sub], 2);
  const bool silent = !r.cls[0] && !r.cls[1] && !r.cls[2] && !r.cls[3];
  if (s.mode == kQz) {
    if (silent) {
      *restart = true;
      return;
    }
    static const int kWidths[10] = {3, 4, 3, 4, 4, 4, 4, 4, 3, 3};
    for (int i = 0; i < 10; ++i) w->Put(r.lsf[i], kWidths[i]);
    const int pulses = r.pulses;
    for (int sub = 0; sub < 4; ++sub) {
      const int c = r.cls[sub];
      if (c == 0) {
        *restart = true;
        continue;
      }
      if (c == 1) {
        w->Put(r.noise_sign[sub], 1);
        w->Put(r.noise_gain[sub], 4);
        w->Put(r.noise_vec[sub], 4);
        if (r.ltp) PackLtp(w, r, sub, *restart, lag_ref);
      } else {
        w->Put(r.amp[sub], 5);
        if (pulses == 0) w->Put(r.ratio[sub], 10);
        if (pulses > 1) w->Put(r.ratio[sub], 6);
        for (int p = 0; p < pulses && p < kMaxPulses; ++p) {
          w->Put(r.pos[sub][p], 6);
          w->Put(r.sign[sub][p], 1);
        }
        if (r.ltp) {
          PackLtp(w, r, sub, *restart, lag_ref);
        } else {
          bool fits = false;
          for (int p = 0; p < 6; ++p) fits = fits || r.pos[sub][p] + r.lag[sub] < 64;
          if (r.lag[sub] < 64 && fits) {
            w->Put(1, 1);
            w->Put(r.lag[sub], 6);
          } else {
            w->Put(0, 1);
          }
        }
      }
      *restart = false;
    }
    return;
  }
  if (s.mode == kAdpcm) {
    for (int i = 0; i < r.byte_count; ++i) w->Put(r.bytes[i], 8);
    return;
  }
  for (int sub = 0; sub < 4; ++sub) {
    if (r.cls[sub] == 0) continue;
    for (int g = 0; g < 4; ++g) {
      const int* c = r.codes[sub][g];
      switch (s.mode) {
        case kBits2:
        case kBits3: {
          const int sym = s.mode == kBits2 ? 2 : 3;
          w->Put(r.step[sub][g], 4);
          w->Put(r.set[sub][g], s.mode == kBits2 ? 3 : 2);
          w->Put(c[0], 4);
          for (int i = 1; i < 16; ++i) w->Put(c[i], sym);
          break;
        }
        case kBits4:
          w->Put(r.step[sub][g], 4);
          for (int i = 0; i < 16; ++i) w->Put(c[i], 4);
          break;
        default:
          for (int i = 0; i < 16; ++i) w->Put(c[i], 8);
          break;
      }
    }
  }
}

}  // namespace

void PackFrame(BitWriter* w, const Settings& s, const FrameRecord& r, bool* restart, int* lag_ref) {
  FrameBits f(*w);
  PackFrameBits(&f, s, r, restart, lag_ref);
  f.Done(w);
}

std::vector<uint8_t> PackStream(FILE* params, const Settings& s, unsigned peak) {
  return PackStream([&](FrameRecord* r) { return ReadRecordText(params, s.mode, r); }, s, peak);
}

StreamPacker::StreamPacker(const Settings& s) : s_(s) { PackHeader(&w_, s, 0); }

bool StreamPacker::Add(const FrameRecord& r) {
  if (full_) return false;
  PackFrame(&w_, s_, r, &restart_, &lag_ref_);
  if (out_.size() >= kStreamLimit) {
    std::fprintf(stderr, "\n***FILE TOO BIG, TRUNCATING ***\n");
    full_ = true;
  }
  return !full_;
}

std::vector<uint8_t> StreamPacker::Finish(unsigned peak) {
  // The gain word's two bytes follow the release byte.
  const uint16_t g = GainWord(peak, s_.gain);
  out_[1] = static_cast<uint8_t>(g & 0xff);
  out_[2] = static_cast<uint8_t>(g >> 8);
  w_.Put(192, 8);
  w_.Flush();
  return std::move(out_);
}

std::vector<uint8_t> PackStream(const std::function<bool(FrameRecord*)>& next, const Settings& s, unsigned peak) {
  StreamPacker p(s);
  FrameRecord r;
  while (next(&r) && p.Add(r)) {
  }
  return p.Finish(peak);
}

}  // namespace qz
