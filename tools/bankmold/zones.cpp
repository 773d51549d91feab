/*
 * Turns zone times and levels into single bytes, and a recorded loop into one 128-point period.
 * The byte conversions scale their value, round it through Nearest and then Clamp it. The
 * wavetable path measures the loop's harmonics, tilts them, resynthesises the period, starts it at
 * a zero crossing and scales its peak towards 32767. Nothing is kept between calls.
 */
#include "zones.h"

#include <cmath>

namespace bankmold {

namespace {

// Values come from zone files: anything, infinities and NaN included, is brought
// into the byte's range before it becomes an integer.
int Nearest(double x) {
  double r = std::floor(x + 0.5);
  // The negated test also catches NaN, which fails every ordered comparison, so NaN becomes -1000
  // and lands on the caller's lower bound.
  if (!(r > -1000)) return -1000;
  if (r > 1000) return 1000;
  return int(r);
}
int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

int AttackRate(double t) {
  if (t == 0) return 255;
  return Clamp(Nearest(128.0 * 256 / (4000 * t)), 1, 254);
}

int DecayRate(double t) {
  if (t == 0 || t >= 255) return 0;
  // The floor of 4 keeps 0 for the two cases above: 1 s gives 33, while 100 s rounds to 0 and is
  // raised to 4.
  return Clamp(Nearest(512.0 * 256 / (4000 * t)), 4, 255);
}

int ReleaseRate(double t) {
  if (t == 0) return 255;
  return Clamp(Nearest(512.0 * 256 / (4000 * t)), 4, 255);
}

int LevelByte(double db, bool* clamped) {
  int v = Nearest(db / 6 * 32);
  *clamped = v < 0;
  return Clamp(v, 0, 255);
}

std::vector<int> WavetablePoints(const std::vector<int16_t>& x, int cycles, int harmonics, double tilt, double limit,
                                 bool* silent) {
  constexpr int kHarmonics = 32, kFine = 2048, kPoints = 128;
  const double n = double(x.size());
  double a[kHarmonics + 1] = {}, b[kHarmonics + 1] = {};
  for (int k = 1; k <= kHarmonics; ++k) {
    double sb = 0, sa = 0;
    for (size_t j = 0; j < x.size(); ++j) {
      double t = 2 * 3.14159265 * cycles * k * double(j) / n;
      sb += x[j] * std::sin(t);
      sa += x[j] * std::cos(t);
    }
    b[k] = 2 / n * sb;
    a[k] = 2 / n * sa;
  }
  for (int k = 1; k <= kHarmonics; ++k) {
    if (k > harmonics) {
      a[k] = b[k] = 0;
      continue;
    }
    double g = (k - 1) * tilt;
    // With a tilt of -3 and a limit of 12, harmonic 6 would get -15 dB and is held at -12.
    if (std::fabs(g) > limit) g = tilt >= 0 ? limit : -limit;
    double m = std::pow(2.0, g / 6);
    a[k] *= m;
    b[k] *= m;
  }
  auto y = [&](double pos) {
    double s = 0;
    for (int k = 1; k <= kHarmonics; ++k) {
      double t = 2 * 3.1415926535 * k * pos / kFine;
      s += b[k] * std::sin(t) + a[k] * std::cos(t);
    }
    return s;
  };
  std::vector<double> fine(kFine);
  for (int j = 0; j < kFine; ++j) fine[size_t(j)] = y(j);
  int at = 0;
  double step = 1000000;
  bool found = false;
  for (int j = 0; j + 1 < kFine; ++j) {
    if (fine[size_t(j)] * fine[size_t(j + 1)] < 0) {
      double s = std::fabs(fine[size_t(j + 1)] - fine[size_t(j)]);
      if (!found || s < step) {
        at = j;
        step = s;
        found = true;
      }
    }
  }
  // Linear interpolation between the two samples: values 1 and -3 give a step of 4 and a phase of
  // at + 0.25.
  const double phase = std::fabs(fine[size_t(at)]) / step + at;
  std::vector<double> z(kPoints);
  for (int i = 0; i < kPoints; ++i) z[size_t(i)] = y(16 * i + phase);
  z[0] = 0;
  double m = 0;
  // m must stay the first argument: an empty loop makes the points NaN, max then keeps m, and the
  // result counts as silent.
  for (double v : z) m = std::max(m, std::fabs(v));
  *silent = m == 0;
  std::vector<int> points(kPoints, 0);
  if (m == 0) return points;
  for (int i = 0; i < kPoints; ++i) points[size_t(i)] = int(z[size_t(i)] * (32767 / m));
  return points;
}

}  // namespace bankmold
