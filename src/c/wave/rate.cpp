// Polyphase windowed-sinc rate conversion, weighted level, zero bounds.
#include "rate.h"

#include <math.h>
#include <stdint.h>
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

// Sixteen float lanes, held as one AVX-512 vector, two of AVX2 or four of
// SSE2: lane j sums the taps j, j + 16, j + 32, ... in that order on every
// instruction set, and the lanes are added in one fixed order, so every
// machine gives the same samples. On 16-bit input, float sums over at most
// 1024 taps err by well under one unit of the output.
constexpr int64_t kLanes = 16;
typedef float V4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef float V16 __attribute__((vector_size(64)));

// Input frame and output block sizes of the streaming loop.
constexpr int64_t kFrame = 2048;
constexpr int64_t kBlock = 1024;

/// Outputs to compute from one frame: where each window starts in the frame
/// and which row of taps it uses; the count is padded to a multiple of four.
struct Block {
  int64_t count;
  int32_t at[kBlock + 3];
  int32_t row[kBlock + 3];
  float y[kBlock + 3];
};

template <typename V>
inline __attribute__((always_inline)) void Load(V &v, const float *p) {
  memcpy(&v, p, sizeof v);
}

template <typename V, int P>
inline __attribute__((always_inline)) float Sum(const V (&a)[P]) {
  float l[kLanes], h[8], q[4];
  memcpy(l, a, sizeof l);
  for (int i = 0; i < 8; i++) h[i] = l[i] + l[i + 8];
  for (int i = 0; i < 4; i++) q[i] = h[i] + h[i + 4];
  return (q[0] + q[2]) + (q[1] + q[3]);
}

// Four outputs at a time, so four sums are in flight while each waits on its
// adds, and loads are shared where the four share a row of taps (one output
// phase) or come in pairs on one window (two phases per input step). Every
// output's sum is the same whichever way it is loaded. Taps past T are zero.
template <typename V>
inline __attribute__((always_inline)) void Dots(const float *frame, const float *taps, int64_t width, Block &b) {
  constexpr int W = sizeof(V) / sizeof(float), P = kLanes / W;
  for (int64_t i = 0; i < b.count; i += 4) {
    const int32_t *at = b.at + i, *row = b.row + i;
    const float *x0 = frame + at[0], *x1 = frame + at[1], *x2 = frame + at[2], *x3 = frame + at[3];
    const float *h0 = taps + (int64_t)row[0] * width, *h1 = taps + (int64_t)row[1] * width;
    const float *h2 = taps + (int64_t)row[2] * width, *h3 = taps + (int64_t)row[3] * width;
    V a0[P] = {}, a1[P] = {}, a2[P] = {}, a3[P] = {};
    V u0, u1, u2, u3, v0, v1, v2, v3;
    if (row[0] == row[1] && row[0] == row[2] && row[0] == row[3]) {
      for (int64_t t = 0; t < width; t += kLanes)
#pragma GCC unroll 4
        for (int q = 0, j = (int)t; q < P; q++, j += W) {
          Load(v0, h0 + j);
          Load(u0, x0 + j);
          Load(u1, x1 + j);
          Load(u2, x2 + j);
          Load(u3, x3 + j);
          a0[q] += u0 * v0;
          a1[q] += u1 * v0;
          a2[q] += u2 * v0;
          a3[q] += u3 * v0;
        }
    } else if (at[0] == at[1] && at[2] == at[3] && row[0] == row[2] && row[1] == row[3]) {
      for (int64_t t = 0; t < width; t += kLanes)
#pragma GCC unroll 4
        for (int q = 0, j = (int)t; q < P; q++, j += W) {
          Load(u0, x0 + j);
          Load(u2, x2 + j);
          Load(v0, h0 + j);
          Load(v1, h1 + j);
          a0[q] += u0 * v0;
          a1[q] += u0 * v1;
          a2[q] += u2 * v0;
          a3[q] += u2 * v1;
        }
    } else {
      for (int64_t t = 0; t < width; t += kLanes)
#pragma GCC unroll 4
        for (int q = 0, j = (int)t; q < P; q++, j += W) {
          Load(u0, x0 + j);
          Load(u1, x1 + j);
          Load(u2, x2 + j);
          Load(u3, x3 + j);
          Load(v0, h0 + j);
          Load(v1, h1 + j);
          Load(v2, h2 + j);
          Load(v3, h3 + j);
          a0[q] += u0 * v0;
          a1[q] += u1 * v1;
          a2[q] += u2 * v2;
          a3[q] += u3 * v3;
        }
    }
    b.y[i] = Sum(a0);
    b.y[i + 1] = Sum(a1);
    b.y[i + 2] = Sum(a2);
    b.y[i + 3] = Sum(a3);
  }
}

