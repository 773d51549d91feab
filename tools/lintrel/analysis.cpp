#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <sys/stat.h>

#include "lanes.h"
#include "lpc.h"
#include "toolscommon/paths.h"
#include "toolscommon/preprocess.h"
#include "toolscommon/wavfile.h"

namespace qzl {
namespace {

constexpr int kPad = Signal::kSignalPad;
constexpr double kTarget = 26214;

struct Iir6 {
  double b[7], a[7];
};
const Iir6 kLowPass1k = {{0.00105165, 0.00630988, 0.0157747, 0.02103294, 0.0157747, 0.00630988, 0.00105165},
                         {1, -2.97852993, 4.136081, -3.25976428, 1.51727884, -0.39111723, 0.04335699}};
const Iir6 kBands[5] = {
    {{2.883e-05, 0.00017296, 0.00043239, 0.00057652, 0.00043239, 0.00017296, 2.883e-05},
     {1, -4.48456301, 8.52900508, -8.77910797, 5.14764268, -1.62771478, 0.21658286}},
    {{0.00530041, 0, -0.01590123, 0, 0.01590123, 0, -0.00530041},
     {1, -4.42459751, 8.79771496, -9.95335557, 6.75320305, -2.60749972, 0.45354593}},
    {{0.03168934, 0, -0.09506803, 0, 0.09506803, 0, -0.03168934},
     {1, -1.84699031, 2.63060194, -2.21638838, 1.57491237, -0.62291281, 0.19782519}},
    {{0.03168934, 0, -0.09506803, 0, 0.09506803, 0, -0.03168934},
     {1, 1.84699031, 2.63060194, 2.21638838, 1.57491237, 0.62291281, 0.19782519}},
    {{0.00105165, -0.00630988, 0.0157747, -0.02103294, 0.0157747, -0.00630988, 0.00105165},
     {1, 2.97852993, 4.136081, 3.25976428, 1.51727884, 0.39111723, 0.04335699}}};

// A sixth-order filter's two halves. T is a double, or lanes that each run one
// filter (C then holds their coefficients) with the same operations in the same
// order. Results by reference: lanes are never passed as a value, whose
// calling convention differs between instruction sets.
//
// The feed-forward sum of step t, in[t - 6..t] its inputs; they may be doubles
// where every lane takes the same sample.
template <class T, class U, class C>
[[gnu::always_inline]] inline void FeedForward(const C& f, const U* in, long t, T* ff) {
  *ff = ((f.b[0] * in[t] + f.b[1] * in[t - 1]) + (f.b[2] * in[t - 2] + f.b[3] * in[t - 3])) +
         ((f.b[4] * in[t - 4] + f.b[5] * in[t - 5]) + f.b[6] * in[t - 6]);
}

// The feedback, with the six outputs before in locals (newest first): the
// newest output enters last, so each output waits on the one before through
// one product and one difference only. A history shifted through an array
// beside the inputs' spilled on the narrower builds (sixteen vector registers).
template <class T>
struct Iir6History {
  T y0, y1, y2, y3, y4, y5;
  explicit Iir6History(const T* y) : y0(y[0]), y1(y[1]), y2(y[2]), y3(y[3]), y4(y[4]), y5(y[5]) {}
  void Store(T* y) const { y[0] = y0, y[1] = y1, y[2] = y2, y[3] = y3, y[4] = y4, y[5] = y5; }
  /// The output of a step whose feed-forward sum is ff.
  template <class C>
  [[gnu::always_inline]] void Step(const C& f, const T& ff, T* out) {
    const T older = (f.a[2] * y1 + f.a[3] * y2) + ((f.a[4] * y3 + f.a[5] * y4) + f.a[6] * y5);
    const T y = (ff - older) - f.a[1] * y0;
    y5 = y4, y4 = y3, y3 = y2, y2 = y1, y1 = y0, y0 = y;
    *out = y;
  }
};

// Both halves step by step, the inputs' history held too.
template <class T, class C>
struct Iir6State {
  T xh[7] = {}, yh[6] = {};
  [[gnu::always_inline]] void Step(const C& f, const T& x, T* out) {
    for (int j = 6; j > 0; --j) xh[j] = xh[j - 1];
    xh[0] = x;
    const T ff = ((f.b[0] * xh[0] + f.b[1] * xh[1]) + (f.b[2] * xh[2] + f.b[3] * xh[3])) +
                 ((f.b[4] * xh[4] + f.b[5] * xh[5]) + f.b[6] * xh[6]);
    const T older = (f.a[2] * yh[1] + f.a[3] * yh[2]) + ((f.a[4] * yh[3] + f.a[5] * yh[4]) + f.a[6] * yh[5]);
    const T y = (ff - older) - f.a[1] * yh[0];
    for (int j = 5; j > 0; --j) yh[j] = yh[j - 1];
    yh[0] = y;
    *out = y;
  }
};

/// Four filters' coefficients as lanes.
struct Iir6x4 {
  V4 b[7], a[7];
  Iir6x4(const Iir6& f0, const Iir6& f1, const Iir6& f2, const Iir6& f3) {
    for (int j = 0; j < 7; ++j) {
      b[j] = V4{f0.b[j], f1.b[j], f2.b[j], f3.b[j]};
      a[j] = V4{f0.a[j], f1.a[j], f2.a[j], f3.a[j]};
    }
  }
};

// Room for n values, in huge pages where the system gives them on request: the
// first touch of a long recording's buffers in 4 KB pages, one fault each, took
// a tenth of the run. (A hint only: where it is refused nothing changes.)
template <class T>
void ReserveLarge(std::vector<T>* v, size_t n) {
  v->reserve(n);
  const uintptr_t from = (reinterpret_cast<uintptr_t>(v->data()) + 4095) & ~uintptr_t{4095};
  const uintptr_t to = (reinterpret_cast<uintptr_t>(v->data() + v->capacity())) & ~uintptr_t{4095};
  if (to > from + (uintptr_t{2} << 20)) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

typedef double V4 __attribute__((vector_size(32)));

// Holds a loaded vector in its register (GCC folds a load that two products
// read into both of them). clang, which builds only the fuzz tree and does not
// give the lambdas of a function built for AVX2 its registers, goes without.
#if defined(__clang__)
#define LINTREL_PIN(v) ((void)(v))
#else
#define LINTREL_PIN(v) asm("" : "+x"(v))
#endif

// M inner products at once, each summed the same way: sixteen running sums in
// four vectors so that products need not wait for each other, then up to three
// more blocks of four, the vectors added pairwise, their lanes pairwise, and the
// last samples one by one. V is the width the blocks of sixteen are taken in:
// two vectors of eight hold the same running sums as four of four, so both
// give the same bits; the wide one only where the 512-bit extensions are (see
// kWide). The same operations in the same order in every variant of its callers.
//
// Four lanes wide, more than two products at once held sixteen vectors of
// running sums, which spilled on AVX2 (sixteen registers): they are taken two at
// a time, each running sum meeting the same products in the same order.
//
// Pin holds each loaded block in its register (AVX2 builds only, see namespace
// avx2): else GCC loads a block again for each product that reads it.
template <int M, class V = V4, bool Pin = false>
[[gnu::always_inline]] inline void DotMany(const double* const x[M], const double* const y[M], int n, double r[M]) {
  if constexpr (M > 2 && sizeof(V) == sizeof(V4)) {
    DotMany<2, V, Pin>(x, y, n, r);
    DotMany<M - 2, V, Pin>(x + 2, y + 2, n, r + 2);
  } else {
    auto load = [](const double* p, auto* v) [[gnu::always_inline]] {
      std::memcpy(v, p, sizeof *v);
      if constexpr (Pin) LINTREL_PIN(*v);
    };
    constexpr int kParts = sizeof(V) == sizeof(V8) ? 2 : 4;
    constexpr int kWidth = 16 / kParts;
    V part[M][kParts], xv, yv;
    for (int m = 0; m < M; ++m)
      for (int k = 0; k < kParts; ++k) part[m][k] = V{} - V{};
    int i = 0;
    for (; i + 16 <= n; i += 16)
      for (int k = 0; k < kParts; ++k)
        for (int m = 0; m < M; ++m) {
          load(x[m] + i + kWidth * k, &xv);
          load(y[m] + i + kWidth * k, &yv);
          part[m][k] += xv * yv;
        }
    V4 acc[M][4], xq, yq;
    static_assert(sizeof acc == sizeof part);
    std::memcpy(acc, part, sizeof acc);
    for (int k = 0; i + 4 <= n; i += 4, ++k)
      for (int m = 0; m < M; ++m) {
        load(x[m] + i, &xq);
        load(y[m] + i, &yq);
        acc[m][k] += xq * yq;
      }
    for (int m = 0; m < M; ++m) {
      const V4 s = (acc[m][0] + acc[m][1]) + (acc[m][2] + acc[m][3]);
      r[m] = (s[0] + s[1]) + (s[2] + s[3]);
      // At most three left, added in order.
      if (i < n) r[m] += x[m][i] * y[m][i];
      if (i + 1 < n) r[m] += x[m][i + 1] * y[m][i + 1];
      if (i + 2 < n) r[m] += x[m][i + 2] * y[m][i + 2];
    }
  }
}

/// DotMany, eight lanes wide where the 512-bit extensions are.
template <int M>
[[gnu::always_inline]] inline void DotsAtOnce(const double* const (&x)[M], const double* const (&y)[M], int n,
                                              double* r) {
  if (kWide)
    DotMany<M, V8>(x, y, n, r);
  else
    DotMany<M>(x, y, n, r);
}

[[gnu::always_inline]] inline double Dot(const double* x, const double* y, int n) {
  double r;
  DotMany<1>(&x, &y, n, &r);
  return r;
}

const bool kAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}();

// The products of the pitch searches that share windows, as DotMany takes them
// four lanes wide (the same sums in the same order), each shared block loaded
// once: built for AVX2 alone, where a block can be held in its register. The
// refinement and the short searches are bound by their loads.
namespace avx2 {

// Two products, pinned.
[[gnu::target("avx2"), gnu::always_inline]] inline void Two(const double* x0, const double* y0, const double* x1,
                                                             const double* y1, int n, double r[2]) {
  const double* const x[2] = {x0, x1};
  const double* const y[2] = {y0, y1};
  DotMany<2, V4, true>(x, y, n, r);
}

/// x against y - 1, y and y + 1, and x against itself.
[[gnu::target("avx2")]] void AroundLag(const double* x, const double* y, int n, double r[4]) {
  Two(x, y - 1, x, y, n, r);
  Two(x, y + 1, x, x, n, r + 2);
}

/// y and y + 1 against themselves and each other: {y y, y+1 y+1, y y+1}.
[[gnu::target("avx2")]] void NeighbourEnergies(const double* y, int n, double r[3]) {
  double two[2];
  Two(y, y, y, y + 1, n, two);
  const double* const y1[1] = {y + 1};
  DotMany<1, V4, true>(y1, y1, n, r + 1);
  r[0] = two[0], r[2] = two[1];
}

/// Four neighbouring lags (or the first `lags` of them) from windows x and y
/// for the first: when the first lag is odd the lags take (x, y), (x, y - 1),
/// (x + 1, y - 1), (x + 1, y - 2), else (x, y), (x + 1, y), (x + 1, y - 1),
/// (x + 2, y - 1).
[[gnu::target("avx2")]] void FourLags(const double* x, const double* y, bool odd, int lags, int n, double r[4]) {
  const double* x2 = x + 1;
  const double* y2 = y - 1;
  if (lags >= 2) {
    if (odd)
      Two(x, y, x, y - 1, n, r);
    else
      Two(x, y, x + 1, y, n, r);
  }
  if (lags == 4) {
    if (odd)
      Two(x2, y2, x2, y2 - 1, n, r + 2);
    else
      Two(x2, y2, x2 + 1, y2, n, r + 2);
  } else if (lags != 2) {
    const double* const xs[1] = {lags == 1 ? x : x2};
    const double* const ys[1] = {lags == 1 ? y : y2};
    DotMany<1, V4, true>(xs, ys, n, r + lags - 1);
  }
}

}  // namespace avx2

// Inlined, so that the analysis' clones take it in their instruction sets.
[[gnu::always_inline]] inline double Rms(const double* x, int n) { return std::sqrt(Dot(x, x, n) / n); }

struct PitchTracker {
  double entry[3] = {50, 50, 50};
  double average = 50;
  void Update(double pitch, double strength) {
    if (strength >= 0.8) {
      entry[2] = entry[1];
      entry[1] = entry[0];
      entry[0] = pitch;
    } else {
      for (double& e : entry) e = 0.95 * e + 2.5;
    }
    double s[3] = {entry[0], entry[1], entry[2]};
    std::sort(s, s + 3);
    average = s[1];
  }
};

PitchResult FinalPitch(const double* h, const double* rl, double p, double average) {
  const int n0 = std::max(40, static_cast<int>(p) + 5);
  PitchResult r = RefinePitch(rl, p, 5, 10, 150, n0);
  const double* chosen = rl;
  if (r.corr < 0.6) {
    r = RefinePitch(h, p, 5, 10, 150, n0);
    chosen = h;
    if (r.corr < 0.55) return {average, r.corr};
  }
  const PitchResult first = r;
  // The last divisor whose pitch scores near enough wins: the first such from the top.
  int top = 1;
  while (first.pitch / (top + 1) >= 10) ++top;
  for (int k = top; k >= 2; --k) {
    const PitchResult sub = RefinePitch(chosen, first.pitch / k, 0, 10, 150, n0);
    if (sub.corr >= 0.9 * first.corr) {
      r = sub;
      break;
    }
  }
  if (r.corr < 0.55) r.pitch = average;
  return r;
}

void Levinson(const double* R, double* a) {
  std::fill(a, a + kOrder, 0.0);
  if (R[0] == 0) return;
  double e = R[0];
  double tmp[kOrder];
  for (int i = 1; i <= kOrder; ++i) {
    double acc = R[i];
    for (int j = 1; j < i; ++j) acc -= a[j - 1] * R[i - j];
    const double k = acc / e;
    for (int j = 1; j < i; ++j) tmp[j - 1] = a[j - 1] - k * a[i - j - 1];
    for (int j = 1; j < i; ++j) a[j - 1] = tmp[j - 1];
    a[i - 1] = k;
    e *= 1 - k * k;
    if (!(e > 0)) break;
  }
}

/// What the analysis needs of the whole signal before its first frame.
struct WholeSignal {
  double level = 0;  ///< standard deviation
  /// With thresholding, the level of each frame, and of the frame's second half
  /// and the next frame's first.
  std::vector<double> frame, middle;
};

// One pass over the signal.
WholeSignal MeasureSignal(const Signal& x, bool thresholding) {
  WholeSignal w;
  const long n = static_cast<long>(x.size());
  const long frames = n / kFrame;
  if (thresholding) w.frame.resize(frames), w.middle.resize(frames);
  const double mean = x.Sum() / n;
  double var = 0;
  SignalWindow win(x);
  constexpr long kChunk = 2048;  // whole frames; the middles reach 192 samples on
  for (long from = 0; from < n; from += kChunk) {
    const long to = std::min(n, from + kChunk);
    win.Cover(from, to + 192);
    const double* s = win.At(from);
    for (long j = 0; j < to - from; ++j) var += (s[j] - mean) * (s[j] - mean);
    if (thresholding)
      for (long t = from / kFrame; t < to / kFrame; ++t) {
        w.frame[t] = Rms(win.At(kFrame * t), kFrame);
        w.middle[t] = Rms(win.At(kFrame * t + 64), kFrame);
      }
  }
  w.level = std::sqrt(var / n);
  return w;
}

std::vector<uint8_t> Classes(const WholeSignal& w, int frames, bool thresholding) {
  std::vector<uint8_t> cls(frames, 2);
  if (!thresholding) return cls;
  double low[4] = {32768, 32768, 32768, 32768};
  const int t0 = frames >= 3 ? 1 : 0, t1 = frames >= 3 ? frames - 2 : frames - 1;
  for (int t = t0; t <= t1; ++t) {
    const double v = w.frame[t];
    for (int k = 0; k < 4; ++k)
      if (v < low[k]) {
        for (int j = 3; j > k; --j) low[j] = low[j - 1];
        low[k] = v;
        break;
      }
  }
  const double thr = std::clamp((low[0] + low[1] + low[2] + low[3]) / 4, 2.0, 20.0);
  for (int t = 0; t < frames; ++t) {
    const double v = w.middle[t];
    cls[t] = v >= 3 * thr ? 2 : v >= 2 * thr ? 1 : 0;
  }
  const std::vector<uint8_t> old = cls;
  for (int t = 0; t < frames; ++t) {
    const uint8_t prev = t > 0 ? old[t - 1] : 0, next = t + 1 < frames ? old[t + 1] : 0;
    if (old[t] != prev && old[t] != next) cls[t] = next == prev ? next : 1;
  }
  for (int t = 0; t < frames;) {
    if (cls[t] == 0) {
      ++t;
      continue;
    }
    int e = t;
    bool speech = false;
    while (e < frames && cls[e] != 0) speech |= cls[e++] == 2;
    if (!speech) std::fill(cls.begin() + t, cls.begin() + e, 0);
    t = e;
  }
  return cls;
}

// x scaled toward a steady level over each sample's 32-sample neighbourhood,
// sample after sample. The window sums slide; they are summed afresh every 128
// samples so that rounding cannot build up.
class LevelNormalizer {
 public:
  LevelNormalizer(size_t n, double level) : n_(n), level_(level) {}

