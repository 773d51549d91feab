#include "prepass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qz {

namespace {

/// Pass 2 for one setting of compression and pre-emphasis, so that the loop
/// has no test of them; the filter's histories are locals, which stay in
/// registers instead of being moved through memory on every sample (the
/// recursion waits on them). In place: output i - 24 (with compression) or i
/// is written after input i is read.
template <bool kCompress, int kPre>
int LevelSamples(std::vector<int16_t>* samples, double scale) {
  static const double b[5] = {0.898025036, -3.59010601, 5.38416243, -3.59010601, 0.898024917};
  static const double a[5] = {0, 3.78284979, -5.37379122, 3.39733505, -0.806448996};
  const int kLook = 24;
  int16_t* io = samples->data();
  double x1 = 0, x2 = 0, x3 = 0, x4 = 0, y1 = 0, y2 = 0, y3 = 0, y4 = 0;
  double ring[kLook] = {};
  int ringPos = 0;
  double g = 0, prev = 0;
  const size_t n = samples->size(), total = kCompress ? n + kLook : n;
  int p2 = 0;
  for (size_t i = 0; i < total; ++i) {
    const double x = (i < n ? io[i] : 0) * scale / 32768.0;
    double y = 0;
    y += b[0] * x;
    y += b[1] * x1;
    y += b[2] * x2;
    y += b[3] * x3;
    y += b[4] * x4;
    y += a[1] * y1;
    y += a[2] * y2;
    y += a[3] * y3;
    y += a[4] * y4;
    x4 = x3, x3 = x2, x2 = x1, x1 = x;
    y4 = y3, y3 = y2, y2 = y1, y1 = y;
    if (kCompress) {
      double u = y / kFullScale;
      double delayed = ring[ringPos];
      ring[ringPos] = u;
      ringPos = (ringPos + 1) % kLook;
      double level = 20.0 * std::log10(std::max(std::fabs(u), 0.0001));
      double target = level >= -24 ? (level + 24) / 5.45 - 5.4036697247706424 : (level + 100) * 1.2446885562530179 - 100;
      double d = target - level;
      g += d < g ? (d - g) / 8 : (d - g) / 400;
      y = delayed * std::pow(10.0, g / 20) * kFullScale;
    }
    double v = y;
    if (kPre == 1) v = y - 0.25 * prev;
    if (kPre == 2) v = y - 0.5 * prev;
    prev = y;
    v = std::clamp(v, -1.0, 0.999);
    int s = static_cast<int>(v * 32768);
    if (kCompress && i < static_cast<size_t>(kLook)) continue;
    io[kCompress ? i - kLook : i] = static_cast<int16_t>(s);
    p2 = std::max(p2, std::abs(s));
  }
  return p2;
}

template <bool kCompress>
int LevelSamples(std::vector<int16_t>* samples, double scale, int preemphasis) {
  if (preemphasis == 1) return LevelSamples<kCompress, 1>(samples, scale);
  if (preemphasis == 2) return LevelSamples<kCompress, 2>(samples, scale);
  return LevelSamples<kCompress, 0>(samples, scale);
}

}  // namespace

void LevelPrePass(std::vector<int16_t>* samples, bool compress, int preemphasis, double* k) {
  int p1 = 0;
  for (int16_t s : *samples) p1 = std::max(p1, std::abs(static_cast<int>(s)));
  // A silent input stays silent instead of being scaled by 4095/0.
  const double scale = p1 ? 4095.0 / p1 : 0.0;
  const int p2 = compress ? LevelSamples<true>(samples, scale, preemphasis) : LevelSamples<false>(samples, scale, preemphasis);
  *k = p2 ? 4095.0 / p2 : 1.0;
}

namespace {

/// The energies of K blocks of 128 samples from `s`, side by side: each is a
/// chain of additions in order of its samples, and they do not wait on each
/// other.
template <int K>
void BlockEnergies(const int16_t* s, double k, double e[K]) {
  for (int u = 0; u < K; ++u) e[u] = 0;
  for (int j = 0; j < 128; ++j)
    for (int u = 0; u < K; ++u) {
      const double x = s[u * 128 + j] / 32768.0 * k;
      e[u] += x * x;
    }
}

}  // namespace

double NoiseFloor(const std::vector<int16_t>& samples, double k) {
  double low[4] = {1, 1, 1, 1};
  const size_t blocks = samples.size() / 128;
  for (size_t b = 0; b < blocks;) {
    double e[4];
    const int n = blocks - b >= 4 ? 4 : 1;
    if (n == 4)
      BlockEnergies<4>(samples.data() + b * 128, k, e);
    else
      BlockEnergies<1>(samples.data() + b * 128, k, e);
    for (int u = 0; u < n; ++u) {
      const double rms = std::sqrt(e[u] / 128);
      if (rms < low[3]) {
        int p = 3;
        while (p > 0 && low[p - 1] > rms) low[p] = low[p - 1], --p;
        low[p] = rms;
      }
    }
    b += n;
  }
  return (low[0] + low[1] + low[2] + low[3]) / 4;
}

}  // namespace qz
