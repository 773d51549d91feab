#include "qzw_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

#include "absearch/absearch.h"
#include "lpc.h"
#include "qztables.h"
#include "qzw_convolve.h"
#include "qzw_least.h"
#include "qzw_decoder.h"
#include "toolscommon/paths.h"
#include "toolscommon/preprocess.h"
#include "toolscommon/wavfile.h"

namespace qzw {

namespace {

constexpr int N = kSub;
constexpr int kPad = 512;  ///< zero band samples before and after the signal

/// Has the pages within [p, p + bytes) mapped now, in one call: a recording's
/// buffers are all written anyway, and a fault at each first touch costs half
/// as much again as the mapping itself (46 MB: 48 against 31 ms here). Only
/// advice: where it is refused, the pages come at their first touch as before.
void Prefault(const void* p, size_t bytes) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

/// Room for `count` doubles, not cleared, its pages mapped.
std::unique_ptr<double[]> MappedDoubles(size_t count) {
  auto p = std::make_unique_for_overwrite<double[]>(count);
  Prefault(p.get(), count * sizeof(double));
  return p;
}

/// The frames of a signal of `count` samples, and its bands' length with their pads.
int FramesOf(size_t count, bool wide) {
  const size_t band_count = wide ? count / 2 : count;
  return std::max<int>(1, static_cast<int>((band_count + kFrame - 1) / kFrame));
}
size_t BandLength(int frames) { return static_cast<size_t>(frames) * kFrame + 2 * kPad; }

/// The signal between the stages. Its samples lie in the upper part of a
/// block of doubles as long as the band split's first output (wideband) or
/// the band (narrowband), which is then written from the block's start while
/// the samples are read, far enough ahead of it: the signal takes no pages of
/// its own. Wideband the block then holds the reconstruction.
class Samples {
 public:
  explicit Samples(bool wide) : wide_(wide) {}
  int16_t* data() { return x_; }
  size_t size() const { return n_; }
  double* block() { return block_.get(); }

  /// Room for `count` samples, those there kept.
  void Reserve(size_t count) {
    if (block_ && count <= room_) return;
    if (block_) count = std::max(count, room_ + room_ / 2);
    // A split's step writes 16 bytes after reading 2: with the samples from
    // here on, its writes stay more than 512 samples behind its reads.
    const size_t at = 6 * count + 16 * kPad + 8192;
    const size_t doubles = std::max((wide_ ? 2 : 1) * BandLength(FramesOf(count, wide_)), (at + 2 * count) / 8 + 1);
    std::unique_ptr<double[]> block = MappedDoubles(doubles);
    int16_t* x = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(block.get()) + at);
    if (n_) std::memcpy(x, x_, n_ * sizeof *x);
    block_ = std::move(block), room_ = count, x_ = x;
  }
  /// The first `count` samples kept; any added are read into their room by the caller.
  void SetSize(size_t count) { n_ = count; }
  /// Shortened, or lengthened with zeros.
  void Resize(size_t count) {
    Reserve(count);
    if (count > n_) std::fill(x_ + n_, x_ + count, int16_t{0});
    n_ = count;
  }
  void Append(const int16_t* v, size_t count) {
    Reserve(n_ + count);
    std::memcpy(x_ + n_, v, count * sizeof *v);
    n_ += count;
  }

 private:
  bool wide_;
  std::unique_ptr<double[]> block_;
  size_t room_ = 0, n_ = 0;
  int16_t* x_ = nullptr;
};

const char* const kTmp1 = "_tmp1.raw";
const char* const kTmp2 = "_tmp2.raw";
const char* const kTmp3 = "_tmp3.raw";

/// A band: `pad` zeros, the signal, `pad` zeros; index 0 is the signal's first sample.
struct Band {
  double* base = nullptr;
  double* x() { return base + kPad; }
  const double* x() const { return base + kPad; }
};

const double kSections[5][3] = {{0.769312, 0.825474, 0.196633},
                                {0.142413, 0.635379, 0.304679},
                                {0.345195, 0.362102, 0.476926},
                                {1.380694, 0.118769, 0.672828},
                                {1.91485, -0.026783, 0.883186}};

typedef double Lanes2 __attribute__((vector_size(16)));

/// A cascade's steps over n samples: `in(t)` gives sample t of each filter,
/// `out(t, y)` takes their outputs; `step` gives those of the sample eight steps
/// before, so eight more steps of zeros bring out the last ones. The first
/// eight give nothing, so the loop after them need not ask; six steps to its
/// round, where some of the state's registers can take turns instead of being
/// copied (the single filter's loop: 30 → 27 instructions a step).
template <typename V, typename Step, typename In, typename Out>
[[gnu::always_inline]] inline void RunSteps(size_t n, Step& step, In& in, Out& out) {
  size_t t = 0;
  for (; t < n && t < 8; ++t) step(in(t));
#pragma GCC unroll 6
  for (; t < n; ++t) out(t - 8, step(in(t)));
  for (; t < n + 8; ++t) {
    const V y = step(V{});
    if (t >= 8) out(t - 8, y);
  }
}

/// The cascade of five second-order sections with its overall gain, for two
/// filters at once (two filters on one input, or one and a second left at 0).
struct Cascade {
  typedef std::array<double, 2> V;
  /// Sections 0 and 1 of both filters as the lanes (filter A's section 0,
  /// filter B's, A's section 1, B's), sections 2 and 3 alike, then section 4
  /// of both; lanes of a filter not set stay 0, as do their states.
  Lanes4 b1[2] = {}, a1[2] = {}, a2[2] = {};
  Lanes2 b1_4 = {}, a1_4 = {}, a2_4 = {};

  void Set(int filter, int k, double b, double a, double aa) {
    if (k < 4) {
      const int v = k / 2, lane = 2 * (k % 2) + filter;
      b1[v][lane] = b, a1[v][lane] = a, a2[v][lane] = aa;
    } else {
      b1_4[filter] = b, a1_4[filter] = a, a2_4[filter] = aa;
    }
  }

  /// Runs the cascade from zero states over n samples: `in(t)` gives sample t
  /// of each filter, `out(t, y)` takes their outputs. Section k works on
  /// sample t - 2k while section 0 takes sample t: its input is then section
  /// k - 1's output of two steps before, so a step's only wait is each
  /// section's own recursion. The input of a pair of sections is then a
  /// neighbouring pair's output as it stands: a move of whole register halves.
  /// Each section still sees its samples in order, with the same operations;
  /// before its first one it runs on zeros from zero states, which leaves them
  /// zero.
  template <typename In, typename Out>
  [[gnu::always_inline]] void Run(size_t n, In in, Out out) const {
    Lanes4 x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    Lanes2 p1 = {}, p2 = {}, q1 = {}, q2 = {};  // section 4's
    auto step = [&](const V& u0) {
      const Lanes4 first = {u0[0], u0[1], 0, 0};
      Lanes4 u[2];
      u[0] = __builtin_shufflevector(y2[0], first, 4, 5, 0, 1);
      u[1] = __builtin_shufflevector(y2[0], y2[1], 2, 3, 4, 5);
      const Lanes2 u4 = __builtin_shufflevector(y2[1], y2[1], 2, 3);
#pragma GCC unroll 2
      for (int v = 0; v < 2; ++v) {
        const Lanes4 y = u[v] + b1[v] * x1[v] + x2[v] - a1[v] * y1[v] - a2[v] * y2[v];
        x2[v] = x1[v], x1[v] = u[v], y2[v] = y1[v], y1[v] = y;
      }
      const Lanes2 z = u4 + b1_4 * p1 + p2 - a1_4 * q1 - a2_4 * q2;
      p2 = p1, p1 = u4, q2 = q1, q1 = z;
      const Lanes2 r = z * 0.1303;
      return V{r[0], r[1]};
    };
    RunSteps<V>(n, step, in, out);
  }
};

/// The cascade for one filter alone: sections 0 to 3 as the lanes of one
/// register, section 4 apart, with Cascade's skew (section k on sample t - 2k),
/// so that a step waits only on each section's own recursion and a section's
/// input is the one below's output of two steps before. Half of Cascade's
/// operations a step: with two filters' lanes, half of them carried zeros.
/// Filter 1's settings are ignored, and its output is 0.
struct SingleCascade {
  typedef Cascade::V V;
  Lanes4 b1 = {}, a1 = {}, a2 = {};
  double b1_4 = 0, a1_4 = 0, a2_4 = 0;

  void Set(int filter, int k, double b, double a, double aa) {
    if (filter != 0) return;
    if (k < 4)
      b1[k] = b, a1[k] = a, a2[k] = aa;
    else
      b1_4 = b, a1_4 = a, a2_4 = aa;
  }