  /// Samples from..to-1 (each after the one before, as the sums slide) into out;
  /// x covers the 17 samples before from and the 16 after to.
  [[gnu::always_inline]] void Fill(const SignalWindow& x, size_t from, size_t to, double* out) {
    auto at = [&x](size_t k) { return *x.At(static_cast<long>(k)); };
    if (level_ == 0) {  // silence stays silence, never 0 / 0
      std::fill(out, out + (to - from), 0.0);
      return;
    }
    // The window sums in order; then every sample's own arithmetic, side by side.
    sums_.resize(3 * (to - from));
    double* s1 = sums_.data();
    double* s2 = s1 + (to - from);
    double* len = s2 + (to - from);
    for (size_t j = from; j < to; ++j) {
      if (j % 128 != 0 && j == next_ && j >= 17 && j + 16 <= n_) {
        // Away from the ends and the fresh sums, up to the next of either: each
        // step adds the sample entering and takes off the one leaving.
        const size_t stop = std::min({to, (j / 128 + 1) * 128, n_ - 15});
        const double* p = x.At(static_cast<long>(j));
        for (size_t k = 0; k < stop - j; ++k) {
          const double in = p[k + 15], off = p[k - 17];
          s1_ += in, s2_ += in * in;
          s1_ -= off, s2_ -= off * off;
          s1[j - from + k] = s1_, s2[j - from + k] = s2_, len[j - from + k] = 32;
        }
        j = stop - 1;
        lo_ = j - 16, hi_ = j + 16, next_ = j + 1;
        continue;
      }
      const size_t lo = j >= 16 ? j - 16 : 0, hi = std::min(n_, j + 16);
      if (j % 128 == 0 || j != next_) {
        s1_ = s2_ = 0;
        for (size_t k = lo; k < hi; ++k) s1_ += at(k), s2_ += at(k) * at(k);
      } else {
        if (hi > hi_) s1_ += at(hi - 1), s2_ += at(hi - 1) * at(hi - 1);
        if (lo > lo_) s1_ -= at(lo_), s2_ -= at(lo_) * at(lo_);
      }
      lo_ = lo, hi_ = hi, next_ = j + 1;
      s1[j - from] = s1_, s2[j - from] = s2_, len[j - from] = static_cast<double>(hi - lo);
    }
    auto level = [&](size_t i, double mean, double square) {
      const double g = std::sqrt(std::max(0.0, square - mean * mean));
      const double v = at(from + i);
      out[i] = 0.1 * level_ > g ? v * 10 : v * level_ / g;
    };
    // Away from the ends the window holds 32 samples: a product with 1/32 has
    // the quotient's bits, and takes no division.
    const size_t a = std::clamp<size_t>(16, from, to) - from;
    const size_t b = std::clamp<size_t>(n_ > 15 ? n_ - 15 : 0, from + a, to) - from;
    for (size_t i = 0; i < a; ++i) level(i, s1[i] / len[i], s2[i] / len[i]);
    for (size_t i = a; i < b; ++i) level(i, s1[i] * (1.0 / 32), s2[i] * (1.0 / 32));
    for (size_t i = b; i < to - from; ++i) level(i, s1[i] / len[i], s2[i] / len[i]);
  }

