/*
 * Turns 16-bit samples into 8-bit sub-block codes and back, and decides which sub-blocks are
 * silent. A frame passes through in a fixed order: AnalyseFrameLevels fills the smoothed levels,
 * DecideSilence turns them into codes 0 or 1, and a coder raises a 1 to 2 where the sub-block
 * needs the high range. The decoders rely on those codes alone to place the bytes, as silent
 * sub-blocks store none. Both return samples at a quarter of 16-bit scale, which leaves headroom
 * for de-emphasis.
 */
#include "pcmframes.h"

#include <algorithm>
#include <cmath>

#include "toolscommon/wavfile.h"

namespace rawpak {

// Adding 33 guarantees a set bit at position 5 or above, whose place gives the segment; the four
// bits below it are the mantissa. The clip to 8158 keeps the sum at 8191, inside segment 7. For
// 100 the sum is 133, segment 2, mantissa 0, so the byte is 0x20 ^ 0xFF = 0xDF, which decodes to
// 99.
uint8_t UlawEncode(int16_t value) {
  int v = value;
  int sign = 0;
  if (v < 0) {
    sign = 0x80;
    v = ~v;
  }
  v = std::min(v, 8158) + 33;
  int seg = 7;
  while (seg > 0 && !(v & (1 << (seg + 5)))) --seg;
  return static_cast<uint8_t>((sign | seg << 4 | ((v >> (seg + 1)) & 15)) ^ 0xFF);
}

int16_t UlawDecode(uint8_t byte) {
  int b = byte ^ 0xFF;
  int seg = (b >> 4) & 7;
  int v = ((2 * (b & 15) + 33) << seg) - 33;
  if (b & 0x80) v = ~v;
  return static_cast<int16_t>(v);
}

namespace {

// RMS of the next m samples, or -1 when the file ends first.
double SubBlockRms(FILE* f, std::vector<int16_t>& buf) {
  size_t got = tc::ReadSamples(f, buf.data(), buf.size());
  if (got < buf.size()) return -1;
  double sum = 0;
  for (int16_t s : buf) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(buf.size()));
}

}  // namespace

// Reads one sub-block ahead, since each level is the mean of its neighbours and itself. The first
// sub-block stands in for its own predecessor, and past the end the last full one is repeated.
double AnalyseFrameLevels(FILE* coded, std::vector<FrameRecord>& frames, int m) {
  std::vector<int16_t> buf(static_cast<size_t>(m));
  double pp = SubBlockRms(coded, buf);
  double p = pp;
  for (FrameRecord& rec : frames) {
    for (double& smoothed : rec.rms) {
      double cur = SubBlockRms(coded, buf);
      if (cur == -1) cur = p;
      smoothed = (pp + p + cur) / 3;
      pp = p;
      p = cur;
    }
  }
  if (frames.size() < 2) return 0;
  // The four quietest sub-blocks outside the last frame, which may be padding.
  double lowest[5] = {32767.0, 32767.0, 32767.0, 32767.0, 32767.0};
  for (size_t f = 0; f + 1 < frames.size(); ++f) {
    for (double r : frames[f].rms) {
      for (int i = 0; i < 5; ++i) {
        if (r < lowest[i]) {
          // Keeps the list ascending by shifting larger entries up; the fifth slot only catches
          // the one pushed out.
          std::copy_backward(lowest + i, lowest + 4, lowest + 5);
          lowest[i] = r;
          break;
        }
      }
    }
  }
  return (lowest[0] + lowest[1] + lowest[2] + lowest[3]) / 4;
}

void DecideSilence(std::vector<FrameRecord>& frames, bool thresholding, double noise_floor) {
  double threshold = std::clamp(noise_floor, 1.64, 16.4);
  std::vector<uint8_t> decided;
  decided.reserve(frames.size() * 4);
  for (const FrameRecord& rec : frames)
    for (double r : rec.rms) decided.push_back(!thresholding || r >= threshold ? 1 : 0);
  // Neighbours are compared in the unsmoothed list, so a correction cannot spread: 0 1 0 1 becomes
  // 0 0 1 1, and the first and last decisions never change.
  std::vector<uint8_t> smoothed = decided;
  if (thresholding) {
    for (size_t t = 1; t + 1 < decided.size(); ++t)
      if (decided[t] != decided[t - 1] && decided[t] != decided[t + 1]) smoothed[t] = decided[t - 1];
  }
  for (size_t t = 0; t < smoothed.size(); ++t) frames[t / 4].codes[t % 4] = smoothed[t];
}

