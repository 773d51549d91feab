#include "prepass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qz {

std::vector<int16_t> LevelPrePass(const std::vector<int16_t>& in, bool compress, int preemphasis, double* k) {
  static const double b[5] = {0.898025036, -3.59010601, 5.38416243, -3.59010601, 0.898024917};
  static const double a[5] = {0, 3.78284979, -5.37379122, 3.39733505, -0.806448996};
  const int kLook = 24;
  int p1 = 0;
  for (int16_t s : in) p1 = std::max(p1, std::abs(static_cast<int>(s)));
  // A silent input stays silent instead of being scaled by 4095/0.
  const double scale = p1 ? 4095.0 / p1 : 0.0;
  double xh[5] = {}, yh[5] = {};
  double ring[kLook] = {};
  int ringPos = 0;
  double g = 0, prev = 0;
  const size_t n = in.size(), total = compress ? n + kLook : n;
  std::vector<int16_t> out;
  out.reserve(n);
  int p2 = 0;
  for (size_t i = 0; i < total; ++i) {
    double x = (i < n ? in[i] : 0) * scale / 32768.0;
    for (int j = 4; j > 0; --j) xh[j] = xh[j - 1], yh[j] = yh[j - 1];
    xh[0] = x;
    double y = 0;
    for (int j = 0; j < 5; ++j) y += b[j] * xh[j];
    for (int j = 1; j < 5; ++j) y += a[j] * yh[j];
    yh[0] = y;
    if (compress) {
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
    if (preemphasis == 1) v = y - 0.25 * prev;
    if (preemphasis == 2) v = y - 0.5 * prev;
    prev = y;
    v = std::clamp(v, -1.0, 0.999);
    int s = static_cast<int>(v * 32768);
    if (compress && i < static_cast<size_t>(kLook)) continue;
    out.push_back(static_cast<int16_t>(s));
    p2 = std::max(p2, std::abs(s));
  }
  *k = p2 ? 4095.0 / p2 : 1.0;
  return out;
}

double NoiseFloor(const std::vector<int16_t>& samples, double k) {
  double low[4] = {1, 1, 1, 1};
  for (size_t i = 0; i + 128 <= samples.size(); i += 128) {
    double e = 0;
    for (size_t j = i; j < i + 128; ++j) {
      double x = samples[j] / 32768.0 * k;
      e += x * x;
    }
    double rms = std::sqrt(e / 128);
    if (rms < low[3]) {
      int p = 3;
      while (p > 0 && low[p - 1] > rms) low[p] = low[p - 1], --p;
      low[p] = rms;
    }
  }
  return (low[0] + low[1] + low[2] + low[3]) / 4;
}

}  // namespace qz