 private:
  size_t n_;
  double level_;
  double s1_ = 0, s2_ = 0;
  size_t lo_ = 0, hi_ = 0, next_ = 0;
  std::vector<double> sums_;
};

// |x| of each lane: the sign bit cleared, as fabs does.
[[gnu::always_inline]] inline void ClearSigns(V4* x) {
  typedef int64_t I4 __attribute__((vector_size(32)));
  I4 bits;
  std::memcpy(&bits, x, sizeof bits);
  bits &= INT64_MAX;
  std::memcpy(x, &bits, sizeof bits);
}

typedef double V2 __attribute__((vector_size(16)));

/// Two filters' coefficients as lanes.
struct Iir6x2 {
  V2 b[7], a[7];
  Iir6x2(const Iir6& f0, const Iir6& f1) {
    for (int j = 0; j < 7; ++j) {
      b[j] = V2{f0.b[j], f1.b[j]};
      a[j] = V2{f0.a[j], f1.a[j]};
    }
  }
};

/// The six filters as the lanes of two vectors: bands 1 to 4, then the
/// low-pass of the level-normalised signal and band 0; and the envelopes of
/// bands 1 to 4.
struct FilterBank {
  static constexpr int kSignals = 10;  // h, then band 0..4, then envelope 1..4
  V4 upper[6] = {};                    // the filters' last six outputs, newest first
  V2 lower[6] = {};
  V4 prev = {}, e1 = {}, e2 = {};      // |bands 1 to 4| and their envelopes one and two samples back
};

// Four vectors' lanes as four vectors of one lane each, stored at out[k] + i.
[[gnu::always_inline]] inline void StoreTransposed(const V4* v, double* const* out, long i) {
  const V4 lo01 = __builtin_shufflevector(v[0], v[1], 0, 4, 2, 6), hi01 = __builtin_shufflevector(v[0], v[1], 1, 5, 3, 7);
  const V4 lo23 = __builtin_shufflevector(v[2], v[3], 0, 4, 2, 6), hi23 = __builtin_shufflevector(v[2], v[3], 1, 5, 3, 7);
  const V4 r[4] = {__builtin_shufflevector(lo01, lo23, 0, 1, 4, 5), __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5),
                   __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7), __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7)};
  for (int k = 0; k < 4; ++k) std::memcpy(out[k] + i, &r[k], sizeof r[k]);
}