namespace {

std::vector<int> ScaleFrame(const int16_t* samples, int n, double k) {
  std::vector<int> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[i] = static_cast<int>(std::floor(samples[i] * k + 0.5));
  return v;
}

}  // namespace

// The peak is scaled to 32632, four times 8158, so a high sub-block shifted right by 2 just fits
// the u-law range. No sample may exceed peak, or the cast to 16 bits could wrap.
void CodeFrameUlaw(const int16_t* samples, int m, uint32_t peak, FrameRecord& rec) {
  double k = peak == 0 ? 1.0 : 32632.0 / peak;
  std::vector<int> v = ScaleFrame(samples, 4 * m, k);
  rec.data.resize(static_cast<size_t>(4 * m));
  rec.byte_count = 0;
  for (int q = 0; q < 4; ++q) {
    if (rec.codes[q] == 0) continue;
    const int* sub = v.data() + q * m;
    bool high = std::any_of(sub, sub + m, [](int s) { return s > 8158 || s < -8158; });
    rec.codes[q] = high ? 2 : 1;
    for (int i = 0; i < m; ++i) {
      int16_t s = static_cast<int16_t>(sub[i]);
      rec.data[rec.byte_count++] = UlawEncode(high ? static_cast<int16_t>(s >> 2) : s);
    }
  }
}

void CodeFrameLinear(const int16_t* samples, int m, uint32_t peak, FrameRecord& rec) {
  double k = peak == 0 ? 1.0 : 512.0 / peak;
  std::vector<int> v = ScaleFrame(samples, 4 * m, k);
  rec.data.resize(static_cast<size_t>(4 * m));
  rec.byte_count = 0;
  for (int q = 0; q < 4; ++q) {
    if (rec.codes[q] == 0) continue;
    int* sub = v.data() + q * m;
    bool high = std::any_of(sub, sub + m, [](int s) { return s < -128 || s > 127; });
    rec.codes[q] = high ? 2 : 1;
    for (int i = 0; i < m; ++i) {
      // Adding 2 rounds the division by 4. A scaled 512 gives 128 and needs the clamp to 127.
      int s = high ? std::clamp((sub[i] + 2) >> 2, -128, 127) : sub[i];
      rec.data[rec.byte_count++] = static_cast<uint8_t>(s + 128);
    }
  }
}

// Feeds back the filtered sample, so 100 0 0 0 at level 1 gives 100 25 6 1. The vector must hold
// the whole sound, because the history starts at zero on each call.
void Deemphasise(std::vector<int16_t>& samples, int level) {
  if (level != 1 && level != 2) return;
  int shift = level == 1 ? 2 : 1;
  int16_t prev = 0;
  for (int16_t& s : samples) {
    prev = static_cast<int16_t>(s + (prev >> shift));
    s = prev;
  }
}

namespace {

// Silent sub-blocks are zeros; the others take one byte per sample.
template <typename Decode>
std::vector<int16_t> DecodeBytewise(const std::vector<FrameRecord>& frames, int n, int deemphasis, Decode decode) {
  int m = n / 4;
  std::vector<int16_t> out(frames.size() * static_cast<size_t>(n), 0);
  size_t pos = 0;
  for (const FrameRecord& rec : frames) {
    int cursor = 0;
    // The output position advances for silent sub-blocks too, while the byte cursor does not,
    // which keeps later sound in its place.
    for (int q = 0; q < 4; ++q, pos += m) {
      if (rec.codes[q] == 0) continue;
      for (int i = 0; i < m && cursor < rec.byte_count; ++i) out[pos + i] = decode(rec.data[cursor++], rec.codes[q]);
    }
  }
  Deemphasise(out, deemphasis);
  return out;
}

}  // namespace

std::vector<int16_t> DecodeUlawFrames(const std::vector<FrameRecord>& frames, int n, int deemphasis) {
  return DecodeBytewise(frames, n, deemphasis, [](uint8_t b, uint8_t code) {
    int16_t v = UlawDecode(b);
    return code == 2 ? v : static_cast<int16_t>(v >> 2);
  });
}

std::vector<int16_t> DecodeLinearFrames(const std::vector<FrameRecord>& frames, int n, int deemphasis) {
  return DecodeBytewise(frames, n, deemphasis, [](uint8_t b, uint8_t code) {
    // A high-range step is worth four low-range steps, hence 64 against 16.
    return static_cast<int16_t>((b - 128) * (code == 2 ? 64 : 16));
  });
}

}  // namespace rawpak
