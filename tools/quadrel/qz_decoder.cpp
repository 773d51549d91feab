/*
 * Parses a stream's byte-aligned head, then walks the frames with a single bit reader until the
 * end command. Each frame opens with a byte of four 2-bit classes, and the head's mode selects the
 * decoder that reads the rest. QZ frames go through QzDecoder, which scales its samples and
 * appends them directly; the other modes emit integers through a WaveOutput, and the gain is
 * applied once all frames are read. Frames carry no length or sync mark, so each decoder must
 * consume exactly the bits its classes imply, in order, or everything after it is misread.
 */
#include "qz_decoder.h"

#include <algorithm>
#include <cmath>

#include "analysis.h"
#include "frame_record.h"
#include "lpc.h"
#include "settings.h"
#include "synthesis.h"
#include "wave_coders.h"

namespace qz {

namespace {

constexpr int N = kSub;

/// Bit fields most significant bit first; past the end every bit is 1, as a
/// chip reads erased memory, and the reader remembers that it went there.
struct BitReader {
  // Held by reference, so the bytes must outlive the reader.
  const std::vector<uint8_t>& bytes;
  size_t bit = 0;
  bool past_end = false;

  // Successive fields may straddle bytes: with 0xA5 (10100101), Get(3) gives 5 and a following
  // Get(5) gives 5 again.
  unsigned Get(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++bit) {
      const size_t at = bit / 8;
      int b = 1;
      if (at < bytes.size())
        b = (bytes[at] >> (7 - bit % 8)) & 1;
      else
        past_end = true;
      v = v << 1 | static_cast<unsigned>(b);
    }
    return v;
  }
};

/// Reads the head; false for a mode command or setting no coder writes.
bool ReadHead(const std::vector<uint8_t>& b, StreamHead* h, size_t* at) {
  if (b.size() < 3) return false;
  // Low byte first: bytes 0, 1 make 256, which Scaled treats as unity. The release byte before it
  // is not examined.
  h->gain = static_cast<uint16_t>(b[1] | b[2] << 8);
  size_t p = 3;
  // The volume step may put the lip-sync keys right after the gain: 215, a count
  // c of 16 bits, then c + 1 bytes.
  if (p + 2 < b.size() && b[p] == 215) p += 3 + (b[p + 1] | b[p + 2] << 8) + 1;
  // Every command byte is fetched through this bounds check, so a lip-sync count that pushes p
  // past the end makes the head fail instead of reading outside the vector.
  auto next = [&](int* v) {
    if (p >= b.size()) return false;
    *v = b[p++];
    return true;
  };
  int cmd;
  if (!next(&cmd)) return false;
  // Past six pulses the mode command (192 + count) meets other commands' values;
  // only the QZ mode follows it with the predictor's command. Eight pulses
  // stay CELP's 200.
  const bool qz_next = p < b.size() && (b[p] == 203 || b[p] == 204);
  // At this point p is already past the command, so qz_next looks at the byte after it. 199
  // followed by 203 is seven pulses, while 207 followed by a de-emphasis command (212 to 214)
  // falls through to ADPCM.
  if (cmd >= 193 && cmd <= 192 + kMaxPulses && cmd != 200 && (cmd <= 198 || qz_next)) {
    h->mode = kQz, h->pulses = cmd - 192;
  } else if (cmd == 200) {
    h->mode = kQz, h->pulses = 0;
  } else if (cmd == 207) {
    h->mode = kAdpcm;
  } else if (cmd >= 208 && cmd <= 211) {
    static const int kModes[4] = {kBits2, kBits3, kBits4, kBits8};
    h->mode = kModes[cmd - 208];
  } else {
    return false;
  }
  if (h->mode == kQz) {
    int ltp;
    if (!next(&ltp) || (ltp != 203 && ltp != 204)) return false;
    h->ltp = ltp == 204;
  }
  int de, rate;
  if (!next(&de) || de < 212 || de > 214 || !next(&rate) || (rate != 205 && rate != 206)) return false;
  h->deemphasis = de - 212;
  h->rate9k = rate == 206;
  *at = p;
  return true;
}

/// The frame head's four classes; false for the end command (`*end` set) or a
/// class no coder writes.
bool ReadClasses(BitReader* r, int cls[4], bool* end) {
  // Sub-block 0 sits in the lowest two bits: 145 (10 01 00 01) gives classes 1, 0, 1, 2. The end
  // command 192 has class 3 in its top bits, so it cannot collide with a valid frame head.
  const unsigned head = r->Get(8);
  *end = head == 192 && !r->past_end;
  for (int sub = 0; sub < 4; ++sub) cls[sub] = (head >> (2 * sub)) & 3;
  return !r->past_end && cls[0] != 3 && cls[1] != 3 && cls[2] != 3 && cls[3] != 3;
}

// The clamp must come before the cast, since converting an out-of-range double to an integer is
// undefined. With gain 384, a value of 100 becomes 150.
int16_t Scaled(double v, uint16_t gain) {
  return static_cast<int16_t>(std::clamp(std::round(v * gain / 256.0), -32768.0, 32767.0));
}

/// The QZ mode's decoder state, the coder's own.
struct QzDecoder {
  StreamHead h;
  int prev_lsf[10] = {};
  bool prev_silent = true;
  double exc[kHistory] = {};
  OutputState out;
  bool restart = true;
  // The last lag sent in full. Short lags are offsets from it and do not move it.
  int lag_ref = 0;
  int silent_levels[10] = {};