  template <typename In, typename Out>
  [[gnu::always_inline]] void Run(size_t n, In in, Out out) const {
    Lanes4 x1 = {}, x2 = {}, y1 = {}, y2 = {};
    double p1 = 0, p2 = 0, q1 = 0, q2 = 0;  // section 4's
    auto step = [&](const V& u0) {
      const Lanes4 first = {u0[0], 0, 0, 0};
      const Lanes4 u = __builtin_shufflevector(y2, first, 4, 0, 1, 2);
      const double u4 = y2[3];
      const Lanes4 y = u + b1 * x1 + x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = u, y2 = y1, y1 = y;
      const double z = u4 + b1_4 * p1 + p2 - a1_4 * q1 - a2_4 * q2;
      p2 = p1, p1 = u4, q2 = q1, q1 = z;
      return V{z * 0.1303, 0};
    };
    RunSteps<V>(n, step, in, out);
  }
};

/// The same cascade with a register for each section (the two filters its
/// lanes), for machines whose registers hold two doubles: there the wider lanes
/// of the pairs go through memory. The same operations in the same order.
struct SectionCascade {
  typedef Cascade::V V;
  Lanes2 b1[5] = {}, a1[5] = {}, a2[5] = {};

  void Set(int filter, int k, double b, double a, double aa) { b1[k][filter] = b, a1[k][filter] = a, a2[k][filter] = aa; }

  template <typename In, typename Out>
  [[gnu::always_inline]] void Run(size_t n, In in, Out out) const {
    Lanes2 x1[5] = {}, x2[5] = {}, y1[5] = {}, y2[5] = {};
    auto step = [&](const V& u0) {
#pragma GCC unroll 5
      for (int k = 4; k >= 0; --k) {  // the last first: each takes its input before the one below moves on
        const Lanes2 u = k ? y2[k - 1] : Lanes2{u0[0], u0[1]};
        const Lanes2 y = u + b1[k] * x1[k] + x2[k] - a1[k] * y1[k] - a2[k] * y2[k];
        x2[k] = x1[k], x1[k] = u, y2[k] = y1[k], y1[k] = y;
      }
      const Lanes2 r = y1[4] * 0.1303;
      return V{r[0], r[1]};
    };
    RunSteps<V>(n, step, in, out);
  }
};

/// The low-pass cascade run forward then backward over the zero-padded full-rate
/// signal (n samples, n even: `lead` zeros, `count` samples `x` times `scale`,
/// zeros), and its high-pass twin (z replaced by -z) as a second lane on the same
/// input. Gives the low band (every other sample of the low-pass output) in the
/// upper half of `bands` (n values, none to be read) and, in `s` (n values, none
/// to be read), the high-pass output doubled at even samples and zero at odd
/// ones: what the high band is filtered from again. The forward pass's lanes go
/// to `s` and `bands`; the backward pass reads them downwards and writes the low
/// band at n/2 + u/2 for sample u, never below a value still to be read.
template <typename Cas>
[[gnu::always_inline]] inline void SplitWith(const int16_t* x, size_t count, size_t lead, double scale, double* s,
                                             size_t n, double* bands) {
  double* hi = bands;
  double* low = bands + n / 2;
  Cas pair;
  for (int k = 0; k < 5; ++k) {
    const double* sec = kSections[k];
    pair.Set(0, k, sec[0], sec[1], sec[2]);
    pair.Set(1, k, -sec[0], -sec[1], sec[2]);
  }
  pair.Run(
      n,
      [&](size_t t) {
        const size_t i = t - lead;  // past the signal's end when t < lead
        const double v = i < count ? x[i] * scale : 0.0;
        return typename Cas::V{v, v};
      },
      [&](size_t t, const typename Cas::V& y) { s[t] = y[0], hi[t] = y[1]; });
  // Backward: step t of the pass is sample n - 1 - t.
  pair.Run(
      n, [&](size_t t) { return typename Cas::V{s[n - 1 - t], hi[n - 1 - t]}; },
      [&](size_t t, const typename Cas::V& y) {
        const size_t u = n - 1 - t;
        if (u % 2 == 0) low[u / 2] = y[0];
        s[u] = u % 2 == 0 ? 2 * y[1] : 0;
      });
}

template <typename Cas>
[[gnu::always_inline]] inline void LowPassWith(double* s, size_t n, double* out) {
  Cas lp;
  for (int k = 0; k < 5; ++k) lp.Set(0, k, kSections[k][0], kSections[k][1], kSections[k][2]);
  lp.Run(n, [&](size_t t) { return typename Cas::V{s[t], 0}; },
         [&](size_t t, const typename Cas::V& y) { s[t] = y[0]; });
  lp.Run(
      n, [&](size_t t) { return typename Cas::V{s[n - 1 - t], 0}; },
      [&](size_t t, const typename Cas::V& y) {
        const size_t u = n - 1 - t;
        if (u % 2 == 0) out[u / 2] = y[0];
      });
}

/// Whether the cascades' lanes of four doubles fit the machine's registers.
bool FourLanes() {
  static const bool four = __builtin_cpu_supports("avx2");
  return four;
}

ABS_WIDE void SplitBands(const int16_t* x, size_t count, size_t lead, double scale, double* s, size_t n,
                         double* bands) {
  if (FourLanes())
    SplitWith<Cascade>(x, count, lead, scale, s, n, bands);
  else
    SplitWith<SectionCascade>(x, count, lead, scale, s, n, bands);
}

/// The low-pass cascade alone, forward then backward over `s` (in place); every
/// other sample of the result into `out`.
ABS_WIDE void LowPassHalf(double* s, size_t n, double* out) {
  if (FourLanes())
    LowPassWith<SingleCascade>(s, n, out);
  else
    LowPassWith<SectionCascade>(s, n, out);
}

}  // namespace

// The windows' sums, each a long chain of additions, and their recursions run
// side by side; the messages in the order of one subframe at a time.
ABS_WIDE void FramePredictors(const double* const x[2], int frame, double* const prev[2], double alpha[2][4][10]) {
  const int bands = x[1] ? 2 : 1;
  const double* w = absearch::Hamming192();
  const double* from[8];
  for (int u = 0; u < 4 * bands; ++u) from[u] = x[u / 4] + 64 * (4 * frame + u % 4) - 64;
  // A band's four windows four samples at a time, turned so that a register
  // holds one sample of each window: their energies, each summed in sample
  // order, and below their lag sums, as the lanes of one register.
  Lanes4 yt[2][192];
  Lanes4 acc[2] = {};
  for (int k = 0; k < 192; k += 4) {
    Lanes4 wk;
    std::memcpy(&wk, w + k, sizeof wk);
    for (int b = 0; b < bands; ++b) {
      Lanes4 r[4];
#pragma GCC unroll 4
      for (int s = 0; s < 4; ++s) {
        std::memcpy(&r[s], from[4 * b + s] + k, sizeof r[s]);
        r[s] *= wk;
      }
      const Lanes4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
      const Lanes4 t1 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
      const Lanes4 t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
      const Lanes4 t3 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
      const Lanes4 c[4] = {__builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 0, 1, 4, 5),
                           __builtin_shufflevector(t0, t2, 2, 3, 6, 7), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
      for (int j = 0; j < 4; ++j) acc[b] += c[j] * c[j], yt[b][k + j] = c[j];
    }
  }
  double e[8];
  std::memcpy(e, acc, sizeof e);
  // absearch::LagWindowedAutocorrelation of each window: every lag's sum in
  // sample order from its first term, eleven lags of four windows in eleven
  // registers (the windows' samples loaded aligned, none of them turned).
  double R[8][11], a[2][4][10], refl[4][10];
  for (int b = 0; b < bands; ++b) {
    const Lanes4* y = yt[b];
    Lanes4 sum[11] = {};
#pragma GCC unroll 11
    for (int n = 0; n < 11; ++n)
#pragma GCC unroll 11
      for (int k = 0; k <= n; ++k) sum[k] += y[n] * y[n - k];
    for (int n = 11; n < 192; ++n) {
      // The samples loaded afresh each step: kept in registers from step to
      // step instead, they pushed the sums out to memory.
      const Lanes4* at = y + n;
      asm("" : "+r"(at));
#pragma GCC unroll 11
      for (int k = 0; k < 11; ++k) sum[k] += at[0] * at[-k];
    }
    for (int u = 0; u < 4; ++u) {
      const double r0 = sum[0][u];
      for (int k = 0; k <= 10; ++k) R[4 * b + u][k] = sum[k][u] * absearch::kLagWindow[k] + r0 * absearch::kNoiseWindow[k];
    }
  }
  bool ok[2][4];
  for (int b = 0; b < bands; ++b) absearch::Levinson4(R + 4 * b, a[b], refl, ok[b]);
  for (int s = 0; s < 4; ++s)
    for (int b = 0; b < bands; ++b) {
      double* out = alpha[b][s];
      if (e[4 * b + s] < 64) {
        std::fill(out, out + 10, 0.0);
      } else if (!ok[b][s]) {
        std::printf("unstable\n");
        std::copy(prev[b], prev[b] + 10, out);
      } else {
        std::copy(a[b][s], a[b][s] + 10, out);
      }
      std::copy(out, out + 10, prev[b]);
    }
}