// Samples from..to-1 of every signal into out[k][sample - base], from x and its
// level-normalised samples from sample `from` on, each with the six samples
// before it in front. Built for more than one instruction set; each lane does
// the same operations in every variant. The upper filters run first over a
// block, then the lower ones with the envelopes: each loop's history fits the
// registers (predictive commoning, which carries the inputs over in registers
// instead, is off for it: the histories then spilled again). Stores, not
// arithmetic, bounded the one loop over all: the bands and envelopes are
// written four samples at a time.
__attribute__((LINTREL_CLONES, optimize("no-predictive-commoning"))) void RunFilters(
    FilterBank* bank, const double* levelled, const double* x, long from, long to, long base, double* const* out) {
  static const Iir6x4 kUpper(kBands[1], kBands[2], kBands[3], kBands[4]);
  static const Iir6x2 kLower(kLowPass1k, kBands[0]);
  static const Iir6x4 kLowerTwice(kLowPass1k, kBands[0], kLowPass1k, kBands[0]);
  constexpr long kBlock = 128;
  V2 pairs[6 + kBlock + 1], lower_ff[kBlock + 1];
  V4 bands[kBlock], env[kBlock];
  for (long t0 = from; t0 < to; t0 += kBlock) {
    const long m = std::min(kBlock, to - t0);
    const double* xs = x + (t0 - from);
    const double* ls = levelled + (t0 - from);
    for (long t = -6; t < m; ++t) pairs[6 + t] = V2{ls[t], xs[t]};
    pairs[6 + m] = V2{};
    const long i0 = t0 - base;
    // The lower filters' feed-forward sums two samples at a time (lanes 2 and 3
    // take the next sample's): only the feedback waits on the step before.
    for (long t = 0; t < m; t += 2) {
      V4 in0, in1, in2, in3, in4, in5, in6;
      const V2* p = pairs + 6 + t;
      std::memcpy(&in0, p, sizeof in0), std::memcpy(&in1, p - 1, sizeof in1), std::memcpy(&in2, p - 2, sizeof in2);
      std::memcpy(&in3, p - 3, sizeof in3), std::memcpy(&in4, p - 4, sizeof in4), std::memcpy(&in5, p - 5, sizeof in5);
      std::memcpy(&in6, p - 6, sizeof in6);
      const V4* b = kLowerTwice.b;
      const V4 ff = ((b[0] * in0 + b[1] * in1) + (b[2] * in2 + b[3] * in3)) + ((b[4] * in4 + b[5] * in5) + b[6] * in6);
      std::memcpy(lower_ff + t, &ff, sizeof ff);
    }
    {
      Iir6History<V4> h(bank->upper);
      for (long t = 0; t < m; ++t) {
        V4 ff;
        FeedForward(kUpper, xs, t, &ff);
        h.Step(kUpper, ff, bands + t);
      }
      h.Store(bank->upper);
    }
    {
      Iir6History<V2> h(bank->lower);
      V4 prev = bank->prev, e1 = bank->e1, e2 = bank->e2;
      for (long t = 0; t < m; ++t) {
        V2 l;
        h.Step(kLower, lower_ff[t], &l);
        V4 mag = bands[t];
        ClearSigns(&mag);
        const V4 e = mag - prev + 1.9266 * e1 - 0.9409 * e2;
        prev = mag;
        e2 = e1;
        e1 = e;
        env[t] = e;
        out[0][i0 + t] = l[0];
        out[1][i0 + t] = l[1];
      }
      h.Store(bank->lower);
      bank->prev = prev, bank->e1 = e1, bank->e2 = e2;
    }
    long t = 0;
    for (; t + 4 <= m; t += 4) {
      StoreTransposed(bands + t, out + 2, i0 + t);
      StoreTransposed(env + t, out + 6, i0 + t);
    }
    for (; t < m; ++t)
      for (int k = 0; k < 4; ++k) out[2 + k][i0 + t] = bands[t][k], out[6 + k][i0 + t] = env[t][k];
  }
}

// The signals derived from x (low-passed level-normalised x, the five bands and
// the envelopes of bands 1 to 4, the ones read), computed as the frames advance
// and kept only over a window that covers what a frame's searches reach, so
// memory stays small and warm.
class DerivedSignals {
 public:
  static constexpr int kSignals = FilterBank::kSignals;
  static constexpr long kLen = 2048;

  /// x: the window the caller keeps over what Cover reaches.
  DerivedSignals(const SignalWindow& x, size_t n, double level) : x_(x), n_(n), level_(n, level) {
    for (auto& b : buf_) b.assign(kLen, 0.0);
  }

  /// Makes samples lo..hi-1 available (lo never goes back); reads x up to hi + 15.
  [[gnu::always_inline]] void Cover(long lo, long hi) {
    if (hi - base_ > kLen) {
      const long keep = std::max(0L, done_ - lo);
      // What follows the kept samples is written before it is read.
      for (auto& b : buf_) std::memmove(b.data(), b.data() + (done_ - keep - base_), keep * sizeof(double));
      base_ = done_ - keep;
    }
    double* out[kSignals];
    for (int k = 0; k < kSignals; ++k) out[k] = buf_[k].data();
    const long end = std::min(hi, static_cast<long>(n_));
    if (done_ < end) {
      // The filters read the six samples before done_ of both: x's from its
      // window (zero before the signal), the level-normalised ones kept here.
      levelled_.resize(static_cast<size_t>(end - done_) + 6);
      level_.Fill(x_, static_cast<size_t>(done_), static_cast<size_t>(end), levelled_.data() + 6);
      RunFilters(&bank_, levelled_.data() + 6, x_.At(done_), done_, end, base_, out);
      std::copy(levelled_.end() - 6, levelled_.end(), levelled_.begin());
      done_ = end;
    }
    for (; done_ < hi; ++done_)
      for (double* o : out) o[done_ - base_] = 0;  // zero outside the signal
  }

  const double* H(long s) const { return buf_[0].data() + (s - base_); }
  const double* Band(int k, long s) const { return buf_[1 + k].data() + (s - base_); }
  /// k from 1 to 4.
  const double* Envelope(int k, long s) const { return buf_[5 + k].data() + (s - base_); }

 private:
  const SignalWindow& x_;
  size_t n_;
  LevelNormalizer level_;
  std::vector<double> levelled_ = std::vector<double>(6, 0.0);  // six samples before a step, then the step's
  std::vector<double> buf_[kSignals];
  long base_ = -kPad;  // sample of buf_[.][0]; before sample 0 all are zero
  long done_ = 0;      // next sample to compute
  FilterBank bank_;
};

}  // namespace

namespace {

typedef float F4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));
typedef float F16 __attribute__((vector_size(64)));

// Four single-precision inner products of n samples, for bounds only: the order
// of the sums does not matter. The last block is masked, so it may read past
// the windows (into finite samples) but takes no product from there.
template <class F>
[[gnu::always_inline]] inline void RoughDots4(const float* const x[4], const float* const y[4], int n, const F& mask,
                                              float* r) {
  constexpr int kW = sizeof(F) / sizeof(float);
  F acc[4] = {}, xv, yv;
  int i = 0;
  for (; i + kW <= n; i += kW)
    for (int m = 0; m < 4; ++m) {
      std::memcpy(&xv, x[m] + i, sizeof xv);
      std::memcpy(&yv, y[m] + i, sizeof yv);
      acc[m] += xv * yv;
    }
  if (i < n)
    for (int m = 0; m < 4; ++m) {
      std::memcpy(&xv, x[m] + i, sizeof xv);
      std::memcpy(&yv, y[m] + i, sizeof yv);
      acc[m] += xv * (yv * mask);
    }
  // Halves added until four lanes are left (taken by shuffles: halves copied
  // out through memory went by the stack), then the four sums side by side.
  F4 q[4];
  for (int m = 0; m < 4; ++m) {
    F8 h;
    if constexpr (kW == 16)
      h = __builtin_shufflevector(acc[m], acc[m], 0, 1, 2, 3, 4, 5, 6, 7) +
          __builtin_shufflevector(acc[m], acc[m], 8, 9, 10, 11, 12, 13, 14, 15);
    else
      h = acc[m];
    q[m] = __builtin_shufflevector(h, h, 0, 1, 2, 3) + __builtin_shufflevector(h, h, 4, 5, 6, 7);
  }
  const F4 u0 = __builtin_shufflevector(q[0], q[1], 0, 4, 2, 6) + __builtin_shufflevector(q[0], q[1], 1, 5, 3, 7);
  const F4 u1 = __builtin_shufflevector(q[2], q[3], 0, 4, 2, 6) + __builtin_shufflevector(q[2], q[3], 1, 5, 3, 7);
  const F4 sum = __builtin_shufflevector(u0, u1, 0, 1, 4, 5) + __builtin_shufflevector(u0, u1, 2, 3, 6, 7);
  std::memcpy(r, &sum, sizeof sum);
}

