// The stage chain over one frame, and the frame loop over samples.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "feature.h"
#include "zeroed.h"

namespace {

// |X[k]|^2 of the n-point DFT of x (len values, zero-padded), k = 0 .. n / 2.
void PowerSpectrum(const double *x, int len, int n, const double *twiddle, double *re, double *im, double *out) {
  for (int i = 0; i < n; ++i) {
    re[i] = i < len ? x[i] : 0;
    im[i] = 0;
  }
  feature::Fft(re, im, n, twiddle);
  for (int k = 0; k <= n / 2; ++k) out[k] = re[k] * re[k] + im[k] * im[k];
}

// Levinson-Durbin on r[0..p]: out = 1 / E, a[1..p]; 1 and zeros when the error vanishes.
void Durbin(const double *r, int p, double *a, double *out) {
  for (int i = 0; i <= p; ++i) a[i] = 0;
  double e = r[0];
  bool ok = e >= 1e-12;
  // Each round raises the predictor order by one, with e the error left so far. For p = 1, r = 1,
  // 0.5 gives k = -0.5, a[1] = -0.5 and e = 0.75, so out[0] is 1.333. The test on e stops the loop
  // before it divides by a vanishing error.
  for (int i = 1; ok && i <= p; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    double k = -acc / e;
    for (int j = 1; j <= i / 2; ++j) {
      double lo = a[j], hi = a[i - j];
      a[j] = lo + k * hi;
      if (j != i - j) a[i - j] = hi + k * lo;
    }
    a[i] = k;
    e *= 1 - k * k;
    ok = e >= 1e-12;
  }
  out[0] = 1;
  for (int i = 1; i <= p; ++i) out[i] = 0;
  if (!ok) return;
  out[0] = 1 / e;
  for (int i = 1; i <= p; ++i) out[i] = a[i];
}

}  // namespace

void feature::Fft(double *re, double *im, int n, const double *twiddle) {
  // Bit-reversal order: j counts with its carry running from the top bit down, so for n = 8 the
  // indices 1 and 3 meet 4 and 6. The test i < j swaps a pair once instead of swapping it back.
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (int span = 1; span < n; span *= 2) {
    // The table is laid out for the full length n, so shorter spans step through it: for n = 128,
    // span 1 has stride 64 and span 64 has stride 1.
    const int stride = n / (2 * span);
    for (int k = 0; k < span; ++k) {
      double wr = twiddle[2 * k * stride], wi = twiddle[2 * k * stride + 1];
      for (int p = k; p < n; p += 2 * span) {
        int q = p + span;
        double tr = re[q] * wr - im[q] * wi, ti = re[q] * wi + im[q] * wr;
        re[q] = re[p] - tr;
        im[q] = im[p] - ti;
        re[p] += tr;
        im[p] += ti;
      }
    }
  }
}