void DotsPortable(const float *frame, const float *taps, int64_t width, Block &b) { Dots<V4>(frame, taps, width, b); }
bool Always() { return true; }

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) void DotsAvx512(const float *frame, const float *taps, int64_t width, Block &b) {
  Dots<V16>(frame, taps, width, b);
}
__attribute__((target("avx2"))) void DotsAvx2(const float *frame, const float *taps, int64_t width, Block &b) {
  Dots<V8>(frame, taps, width, b);
}
bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

/// An instruction set's build of the inner loop.
struct Kernel {
  const char *name;
  void (*dots)(const float *, const float *, int64_t, Block &);
  bool (*runs)();  // whether this machine has the instructions
};
const Kernel kKernels[] = {
#if defined(__x86_64__) || defined(__i386__)
    {"avx512f", DotsAvx512, HasAvx512},
    {"avx2", DotsAvx2, HasAvx2},
#endif
    {"portable", DotsPortable, Always},
};
constexpr int kKernelCount = sizeof kKernels / sizeof kKernels[0];

int chosen = -1;  // -1: the first this machine runs

const Kernel &CurrentKernel() {
  if (chosen >= 0) return kKernels[chosen];
  static int best = [] {
    int i = 0;
    while (!kKernels[i].runs()) i++;
    return i;
  }();
  return kKernels[best];
}

// Stream positions [from, from + count) into the frame: T - 1 zeros, the
// samples, T - 1 zeros.
void Fill(float *frame, const int16_t *samples, int64_t n, int64_t lead, int64_t from, int64_t count) {
  int64_t i = 0, first = lead - from, last = lead + n - from;  // the samples lie in [first, last)
  for (; i < count && i < first; i++) frame[i] = 0.0f;
  for (; i < count && i < last; i++) frame[i] = (float)samples[from + i - lead];
  for (; i < count; i++) frame[i] = 0.0f;
}

const char kStumped[] = "I'm stumped by that conversion. Sorry!";

// Largest coefficient table built whole, in floats (64 MB).
constexpr int64_t kTableFloats = (int64_t)1 << 24;

/// What a row of taps is made from.
struct Taps {
  int64_t L, M, T;
  double F, width;
};

// The T taps of phase p.
void MakeRow(float *row, int64_t p, const Taps &c) {
  double pm = (double)(p * c.M % c.L) / (double)c.L;
  for (int64_t t = 0; t < c.T; t++) {
    double x = pm + (c.T - 1) / 2.0 - t;
    double y = 2 * M_PI * c.F * x;
    double sinc = fabs(y) < 1e-50 ? 1.0 : sin(y) / y;
    row[t] = (float)(0.8 * 2 * c.F * sinc * exp(-M_PI * (2 * c.width * x) * (2 * c.width * x)));
  }
}

}  // namespace

int Rate_KernelCount(void) { return kKernelCount; }

const char *Rate_KernelName(int i) { return i >= 0 && i < kKernelCount ? kKernels[i].name : nullptr; }

bool Rate_UseKernel(int i) {
  if (i < 0) {
    chosen = -1;
    return true;
  }
  if (i >= kKernelCount || !kKernels[i].runs()) return false;
  chosen = i;
  return true;
}