// Eight lags' single-precision inner products, for bounds only (the order of
// the sums does not matter), from x at xs and y at ys for the first: the
// windows of eight neighbouring lags are shifts of five. Four lanes wide, this
// took a tenth less time than four lags' at once. Shift tells whether the
// second lag moves x on (else y back); the lags alternate. Pin holds each
// loaded block in its register (AVX2 builds only): else GCC folds the load into
// both of its products, and the loop, bound by loads, took 16 a block, not 9.
template <bool Shift, bool Pin = false>
[[gnu::always_inline]] inline void RoughDots8(const float* xs, const float* ys, int n, const F8& mask, float* r) {
  F8 a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {};
  // Each window's two products one after the other.
  auto block = [&](int i, const F8& m) [[gnu::always_inline]] {
    F8 u, v, w;
    auto x = [&](int d, F8* to) [[gnu::always_inline]] {
      std::memcpy(to, xs + i + d, sizeof *to);
      if constexpr (Pin) LINTREL_PIN(*to);
    };
    auto y = [&](int d, F8* to) [[gnu::always_inline]] {
      std::memcpy(to, ys + i - d, sizeof *to);
      *to *= m;
      if constexpr (Pin) LINTREL_PIN(*to);
    };
    if constexpr (Shift) {
      x(0, &u), y(0, &v), a0 += u * v;
      x(1, &w), a1 += w * v, y(1, &v), a2 += w * v;
      x(2, &u), a3 += u * v, y(2, &v), a4 += u * v;
      x(3, &w), a5 += w * v, y(3, &v), a6 += w * v;
      x(4, &u), a7 += u * v;
    } else {
      y(0, &u), x(0, &v), a0 += v * u;
      y(1, &w), a1 += v * w, x(1, &v), a2 += v * w;
      y(2, &u), a3 += v * u, x(2, &v), a4 += v * u;
      y(3, &w), a5 += v * w, x(3, &v), a6 += v * w;
      y(4, &u), a7 += v * u;
    }
  };
  const F8 ones = {1, 1, 1, 1, 1, 1, 1, 1};
  int i = 0;
  for (; i + 8 <= n; i += 8) block(i, ones);
  if (i < n) block(i, mask);
  // The eight sums side by side: lanes added pairwise, two vectors at a time.
  const F8 p0 = __builtin_shufflevector(a0, a1, 0, 8, 2, 10, 4, 12, 6, 14) +
                __builtin_shufflevector(a0, a1, 1, 9, 3, 11, 5, 13, 7, 15),
           p1 = __builtin_shufflevector(a2, a3, 0, 8, 2, 10, 4, 12, 6, 14) +
                __builtin_shufflevector(a2, a3, 1, 9, 3, 11, 5, 13, 7, 15),
           p2 = __builtin_shufflevector(a4, a5, 0, 8, 2, 10, 4, 12, 6, 14) +
                __builtin_shufflevector(a4, a5, 1, 9, 3, 11, 5, 13, 7, 15),
           p3 = __builtin_shufflevector(a6, a7, 0, 8, 2, 10, 4, 12, 6, 14) +
                __builtin_shufflevector(a6, a7, 1, 9, 3, 11, 5, 13, 7, 15);
  const F8 q0 = __builtin_shufflevector(p0, p1, 0, 1, 8, 9, 4, 5, 12, 13) +
                __builtin_shufflevector(p0, p1, 2, 3, 10, 11, 6, 7, 14, 15),
           q1 = __builtin_shufflevector(p2, p3, 0, 1, 8, 9, 4, 5, 12, 13) +
                __builtin_shufflevector(p2, p3, 2, 3, 10, 11, 6, 7, 14, 15);
  const F8 sum = __builtin_shufflevector(q0, q1, 0, 1, 2, 3, 8, 9, 10, 11) +
                 __builtin_shufflevector(q0, q1, 4, 5, 6, 7, 12, 13, 14, 15);
  std::memcpy(r, &sum, sizeof sum);
}

// The same, its blocks held in registers.
template <bool Shift>
[[gnu::target("avx2")]] void RoughDots8Avx2(const float* xs, const float* ys, int n, const F8& mask, float* r) {
  RoughDots8<Shift, true>(xs, ys, n, mask, r);
}

template <class F>
[[gnu::always_inline]] inline void TailMask(int n, F* mask) {
  constexpr int kW = sizeof(F) / sizeof(float);
  for (int l = 0; l < kW; ++l) (*mask)[l] = l < n % kW ? 1.0f : 0.0f;
}

}  // namespace