// The chain over v (len values); the output stays in v.
static void Chain(Feature *f, double *v, int len) {
  // len follows the number of valid values as stages change it, and v needs room for the longest
  // of them. ff and lf bound the active filters and are both 0 when no scale was set.
  const int32_t fl = f->flags;
  const FeatureFbank &b = f->fbank;
  const int ff = b.firstFilter > 0 ? b.firstFilter : 0, lf = b.lastFilter, nf = b.filters;
  double L = 0;
  // Measured before pre-emphasis changes the frame, and written over v[0] at the very end. The
  // floor of 1e-6 holds silence at about -13.8.
  if (fl & FEAT_LOGENERGY) {
    double s = 0;
    for (int i = 0; i < len; ++i) s += v[i] * v[i];
    L = std::log(std::max(s / len, 1e-6));
  }
  if (fl & FEAT_PREEMPHASIS) {
    double a = f->preemphasis, last = v[len - 1];
    // Runs backwards so that each value subtracts its unchanged predecessor. v[0] uses the last
    // raw value of the previous call, or 0 after a reset.
    for (int i = len - 1; i >= 1; --i) v[i] -= a * v[i - 1];
    v[0] -= a * f->preemphMemory;
    f->preemphMemory = last;
  }
  if (fl & (FEAT_HAMMING | FEAT_HANNING | FEAT_RECTANGLE | FEAT_TRIANGLE))
    for (int i = 0; i < std::min(len, (int)f->windowLength); ++i) v[i] *= f->window[i];
  if (fl & FEAT_POWERSPEC) {
    PowerSpectrum(v, len, f->fftSize, f->twiddle, f->work[0], f->work[1], f->work[2]);
    len = f->fftSize / 2 + 1;
    memcpy(v, f->work[2], sizeof(double) * (size_t)len);
  }
  if (fl & FEAT_FBANKS) {
    // Neighbouring filters read the same bins of v, so the sums collect in scratch before v is
    // overwritten.
    double *out = f->work[3];
    for (int i = 0; i < nf; ++i) out[i] = 0;
    for (int i = ff; i < lf; ++i) {
      const int32_t *rg = b.ranges + 3 * i;
      double s = 0;
      for (int k = 0; k < rg[2]; ++k) {
        int bin = rg[0] + k;
        // A row supplied by the caller has fftSize / 2 values, one fewer than the power spectrum
        // stage leaves, so a weight on the last bin is skipped.
        if (bin < len) s += b.weights[rg[1] + k] * v[bin];
      }
      out[i] = s;
    }
    len = nf;
    memcpy(v, out, sizeof(double) * (size_t)nf);
  }
  if (fl & FEAT_LOGSPEC)
    for (int i = ff; i < lf; ++i) v[i] = v[i] >= 1 ? std::log(v[i]) : 0;
  if (fl & FEAT_RASTA) {
    FeatureRasta &ra = f->rasta;
    for (int i = 0; i < std::min(len, (int)ra.filters); ++i) {
      double *h = ra.firHistory + 8 * i;
      int p = ra.positions[i];
      double x = v[i];
      h[p] = x;
      // p steps down through a ring of 8, so slot p + k holds the value k frames back. From a zero
      // state a constant input of 1 gives e = 0.2, then 0.2 + 0.1 + 0.94 * 0.2 = 0.488. A mix of 0
      // passes x through and 1 gives the filtered value.
      auto ago = [&](int k) { return h[(p + k) & 7]; };
      double e = ra.firCoef[0] * x + ra.firCoef[1] * ago(1) + ra.firCoef[2] * ago(2) + ra.firCoef[3] * ago(3) +
                 ra.firCoef[4] * ago(4) + ra.iirCoef[0] * ra.iir[i];
      ra.iir[i] = e;
      v[i] = (1 - ra.mix) * x + ra.mix * e;
      ra.positions[i] = (p + 7) & 7;
    }
  }
  if (fl & FEAT_INVLOGSPEC)
    for (int i = ff; i < lf; ++i) v[i] = std::exp(v[i]);
  if ((fl & FEAT_FBANKNORM) && lf > ff) {
    double s = 0;
    for (int i = ff; i < lf; ++i) s += v[i];
    s /= lf - ff;
    for (int i = ff; i < lf; ++i) v[i] -= s;
  }
  if ((fl & FEAT_EQUALLOUD) && lf > ff) {
    for (int i = ff; i < lf; ++i) v[i] = std::cbrt(b.eqloud[i] * v[i]);
    // The outer filters repeat the nearest active value because the inverse DFT reads all nf of
    // them.
    for (int i = lf; i < nf; ++i) v[i] = v[lf - 1];
    for (int i = 0; i < ff; ++i) v[i] = v[ff];
  }
  if (fl & FEAT_INVDCT) {
    const int m = lf - ff;
    double *out = f->work[3];
    for (int j = 0; j < f->output; ++j) {
      double s = 0;
      for (int i = ff; i < lf; ++i) s += b.matrix[(size_t)j * m + (i - ff)] * v[i];
      out[j] = s / m;
    }
    len = f->output;
    memcpy(v, out, sizeof(double) * (size_t)len);
  }
  if (fl & FEAT_INVDFT) {
    double *out = f->work[3];
    for (int k = 0; k <= f->order; ++k) {
      double s = 0;
      for (int i = 0; i < nf; ++i) s += b.matrix[(size_t)k * nf + i] * v[i];
      out[k] = s;
    }
    len = f->order + 1;
    memcpy(v, out, sizeof(double) * (size_t)len);
  }
  if (fl & FEAT_AUTOCORR) {
    double *out = f->work[3];
    for (int k = 0; k <= f->order; ++k) {
      double s = 0;
      for (int n = 0; n + k < len; ++n) s += v[n] * v[n + k];
      out[k] = s;
    }
    // An all-zero frame divides by 1 and stays zero; Durbin then answers 1 followed by zeros.
    double r0 = out[0] <= 1e-12 ? 1 : out[0];
    len = f->order + 1;
    for (int k = 0; k < len; ++k) v[k] = out[k] / r0;
  }
  if (fl & FEAT_DURBIN) {
    Durbin(v, f->order, f->work[4], f->work[3]);
    len = f->order + 1;
    memcpy(v, f->work[3], sizeof(double) * (size_t)len);
  }
  if (fl & FEAT_ARCEPSTRAL) {
    double *a = f->work[4], *c = f->work[3];
    for (int i = 0; i < f->workSize; ++i) a[i] = i <= f->order && i < len ? v[i] : 0;
    const int out = f->output;
    for (int i = 0; i < out; ++i) c[i] = 0;
    if (a[0] >= 1e-12) {
      // After Durbin a[0] is 1 / E, so c[0] is ln E. With order 1 and a[1] = -0.5, c[1] is 0.5 and
      // c[2] is -(0.5 * -0.5) / 2 = 0.125.
      c[0] = -std::log(a[0]);
      if (out > 1) c[1] = -a[1];
      for (int n = 2; n < out; ++n) {
        double s = n * (n <= f->order ? a[n] : 0);
        for (int k = 1; k < n; ++k) s += k * c[k] * (n - k <= f->order ? a[n - k] : 0);
        c[n] = -s / n;
      }
    }
    len = out;
    memcpy(v, c, sizeof(double) * (size_t)len);
  }
  if (fl & FEAT_GEXP)
    for (int i = 1; i < std::min(len, (int)f->output); ++i) v[i] *= std::pow((double)i, f->exp);
  if (fl & FEAT_LOGENERGY) v[0] = L;
}