  QzDecoder(const StreamHead& head) : h(head) {
    // An all-silent frame carries no frequencies: the coder took those of an
    // empty predictor, which the same conversion gives here.
    double poly[10], freq[10];
    for (double& v : poly) v = -0.0;
    // If the conversion reports failure, the ten levels are spread evenly instead, from about
    // 372.4 to 3723.6.
    if (lpc::LpcToLsp(poly, freq, 10, 128, 4, 1e-6, 4096.0) != 0)
      for (int j = 0; j < 10; ++j) freq[j] = 4096.0 * (j + 1) / 11;
    int index[10];
    QuantizeLsf(freq, index, silent_levels);
  }

  // Sub-blocks 0 and 2, and the first active one after silence, carry a full 7-bit lag; the others
  // carry two bits for -2 to +1 around lag_ref. After a full lag of 40, a short one can give 38 to
  // 41.
  bool Lag(BitReader* r, int sub, int* lag) {
    if (sub == 0 || sub == 2 || restart) {
      *lag = static_cast<int>(r->Get(7));
      lag_ref = *lag;
    } else {
      *lag = lag_ref + static_cast<int>(r->Get(2)) - 2;
    }
    // Lags lag-1 .. lag+1 must lie inside the excitation history.
    return *lag >= 2 && *lag <= kHistory - 1;
  }