// The pitch searches are built for more than one instruction set.
//
// Over many lags, every lag's correlation is first taken in single precision, which bounds it
// whatever the rounding. One lag that scores well there is scored in full and
// sets a bar; a lag whose bound keeps its score surely below the bar cannot
// hold the maximum. The others are scored in full, in order, with the rule's
// strict comparison: the lag and its score are those of the search over every lag.
__attribute__((LINTREL_CLONES)) PitchResult FindIntegerPitch(const double* s, int lo, int hi,
                                                                              int n) {
  if (hi < lo) return {static_cast<double>(hi), 0};
  const int lags = hi - lo + 1;
  if (lags < 20) {
    // Few lags are cheaper scored in full, four at a time, than bounded first.
    int i = -((hi + n) / 2), j = i + hi;
    double e12[2];
    DotsAtOnce<2>({s + i, s + j}, {s + i, s + j}, n, e12);
    double e1 = e12[0], e2 = e12[1];
    double best = 0;
    int lag = hi;
    double ahead[4];
    int have = 0;
    for (int k = hi; k >= lo; --k, --have) {
      if (have == 0) {
        // The next four lags' products at once, or the last one to three.
        const double* x[4];
        const double* y[4];
        have = std::min(4, k - lo + 1);
        for (int m = 0, ii = i, jj = j; m < have; ++m) {
          x[m] = s + ii, y[m] = s + jj;
          if ((k - m) & 1) --jj;
          else ++ii;
        }
        double got[4];
        if (kAvx2 && !kWide) {
          avx2::FourLags(x[0], y[0], k & 1, have, n, got);
        } else {
          switch (have) {
            case 4: DotsAtOnce<4>({x[0], x[1], x[2], x[3]}, {y[0], y[1], y[2], y[3]}, n, got); break;
            case 3: DotsAtOnce<3>({x[0], x[1], x[2]}, {y[0], y[1], y[2]}, n, got); break;
            case 2: DotsAtOnce<2>({x[0], x[1]}, {y[0], y[1]}, n, got); break;
            default: got[0] = Dot(x[0], y[0], n);
          }
        }
        std::copy(got, got + have, ahead + 4 - have);
      }
      const double c = ahead[4 - have];
      const double e = e1 * e2;
      const double r = c > 0.01 && e > 0 ? c * c / e : 0;
      if (k & 1) {
        e2 += s[j - 1] * s[j - 1] - s[j - 1 + n] * s[j - 1 + n];
        --j;
      } else {
        e1 += s[i + n] * s[i + n] - s[i] * s[i];
        ++i;
      }
      if (r > best) {
        best = r;
        lag = k;
      }
    }
    return {static_cast<double>(lag), std::sqrt(best)};
  }
  const int i0 = -((hi + n) / 2), j0 = i0 + hi, span = hi + n;
  // The windows of lag hi - q, from i0: the first moves on after each even lag,
  // the second back after each odd one.
  const unsigned even = 1 - (hi & 1);
  auto first = [&](int q) { return static_cast<int>((static_cast<unsigned>(q) + even) >> 1); };
  auto second = [&](int q) { return hi - q + first(q); };

  constexpr int kPadF = 16;  // what a masked block reads past a window
  constexpr int kLocalLags = 256, kLocalSpan = 1024;
  double e_local[kLocalLags + 8];
  float ef_local[kLocalLags + 8];
  float rough_local[kLocalLags + 8], sf_local[kLocalSpan + kPadF];
  std::vector<double> e_heap;
  std::vector<float> ef_heap, rough_heap, sf_heap;
  double* e = e_local;
  float* ef = ef_local;
  float* rough = rough_local;
  float* sf = sf_local;
  if (lags > kLocalLags) {
    e_heap.resize(static_cast<size_t>(lags) + 8), e = e_heap.data();
    ef_heap.resize(static_cast<size_t>(lags) + 8), ef = ef_heap.data();
    rough_heap.resize(static_cast<size_t>(lags) + 8), rough = rough_heap.data();
  }
  if (span > kLocalSpan) sf_heap.resize(static_cast<size_t>(span) + kPadF), sf = sf_heap.data();

  // The energies' product of each lag, updated as the rule does: the lags'
  // parities alternate, so the moves come in pairs, in an order set by hi's.
  {
    int i = i0, j = j0;
    double e1 = Dot(s + i, s + i, n), e2 = Dot(s + j, s + j, n);
    auto back = [&] {
      e2 += s[j - 1] * s[j - 1] - s[j - 1 + n] * s[j - 1 + n];
      --j;
    };
    auto on = [&] {
      e1 += s[i + n] * s[i + n] - s[i] * s[i];
      ++i;
    };
    auto keep = [&](int q) {
      e[q] = e1 * e2;
      ef[q] = static_cast<float>(e[q]);
    };
    const bool odd = hi & 1;
    int q = 0;
    for (; q + 1 < lags; q += 2) {
      keep(q);
      odd ? back() : on();
      keep(q + 1);
      odd ? on() : back();
    }
    if (q < lags) keep(q);
  }

  // The samples in single precision, and the largest magnitude among them (the
  // bits of a float's magnitude order as integers do).
  int32_t top_bits = 0;
  for (int t = 0; t < span; ++t) {
    sf[t] = static_cast<float>(s[i0 + t]);
    int32_t bits;
    std::memcpy(&bits, &sf[t], sizeof bits);
    top_bits = std::max(top_bits, bits & INT32_MAX);
  }
  for (int t = span; t < span + kPadF; ++t) sf[t] = 0;
  float top_f;
  std::memcpy(&top_f, &top_bits, sizeof top_f);

  F8 mask8;
  F16 mask16;
  TailMask(n, &mask8);
  TailMask(n, &mask16);
  if (kWide) {
    for (int q = 0; q < lags; q += 4) {
      const float* x[4];
      const float* y[4];
      for (int m = 0; m < 4; ++m) {
        const int qq = std::min(q + m, lags - 1);
        x[m] = sf + first(qq), y[m] = sf + second(qq);
      }
      RoughDots4(x, y, n, mask16, rough + q);
    }
  } else {
    // Past the last lag the windows stay inside sf (x moves on, y back, by at
    // most four); what they give there is overwritten below.
    for (int q = 0; q < lags; q += 8) {
      const float* xs = sf + first(q);
      const float* ys = sf + second(q);
      if (kAvx2)
        (even ? RoughDots8Avx2<true> : RoughDots8Avx2<false>)(xs, ys, n, mask8, rough + q);
      else if (even)
        RoughDots8<true>(xs, ys, n, mask8, rough + q);
      else
        RoughDots8<false>(xs, ys, n, mask8, rough + q);
    }
  }

  // How far the single-precision sum can be from the double one: (n + 3) 2^-24
  // (1.01) sum|x y| for the inputs' rounding and both sums', with sum|x y| at
  // most n a^2 (a the largest magnitude, its own rounding included), and
  // n 2^-150 (sum|x| + sum|y| + 1) more where samples or products fall below the
  // normal floats. err takes twice and far more than that, which also covers
  // the rounding of the bound itself.
  const double a = top_f * (1 + 0x1p-23) + 0x1p-140;
  const double err = (n + 4) * 0x1p-23 * (n * a * a) + n * 0x1p-140 * (2 * n * a + 1);

  // The bar: the lag of the best single-precision score, scored in full. Eight
  // lags at a time, without a branch: which lag wins is not foreseeable.
  typedef int32_t I8 __attribute__((vector_size(32)));
  for (int q = lags; q < lags + 8; ++q) e[q] = 0, ef[q] = 0, rough[q] = 0;
  F8 top_g = {};
  I8 top_q = {}, at = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int q = 0; q < lags; q += 8, at += 8) {
    F8 c, ev;
    std::memcpy(&c, rough + q, sizeof c);
    std::memcpy(&ev, ef + q, sizeof ev);
    const I8 ok = (c > 0) & (ev > 0);
    F8 g = c * c / ev;
    I8 gb;
    std::memcpy(&gb, &g, sizeof gb);
    gb &= ok;
    std::memcpy(&g, &gb, sizeof g);
    const I8 better = g > top_g;
    I8 tb;
    std::memcpy(&tb, &top_g, sizeof tb);
    tb = (gb & better) | (tb & ~better);
    std::memcpy(&top_g, &tb, sizeof tb);
    top_q = (at & better) | (top_q & ~better);
  }
  int top = top_q[0];
  for (int l = 1; l < 8; ++l)
    if (top_g[l] > top_g[0]) top_g[0] = top_g[l], top = top_q[l];
  const double bar_c = Dot(s + i0 + first(top), s + i0 + second(top), n);
  const double bar = bar_c > 0.01 && e[top] > 0 ? bar_c * bar_c / e[top] : 0;
  // A lag is passed over when its score is surely below the bar: c is at most
  // chi, and when chi^2 < e bar (1 - 2^-52) the score, rounded, stays below the
  // bar. A lag at or below 0.01, or without energy, scores 0: passed over when
  // the bar is above 0, and never better than none when it is 0.
  const double bar_less = bar * (1 - 0x1p-50);
  double best = 0;
  int lag = hi;
  for (int q0 = 0; q0 < lags; q0 += 8) {
    // Eight lags' tests side by side (past the last lag the energies are 0: none
    // open), their outcomes gathered as the bits of one number by shuffles.
    typedef int64_t I4 __attribute__((vector_size(32)));
    I4 pass[2];
    for (int h = 0; h < 2; ++h) {
      F4 rf;
      V4 eq;
      std::memcpy(&rf, rough + q0 + 4 * h, sizeof rf);
      std::memcpy(&eq, e + q0 + 4 * h, sizeof eq);
      const V4 chi = __builtin_convertvector(rf, V4) + err;
      pass[h] = (chi > 0.01) & (eq > 0) & (chi * chi >= eq * bar_less);
    }
    I4 bits = (pass[0] & I4{1, 2, 4, 8}) | (pass[1] & I4{16, 32, 64, 128});
    bits |= __builtin_shufflevector(bits, bits, 2, 3, 0, 1);
    bits |= __builtin_shufflevector(bits, bits, 1, 0, 3, 2);
    unsigned open = static_cast<unsigned>(bits[0]);
    for (; open != 0; open &= open - 1) {
      const int q = q0 + __builtin_ctz(open);
      const double c = q == top ? bar_c : Dot(s + i0 + first(q), s + i0 + second(q), n);
      const double r = c > 0.01 && e[q] > 0 ? c * c / e[q] : 0;
      if (r > best) {
        best = r;
        lag = hi - q;
      }
    }
  }
  return {static_cast<double>(lag), std::sqrt(best)};
}

__attribute__((LINTREL_CLONES)) PitchResult RefinePitch(const double* s, double pitch, int range,
                                                                         int lo, int hi, int n0) {
  int t = static_cast<int>(std::floor(pitch + 0.5));
  if (range != 0)
    t = static_cast<int>(FindIntegerPitch(s, std::max(lo, t - range), std::min(hi, t + range), std::max(t, n0)).pitch);
  if (t >= hi) t = hi - 1;
  const int n = std::max(t, n0);
  const int o = -((n + t) / 2);
  const double* x = s + o;
  // The products side by side, each summed as Dot sums it.
  double first[4];
  if (kAvx2 && !kWide)
    avx2::AroundLag(x, s + o + t, n, first);
  else
    DotsAtOnce<4>({x, x, x, x}, {s + o + t - 1, s + o + t, s + o + t + 1, x}, n, first);
  const double c0 = first[0], c1 = first[1], c2 = first[2], ex = first[3];
  double ct, ct1;
  if (c0 > c2) {
    --t;
    ct = c0;
    ct1 = c1;
  } else {
    ct = c1;
    ct1 = c2;
  }
  const double* y = s + o + t;
  double second[3];
  if (kAvx2 && !kWide)
    avx2::NeighbourEnergies(y, n, second);
  else
    DotsAtOnce<3>({y, y + 1, y}, {y, y + 1, y + 1}, n, second);
  const double ey = second[0], ey1 = second[1], cyy = second[2];
  const double d = ct * (ey1 - cyy) + ct1 * (ey - cyy);
  double delta = d > 0.01 ? (ct1 * ey - ct * cyy) / d : 0.5;
  delta = std::clamp(delta, -1.0, 2.0);
  const double p = std::clamp(t + delta, static_cast<double>(lo), static_cast<double>(hi));
  const double dd = p - t;
  const double e = ex * ((1 - dd) * (1 - dd) * ey + 2 * dd * (1 - dd) * cyy + dd * dd * ey1);
  return {p, e > 0.01 ? ((1 - dd) * ct + dd * ct1) / std::sqrt(e) : 0};
}