int NearestLsfLevel(int i, double f) {
  const int n = 1 << kLsfBits[i];
  int best = 0;
  double bd = std::fabs(f - qzt::kLsfLevels[i][0]);
  for (int j = 1; j < n; ++j) {
    const double d = std::fabs(f - qzt::kLsfLevels[i][j]);
    if (d <= bd) bd = d, best = j;
  }
  return best;
}

namespace {

[[gnu::always_inline]] inline int LevelOfCosine(int i, double x) {
  // 1e-12 in x is over 5e-9 in frequency (whose slope is at least 16384 /
  // pi), far beyond what the rounding of the cosine, of the conversion and of
  // the distances can move a halfway point; nearer than that, or outside
  // [-1, 1], the frequency decides.
  static const struct Halfways {
    lpc::HalfwayCosines h[10];
  } t = [] {
    Halfways w;
    for (int k = 0; k < 10; ++k) {
      double levels[16];
      for (int j = 0; j < 16; ++j) levels[j] = qzt::kLsfLevels[k][j];
      w.h[k] = lpc::MakeHalfwayCosines(levels, 1 << kLsfBits[k], 16384.0);
    }
    return w;
  }();
  const int level = lpc::NearestLevelOfRoot(t.h[i], x, 1e-12);
  return level >= 0 ? level : NearestLsfLevel(i, lpc::LspFrequency(x, 16384.0));
}

}  // namespace

int LsfLevelOfCosine(int i, double x) { return LevelOfCosine(i, x); }

namespace {

/// The frequencies of the last conversion that found them all, kept as its
/// roots (cos w) until a failed one needs them.
struct LsfMemory {
  double f[10];
  double roots[10];
  bool as_roots = false;
};

/// Frequency indices of a predictor from its conversion's `found` roots; the
/// last frequencies found in full when the conversion failed.
void QuantizeLsfRoots(const double x[10], int found, LsfMemory* last, uint8_t index[10]) {
  if (found == 10) {
    std::copy(x, x + 10, last->roots);
    last->as_roots = true;
    for (int i = 0; i < 10; ++i) index[i] = static_cast<uint8_t>(LevelOfCosine(i, x[i]));
    return;
  }
  if (last->as_roots) {
    for (int i = 0; i < 10; ++i) last->f[i] = lpc::LspFrequency(last->roots[i], 16384.0);
    last->as_roots = false;
  }
  for (int i = 0; i < 10; ++i) index[i] = static_cast<uint8_t>(NearestLsfLevel(i, last->f[i]));
}

/// QuantizeLsfRoots of the predictors of `bands` bands (1 or 2), each with
/// its own memory; two bands' conversions run side by side.
void QuantizeLsf(const double* const alpha[2], int bands, LsfMemory* const last[2], uint8_t* const index[2]) {
  double a[2][10], x[2][10];
  for (int b = 0; b < bands; ++b)
    for (int k = 0; k < 10; ++k) a[b][k] = -alpha[b][k];
  int found[2];
  if (bands == 2) {
    const double* const as[2] = {a[0], a[1]};
    double* const xs[2] = {x[0], x[1]};
    lpc::LpcToLspCosinesTwo(as, xs, 10, 128, 4, 1e-6, found);
  } else {
    found[0] = lpc::LpcToLspCosines(a[0], x[0], 10, 128, 4, 1e-6);
  }
  for (int b = 0; b < bands; ++b) QuantizeLsfRoots(x[b], found[b], last[b], index[b]);
}

/// Passes over the 16-bit samples of an open raw file, a block at a time:
/// `take(block, count, first)` for each. Gives how many there were.
template <typename Take>
uint32_t ForEachRawBlock(FILE* f, Take take) {
  int16_t buf[4096];
  size_t got;
  uint32_t done = 0;
  while ((got = tc::ReadSamples(f, buf, 4096)) > 0) {
    take(buf, got, done);
    done += static_cast<uint32_t>(got);
  }
  return done;
}

/// Appends the samples of an open raw file to `sig`: the `expect` it should
/// hold read straight into their room, then any more (a file that grew) a block
/// at a time. Gives how many there were.
size_t AppendRaw(FILE* f, Samples* sig, size_t expect) {
  const size_t at = sig->size();
  sig->Reserve(at + expect);
  sig->SetSize(at + tc::ReadSamples(f, sig->data() + at, expect));
  if (sig->size() == at + expect)
    ForEachRawBlock(f, [&](const int16_t* b, size_t got, uint32_t) { sig->Append(b, got); });
  return sig->size() - at;
}

/// A file opened for one pass over all of it, through a buffer of its own of
/// 256 KB: a read or write call per 256 KB instead of per 4 KB.
struct PassFile {
  std::vector<char> buf;  // outlives the stream: members go in reverse order
  std::unique_ptr<FILE, int (*)(FILE*)> file;