Wave *Rate_Convert(GS_Result *r, const Wave *in, int newRate) {
  if (in->np < 1) {
    GS_SetResult(r, "Malformed wave object", GS_STATIC);
    return nullptr;
  }
  // The rate is a float: NaN and values under 1 have no positive integer
  // part, and one beyond 2^62 is far past any ratio the filter takes.
  float rate = in->params[0];
  if (!(rate >= 1.0f) || newRate <= 0) {
    GS_SetResult(r, "sample rates must be positive", GS_STATIC);
    return nullptr;
  }
  if (!(rate < 0x1p62f)) {
    GS_SetResult(r, kStumped, GS_STATIC);
    return nullptr;
  }
  int64_t inRate = (int64_t)rate;
  float code = in->np > 1 ? in->params[1] : 0;
  if (inRate == newRate) {
    Wave *w = NewRecord(in->n, in->np);
    memcpy(w->samples, in->samples, (size_t)in->n * 2);
    memcpy(w->params, in->params, (size_t)in->np * sizeof(float));
    return w;
  }
  int64_t g = std::gcd(inRate, (int64_t)newRate);
  int64_t L = newRate / g, M = inRate / g;
  double F, width, tapCount;
  if (L > M) {
    F = 0.461;
    width = 0.0116;
    tapCount = 162.0 * L / M;
  } else {
    F = 0.461 * L / M;
    width = 0.0116 * L / M;
    tapCount = 162.0 * M / L;
  }
  if (!(tapCount < 1025.0) || (int64_t)tapCount < 1) {
    GS_SetResult(r, kStumped, GS_STATIC);
    return nullptr;
  }
  int64_t T = (int64_t)tapCount;
  // Rows of taps, as floats, padded with zero taps to whole lanes.
  int64_t rowWidth = (T + kLanes - 1) / kLanes * kLanes;
  int64_t n = in->n;
  int64_t D = (int64_t)floor((T - 1) * L * 0.5 / M + 0.5);
  int64_t room = (n * L + M - 1) / M + D;
  // Output k reads the stream from floor(k M / L): it exists while that window
  // ends inside the stream and the room lasts. The first D are dropped unmade.
  int64_t streamLen = n + 2 * (T - 1);
  int64_t fits = ((streamLen - T + 1) * L + M - 1) / M;
  int64_t produced = room < fits ? room : fits;
  int64_t kept = produced > D ? produced - D : 0;
  if (kept > INT32_MAX) {
    GS_SetResult(r, kStumped, GS_STATIC);
    return nullptr;
  }
  // The table of all L phases serves ordinary ratios. Near-coprime rates have
  // huge L: then only the kept outputs' phases are used, each at most once per
  // L outputs, so each block's rows are made for it instead.
  Taps taps{L, M, T, F, width};
  bool table = L <= kept && L * rowWidth <= kTableFloats;
  std::vector<float> h((size_t)((table ? L : kBlock + 3) * rowWidth), 0.0f);
  if (table)
    for (int64_t p = 0; p < L; p++) MakeRow(h.data() + p * rowWidth, p, taps);
  Wave *w = NewRecord(kept, 2);
  w->params[0] = (float)newRate;
  w->params[1] = code;
  const Kernel &kernel = CurrentKernel();
  std::vector<float> frame((size_t)(kFrame + kLanes), 0.0f);
  Block *block = (Block *)XMALLOC(sizeof(Block));
  int64_t k = D, phase = D % L, base = D * M / L, rem = D * M % L;
  int64_t step = M / L, stepRem = M % L;
  int16_t *out = w->samples;
  while (k < produced) {
    // A frame from the next window's start; what the last frame held of it is
    // converted again rather than moved.
    int64_t f0 = base;
    int64_t valid = streamLen - f0 < kFrame ? streamLen - f0 : kFrame;
    Fill(frame.data(), in->samples, n, T - 1, f0, valid);
    memset(frame.data() + valid, 0, kLanes * sizeof(float));
    while (k < produced && base + T <= f0 + valid) {
      block->count = 0;
      while (block->count < kBlock && k < produced && base + T <= f0 + valid) {
        block->at[block->count] = (int32_t)(base - f0);
        if (table) {
          block->row[block->count] = (int32_t)phase;
        } else {
          MakeRow(h.data() + block->count * rowWidth, phase, taps);
          block->row[block->count] = (int32_t)block->count;
        }
        block->count++;
        k++;
        if (++phase == L) phase = 0;
        base += step;
        rem += stepRem;
        if (rem >= L) {
          rem -= L;
          base++;
        }
      }
      int64_t made = block->count;
      for (; block->count % 4; block->count++) {
        block->at[block->count] = block->at[made - 1];
        block->row[block->count] = block->row[made - 1];
      }
      kernel.dots(frame.data(), h.data(), rowWidth, *block);
      for (int64_t i = 0; i < made; i++) *out++ = (int16_t)(int32_t)floorf(block->y[i]);
    }
  }
  XFREE(block);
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