Signal::Signal(std::vector<int16_t> recording, size_t n) : input_(std::move(recording)), size_(n) {
  if (input_.size() > n) input_.resize(n);
  const size_t stretches = (n + kStretch - 1) / kStretch;
  states_.assign((stretches + kLanes - 1) / kLanes * kLanes * 4, 0.0);
  tc::HighPassState hp(tc::kHighPass50Hz8k);
  for (size_t m = 0; m < n; ++m) {
    if (m % kStretch == 0) std::copy(hp.w + 1, hp.w + 5, states_.begin() + 4 * (m / kStretch));
    sum_ += hp.Step(m < input_.size() ? input_[m] : 0) / 2;
  }
}

namespace {

// kLanes stretches of the signal from their kept filter states, as the lanes of
// one filter, each with the single filter's operations; `in` holds the
// stretches' samples. Built for more than one instruction set.
__attribute__((LINTREL_CLONES)) void MakeStretches(const int16_t* in,
                                                                                   const double* states,
                                                                                   double* out) {
  constexpr long kLen = Signal::kStretch;
  static_assert(Signal::kLanes == 4);
  V4 w[5];
  for (int j = 1; j <= 4; ++j) w[j] = V4{states[j - 1], states[j + 3], states[j + 7], states[j + 11]};
  for (long i = 0; i < kLen; ++i) {
    const V4 v = {static_cast<double>(in[i]), static_cast<double>(in[i + kLen]), static_cast<double>(in[i + 2 * kLen]),
                  static_cast<double>(in[i + 3 * kLen])};
    V4 y;
    tc::HighPassStep(tc::kHighPass50Hz8k, w, v, &y);
    y /= 2;
    for (int k = 0; k < 4; ++k) out[i + k * kLen] = y[k];
  }
}

}  // namespace

SignalWindow::SignalWindow(const Signal& x) : x_(&x), buf_(kSpan + Signal::kStretch * Signal::kLanes, 0.0) {}

void SignalWindow::Cover(long lo, long hi) {
  constexpr long kBatch = Signal::kStretch * Signal::kLanes;
  while (done_ < hi) {
    if (done_ + kBatch > base_ + static_cast<long>(buf_.size())) {
      std::memmove(buf_.data(), At(lo), (done_ - lo) * sizeof(double));
      base_ = lo;
    }
    MakeBatch();
    done_ += kBatch;
  }
}

void SignalWindow::MakeBatch() {
  constexpr long kBatch = Signal::kStretch * Signal::kLanes;
  const long n = static_cast<long>(x_->size_), got = static_cast<long>(x_->input_.size());
  double* out = buf_.data() + (done_ - base_);
  if (done_ >= n) {
    std::fill(out, out + kBatch, 0.0);
    return;
  }
  int16_t last[kBatch];  // the recording's end, then zeros
  const int16_t* in = last;
  if (done_ + kBatch <= got) {
    in = x_->input_.data() + done_;
  } else {
    std::fill(std::begin(last), std::end(last), int16_t{0});
    if (got > done_) std::copy(x_->input_.data() + done_, x_->input_.data() + got, last);
  }
  MakeStretches(in, x_->states_.data() + 4 * (done_ / Signal::kStretch), out);
  if (done_ + kBatch > n) std::fill(out + (n - done_), out + kBatch, 0.0);  // past the signal
}

bool PrepareSignal(const AnalysisSettings& s, Signal* out, std::string* err) {
  FILE* probe = tc::OpenFile(s.input, "rb");
  if (!probe) {
    *err = "\nError: unable to open input file " + s.input + "\n";
    return false;
  }
  // The signal is held whole from one stage to the next; each stage's file is
  // still written, once, and read back only after a stage that works on files.
  std::vector<int16_t> sig;
  uint32_t rate = 8000, peak = 0, n = 0;
  auto load = [&](const std::string& path) {
    FILE* f = tc::OpenFile(path, "rb");
    if (!f) {
      *err = "\nError in preprocessor: unable to open file " + path + "\n";
      return false;
    }
    ReserveLarge(&sig, n);
    sig.resize(n);
    sig.resize(tc::ReadSamples(f, sig.data(), n));
    std::fclose(f);
    return true;
  };
  std::string cur = "_tmp1.raw", spare = "_tmp2.raw";
  if (s.wav) {
    std::fclose(probe);
    const int64_t count = tc::WaveToRaw(s.input, cur, &rate, &peak);
    if (count <= 0) {
      *err = count == -7 ? "\nError: unabled to allocate memory\n"
                         : tc::WaveToRawMessage(count, s.input, cur, tc::WavCaller::kRawpak);
      return false;
    }
    if (rate < 8000) {
      *err = "\nError: input sample rate " + std::to_string(rate) + " is below 8000:\n" + s.input + "\n";
      return false;
    }
    n = static_cast<uint32_t>(count);
    if (!load(cur)) return false;
  } else {
    std::printf("Scanning .RAW file\n");
    struct stat st;
    if (fstat(fileno(probe), &st) == 0 && st.st_size > 0) ReserveLarge(&sig, static_cast<size_t>(st.st_size) / 2 + 4096);
    size_t got;
    do {
      sig.resize(sig.size() + 4096);
      got = tc::ReadSamples(probe, sig.data() + sig.size() - 4096, 4096);
      sig.resize(sig.size() - 4096 + got);
    } while (got == 4096);
    std::fclose(probe);
    for (int16_t v : sig) peak = std::max<uint32_t>(peak, static_cast<uint32_t>(std::abs(v)));
    n = static_cast<uint32_t>(sig.size());
  }
  peak = tc::NormalizeSamples(sig.data(), sig.size(), peak, static_cast<uint32_t>(kTarget));
  if (!tc::WriteRawFile("_tmp2.raw", sig.data(), sig.size(), err)) return false;
  cur = "_tmp2.raw";
  spare = "_tmp1.raw";
  if (rate != 8000) {
    if (!tc::ResampleRaw(cur, spare, rate, 8000, &n, &peak, err)) return false;
    std::swap(cur, spare);
    if (!load(cur)) return false;
  }
  if (s.drc != 0) {
    if (!tc::DynamicRangeControl(cur, spare, s.drc, 0, n, &peak, false, err)) return false;
    if (!tc::NormalizeRaw(spare, cur, n, &peak, static_cast<uint32_t>(kTarget), err)) return false;
    if (!load(cur)) return false;
  }
  const size_t frames = std::max<size_t>(1, (static_cast<size_t>(n) + kFrame - 1) / kFrame);
  if (sig.size() > n) sig.resize(n);
  *out = Signal(std::move(sig), frames * kFrame);
  return true;
}

