/*
 * Scores decoded speech against its reference, frame by frame. The reference first passes a
 * fourth-order high-pass filter and the decoded signal is scaled by a single gain, so neither the
 * filter nor a level difference counts as coding error. Whole frames of 256 samples are then
 * compared, leaving out those whose RMS is under 3% of the loudest. Each remaining frame adds a
 * limited SNR and a spectral distance taken from two `PowerDb` spectra, and the sums become means
 * at the end.
 */
#include "speech_quality.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace qzq {

namespace {

std::vector<double> HighPass(const std::vector<int16_t>& in) {
  const double b[5] = {0.898025036, -3.59010601, 5.38416243, -3.59010601, 0.898024917};
  const double a[5] = {0, 3.78284979, -5.37379122, 3.39733505, -0.806448996};
  std::vector<double> out(in.size());
  double xh[5] = {}, yh[5] = {};
  for (size_t i = 0; i < in.size(); ++i) {
    // Shifts from the oldest entry down, so each value is moved before it is overwritten.
    for (int j = 4; j > 0; --j) xh[j] = xh[j - 1], yh[j] = yh[j - 1];
    xh[0] = in[i];
    double y = 0;
    for (int j = 0; j < 5; ++j) y += b[j] * xh[j];
    // The feedback coefficients already carry their sign, so they are added rather than
    // subtracted.
    for (int j = 1; j < 5; ++j) y += a[j] * yh[j];
    out[i] = yh[0] = y;
  }
  return out;
}

std::vector<double> PowerDb(const double* x) {
  const int n = 256;
  static const std::vector<std::complex<double>> twiddle = [] {
    std::vector<std::complex<double>> t(n);
    for (int i = 0; i < n; ++i) t[i] = std::polar(1.0, -2 * M_PI * i / n);
    return t;
  }();
  double xw[n];
  for (int t = 0; t < n; ++t) xw[t] = (0.5 - 0.5 * std::cos(2 * M_PI * t / n)) * x[t];
  std::vector<double> p(129);
  // A direct DFT. The input is real, so bins 0 to 128 hold everything and the upper half would
  // only mirror them.
  for (int k = 0; k < 129; ++k) {
    std::complex<double> acc = 0;
    for (int t = 0; t < n; ++t) acc += xw[t] * twiddle[(k * t) % n];
    // Adding 1 keeps the logarithm finite: an all-zero frame gives 0 dB in every bin.
    p[k] = 10 * std::log10(std::norm(acc) + 1.0);
  }
  return p;
}

}  // namespace

Quality Compare(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
  std::vector<double> x = HighPass(reference);
  const size_t n = std::min(x.size(), decoded.size());
  std::vector<double> y(decoded.begin(), decoded.begin() + n);
  double xy = 0, yy = 0, peak = 0;
  for (size_t i = 0; i < n; ++i) xy += x[i] * y[i], yy += y[i] * y[i];
  // This gain minimises the squared difference between `x` and `g * y`: a `y` of exactly twice `x`
  // gives 0.5. A silent decoded signal gets 0 instead of a division by zero.
  const double g = yy > 0 ? xy / yy : 0;
  for (double& v : y) v *= g;
  const size_t kFrame = 256;
  std::vector<double> rms;
  for (size_t i = 0; i + kFrame <= n; i += kFrame) {
    double e = 0;
    for (size_t j = i; j < i + kFrame; ++j) e += x[j] * x[j];
    rms.push_back(std::sqrt(e / kFrame));
    peak = std::max(peak, rms.back());
  }
  Quality q;
  int frames = 0;
  for (size_t f = 0; f < rms.size(); ++f) {
    if (rms[f] < 0.03 * peak) continue;  // speech frames only
    const size_t i = f * kFrame;
    double es = 0, ee = 0;
    for (size_t j = i; j < i + kFrame; ++j) es += x[j] * x[j], ee += (x[j] - y[j]) * (x[j] - y[j]);
    // The small terms keep the ratio finite when either energy is zero, and the clamp stops one
    // perfect or hopeless frame from ruling the mean.
    q.seg_snr += std::clamp(10 * std::log10((es + 1e-9) / (ee + 1e-9)), -10.0, 35.0);
    std::vector<double> px = PowerDb(&x[i]), py = PowerDb(&y[i]);
    // Bins far below the frame's loudest say little about the coding: floor both.
    const double floor_db = *std::max_element(px.begin(), px.end()) - 50;
    double d = 0;
    // At 8 kHz a bin is 31.25 Hz wide, so 4 to 120 span 125 to 3750 Hz. That is 117 bins, hence
    // the divisor below.
    for (int k = 4; k <= 120; ++k) {
      const double a = std::max(px[k], floor_db), b = std::max(py[k], floor_db);
      d += (a - b) * (a - b);
    }
    q.lsd += std::sqrt(d / 117);
    ++frames;
  }
  // The loudest frame always passes the speech test, so `frames` is 0 only when there is no whole
  // frame to compare; both scores then stay 0.
  if (frames) q.seg_snr /= frames, q.lsd /= frames;
  return q;
}

}  // namespace qzq