  PassFile(const std::string& path, const char* mode) : buf(256 << 10), file(tc::OpenFile(path, mode), std::fclose) {
    if (file) std::setvbuf(file.get(), buf.data(), _IOFBF, buf.size());
  }
  FILE* get() const { return file.get(); }
};

/// The coder's reconstruction, for listening (a failure to write it is not the run's).
void WriteTmp3(const int16_t* rec, size_t count) {
  std::string ignored;
  tc::WriteRawFile(kTmp3, rec, count, &ignored);
}

/// The noise codebook as the shared search takes it.
const absearch::ShiftedCodebook& NoiseBook() {
  static const std::vector<double> values(qzt::kQzwNoise, qzt::kQzwNoise + qzt::kQzwNoiseSize);
  static const absearch::ShiftedCodebook cb(values.data(), qzt::kQzwNoiseSize, qzt::kQzwNoiseStarts);
  return cb;
}

/// Gain levels in the excitation's units: table / 256 times `factor`.
std::vector<double> Levels(const int16_t* table, double factor) {
  std::vector<double> v(32);
  for (int i = 0; i < 32; ++i) v[i] = table[i] * factor / 256;
  return v;
}

/// Per-subframe values of the mode analysis.
struct ModeInfo {
  int mode = 0;
  double r1 = 0;
};

/// Four blocks of four samples, block j from p[j] + k, turned so that c[m]
/// holds sample k + m of each: a register of one sample of four windows.
[[gnu::always_inline]] inline void Columns(const double* const p[4], int k, Lanes4 c[4]) {
  Lanes4 r[4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) std::memcpy(&r[j], p[j] + k, sizeof r[j]);
  const Lanes4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
  const Lanes4 t1 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
  const Lanes4 t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
  const Lanes4 t3 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
  c[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  c[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  c[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

typedef long long Count4 __attribute__((vector_size(32)));

/// The mode analysis's sums of four sub-blocks whose 128-sample windows start
/// at w[0..3], a lane each, every sum in sample order as a sub-block alone
/// takes it: the energy E and that of the halved differences D over the
/// window, and over its middle 64 samples the sign changes, the lag-1
/// correlation and the energy. Each sum is a chain of additions that waits on
/// itself; four of them side by side. The windows are read up to 4 samples
/// past their ends.
struct ModeSums {
  Lanes4 E = {}, D = {}, num = {}, den = {};
  Count4 changes = {};

  [[gnu::always_inline]] explicit ModeSums(const double* const w[4]) {
    // Each block's samples turned once: a difference's second sample and a
    // product's first from the block before come from the neighbouring
    // blocks' registers, so the differences run a block behind.
    Lanes4 last[4] = {};
    for (int k = 0; k <= 128; k += 4) {
      Lanes4 c[4];
      Columns(w, k, c);
      if (k > 0)
        for (int m = 0; m < 4; ++m) {
          const Lanes4 d = ((m < 3 ? last[m + 1] : c[0]) - last[m]) / 2;
          D += d * d;
        }
      if (k == 128) break;
      for (int m = 0; m < 4; ++m) E += c[m] * c[m];
      if (k >= 32 && k < 96)
        for (int m = 0; m < 4; ++m) {
          const Lanes4 p = c[m] * (m > 0 ? c[m - 1] : last[3]);
          changes -= p < 0;
          num += p;
          den += c[m] * c[m];
        }
      for (int m = 0; m < 4; ++m) last[m] = c[m];
    }
  }
};

ABS_WIDE std::vector<ModeInfo> Modes(const Band& low, int frames, bool silence) {
  const double* x = low.x();
  const int len = frames * kFrame, subs = 4 * frames;
  // Noise floor: mean of the four smallest 128-sample block levels; four
  // blocks' sums at a time, each in sample order (the pad after the signal
  // holds the lanes past its end, which are not read).
  static_assert(kFrame % 128 == 0 && kPad >= 4 * 128);
  double least[4] = {};
  for (int b0 = 0; b0 * 128 < len; b0 += 4) {
    const double* from[4];
    for (int j = 0; j < 4; ++j) from[j] = x + 128 * (b0 + j);
    Lanes4 acc = {};
    for (int k = 0; k < 128; k += 4) {
      Lanes4 c[4];
      Columns(from, k, c);
      for (int m = 0; m < 4; ++m) acc += c[m] * c[m];
    }
    for (int b = b0; b < b0 + 4 && b * 128 < len; ++b) {
      const double rms = std::sqrt(acc[b - b0] / 128) / 32768;
      if (b == 0) {
        std::fill(least, least + 4, rms);
        continue;
      }
      for (int k = 0; k < 4; ++k)
        if (rms < least[k]) {
          for (int j = 3; j > k; --j) least[j] = least[j - 1];
          least[k] = rms;
          break;
        }
    }
  }
  const double floor_level = (least[0] + least[1] + least[2] + least[3]) / 4;
  const double m = std::clamp(1.5 * floor_level, 0.00005, 0.0005);

  std::vector<ModeInfo> out(subs);
  int prev = 0;
  // Sub-block i's window starts at max(0, 64 i - 32); the last ones' reach
  // into the pad, 36 samples past the signal at most.
  static_assert(kPad >= 64);
  auto window = [](int i) { return std::max(0, 64 * i - 32); };
  for (int i0 = 0; i0 < subs; i0 += 4) {
    const double* w[4];
    for (int j = 0; j < 4; ++j) w[j] = x + window(i0 + j);
    const ModeSums sums(w);
    for (int i = i0; i < i0 + 4 && i < subs; ++i) {
    const int ws = window(i);
    if (ws + 128 > len) {
      out[i].mode = prev;
      out[i].r1 = i ? out[i - 1].r1 : 0;
      continue;
    }
    const int lane = i - i0;
    const double E = sums.E[lane], D = sums.D[lane];
    const double hf = E != 0 ? D / E : 0;
    const double level = std::sqrt(E / 128) / 32768;
    const int changes = static_cast<int>(sums.changes[lane]);
    const double num = sums.num[lane], den = sums.den[lane];
    const double zc = changes / 64.0, r1 = den != 0 ? num / den : 0;
    // The pitch correlation decides only some branches, and loud or quiet
    // sub-blocks mostly take others: it is found when first asked for.
    double pc_value = -1;
    bool pc_known = false;
    auto pitch_corr = [&] {
      if (pc_known) return pc_value;
      pc_known = true;
      const int c = ws + 32;
      int lag;
      double pc;
      FindIntegerPitch(x, c, 40, 150, 150, &lag, &pc);
      const int wins[2][2] = {{100, 100}, {67, 67}};
      for (const auto& w : wins) {
        if (pc >= 0.6) break;
        int l2;
        double c2;
        FindIntegerPitch(x, c, 40, w[0], w[1], &l2, &c2);
        if (c2 > pc) lag = l2, pc = c2;
      }
      double pitch;
      RefinePitch(x, c, lag, 5, 10, 150, lag + 5 >= 35 ? lag + 5 : 40, &pitch, &pc);
      return pc_value = pc;
    };
    int mode;
    if (level < m) {
      mode = 0;
    } else if (level < 0.0012) {
      mode = prev;
      if ((hf >= 0.21 && zc >= 0.17 && r1 <= 0.65) || r1 <= 0.15 || zc >= 0.35 || hf >= 0.5) mode = 1;
      if (level >= 3 * m &&
          ((hf < 0.035 && zc < 0.15) || (hf < 0.45 && (pitch_corr() > 0.45 || (pitch_corr() > 0.4 && r1 > 0)))))
        mode = 2;
    } else if (level >= 0.01) {
      mode = (hf > 0.75 && zc > 0.75 && r1 < 0.1) ? 1 : 2;
    } else if (hf < 0.035) {
      mode = (zc < 0.15 || pitch_corr() > 0.45) ? 2 : 1;
    } else if (hf >= 0.45) {
      if (hf < 0.6)
        mode = (pitch_corr() > 0.45 || zc < 0.15 || (pitch_corr() > 0.35 && r1 > 0.2)) ? 2 : 1;
      else if (hf < 0.8 && level > 0.002)
        mode = (pitch_corr() > 0.45 || (pitch_corr() > 0.35 && r1 > 0.2)) ? 2 : 1;
      else
        mode = 1;
    } else {
      mode = (pitch_corr() > 0.45 || (pitch_corr() > 0.4 && r1 > 0)) ? 2 : 1;
    }
    if (!silence && mode == 0) mode = 1;
    out[i].mode = mode;
    out[i].r1 = r1;
    prev = mode;
    }
  }
  // Three-point median; the ends stand in for their missing neighbours.
  std::vector<int> raw(subs);
  for (int i = 0; i < subs; ++i) raw[i] = out[i].mode;
  for (int i = 0; i < subs; ++i) {
    const int a = raw[i ? i - 1 : i], b = raw[i], c = raw[i + 1 < subs ? i + 1 : i];
    out[i].mode = std::max(std::min(a, b), std::min(std::max(a, b), c));
  }
  return out;
}

/// The inputs of the chains' ringing and impulse responses.
const double kZeros[N] = {}, kImpulse[N] = {1};

/// What carries over between subframes.
struct CoderState {
  // the decoder's own state, which the coder follows exactly
  QzwDecoder dec;
  std::string clips;  ///< the decoder's messages, which it prints again when it decodes
  // the weighted synthesis chain and the same weighting on the input
  double wmem[16] = {};
  absearch::HarmonicMemory hmem, tgt_h;
  /// The weighted input's newest values are W's outputs on the input: not so
  /// before the first chain, whose W memory starts at 0 while the wideband low
  /// band's lead pad is not silent.
  bool weighted_follows = false;
  // The last coded sub-block's decoding chain: it starts from the decoder's
  // state, as the next sub-block's chains do, so its synthesis runs as a lane
  // of theirs; wmem and hmem wait for it.
  bool pending = false;
  absearch::ChainFilters pending_f;
  double pending_e[N], pending_syn[10];
  /// The weighted input's last 256 values from wp_ring + wp_at.
  static constexpr int kWpRing = 256 + 7 * N;
  double wp_ring[kWpRing] = {}, wp_half[127] = {};
  int wp_at = 0;
  int prev_mode = 0, prev_lag = 0;
  double last_target = 0;
  std::vector<absearch::Pulse> pulses;  ///< the pulse search's, its room kept
  PaddedVector acb;                     ///< the adaptive codebook's vector; only its values change
};

/// The high band's synthesis filter (no weighting: one tap of W, unused).
absearch::ChainFilters HighFilter(const int16_t ahb[10]) {
  absearch::ChainFilters fh;
  fh.nw = 1;
  for (int k = 0; k < 10; ++k) fh.a[k] = ahb[k] / -2048.0;
  return fh;
}

ABS_WIDE void CodeFrame(const Band& low, const Band* high, int frame, const std::vector<ModeInfo>& modes, int pulses,
               const uint16_t cur[10], const uint16_t cur_hb[10], const double unq[4][10], CoderState* st,
               FrameRecord* rec, int16_t* out) {
  static const double kNum[10] = {0.9, 0.81, 0.729, 0.6561, 0.59049, 0.531441, 0.4782969, 0.43046721, 0.387420489,
                                  0.3486784401};
  static const double kDen[10] = {0.4, 0.16, 0.064, 0.0256, 0.01024, 0.004096, 0.0016384, 0.00065536, 0.000262144,
                                  0.0001048576};
  static const std::vector<double> noise_levels = Levels(kNoiseGain, 2.0), high_levels = Levels(kHighGain, 1.0);
  static const std::vector<double> pulse_levels(kPulseGain, kPulseGain + 32);
  const bool silent_frame = rec->Silent();
  const bool wide = high != nullptr;
  if (silent_frame) DecodeQzwSilentFrame(&st->dec, out, wide);
  // The four subframes' weighting filters at once (each tap waits on the ones before it).
  double taps[4][17];
  {
    const double* alphas[4] = {unq[0], unq[1], unq[2], unq[3]};
    absearch::WeightingTaps4(alphas, kNum, kDen, 17, taps);
  }
  // The sub-blocks' filters in the decoder's order (its messages with them);
  // the high band's impulse responses are four lanes beside the first
  // sub-block's synthesis.
  int16_t a16s[4][10], ahbs[4][10] = {};
  absearch::Chain4Synthesis hb_imp;
  absearch::ChainFilters fh[4];
  if (!silent_frame) {
    uint16_t g[8][10];
    const uint16_t* gs[8];
    int16_t* as[8];
    int count = 0;
    for (int s = 0; s < 4; ++s) {
      InterpolateLsf(st->dec.prev_lsf, cur, s, g[count]);
      gs[count] = g[count], as[count++] = a16s[s];
      if (high) {
        InterpolateLsf(st->dec.prev_hb_lsf, cur_hb, s, g[count]);
        gs[count] = g[count], as[count++] = ahbs[s];
      }
    }
    LsfToQ11Each(count, gs, as, &st->clips);
    if (high)
      for (int s = 0; s < 4; ++s) fh[s] = HighFilter(ahbs[s]);
  }
  // Cleared once a frame: each sub-block sets what it uses (W's taps, A^
  // where not silent, H by the long-term weighting) before it reads them.
  absearch::ChainFilters f, tf;
  f.nw = 17;
  for (int s = 0; s < 4; ++s) {
    const int i = 4 * frame + s;
    const double* x = low.x() + N * i;
    SubframeRecord& r = rec->sub[s];
    std::copy(taps[s], taps[s] + 17, f.w);
    f.hb[0] = f.hb[1] = f.hb[2] = 0;

    // Long-term weighting from the weighted input: its window moves on along
    // a longer buffer, moved back only when it reaches the end.
    if (st->wp_at + 256 + N > CoderState::kWpRing) {
      std::memmove(st->wp_ring, st->wp_ring + st->wp_at + N, (256 - N) * sizeof(double));
      st->wp_at = 0;
    } else {
      st->wp_at += N;
    }
    double* wp = st->wp_ring + st->wp_at;
    // Each output summed in tap order; 32 outputs at a time, so that eight
    // sums, each waiting on its own last addition, run side by side.
    for (int n = 0; n < N; n += 32) {
      Lanes4 v[8] = {};
      for (int j = 0; j < 17; ++j) {
        const double wj = f.w[j];
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q) {
          Lanes4 xv;
          std::memcpy(&xv, x + n + 4 * q - j, sizeof xv);
          v[q] += wj * xv;
        }
      }
      std::memcpy(wp + 256 - N + n, v, sizeof v);
    }
    // Only whether the energy reaches 64 is asked, and the sum of squares
    // never falls as it goes: it stops there.
    double ew = 0;
    for (int n = 0; n < N && ew < 64; n += 4)
      for (int k = n; k < n + 4; ++k) ew += wp[256 - N + k] * wp[256 - N + k];
    // The long-term weighting, from the weighting lag and its correlation.
    auto long_term = [&](int lag, double rho) {
      f.hl = lag;
      if (ew >= 64) {
        double b[3];
        absearch::FitThree(wp + 192 - f.hl + 1, wp + 192 - f.hl, wp + 192 - f.hl - 1, wp + 192, N, b, 1.001);
        const double g = std::clamp(rho, 0.0, 1.0);
        for (int k = 0; k < 3; ++k) f.hb[k] = g * b[k];
      }
    };
    // The weighted input is what W gives on the input (the same taps over the
    // same samples, summed in the same order from 0): its chain is H alone,
    // but for the first, whose W starts from a memory of zeros.
    const double* wx = wp + 256 - N;
    const bool first = !st->weighted_follows;
    st->weighted_follows = true;
    if (first) {
      tf = f;
      std::fill(tf.a, tf.a + 10, 0.0);
    }
    if (silent_frame) {  // the decoder does nothing else for it
      // H makes no outputs here, so its lag is read by nothing: only the
      // lag sums the next sub-block takes over.
      absearch::KeepPitchHalves(wp, st->wp_half);
      if (first) {
        double nosyn[10] = {}, now[16] = {};
        absearch::Chain(tf, x, nullptr, nosyn, now, &st->tgt_h);
      } else {
        absearch::Harmonic(f, wx, nullptr, &st->tgt_h);
      }
      st->prev_mode = 0;
      continue;
    }

    const int16_t* a16 = a16s[s];
    const int16_t* ahb = ahbs[s];
    for (int k = 0; k < 10; ++k) f.a[k] = a16[k] / -2048.0;
    double syn[10];
    for (int k = 0; k < 10; ++k) syn[k] = st->dec.syn[9 - k];
    const int mode = modes[i].mode;
    // The last sub-block's decoding chain (or the first chain's input), this
    // one's ringing and impulse response and the high band's ringing: four
    // chains that do not depend on each other, run together; the weighting
    // lag's terms are worked out beside their syntheses, before their H needs
    // the lag.
    static const absearch::ChainFilters kIdle = [] {
      absearch::ChainFilters idle;  // a lane with nothing to do: a = 0, no weighting memory
      idle.nw = 1;
      return idle;
    }();
    double tx[N], h[N];
    absearch::Chain4Synthesis synth;
    {
      double sy[10], hsyn[10] = {}, zir[N];
      std::copy(syn, syn + 10, sy);
      if (high)
        for (int k = 0; k < 10; ++k) hsyn[k] = st->dec.hb_syn[9 - k];
      const bool pending = st->pending;
      // Without excitation the decoding chain is the ringing's (the same
      // filters from the same memories over zeros): its memories are kept;
      // otherwise the ringing only reads them.
      const bool keep = mode == 0;
      synth.leave[1] = !keep;
      // (The impulse response's memories start at 0 and are not kept.)
      const absearch::ChainFilters* fs[4] = {pending ? &st->pending_f : first ? &tf : &kIdle, &f, &f,
                                             high ? &fh[s] : &kIdle};
      const double* es[4] = {pending ? st->pending_e : first ? x : kZeros, kZeros, kImpulse, kZeros};
      double* syns[4] = {pending ? st->pending_syn : nullptr, sy, nullptr, hsyn};
      double* wms[4] = {pending ? st->wmem : nullptr, pending ? nullptr : st->wmem, nullptr, nullptr};
      absearch::PitchTerms pitch;
      if (high && s == 0) {
        // The frame's high-band impulse responses, first read after this
        // synthesis, ride beside it.
        const absearch::ChainFilters* hs[4] = {&fh[0], &fh[1], &fh[2], &fh[3]};
        const double* is[4] = {kImpulse, kImpulse, kImpulse, kImpulse};
        absearch::Chain4SynthesizeBeside(fs, es, syns, wms, wp, &pitch, &synth, hs, is, &hb_imp);
      } else {
        absearch::Chain4Synthesize(fs, es, syns, wms, wp, &pitch, &synth);
      }
      double rho;
      const int lag = absearch::WeightedPitchFromTerms(pitch, st->wp_half, &rho);
      long_term(lag, rho);
      double* none[4] = {};
      if (pending) {
        // Its memories first: the ringing's W and H start from them.
        std::copy(synth.wb[0] + N, synth.wb[0] + N + 16, synth.wb[1]);
        double* wd[4] = {st->wmem};
        absearch::HarmonicMemory* hd[4] = {&st->hmem};
        absearch::Chain4Finish(fs, synth, none, wd, hd);
        st->pending = false;
      }
      double* ys[4] = {nullptr, zir, h, nullptr};
      double* wr[4] = {nullptr, keep ? st->wmem : nullptr};
      absearch::HarmonicMemory* hr[4] = {nullptr, &st->hmem};
      absearch::Chain4Finish(fs, synth, ys, wr, hr);
      if (first) {
        tf.hl = f.hl;
        std::copy(f.hb, f.hb + 3, tf.hb);
        double* yt[4] = {tx};
        absearch::HarmonicMemory* ht[4] = {&st->tgt_h};
        absearch::Chain4Finish(fs, synth, yt, none, ht);
      } else {
        absearch::Harmonic(f, wx, tx, &st->tgt_h);
      }
      for (int n = 0; n < N; ++n) tx[n] -= zir[n];
    }

    r = SubframeRecord{};
    r.mode = static_cast<uint8_t>(mode);
    int16_t e[N];  // written whole by Excitation where there is one
    int16_t av[66];
    const int16_t* chosen = nullptr;  // the adaptive vector of r.lag, where the search made it
    if (mode == 0) std::fill(e, e + N, int16_t{0});
    if (mode != 0) {
      // Adaptive codebook.
      int lo, hi;
      if (s == 0 || s == 2 || st->prev_mode == 0 || st->prev_lag == 0)
        lo = f.hl - 2, hi = f.hl + 2;
      else
        lo = st->prev_lag - 2, hi = st->prev_lag + 1;
      lo = std::clamp(lo, 14, 126), hi = std::clamp(hi, 14, 126);
      const double ex = absearch::Dot(tx, tx);
      double best = -2;
      int lag = hi;
      // The vector of lag L is that of lag L - 1 one sample later over its first
      // L - 1 samples, so each filtered vector but the first comes cheaply.
      double fl[5][N];
      // Each tried lag's correlation and energy, kept for the taps' fit.
      double cs[5], es[5];
      PaddedVector& pu = st->acb;
      double* u = pu.values();
      for (int L = lo + 1; L <= hi; ++L) {
        if (L == lo + 1 || L <= N) {
          int16_t v[66];
          AdaptiveVector(st->dec.hist, L, v);
          for (int k = 0; k < N; ++k) u[k] = v[k + 1];
        } else {
          // Unrepeated, the vector after the first is the last L samples, and
          // all its outputs but the first come from the one before.
          u[0] = st->dec.hist[128 - L];
        }
        double* y = fl[L - lo - 1];
        if (L == lo + 1)
          ConvolveBlocks(h, pu, y, 0);
        else
          ConvolveShiftedBlocks(h, pu, fl[L - lo - 2], L - 1, y);
        const double ey = absearch::Dot(y, y), cy = absearch::Dot(tx, y);
        es[L - lo - 1] = ey, cs[L - lo - 1] = cy;
        const double c = ey > 0 && ex > 0 ? cy / std::sqrt(ey * ex) : 0;
        if (c > best) best = c, lag = L;
      }
      if (best < 0.1) {
        r.lag = static_cast<uint8_t>(hi);
        r.acb = 0;
      } else {
        r.lag = static_cast<uint8_t>(lag);
        int16_t* v = av;
        AdaptiveVector(st->dec.hist, lag, v);
        chosen = v;
        // Taps at lags L + 1, L, L - 1: each vector is the next one a sample later.
        double y0[N], y2[N];
        const double* fy[3] = {y0, fl[lag - lo - 1], y2};
        // Above 64, the vector a sample earlier is lag - 1's own (no repetition
        // within the sub-block), already filtered when the search tried it.
        const bool tried = lag > N && lag - 1 > lo;
        if (tried) {
          fy[2] = fl[lag - lo - 2];
        } else {
          for (int k = 0; k < N; ++k) u[k] = v[k + 2];
          ConvolveBlocks(h, pu, y2, 0);
        }
        // All its outputs but the first are lag's, a sample later.
        const double v0[1] = {static_cast<double>(v[0])};
        ConvolveShiftedBlocks(h, v0, fy[1], N - 1, y0);
        // FitThree's normal equations (the same sums: a product's factors may
        // be taken either way), with the search's sums of the vectors it tried.
        double b[3];
        {
          const double* as[7] = {fy[1], fy[2], fy[2], fy[0], tx, fy[2], tx};
          const double* bs[7] = {fy[0], fy[0], fy[1], fy[0], fy[0], fy[2], fy[2]};
          double d[7];
          if (tried) {
            absearch::DotEach<5>(as, bs, N, d);
            d[5] = es[lag - lo - 2], d[6] = cs[lag - lo - 2];
          } else {
            absearch::DotEach<7>(as, bs, N, d);
          }
          const double diagonal = 1.001;
          const double R[3][3] = {{d[3] * diagonal, d[0], d[1]},
                                  {d[0], es[lag - lo - 1] * diagonal, d[2]},
                                  {d[1], d[2], d[5] * diagonal}};
          const double p[3] = {d[4], cs[lag - lo - 1], d[6]};
          absearch::SolveThreeTaps(R, p, b);
        }
        int want[3];
        for (int t = 0; t < 3; ++t) want[t] = std::clamp(static_cast<int>(std::lround(b[t] * 256)), -255, 255);
        // Every row's distance first (the table's taps lie within +-3321, so
        // 32 bits hold it), then the first of the nearest.
        int dist[qzt::kLtpRows];
        for (int k = 0; k < qzt::kLtpRows; ++k) {
          int d = 0;
          for (int t = 0; t < 3; ++t) d += (qzt::kLtpGain[k][t] - want[t]) * (qzt::kLtpGain[k][t] - want[t]);
          dist[k] = d;
        }
        const int row = FirstOfLeastRow<qzt::kLtpRows>(dist);
        r.acb = static_cast<uint8_t>(row);
        const int* t = qzt::kLtpGain[row];
        for (int n = 0; n < N; ++n) tx[n] -= (t[0] * fy[0][n] + t[1] * fy[1][n] + t[2] * fy[2][n]) / 256;
      }
      const int L = UsableLag(r.lag);
      if (mode == 1) {
        double gain;
        r.exc = static_cast<uint16_t>(absearch::SearchShiftedCodebook(NoiseBook(), tx, h, &gain));
        r.gain = static_cast<uint8_t>(absearch::NearestLevel(noise_levels.data(), 32, gain, false));
      } else {
        const double t = 0.8 * std::min(0.9, 1 - modes[i].r1);
        double xm[N], hs[N];
        xm[0] = tx[0] + t * st->last_target;
        for (int n = 1; n < N; ++n) xm[n] = tx[n] + t * tx[n - 1];
        std::copy(h, h + N, hs);
        if (L < N)
          for (int n = L; n < N; ++n) hs[n] += hs[n - L];
        absearch::SearchPulses(xm, hs, pulses, 0.001, &st->pulses);
        const std::vector<absearch::Pulse>& p = st->pulses;
        const double first = std::fabs(p[0].amp);
        r.gain = static_cast<uint8_t>(absearch::NearestLevel(pulse_levels.data(), 32, first, true));
        if (pulses > 1) {
          // The rows carry the stream's pulses after the first; any beyond them
          // (a count the command line refuses) take no part in the choice.
          constexpr int kRatios = qzt::kQzwRatioColumns;
          static_assert(kRatios == kStreamPulses - 1 && qzt::kQzwRatioRows % 4 == 0);
          double rq[kRatios] = {};
          for (int j = 1; j < pulses && j <= kRatios; ++j) rq[j - 1] = first > 0 ? std::fabs(p[j].amp) / first : 0;
          // Each row's distance summed over its columns in order, four rows
          // as lanes (the table by columns).
          static const auto columns = [] {
            std::array<std::array<double, qzt::kQzwRatioRows>, kRatios> t;
            for (int k = 0; k < qzt::kQzwRatioRows; ++k)
              for (int c = 0; c < kRatios; ++c) t[c][k] = qzt::kQzwRatio[k][c];
            return t;
          }();
          double dist[qzt::kQzwRatioRows];
          for (int k = 0; k < qzt::kQzwRatioRows; k += 4) {
            Lanes4 d = {0, 0, 0, 0};
            for (int c = 0; c < kRatios; ++c) {
              Lanes4 level;
              std::memcpy(&level, columns[c].data() + k, sizeof level);
              const Lanes4 diff = rq[c] - level;
              d += diff * diff;
            }
            std::memcpy(dist + k, &d, sizeof d);
          }
          r.exc = static_cast<uint16_t>(FirstOfLeastRow<qzt::kQzwRatioRows>(dist));
        }
        for (int j = 0; j < pulses && j < kMaxPulses; ++j) {
          r.pos[j] = static_cast<uint8_t>(p[j].pos);
          r.sign[j] = p[j].amp > 0 ? 1 : 0;
        }
      }
      Excitation(r, pulses, st->dec.hist, e, chosen);
    }
    st->last_target = tx[N - 1];

    // Every state of the chain moves on as the decoder's does (the decoding
    // chain's with the next sub-block's chains).
    if (mode != 0) {
      st->pending = true;
      st->pending_f = f;
      for (int n = 0; n < N; ++n) st->pending_e[n] = e[n];
      std::copy(syn, syn + 10, st->pending_syn);
    }
    // High band: noise through its own synthesis filter, no weighting (its
    // ringing's and impulse response's outputs are their syntheses').
    int16_t hexc[N];  // written whole by HighExcitation where there is one
    if (!high || mode == 0) std::fill(hexc, hexc + N, int16_t{0});
    if (high) {
      if (mode != 0) {
        const double *zir = synth.wb[3], *hh = hb_imp.wb[s];
        const double* xh = high->x() + N * i;
        double target[N];
        for (int n = 0; n < N; ++n) target[n] = xh[n] - zir[n];
        double gain;
        r.hb_start = static_cast<uint16_t>(absearch::SearchShiftedCodebook(NoiseBook(), target, hh, &gain));
        r.hb_gain = static_cast<uint8_t>(absearch::NearestLevel(high_levels.data(), 32, gain, false));
        HighExcitation(r, hexc);
      }
    }
    DecodeQzwSubframe(&st->dec, a16, e, ahb, hexc, false, wide, out + (wide ? 2 : 1) * N * s);
    st->prev_mode = mode;
    st->prev_lag = r.lag;
  }
}

}  // namespace

namespace {

[[gnu::target("avx2"), gnu::always_inline]] inline Lanes4 PinnedLoad(const double* p) {
  Lanes4 v;
  std::memcpy(&v, p, sizeof v);
  asm("" : "+x"(v));
  return v;
}

/// The correlations of eight neighbouring lags of the pitch search, from
/// windows a and b for the first, each with absearch::Dot's operations in its
/// order: eight sums that do not wait on each other (four waited on the adds'
/// latency). The lags alternate between moving a on and b back (b first when
/// `kBackFirst`), so their windows are shifts of five and each block of
/// samples is loaded once for the two lags that share it. Built for AVX2
/// alone, where a loaded block can be pinned in its register (else GCC loads
/// it again for each product); the blocks' addresses are hidden from the
/// compiler as well, whose reuse of a block in the next step unrolled the
/// loop and spilled the sums.
template <bool kBackFirst>
[[gnu::target("avx2")]] void PitchDots8(const double* a, const double* b, int n, double r[8]) {
  Lanes4 s0 = {}, s1 = {}, s2 = {}, s3 = {}, s4 = {}, s5 = {}, s6 = {}, s7 = {};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const double* x0 = a + i;
    const double* y0 = b + i;
    asm("" : "+r"(x0), "+r"(y0));
    Lanes4 x = PinnedLoad(x0), y = PinnedLoad(y0);
    s0 += x * y;
    if constexpr (kBackFirst) {
      y = PinnedLoad(y0 - 1), s1 += x * y;
      x = PinnedLoad(x0 + 1), s2 += x * y;
      y = PinnedLoad(y0 - 2), s3 += x * y;
      x = PinnedLoad(x0 + 2), s4 += x * y;
      y = PinnedLoad(y0 - 3), s5 += x * y;
      x = PinnedLoad(x0 + 3), s6 += x * y;
      y = PinnedLoad(y0 - 4), s7 += x * y;
    } else {
      x = PinnedLoad(x0 + 1), s1 += x * y;
      y = PinnedLoad(y0 - 1), s2 += x * y;
      x = PinnedLoad(x0 + 2), s3 += x * y;
      y = PinnedLoad(y0 - 2), s4 += x * y;
      x = PinnedLoad(x0 + 3), s5 += x * y;
      y = PinnedLoad(y0 - 3), s6 += x * y;
      x = PinnedLoad(x0 + 4), s7 += x * y;
    }
  }
  const Lanes4 s[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  // The last n % 4 products of each lag into its first lane, in order;
  // written out (the sums stay in their registers).
  const int rest = n - i;
#pragma GCC unroll 8
  for (int m = 0; m < 8; ++m) {
    // Lag m's windows: a moved on (m + !kBackFirst) / 2 times, b back (m + kBackFirst) / 2.
    const double* am = a + (m + !kBackFirst) / 2 + i;
    const double* bm = b - (m + kBackFirst) / 2 + i;
    double first = s[m][0];
    if (rest > 0) first += am[0] * bm[0];
    if (rest > 1) first += am[1] * bm[1];
    if (rest > 2) first += am[2] * bm[2];
    r[m] = (first + s[m][1]) + (s[m][2] + s[m][3]);
  }
}

/// Whether PitchDots8 runs here.
bool EightLags() {
  static const bool eight = __builtin_cpu_supports("avx2");
  return eight;
}

}  // namespace

ABS_WIDE void FindIntegerPitch(const double* s, int centre, int lo, int hi, int n, int* lag, double* corr) {
  int i = centre - (hi + n) / 2, j = i + hi;
  double e1 = 0, e2 = 0;
  for (int t = 0; t < n; ++t) e1 += s[i + t] * s[i + t], e2 += s[j + t] * s[j + t];
  double best = 0;
  *lag = hi;
  // A block of lags at a time: their correlations (which do not depend on one
  // another: eight where AVX2 runs, or four, at a time), then their energies'
  // products in the windows' steps, then the scores side by side, then the
  // scan in lag order.
  constexpr int kBlock = 64;
  for (int k0 = hi; k0 >= lo; k0 -= kBlock) {
    const int count = std::min(kBlock, k0 - lo + 1);
    double c[kBlock], den[kBlock], R[kBlock];
    {
      int ii = i, jj = j;
      for (int m = 0; m < count;) {
        const int k = k0 - m;
        int got;
        if (count - m >= 8 && EightLags()) {
          if (k & 1)
            PitchDots8<true>(s + ii, s + jj, n, c + m);
          else
            PitchDots8<false>(s + ii, s + jj, n, c + m);
          got = 8;
        } else if (count - m >= 4) {
          const double* a[4];
          const double* b[4];
          for (int q = 0, ia = ii, jb = jj; q < 4; ++q) {
            a[q] = s + ia, b[q] = s + jb;
            if ((k - q) & 1)
              --jb;
            else
              ++ia;
          }
          absearch::DotEach<4>(a, b, n, c + m);
          got = 4;
        } else {
          c[m] = absearch::Dot(s + ii, s + jj, n);
          got = 1;
        }
        for (int q = 0; q < got; ++q)
          if ((k - q) & 1)
            --jj;
          else
            ++ii;
        m += got;
      }
    }
    for (int m = 0; m < count; ++m) {
      den[m] = e1 * e2;
      if ((k0 - m) & 1) {
        e2 += s[j - 1] * s[j - 1] - s[j - 1 + n] * s[j - 1 + n];
        --j;
      } else {
        e1 += s[i + n] * s[i + n] - s[i] * s[i];
        ++i;
      }
    }
    // Four divisions at once: the lanes past the block's end score nothing.
    for (int m = count; m % 4; ++m) c[m] = 0, den[m] = 1;
    for (int m = 0; m < count; m += 4) {
      Lanes4 cv, dv;
      std::memcpy(&cv, c + m, sizeof cv);
      std::memcpy(&dv, den + m, sizeof dv);
      const Lanes4 q = cv * cv / dv;
      const Lanes4 r = cv > 0.01 ? q : Lanes4{0, 0, 0, 0};
      std::memcpy(R + m, &r, sizeof r);
    }
    for (int m = 0; m < count; ++m)
      if (R[m] > best) best = R[m], *lag = k0 - m;
  }
  *corr = std::sqrt(best);
}

ABS_WIDE void RefinePitch(const double* s, int centre, double p, int d, int lo, int hi, int n0, double* pitch, double* corr) {
  int T = static_cast<int>(std::floor(p + 0.5));
  if (d != 0) {
    double c;
    FindIntegerPitch(s, centre, std::max(lo, T - d), std::min(hi, T + d), std::max(T, n0), &T, &c);
  }
  if (T >= hi) T = hi - 1;
  const int n = std::max(T, n0);
  const double* x = s + centre - (n + T) / 2;
  const double* y = x + T;
  const double c0 = absearch::Dot(x, y - 1, n), c1 = absearch::Dot(x, y, n), c2 = absearch::Dot(x, y + 1, n);
  double cT, cT1;
  if (c0 > c2) {
    --T, --y;
    cT = c0, cT1 = c1;
  } else {
    cT = c1, cT1 = c2;
  }
  const double ey = absearch::Dot(y, y, n), ey1 = absearch::Dot(y + 1, y + 1, n), cyy = absearch::Dot(y, y + 1, n);
  const double ex = absearch::Dot(x, x, n);
  const double D = cT * (ey1 - cyy) + cT1 * (ey - cyy);
  double delta = D > 0.01 ? (cT1 * ey - cT * cyy) / D : 0.5;
  delta = std::clamp(delta, -1.0, 2.0);
  *pitch = std::clamp(T + delta, static_cast<double>(lo), static_cast<double>(hi));
  const double dd = *pitch - T;
  const double E = ex * ((1 - dd) * (1 - dd) * ey + 2 * dd * (1 - dd) * cyy + dd * dd * ey1);
  *corr = E > 0.01 ? ((1 - dd) * cT + dd * cT1) / std::sqrt(E) : 0;
}

// In 16-bit lanes: |-32768| is 32768 as an unsigned 16-bit value.
ABS_WIDE uint32_t SamplePeak(const int16_t* x, size_t n) {
  uint16_t peak = 0;
  for (size_t t = 0; t < n; ++t) peak = std::max(peak, static_cast<uint16_t>(x[t] < 0 ? -x[t] : x[t]));
  return peak;
}

EncodeStatus AnalyzePulse(const std::string& path, const EncodeSettings& s, std::vector<FrameRecord>* frames,
                          std::string* err, std::vector<int16_t>* decoded, uint32_t* decoded_peak) {
  frames->clear();
  const uint32_t coder_rate = s.wide ? 16000 : 8000;
  {
    FILE* f = tc::OpenFile(path, "rb");
    if (!f) {
      std::printf("\nError: unable to open input file %s\n", path.c_str());
      return EncodeStatus::kOk;
    }
    std::fclose(f);
  }
  uint32_t rate = coder_rate, peak = 0;
  uint32_t n = 0;
  std::string current;
  // The signal is held here between the stages; each stage's file is written
  // once from it, and read back only by the stages that work on files.
  Samples sig(s.wide);
  auto load = [&](const std::string& from) {
    sig.SetSize(0);
    sig.Reserve(n);
    PassFile f(from, "rb");
    if (!f.get()) {
      *err = "\nError in preprocessor: unable to open file " + from + "\n";
      return false;
    }
    AppendRaw(f.get(), &sig, n);
    return true;
  };
  if (s.wav) {
    const int64_t got = tc::WaveToRaw(path, kTmp1, &rate, &peak);
    if (got <= 0) {
      std::printf("%s", got == -7 ? "\nError: unable to allocate memory\n"
                                  : tc::WaveToRawMessage(got, path, kTmp1, tc::WavCaller::kLevelgate).c_str());
      return EncodeStatus::kWavError;
    }
    n = static_cast<uint32_t>(got);
    current = kTmp1;
  } else {
    std::printf("Scanning .RAW file\n");
    current = tc::NativePath(path);
    PassFile f(path, "rb");
    if (!f.get()) {
      *err = "\nError in preprocessor: unable to open file " + current + "\n";
      return EncodeStatus::kFailed;
    }
    std::fseek(f.get(), 0, SEEK_END);
    const long bytes = std::ftell(f.get());
    std::rewind(f.get());
    const size_t expect = bytes > 0 ? static_cast<size_t>(bytes) / 2 : 0;
    sig.Reserve(expect);
    n = static_cast<uint32_t>(AppendRaw(f.get(), &sig, expect));
    peak = SamplePeak(sig.data(), sig.size());
  }
  // The resampler only converts down; a recording below the coding rate would
  // leave nothing to code.
  if (rate < coder_rate) {
    *err = "\nError: input sample rate " + std::to_string(rate) + " Hz is below the coding rate " +
           std::to_string(coder_rate) + " Hz\n";
    return EncodeStatus::kFailed;
  }
  if (s.wav && !load(current)) return EncodeStatus::kFailed;
  sig.Resize(std::min<size_t>(sig.size(), n));
  // With no stage between them, the normalising and the wideband filter run
  // as one pass.
  const bool fused = s.wide && rate == coder_rate && s.compression == 0;
  if (fused) {
    if (!tc::NormalizePoleZeroSamples(sig.data(), sig.size(), peak, tc::kNormalizeTarget, true, kTmp2, &peak, err))
      return EncodeStatus::kFailed;
  } else {
    peak = tc::NormalizeSamples(sig.data(), sig.size(), peak, tc::kNormalizeTarget);
    if (!tc::WriteRawFile(kTmp2, sig.data(), sig.size(), err)) return EncodeStatus::kFailed;
  }
  current = kTmp2;
  auto other = [&] { return current == kTmp1 ? std::string(kTmp2) : std::string(kTmp1); };
  if (rate != coder_rate) {
    if (!tc::ResampleRaw(current, kTmp1, rate, coder_rate, &n, &peak, err)) return EncodeStatus::kFailed;
    current = kTmp1;
    if (!load(current)) return EncodeStatus::kFailed;
  }
  if (s.compression != 0) {
    const std::string to = other();
    if (!tc::DynamicRangeControl(current, to, s.compression, 0, n, &peak, s.wide, err)) return EncodeStatus::kFailed;
    current = to;
    if (!load(current)) return EncodeStatus::kFailed;
  }
  if (s.wide) {
    const std::string to = other();
    if (!fused) peak = tc::PoleZeroSamples(sig.data(), sig.size(), true);
    if (!tc::WriteRawFile(to, sig.data(), sig.size(), err)) return EncodeStatus::kFailed;
    current = to;
    sig.Resize(n);  // what a short stage left out reads as zeros
  } else {
    // At 8000 the rumble filter is the one that stops near 50 Hz, halved like the
    // stage, over all n samples.
    sig.Resize(n);
    tc::HighPassState hp(tc::kHighPass50Hz8k);
    peak = 0;
    for (int16_t* v = sig.data(); v != sig.data() + n; ++v) {
      *v = static_cast<int16_t>(std::clamp(hp.Step(*v) / 2, -32768.0, 32767.0));
      peak = std::max<uint32_t>(peak, static_cast<uint32_t>(std::abs(static_cast<int>(*v))));
    }
  }
  const int F = FramesOf(n, s.wide);
  frames->resize(F);
  const double k = peak ? 4096.0 / peak : 0.0;

  // The bands, with their zero pads: wideband the high band and then the low
  // band in one block, every value written once (no clearing pass first); the
  // split's first output in the signal's block. Narrowband the band is the
  // signal's block.
  const size_t band_len = BandLength(F);
  Band low, high;
  std::unique_ptr<double[]> bands;
  const int16_t* x = sig.data();
  double* work = sig.block();
  if (s.wide) {
    const size_t full = 2 * band_len;
    bands = MappedDoubles(full);
    SplitBands(x, n, 2 * kPad, k, work, full, bands.get());  // 2 kPad is even: signal parity
    LowPassHalf(work, full, bands.get());
    high.base = bands.get(), low.base = bands.get() + band_len;
  } else {
    std::fill(work, work + kPad, 0.0);
    for (uint32_t t = 0; t < n; ++t) work[kPad + t] = x[t] * k;
    std::fill(work + kPad + n, work + band_len, 0.0);
    low.base = work;
  }

  const std::vector<ModeInfo> modes = Modes(low, F, s.silence);
  CoderState st;
  StartQzwDecoder(&st.dec);
  // The coder's reconstruction is the decoder's output, made as it goes.
  const int frame_out = s.wide ? 2 * kFrame : kFrame;
  // Wideband in the signal's block, which the split has done with, whose
  // pages are already there; not cleared, as every frame's output is written whole.
  const size_t rec_count = static_cast<size_t>(F) * frame_out;
  std::unique_ptr<int16_t[]> own_rec;
  if (!s.wide) {
    own_rec = std::make_unique_for_overwrite<int16_t[]>(rec_count);
    Prefault(own_rec.get(), rec_count * sizeof(int16_t));
  }
  int16_t* rec = s.wide ? reinterpret_cast<int16_t*>(work) : own_rec.get();
  double prev_lo[10] = {}, prev_hi[10] = {};
  LsfMemory last_lo, last_hi;
  std::copy(kDefaultLsf, kDefaultLsf + 10, last_lo.f);
  std::copy(kDefaultLsf, kDefaultLsf + 10, last_hi.f);
  for (int fr = 0; fr < F; ++fr) {
    FrameRecord& fr_rec = (*frames)[fr];
    for (int sub = 0; sub < 4; ++sub) fr_rec.sub[sub].mode = static_cast<uint8_t>(modes[4 * fr + sub].mode);
    double unq_both[2][4][10];
    {
      const double* xs[2] = {low.x(), s.wide ? high.x() : nullptr};
      double* prevs[2] = {prev_lo, prev_hi};
      FramePredictors(xs, fr, prevs, unq_both);
      // The next frame's windows reach 256 samples further, into memory the
      // band split wrote long before: asked for now, it is there when they start.
      if (fr + 1 < F)
        for (const double* x : xs)
          if (x)
            for (int k = 256 * fr + 320; k < 256 * fr + 576; k += 8) __builtin_prefetch(x + k);
    }
    const auto& unq = unq_both[0];
    const auto& unq_hi = unq_both[1];
    uint16_t cur[10], cur_hb[10];
    if (fr_rec.Silent()) {
      std::memcpy(cur, kDefaultLsf, sizeof cur);
      std::memcpy(cur_hb, kDefaultLsf, sizeof cur_hb);
    } else {
      const double* const alphas[2] = {unq[3], unq_hi[3]};
      LsfMemory* const lasts[2] = {&last_lo, &last_hi};
      uint8_t* const indices[2] = {fr_rec.lsf, fr_rec.hb_lsf};
      QuantizeLsf(alphas, s.wide ? 2 : 1, lasts, indices);
      RebuildLsf(fr_rec.lsf, cur);
      if (s.wide) RebuildLsf(fr_rec.hb_lsf, cur_hb);
    }
    CodeFrame(low, s.wide ? &high : nullptr, fr, modes, s.pulses, cur, cur_hb, unq, &st, &fr_rec,
              rec + static_cast<size_t>(fr) * frame_out);
    std::memcpy(st.dec.prev_lsf, cur, sizeof cur);
    std::memcpy(st.dec.prev_hb_lsf, cur_hb, sizeof cur_hb);
  }
  std::printf("%s", st.clips.c_str());
  if (decoded) decoded->assign(rec, rec + rec_count);
  if (decoded_peak) *decoded_peak = SamplePeak(rec, rec_count);
  if (s.emphasis) {
    const double c = s.wide ? 0.25 : 0.5;
    int16_t prev = 0;
    for (int16_t* v = rec; v != rec + rec_count; ++v) {
      const int16_t y = *v;
      *v = static_cast<int16_t>(std::clamp(std::trunc(y - c * prev), -32768.0, 32767.0));
      prev = y;
    }
  }
  WriteTmp3(rec, rec_count);
  return EncodeStatus::kOk;
}

}  // namespace qzw