// Built for more than one instruction set, like the searches it calls.
__attribute__((LINTREL_CLONES)) std::vector<AnalysisFrame> AnalyzeSignal(
    const Signal& x, bool thresholding) {
  const size_t n = x.size();
  const int frames = static_cast<int>(n / kFrame);
  std::vector<AnalysisFrame> fr;
  ReserveLarge(&fr, frames);
  fr.resize(frames);
  const WholeSignal whole = MeasureSignal(x, thresholding);
  const std::vector<uint8_t> cls = Classes(whole, frames, thresholding);

  SignalWindow xw(x);
  DerivedSignals derived(xw, n, whole.level);

  double window[240];
  for (int i = 0; i < 120; ++i) window[i] = window[239 - i] = 0.54 - 0.46 * std::cos(2 * M_PI * i / 240);
  PitchTracker tracker;
  // The residual runs from 300 samples before the centre; the searches read it
  // no further than about 155 samples past the centre, so it stops there.
  constexpr int kResidual = 300 + 160;
  // Four frames' predictors and residuals are found ahead, so that the low-pass
  // of the residuals (a recursion: each sample waits on the one before) runs as
  // the four lanes of one, each lane with the scalar step's operations.
  static const Iir6x4 kLowPass4(kLowPass1k, kLowPass1k, kLowPass1k, kLowPass1k);
  std::vector<double> residuals(4 * 600, 0.0), lowpassed(4 * 600, 0.0);
  for (int t = 0; t < frames; ++t) {
    if (t % 4 == 0) {
      // From the first residual's history to where the last of the four frames'
      // derived signals read (their centre + 300, + 15 for the level).
      xw.Cover(128L * t - 183, 128L * t + 3 * 128 + 127 + 316);
      for (int u = 0; u < 4 && t + u < frames; ++u) {
        double a[kOrder], w[240], R[kOrder + 1];
        const double* seg = xw.At(128L * (t + u) + 7);
        for (int i = 0; i < 240; ++i) w[i] = seg[i] * window[i];
        for (int k = 0; k <= kOrder; ++k) R[k] = Dot(w, w + k, 240 - k);
        Levinson(R, a);
        double bw = 1;
        for (int k = 0; k < kOrder; ++k) a[k] *= (bw *= 0.994);
        std::copy(a, a + kOrder, fr[t + u].a);

        const double* xs = xw.At(128L * (t + u) + 127 - 300);
        double* __restrict r = residuals.data() + 600 * u;
        for (int m = 0; m < kResidual; ++m) {
          const double* p = xs + m;
          r[m] = p[0] - (((a[0] * p[-1] + a[1] * p[-2]) + (a[2] * p[-3] + a[3] * p[-4])) +
                         ((a[4] * p[-5] + a[5] * p[-6]) + (a[6] * p[-7] + a[7] * p[-8])) + (a[8] * p[-9] + a[9] * p[-10]));
        }
      }
      Iir6State<V4, Iir6x4> lp;
      for (int m = 0; m < kResidual; ++m) {
        const double* r = residuals.data() + m;
        V4 y;
        lp.Step(kLowPass4, V4{r[0], r[600], r[1200], r[1800]}, &y);
        for (int u = 0; u < 4; ++u) lowpassed[600 * u + m] = y[u];
      }
    }
    AnalysisFrame& f = fr[t];
    f.cls = cls[t];
    const long c = 128L * t + 127;
    const double* r = residuals.data() + 600 * (t % 4);
    const double* rl = lowpassed.data() + 600 * (t % 4);
    const double* rlc = rl + 300;
    derived.Cover(c - kPad, c + kPad);
    const double* hc = derived.H(c);

    PitchResult ip = FindIntegerPitch(rlc, 40, 150, 150);
    if (ip.corr < 0.6) {
      const PitchResult q = FindIntegerPitch(rlc, 40, 100, 100);
      if (q.corr > ip.corr) ip = q;
      if (ip.corr < 0.6) {
        const PitchResult q2 = FindIntegerPitch(rlc, 40, 67, 67);
        if (q2.corr > ip.corr) ip = q2;
      }
    }
    const PitchResult qh = FindIntegerPitch(hc, 40, 150, 150);
    if (qh.corr > ip.corr) ip = qh;
    const PitchResult fp = RefinePitch(hc, ip.pitch, 5, 10, 150, std::max(40, static_cast<int>(ip.pitch) + 5));
    const PitchResult final_p = FinalPitch(hc, rlc, fp.pitch, tracker.average);
    f.pitch = final_p.pitch;
    const double strength = final_p.corr;
    tracker.Update(f.pitch, strength);

    int l = 1;
    while (l <= 11 && l * f.pitch < 128) ++l;
    const int len = static_cast<int>(std::floor(l * f.pitch + 0.5));
    const double rms = Rms(r + 300 - len / 2, len);
    double g = 8.659619450317125 * std::log10(rms);
    if (!(g > 0)) g = 0;
    const int gi = static_cast<int>(std::floor(g + 0.5)) % 256;
    f.gain = f.cls == 0 ? 0 : static_cast<uint8_t>(std::min(gi, 29) + 1);

    double pv = f.pitch;
    while (pv < 40) pv *= 2;
    const int wlen = std::clamp(static_cast<int>(std::floor(pv + 0.5)) + 5, 40, 150);
    // A band's correlation is found only when the rule reads it: never for a weak
    // pitch, not past the band that stops it, and its envelope's only below 0.8,
    // where the greater of the two can still change the outcome (not from 0.6 with
    // every band before voiced: the band then passes whatever its envelope gives).
    int v = 0;
    if (strength >= 0.6) {
      v = 1;
      for (int k = 1; k <= 4; ++k) {
        double ck = RefinePitch(derived.Band(k, c), pv, 5, 10, 150, wlen).corr;
        if (!(ck >= 0.8) && !(ck >= 0.6 && v == k)) {
          const double ce = RefinePitch(derived.Envelope(k, c), pv, 5, 10, 150, wlen).corr;
          if (ce > ck) ck = ce;
        }
        if (ck >= 0.8) v = k + 1;
        if (ck < 0.4) break;
        if (ck >= 0.6 && v == k) v = k + 1;
      }
    }
    f.voicing = static_cast<uint8_t>(v);
    double q[5], sum = 0;
    for (int k = 0; k < 5; ++k) sum += q[k] = Rms(derived.Band(k, c - wlen / 2), wlen);
    f.low_band = sum > 0.01 ? (q[0] + q[1]) / sum : 0;
  }

  if (frames > 3) {
    SmoothFrames(fr, tracker.average);
  } else {
    for (AnalysisFrame& f : fr) f.smoothed = f.pitch;  // too short to smooth: keep the pitch found
  }

  for (AnalysisFrame& f : fr) {
    if (f.cls == 0) continue;
    double neg[kOrder];
    for (int k = 0; k < kOrder; ++k) neg[k] = -f.a[k];
    f.lsf_ok = lpc::LpcToLsp(neg, f.lsf, kOrder, 128, 4, 1e-6, 16384) == 0;
  }
  return fr;
}

void QuantizeFrames(const MsvqTable& table, std::vector<AnalysisFrame>& frames) {
  double last[kOrder];
  for (int k = 0; k < kOrder; ++k) last[k] = table.mean[k];
  const MsvqSearch search(table);
  for (AnalysisFrame& f : frames) {
    std::fill(f.index, f.index + kStages, 0);
    if (f.cls == 0) continue;
    if (f.lsf_ok)
      std::copy(f.lsf, f.lsf + kOrder, last);
    else
      std::copy(last, last + kOrder, f.lsf);
    double w[kOrder], q[kOrder];
    LsfWeights(f.a, f.lsf, w);
    search.Run(f.voicing ? table.stages : 2, f.lsf, w, q, f.index);
    if (!f.voicing) f.index[2] = f.index[3] = 0;
  }
}

size_t AnalyzeLsf(const MsvqTable& table, const AnalysisSettings& s, const std::string& par_path,
                  size_t* estimated_bits, std::string* err, std::vector<QzlRecord>* records) {
  Signal x;
  if (!PrepareSignal(s, &x, err)) return 0;
  std::vector<AnalysisFrame> frames = AnalyzeSignal(x, s.thresholding);
  QuantizeFrames(table, frames);
  if (!WriteParFile(par_path, frames, records)) {
    *err = "\nError: unable to open output file " + par_path + "\n";
    return 0;
  }
  size_t bits = 5;
  for (const AnalysisFrame& f : frames) bits += f.gain == 0 ? 5 : f.voicing ? 41 : 22;
  *estimated_bits = bits;
  return frames.size();
}

}  // namespace qzl
