// Polyphase windowed-sinc rate conversion, weighted level, zero bounds.
#include "rate.h"

#include <math.h>
#include <string.h>

#include <numeric>
#include <vector>

#include "xmalloc.h"

void Wave_FreeRecord(Wave *w) {
  if (!w) return;
  XFREE(w->samples);
  XFREE(w->params);
  XFREE(w);
}

namespace {

Wave *NewRecord(int64_t n, int32_t np) {
  Wave *w = (Wave *)XMALLOC(sizeof(Wave));
  w->n = (int32_t)n;
  w->samples = (int16_t *)XMALLOC((size_t)(n > 0 ? n : 1) * 2);
  w->np = np;
  w->params = (float *)XMALLOC((size_t)(np > 0 ? np : 1) * sizeof(float));
  return w;
}

// Eight partial sums in double, so the loop runs in vector lanes with the
// same order of operations on every machine.
__attribute__((target_clones("avx2", "default"))) double Dot(const float *x, const float *h, int64_t T) {
  double lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int64_t t = 0;
  for (; t + 8 <= T; t += 8)
    for (int k = 0; k < 8; k++) lane[k] += (double)x[t + k] * (double)h[t + k];
  for (int k = 0; t < T; t++, k++) lane[k] += (double)x[t] * (double)h[t];
  return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

const char kStumped[] = "I'm stumped by that conversion. Sorry!";

}  // namespace

Wave *Rate_Convert(GS_Result *r, const Wave *in, int newRate) {
  if (in->np < 1) {
    GS_SetResult(r, "Malformed wave object", GS_STATIC);
    return nullptr;
  }
  int64_t inRate = (int64_t)in->params[0];
  if (inRate <= 0 || newRate <= 0) {
    GS_SetResult(r, "sample rates must be positive", GS_STATIC);
    return nullptr;
  }
  float code = in->np > 1 ? in->params[1] : 0;
  if (inRate == newRate) {
    Wave *w = NewRecord(in->n, in->np);
    memcpy(w->samples, in->samples, (size_t)in->n * 2);
    memcpy(w->params, in->params, (size_t)in->np * sizeof(float));
    return w;
  }
  int64_t g = std::gcd(inRate, (int64_t)newRate);
  int64_t L = newRate / g, M = inRate / g;
  double F, width;
  int64_t T;
  if (L > M) {
    F = 0.461;
    width = 0.0116;
    T = (int64_t)(162.0 * L / M);
  } else {
    F = 0.461 * L / M;
    width = 0.0116 * L / M;
    T = (int64_t)(162.0 * M / L);
  }
  if (T < 1 || T > 1024) {
    GS_SetResult(r, kStumped, GS_STATIC);
    return nullptr;
  }
  // One row of taps per phase, as floats.
  std::vector<float> h((size_t)(L * T));
  for (int64_t p = 0; p < L; p++) {
    double pm = (double)(p * M % L) / (double)L;
    for (int64_t t = 0; t < T; t++) {
      double x = pm + (T - 1) / 2.0 - t;
      double y = 2 * M_PI * F * x;
      double sinc = fabs(y) < 1e-50 ? 1.0 : sin(y) / y;
      h[(size_t)(p * T + t)] = (float)(0.8 * 2 * F * sinc * exp(-M_PI * (2 * width * x) * (2 * width * x)));
    }
  }
  int64_t n = in->n;
  int64_t D = (int64_t)floor((T - 1) * L * 0.5 / M + 0.5);
  int64_t room = (n * L + M - 1) / M + D;
  // Stream: T - 1 zeros, the samples, T - 1 zeros.
  int64_t streamLen = n + 2 * (T - 1);
  std::vector<float> s((size_t)streamLen, 0.0f);
  for (int64_t i = 0; i < n; i++) s[(size_t)(T - 1 + i)] = in->samples[i];
  int64_t produced = 0;
  std::vector<int32_t> out;
  out.reserve((size_t)room);
  for (int64_t k = 0; k < room; k++) {
    int64_t base = k * M / L;
    if (base + T > streamLen) break;
    const float *taps = &h[(size_t)((k % L) * T)];
    const float *x = &s[(size_t)base];
    out.push_back((int32_t)floor(Dot(x, taps, T)));
    produced++;
  }
  int64_t kept = produced > D ? produced - D : 0;
  if (kept > INT32_MAX) {
    GS_SetResult(r, kStumped, GS_STATIC);
    return nullptr;
  }
  Wave *w = NewRecord(kept, 2);
  for (int64_t i = 0; i < kept; i++) w->samples[i] = (int16_t)out[(size_t)(D + i)];
  w->params[0] = (float)newRate;
  w->params[1] = code;
  return w;
}

double Wave_WeightedLevel(int *min, int *max, const Wave *w, int64_t first, int64_t last) {
  int64_t n = w->n;
  if (first <= 0 || first >= n) first = 0;
  if (last <= first || last > n) last = n;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0, sum = 0;
  int lo = 0, hi = 0;
  for (int64_t i = first; i < last; i++) {
    double x = w->samples[i];
    if (i == first || w->samples[i] < lo) lo = w->samples[i];
    if (i == first || w->samples[i] > hi) hi = w->samples[i];
    double y = 0.787617 * x - 1.57523 * x1 + 0.787617 * x2 + 1.52961 * y1 - 0.620861 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    sum += y * y;
  }
  *min = lo;
  *max = hi;
  if (last <= first || !(sum > 0)) return WAVE_LEVEL_FLOOR;
  double level = 20 * log10(sqrt(sum / (double)(last - first))) - 20 * log10(32767.0);
  return level < WAVE_LEVEL_FLOOR ? WAVE_LEVEL_FLOOR : level;
}

void Wave_ZeroBounds(const int16_t *samples, int64_t n, int64_t *first, int64_t *last) {
  *first = n;
  *last = -1;
  for (int64_t i = 0; i < n; i++)
    if (samples[i]) {
      *first = i;
      break;
    }
  for (int64_t i = n - 1; i >= 0; i--)
    if (samples[i]) {
      *last = i;
      break;
    }
}
