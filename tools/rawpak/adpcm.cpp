/*
 * Codes 16-bit frames as 4-bit differences and decodes them again. The encoder tries every
 * predictor on a frame, keeps the one with the smallest relative error and codes once more with
 * it. Both directions share the prediction and step rules, and the encoder predicts from its own
 * reconstructed samples, so the decoder can follow it exactly. A frame has four sub-blocks: silent
 * ones take no bytes, and the next coded one opens with a header of step and two samples.
 */
#include "adpcm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "toolscommon/le.h"

namespace rawpak {

// Pair 0 repeats the newer sample, pair 2 predicts 0, and pair 1 continues a straight line: after
// 100 and 110 it gives (110 * 512 - 100 * 256) / 256 = 120.
const int kAdpcmCoef1[kPredictors] = {256, 512, 0, 192, 240, 460, 392};
const int kAdpcmCoef2[kPredictors] = {0, -256, 0, 64, 0, -208, -232};
const int kAdpcmAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

namespace {

int Predict(int predictor, int s1, int s2) {
  return (s2 * kAdpcmCoef1[predictor] + s1 * kAdpcmCoef2[predictor]) / 256;
}

int16_t Clamp16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The mask lets the encoder pass its signed code and the decoder the raw nibble: -1 and 15 pick
// the same entry. From step 16, code 7 gives 16 * 614 / 256 = 38, while code 0 gives 14, which is
// raised to 16.
uint16_t AdaptStep(uint16_t step, int nibble) {
  uint16_t next = static_cast<uint16_t>(step * kAdpcmAdapt[nibble & 15] / 256);
  return std::max<uint16_t>(next, kMinStep);
}

// A step that suits the first few differences of a sub-block that starts afresh.
uint16_t FreshStep(const int16_t* x) {
  // Averages three differences and takes a quarter, rounding both: a sum of 601 gives 200, then
  // 50. Samples up to x[4] must exist.
  int d = std::abs(x[2] - x[1]) + std::abs(x[3] - x[2]) + std::abs(x[4] - x[3]);
  return static_cast<uint16_t>(std::max((((d + 1) / 3) + 2) / 4, kMinStep));
}

}  // namespace

double CodeFrameAdpcm(const int16_t* x, uint8_t* out, int* count, int predictor, uint16_t* step, bool restart,
                      const uint8_t codes[4], int m) {
  int n = 0;
  int d = 0;
  bool predictor_written = false;
  double error = 0, energy = 0;
  int s1 = 0, s2 = 0;
  for (int q = 0; q < 4; ++q) {
    if (codes[q] == 0) {
      restart = true;
      d += m;
      continue;
    }
    if (!predictor_written) {
      out[n++] = static_cast<uint8_t>(predictor);
      predictor_written = true;
    }
    // A frame's first sub-block gets a header even without a restart, because the decoder keeps
    // nothing between frames; it then carries the step the previous frame ended with.
    if (q == 0 || restart) {
      if (restart) *step = FreshStep(x + d);
      restart = false;
      tc::Put16LE(out + n, *step);
      tc::Put16LE(out + n + 2, static_cast<uint16_t>(x[d]));
      tc::Put16LE(out + n + 4, static_cast<uint16_t>(x[d + 1]));
      n += 6;
      s1 = x[d];
      s2 = x[d + 1];
      d += 2;
    }
    for (; d < (q + 1) * m; ++d) {
      int pred = Predict(predictor, s1, s2);
      int diff = x[d] - pred;
      int h = *step >> 1;
      // Rounds to nearest on both sides of zero: at step 16, 40 gives 3, -40 gives -3, and -200 is
      // held at -8. The step must not be 0, so a new AdpcmState has to start with `restart` set.
      int c = diff >= 0 ? std::min((diff + h) / *step, 7) : std::max(-((h - diff) / *step), -8);
      // Parity is counted from the frame start here but from the sub-block start in the decoder;
      // the two agree only while m is even.
      if (d % 2 == 0)
        out[n++] = static_cast<uint8_t>((c & 15) << 4);
      else
        out[n - 1] = static_cast<uint8_t>(out[n - 1] | (c & 15));
      int rec = Clamp16(pred + c * *step);
      s1 = s2;
      s2 = rec;
      double e = rec - x[d];
      error += e * e;
      energy += static_cast<double>(x[d]) * x[d];
      *step = AdaptStep(*step, c);
    }
  }
  *count = n;
  // The two samples stored in each header enter neither sum. An energy of 0 is replaced by 1 to
  // avoid dividing by zero.
  return std::sqrt(error / (energy == 0 ? 1 : energy));
}

void CodeFrame4Bit(const int16_t* samples, int m, FrameRecord& rec, uint32_t peak, AdpcmState& state) {
  rec.data.resize(static_cast<size_t>(4 * m));
  if (std::all_of(rec.codes, rec.codes + 4, [](uint8_t c) { return c == 0; })) {
    state.restart = true;
    rec.byte_count = 0;
    return;
  }
  double k = peak == 0 ? 1.0 : 32768.0 / peak;
  std::vector<int16_t> x(static_cast<size_t>(4 * m));
  // A positive peak sample scales to 32768, one past the 16-bit range, so the clamp is needed.
  for (int i = 0; i < 4 * m; ++i) x[i] = Clamp16(static_cast<int>(std::floor(samples[i] * k + 0.5)));

  std::vector<uint8_t> scratch(rec.data.size());
  double best = 1000000.0;
  int best_index = 0;
  for (int p = 0; p < kPredictors; ++p) {
    // Each trial adapts a copy of the step; only the final pass below may move the carried one.
    uint16_t step = state.step;
    int count = 0;
    double err = CodeFrameAdpcm(x.data(), scratch.data(), &count, p, &step, state.restart, rec.codes, m);
    if (err < best) {
      best = err;
      best_index = p;
    }
  }
  CodeFrameAdpcm(x.data(), rec.data.data(), &rec.byte_count, best_index, &state.step, state.restart, rec.codes, m);
  // CodeFrameAdpcm changes only its own copy of the flag, so silence at the end of the frame is
  // passed on here.
  state.restart = rec.codes[3] == 0;
}

std::vector<int16_t> Decode4BitFrames(const std::vector<FrameRecord>& frames, int n, int deemphasis) {
  int m = n / 4;
  std::vector<int16_t> out(frames.size() * static_cast<size_t>(n), 0);
  size_t pos = 0;
  for (const FrameRecord& rec : frames) {
    const uint8_t* p = rec.data.data();
    const uint8_t* end = p + std::min<size_t>(rec.byte_count, rec.data.size());
    // A record that ends early decodes the rest as zero bytes instead of reading beyond it.
    auto next = [&]() -> uint8_t { return p < end ? *p++ : 0; };
    bool header_due = true;
    bool predictor_read = false;
    int predictor = 0;
    uint16_t step = kMinStep;
    int s1 = 0, s2 = 0;
    for (int q = 0; q < 4; ++q) {
      int16_t* o = out.data() + pos + static_cast<size_t>(q) * m;
      if (rec.codes[q] == 0) {
        header_due = true;
        continue;
      }
      if (!predictor_read) {
        predictor = next() % kPredictors;
        predictor_read = true;
      }
      int i = 0;
      if (header_due) {
        header_due = false;
        uint8_t h[6];
        for (uint8_t& b : h) b = next();
        step = tc::Get16LE(h);
        s1 = static_cast<int16_t>(tc::Get16LE(h + 2));
        s2 = static_cast<int16_t>(tc::Get16LE(h + 4));
        o[0] = static_cast<int16_t>(s1 >> 2);
        o[1] = static_cast<int16_t>(s2 >> 2);
        i = 2;
      }
      uint8_t byte = 0;
      for (; i < m; ++i) {
        int nibble;
        if (i % 2 == 0) {
          byte = next();
          nibble = byte >> 4;
        } else {
          nibble = byte & 15;
        }
        int c = nibble >= 8 ? nibble - 16 : nibble;
        int rec_sample = Clamp16(Predict(predictor, s1, s2) + c * step);
        step = AdaptStep(step, nibble);
        s1 = s2;
        s2 = rec_sample;
        // Only the output is divided by 4; the prediction history stays at full scale, as in the
        // encoder.
        o[i] = static_cast<int16_t>(rec_sample >> 2);
      }
    }
    pos += n;
  }
  Deemphasise(out, deemphasis);
  return out;
}

}  // namespace rawpak
