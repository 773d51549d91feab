// DC removal and the FIR prefilter.
#include "prep.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "xmalloc.h"

namespace {

int16_t Sat(double v) {
  double r = std::floor(v + 0.5);
  return (int16_t)(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

// The position keeps its place in the ring (and whether the delay has been
// absorbed) but stays far from overflowing.
int32_t Fold(int64_t position, int32_t groupDelay, int32_t n) {
  return (int32_t)(position > (1 << 30) ? groupDelay + (position - groupDelay) % n : position);
}

typedef double V4 __attribute__((vector_size(32)));

// y[j] = sum over k of x[j + k] * h[k], each sum in tap order from 0, so every
// clone and the tail give the plain sum's bits. Sixteen outputs at a time keep
// enough independent sums in flight.
__attribute__((target_clones("avx2", "default"))) void Convolve(const double *x, const double *h, int32_t n,
                                                                  int64_t outputs, int16_t *y) {
  constexpr int kBlock = 16;
  int64_t j = 0;
  for (; j + kBlock <= outputs; j += kBlock) {
    V4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
    const double *xj = x + j;
    for (int32_t k = 0; k < n; ++k) {
      const double hk = h[k];
      const V4 hv = {hk, hk, hk, hk};
      V4 x0, x1, x2, x3;
      memcpy(&x0, xj + k, sizeof x0);
      memcpy(&x1, xj + k + 4, sizeof x1);
      memcpy(&x2, xj + k + 8, sizeof x2);
      memcpy(&x3, xj + k + 12, sizeof x3);
      a0 += x0 * hv;
      a1 += x1 * hv;
      a2 += x2 * hv;
      a3 += x3 * hv;
    }
    for (int t = 0; t < 4; ++t) {
      y[j + t] = Sat(a0[t]);
      y[j + 4 + t] = Sat(a1[t]);
      y[j + 8 + t] = Sat(a2[t]);
      y[j + 12 + t] = Sat(a3[t]);
    }
  }
  for (; j < outputs; ++j) {
    const double *xj = x + j;
    double s = 0;
    for (int32_t k = 0; k < n; ++k) s += xj[k] * h[k];
    y[j] = Sat(s);
  }
}

}  // namespace

extern "C" {

int Dcrm_Setup(GS_Result *r, Dcrm *d, double tau, double rate) {
  if (!(tau > 0) || !(tau < 1e30)) {
    GS_SpfResult(r, "-tau %g must be positive", tau);
    return 1;
  }
  if (!(rate > 0) || !(rate < 1e30)) {
    GS_SpfResult(r, "-rate %g must be positive", rate);
    return 1;
  }
  d->a = (float)std::pow(0.5, 0.001 * rate / tau);
  d->m = 0;
  d->tau = (float)tau;
  d->rate = (float)rate;
  return 0;
}

void Dcrm_Run(Dcrm *d, const int16_t *x, int16_t *y, int64_t n) {
  double a = d->a;
  float m = d->m;
  for (int64_t i = 0; i < n; ++i) {
    int16_t in = x[i];
    y[i] = Sat((double)in - std::floor((double)m + 0.5));
    m = (float)((1 - a) * in + a * m);
  }
  d->m = m;
}

PrepFir *PrepFir_New(GS_Result *r, const float *taps, int32_t n, int32_t groupDelay) {
  if (n < 1) {
    GS_SetResult(r, "coeffs: the filter needs at least one tap", GS_STATIC);
    return nullptr;
  }
  if (groupDelay < 0 || groupDelay >= n) {
    GS_SpfResult(r, "-groupdelay %d is outside 0..%d", (int)groupDelay, (int)n - 1);
    return nullptr;
  }
  PrepFir *f = (PrepFir *)XMALLOC(sizeof(PrepFir));
  f->position = 0;
  f->groupDelay = groupDelay;
  f->n = n;
  f->taps = (float *)XMALLOC(sizeof(float) * (size_t)n);
  memcpy(f->taps, taps, sizeof(float) * (size_t)n);
  f->history = (int16_t *)XMALLOC(sizeof(int16_t) * (size_t)n);
  memset(f->history, 0, sizeof(int16_t) * (size_t)n);
  return f;
}

void PrepFir_Free(PrepFir *f) {
  if (!f) return;
  XFREE(f->taps);
  XFREE(f->history);
  XFREE(f);
}

void PrepFir_Reset(PrepFir *f) {
  f->position = 0;
  memset(f->history, 0, sizeof(int16_t) * (size_t)f->n);
}

int64_t PrepFir_Outputs(const PrepFir *f, int64_t n, int flush) {
  int64_t fed = n + (flush ? f->groupDelay : 0);
  int64_t absorbed = f->position >= f->groupDelay ? 0 : std::min<int64_t>(fed, f->groupDelay - f->position);
  return fed - absorbed;
}

int64_t PrepFir_Run(PrepFir *f, const int16_t *s, int64_t n, int16_t *out, int flush) {
  const int32_t N = f->n, G = f->groupDelay;
  if (n <= 0 && !(flush && (f->position > 0))) return 0;
  int64_t fed = n + (flush ? G : 0);
  // The newest sample stands for the inputs a flush adds.
  int16_t newest = n > 0 ? s[n - 1] : f->history[((int64_t)f->position - 1 + N) % N];
  auto input = [&](int64_t i) { return i < n ? s[i] : newest; };
  int64_t i = 0;
  // The first G inputs after a reset only fill the ring; the first of them
  // stands for the samples before the start.
  for (; i < fed && f->position < G; ++i) {
    if (f->position == 0)
      for (int32_t k = G; k < N; ++k) f->history[k] = input(i);
    f->history[f->position++] = input(i);
  }
  if (i == fed) return 0;
  if (f->position == 0)
    for (int32_t k = 0; k < N; ++k) f->history[k] = input(i);
  // The taps, then the N - 1 samples before the next input, oldest first, then
  // the inputs: one buffer of doubles per call.
  int64_t outputs = fed - i;
  std::vector<double> buffer((size_t)(2 * N - 1 + outputs));
  double *h = buffer.data(), *line = h + N;
  for (int32_t k = 0; k < N; ++k) h[k] = f->taps[k];
  for (int32_t k = 0; k < N - 1; ++k) line[k] = f->history[((int64_t)f->position + 1 + k) % N];
  for (int64_t j = 0; j < outputs; ++j) line[N - 1 + j] = input(i + j);
  Convolve(line, h, N, outputs, out);
  // The ring holds the last N samples, the newest at position - 1.
  int64_t p = (int64_t)f->position + outputs;
  for (int32_t k = 0; k < N; ++k) f->history[(p + k) % N] = (int16_t)line[outputs - 1 + k];
  f->position = Fold(p, G, N);
  return outputs;
}

}  // extern "C"