  bool Frame(BitReader* r, const int cls[4], std::vector<int16_t>* y) {
    static const int kWidths[10] = {3, 4, 3, 4, 4, 4, 4, 4, 3, 3};
    const bool silent = !cls[0] && !cls[1] && !cls[2] && !cls[3];
    int levels[10];
    if (silent) {
      std::copy(silent_levels, silent_levels + 10, levels);
      restart = true;
    } else {
      int index[10];
      for (int i = 0; i < 10; ++i) index[i] = static_cast<int>(r->Get(kWidths[i]));
      LsfLevels(index, levels);
    }
    // After silence, and on the first frame, there is nothing useful to interpolate from. Making
    // both ends equal gives all four sub-blocks this frame's own levels.
    if (prev_silent) std::copy(levels, levels + 10, prev_lsf);
    for (int sub = 0; sub < 4; ++sub) {
      double a[10], e[N] = {};
      SubblockFilter(prev_lsf, levels, sub, a);
      const int c = cls[sub];
      int lag = 0, row = 0;
      if (c == 1) {
        const int sign = static_cast<int>(r->Get(1));
        const int gain = static_cast<int>(r->Get(4));
        const int vec = static_cast<int>(r->Get(4));
        NoiseExcitation(sign, gain, vec, e);
        if (h.ltp) {
          if (!Lag(r, sub, &lag)) return false;
          row = static_cast<int>(r->Get(7));
        }
      } else if (c == 2) {
        const int amp = static_cast<int>(r->Get(5));
        int ratio = 0, pos[kMaxPulses] = {}, sign[kMaxPulses] = {};
        // The same variable serves two purposes: the codebook offset for CELP and the ratio row
        // for several pulses. A single pulse needs no ratio, so no bits are read for it.
        if (h.pulses == 0) ratio = static_cast<int>(r->Get(10));
        if (h.pulses > 1) ratio = static_cast<int>(r->Get(6));
        for (int p = 0; p < h.pulses; ++p) {
          pos[p] = static_cast<int>(r->Get(6));
          sign[p] = static_cast<int>(r->Get(1));
        }
        if (h.ltp) {
          if (!Lag(r, sub, &lag)) return false;
          row = static_cast<int>(r->Get(7));
        } else {
          lag = r->Get(1) ? static_cast<int>(r->Get(6)) : N;  // no repetition
        }
        if (h.pulses == 0)
          CelpExcitation(amp, ratio, e);
        else
          PulseExcitation(h.ltp != 0, h.pulses, amp, ratio, pos, sign, nullptr, e);
        // Must run before the adaptive part is added, so that only the pulse or codebook
        // excitation is repeated.
        RepeatAtLag(lag, e);
      }
      // Cleared only after Lag has run, because Lag needs to see whether this sub-block follows
      // silence.
      if (c != 0) restart = false;
      if (c == 0) restart = true;
      if (h.ltp) {
        if (c != 0) {
          double adapt[3][N], tap[3];
          for (int i = 0; i < 3; ++i) AdaptiveVector(exc, lag - 1 + i, adapt[i]);
          LtpTaps(row, tap);
          const double* vectors[3] = {adapt[0], adapt[1], adapt[2]};
          AddAdaptive(tap, vectors, e);
        }
        // Silent sub-blocks push their 64 zeros too, which keeps a lag meaning that many samples
        // back in time.
        PushHistory(exc, e);
      }
      double out_y[N];
      // Runs for silent sub-blocks as well: with zero excitation the filter memory rings out
      // instead of stopping abruptly.
      SynthesizeOutput(a, e, false, &out, out_y);
      const double peak_scale = h.pulses == 0 ? 65536.0 : 16384.0;
      for (double v : out_y) y->push_back(Scaled(v * peak_scale, h.gain));
    }
    std::copy(levels, levels + 10, prev_lsf);
    prev_silent = silent;
    return !r->past_end;
  }
};

/// One ADPCM frame's bytes back to samples, as the coder reconstructed them.
bool AdpcmDecodeFrame(BitReader* r, const int cls[4], int* step, bool* restart, WaveOutput* out) {
  if (!cls[0] && !cls[1] && !cls[2] && !cls[3]) {
    *restart = true;
    for (int i = 0; i < kFrame; ++i) out->Emit(0);
    return true;
  }
  auto byte = [&] { return static_cast<int>(r->Get(8)); };
  auto word = [&] { return byte() | byte() << 8; };
  int set = -1;
  // The two newest reconstructed values, a the older. They need not outlive the frame, because its
  // first active sub-block always reads fresh ones.
  long long a = 0, b = 0;
  for (int j = 0; j < 4; ++j) {
    if (cls[j] == 0) {
      *restart = true;
      for (int i = 0; i < N; ++i) out->Emit(0);
      continue;
    }
    // The coefficient set is sent once per frame, ahead of the first active sub-block's data.
    if (set < 0) {
      set = byte();
      if (set > 6) return false;
    }
    int count = N;
    if (j == 0 || *restart) {
      *step = word();
      a = static_cast<int16_t>(word());
      b = static_cast<int16_t>(word());
      // Prediction runs at four times the emitted scale, so a state of 1000 comes out as 250.
      out->Emit(static_cast<int>(a >> 2));
      out->Emit(static_cast<int>(b >> 2));
      // The two seeds are themselves the first two samples, leaving 62 codes in 31 bytes.
      count = N - 2;
    }
    const int c1 = kAdpcmCoef[set][0], c2 = kAdpcmCoef[set][1];
    int nibble_byte = 0;
    for (int n = 0; n < count; ++n) {
      int code;
      if (n % 2 == 0) {
        nibble_byte = byte();
        code = nibble_byte >> 4;
      } else {
        code = nibble_byte & 15;
      }
      // Nibbles are two's complement: 15 means -1 and 8 means -8.
      if (code >= 8) code -= 16;
      const long long p = (b * c1 + a * c2) >> 8;
      // Uses the step as it stood before this code; only then is the step adapted. Masking with 15
      // there turns a code of -1 back into table index 15.
      const long long rec = std::clamp<long long>(p + static_cast<long long>(code) * *step, -32768, 32767);
      // A damaged stream could grow the step without end; the coder's never passes 2^22.
      *step = static_cast<int>(std::clamp<long long>(static_cast<long long>(*step) * kAdpcmAdapt[code & 15] / 256, 16, 1 << 22));
      a = b;
      b = rec;
      out->Emit(static_cast<int>(rec >> 2));
    }
    *restart = false;
  }
  return !r->past_end;
}

/// One frame of a high-rate mode.
bool HighRateDecodeFrame(BitReader* r, int mode, const int cls[4], WaveOutput* out) {
  for (int sub = 0; sub < 4; ++sub) {
    if (cls[sub] == 0) {
      for (int i = 0; i < N; ++i) out->Emit(0);
      continue;
    }
    const int scale = cls[sub] == 1 ? 4 : 16;
    // Each group of 16 samples has its own side information. A group takes 41, 55, 68 or 128 bits
    // in the 2, 3, 4 and 8-bit modes, so a sub-block may end in mid-byte.
    for (int g = 0; g < 4; ++g) {
      int rec[16];
      if (mode == kBits8) {
        for (int& v : rec) v = static_cast<int>(r->Get(8)) - 128;
      } else if (mode == kBits4) {
        const int step = static_cast<int>(r->Get(4));
        for (int& v : rec) v = HighRateLevel(step, static_cast<int>(r->Get(4)));
      } else {
        const int step = static_cast<int>(r->Get(4));
        const int set = static_cast<int>(r->Get(mode == kBits2 ? 3 : 2));
        // Entry 0 stays zero: the first sample is sent as a 4-bit level in `first`, and only the
        // other 15 have symbols.
        int symbols[16] = {}, levels[16];
        const int first = static_cast<int>(r->Get(4));
        for (int i = 1; i < 16; ++i) symbols[i] = static_cast<int>(r->Get(mode == kBits2 ? 2 : 3));
        TransitionLevels(mode, set, first, symbols, levels);
        for (int i = 0; i < 16; ++i) rec[i] = HighRateLevel(step, levels[i]);
      }
      for (int v : rec) out->Emit(v * scale);
    }
  }
  return !r->past_end;
}


}  // namespace