extern "C" {

int64_t Feature_FramesFor(const Feature *f, int64_t n) {
  int64_t d = f->windowLength - f->frameShift;
  // The first frame needs a whole window and each further one a shift: window 200, shift 80 and
  // 400 samples give (400 - 120) / 80 = 3 frames, with 160 samples left pending.
  int64_t frames = ((int64_t)f->pending + (n > 0 ? n : 0) - d) / f->frameShift;
  return frames > 0 ? frames : 0;
}

int64_t Feature_RunWave(Feature *f, const int16_t *x, int64_t n, float *rows, int64_t limit) {
  const int wl = f->windowLength, fs = f->frameShift;
  // Counted before pending is topped up, or the samples taken next would count twice.
  int64_t frames = Feature_FramesFor(f, n);
  int64_t take = std::min<int64_t>(n, wl - f->pending);
  if (take > 0) memcpy(f->samples + f->pending, x, (size_t)take * 2);
  if (take > 0) f->pending += (int32_t)take;
  int64_t used = take > 0 ? take : 0, written = 0;
  for (int64_t fr = 0; fr < frames; ++fr) {
    double *v = f->inVector;
    for (int i = 0; i < wl; ++i) v[i] = f->samples[i];
    memcpy(f->outVector, v, sizeof(double) * (size_t)wl);
    Chain(f, f->outVector, wl);
    // Frames past limit still run, so the filter memories and the sample buffer advance as if
    // their rows had been written.
    if (written < limit) {
      for (int i = 0; i < f->outDim; ++i) rows[written * f->outDim + i] = (float)f->outVector[i];
      ++written;
    }
    memmove(f->samples, f->samples + fs, (size_t)(wl - fs) * 2);
    int64_t more = std::max<int64_t>(0, std::min<int64_t>(fs, n - used));
    if (more > 0) memcpy(f->samples + (wl - fs), x + used, (size_t)more * 2);
    used += more;
    f->pending = (int32_t)(wl - fs + more);
  }
  // Samples beyond the last frame wait for the next call.
  if (used < n) {
    int64_t room = wl - f->pending, extra = std::min<int64_t>(room, n - used);
    if (extra > 0) {
      memcpy(f->samples + f->pending, x + used, (size_t)extra * 2);
      f->pending += (int32_t)extra;
    }
  }
  return written;
}

// Uses the same pre-emphasis memory and RASTA history as Feature_RunWave, so mixing the two on one
// pipeline without a reset mixes their state.
void Feature_RunRow(Feature *f, const float *in, float *out) {
  double *v = f->outVector;
  for (int i = 0; i < f->inDim; ++i) v[i] = in[i];
  Chain(f, v, f->inDim);
  for (int i = 0; i < f->outDim; ++i) out[i] = (float)v[i];
}

}  // extern "C"