// On failure the QZ mode may leave the samples decoded so far in `out`, while the other modes
// leave it empty, as they fill it only after the end command.
bool DecodeQzStream(const std::vector<uint8_t>& bytes, StreamHead* head, std::vector<int16_t>* out) {
  out->clear();
  *head = StreamHead{};
  size_t at = 0;
  if (!ReadHead(bytes, head, &at)) return false;
  BitReader r{bytes, at * 8};
  // Frames of speech take about 40 bytes in the QZ mode; room for those saves regrowing.
  if (head->mode == kQz) out->reserve(bytes.size() / 32 * kFrame);
  std::vector<int> v;
  WaveOutput wave;
  wave.deemphasis = head->deemphasis;
  wave.sink = &v;
  QzDecoder qz(*head);
  int step = 16;
  bool restart = true;
  size_t frames = 0;
  for (;;) {
    int cls[4];
    bool end;
    if (!ReadClasses(&r, cls, &end)) {
      // ReadClasses returns false for the end command as well as for damage; only `end` tells them
      // apart.
      if (!end) return false;
      break;
    }
    bool ok;
    if (head->mode == kQz)
      ok = qz.Frame(&r, cls, out);
    else if (head->mode == kAdpcm)
      ok = AdpcmDecodeFrame(&r, cls, &step, &restart, &wave);
    else
      ok = HighRateDecodeFrame(&r, head->mode, cls, &wave);
    if (!ok) return false;
    ++frames;
  }
  if (frames == 0) return false;
  if (head->mode != kQz) {
    out->reserve(v.size());
    for (int s : v) out->push_back(Scaled(s, head->gain));
  }
  return true;
}

}  // namespace qz
