// The integer mel-cepstrum front end: tables in double precision once, then
// 16- and 32-bit integer frames. Values "kept to 16 bits" wrap (int16_t
// conversions), saturated ones clamp to -32767..32767, 32-bit sums wrap.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "layout.h"
#include "mfccdd.h"
#include "xmalloc.h"

namespace {

using mfccdd::Round;

constexpr int kLogSize = 180;
constexpr int kDlogsSize = 24;

int16_t Sat(int64_t v) { return (int16_t)(v > 32767 ? 32767 : v < -32767 ? -32767 : v); }
int SatInt(int v) { return v > 32767 ? 32767 : v < -32767 ? -32767 : v; }
int16_t Wrap(int64_t v) { return (int16_t)(uint16_t)(uint64_t)v; }
uint32_t Shr(uint32_t v, int s) { return s >= 32 ? 0 : v >> s; }

template <typename T>
T *NewArray(size_t n) {
  T *p = (T *)XMALLOC(sizeof(T) * (n ? n : 1));
  memset(p, 0, sizeof(T) * (n ? n : 1));
  return p;
}

// The largest |v| of n values, by their extremes (so the loop vectorises).
int MaxAbs(const int16_t *v, int n) {
  int16_t hi = 0, lo = 0;
  for (int i = 0; i < n; ++i) {
    hi = std::max(hi, v[i]);
    lo = std::min(lo, v[i]);
  }
  return std::max((int)hi, -(int)lo);
}

// The power spectrum of the real frame buf (the FFT of its 16-bit complex
// pairs with per-stage halving, then the split) into v->power; the number of
// halvings. The stages run on separate real and imaginary halves, with the
// twiddles and the bit-reversed order from tables, so a stage is contiguous
// runs the compiler vectorises; each value is what the pairwise butterflies
// give, wraps included.
inline __attribute__((always_inline)) int RealFft(const Imfccdd_Variable *v, const int16_t *buf) {
  const Imfccdd_Constant *k = v->constant;
  const int n = k->fftSize, half = n / 2;
  const int16_t *rwr = k->rwr;
  int16_t *re = v->fftWork, *im = v->fftWork + half;
  const int32_t *cosines = v->twiddles, *sines = v->twiddles + half;
  auto butterfly = [](int16_t &pr, int16_t &pi, int16_t &qr, int16_t &qi, int32_t cw, int32_t sw, int s) {
    int32_t a = qr, c = qi;
    int32_t tr = (int16_t)((a * cw - c * sw) >> 8), ti = (int16_t)((a * sw + c * cw) >> 8);
    int32_t xr = pr, xi = pi;
    qr = (int16_t)((xr - tr) >> s);
    pr = (int16_t)((xr + tr) >> s);
    qi = (int16_t)((xi - ti) >> s);
    pi = (int16_t)((xi + ti) >> s);
  };
  int b = 0, mx = 0;
  // Each pair as one 32-bit load.
  for (int c = 0; c < half; ++c) {
    int16_t pair[2];
    memcpy(pair, buf + 2 * v->fftOrder[c], sizeof pair);
    re[c] = pair[0];
    im[c] = pair[1];
  }
  // The short stages run across their groups, the long ones along them.
  {
    const int s = mx > 10922 ? 1 : 0;
    b += s;
    for (int g = 0; g < half; g += 2) butterfly(re[g], im[g], re[g + 1], im[g + 1], cosines[0], sines[0], s);
    mx = MaxAbs(re, n);
  }
  {
    const int s = mx > 10922 ? 1 : 0;
    b += s;
    for (int g = 0; g < half; g += 4) {
      butterfly(re[g], im[g], re[g + 2], im[g + 2], cosines[1], sines[1], s);
      butterfly(re[g + 1], im[g + 1], re[g + 3], im[g + 3], cosines[2], sines[2], s);
    }
    mx = MaxAbs(re, n);
  }
  for (int h = 4; h < half; h *= 2) {
    const int s = mx > 10922 ? 1 : 0;
    b += s;
    const int32_t *__restrict cw = cosines + (h - 1), *__restrict sw = sines + (h - 1);
    // Runs of a length known when compiled, for the common sizes.
    auto along = [&](auto fixed) {
      const int run = fixed.value ? fixed.value : h;
      for (int g = 0; g < half; g += 2 * run) {
        int16_t *__restrict pr = re + g, *__restrict pi = im + g, *__restrict qr = re + g + run,
                            *__restrict qi = im + g + run;
        for (int j = 0; j < run; ++j) butterfly(pr[j], pi[j], qr[j], qi[j], cw[j], sw[j], s);
      }
    };
    switch (h) {
      case 4: along(std::integral_constant<int, 4>()); break;
      case 8: along(std::integral_constant<int, 8>()); break;
      case 16: along(std::integral_constant<int, 16>()); break;
      case 32: along(std::integral_constant<int, 32>()); break;
      default: along(std::integral_constant<int, 0>());
    }
    // A stage rewrites every value: its largest magnitude is the buffer's.
    mx = MaxAbs(re, n);
  }
  int s2 = mx > 8192 ? 1 : 0;
  b += s2;
  // The split into the real transform's bins, straight into their powers:
  // bin kk and its mirror half - kk from the same two values.
  uint32_t *power = v->power;
  const int quarter = n / 4;
  // Eight bins at a time through local lanes (the mirrored reads and writes
  // keep the compiler from vectorising the plain loop).
  for (int k0 = 1; k0 < quarter; k0 += 8) {
    const int count = std::min(8, quarter - k0);
    int32_t ar[8] = {}, ai[8] = {}, br[8] = {}, bi[8] = {}, cw[8] = {}, sw[8] = {};
    uint32_t low[8], high[8];
    for (int t = 0; t < count; ++t) {
      const int kk = k0 + t;
      ar[t] = re[kk], ai[t] = im[kk], br[t] = re[half - kk], bi[t] = im[half - kk];
      cw[t] = rwr[kk], sw[t] = rwr[quarter - kk];
    }
    for (int t = 0; t < 8; ++t) {
      const int P = (int16_t)((ar[t] + br[t]) >> s2), R = (int16_t)((br[t] - ar[t]) >> s2),
                I = (int16_t)((ai[t] + bi[t]) >> s2), D = (int16_t)((ai[t] - bi[t]) >> s2);
      const int tr = (int16_t)((sw[t] * R - cw[t] * I) >> 8), ti = (int16_t)((cw[t] * R + sw[t] * I) >> 8);
      const int lr = (int16_t)((P - tr) >> s2), li = (int16_t)((D + ti) >> s2), hr = (int16_t)((P + tr) >> s2),
                hi = (int16_t)((ti - D) >> s2);
      low[t] = (uint32_t)(lr * lr) + (uint32_t)(li * li);
      high[t] = (uint32_t)(hr * hr) + (uint32_t)(hi * hi);
    }
    for (int t = 0; t < count; ++t) {
      power[k0 + t] = low[t];
      power[half - k0 - t] = high[t];
    }
  }
  power[quarter] = (uint32_t)(re[quarter] * re[quarter]) + (uint32_t)(im[quarter] * im[quarter]);
  int re0 = re[0], im0 = im[0];
  const int dc = Wrap((re0 + im0) >> s2), top = Wrap((re0 - im0) >> s2);
  power[0] = (uint32_t)(dc * dc);
  // Bins from half on stand for the Nyquist bin (the filters' padding reads them).
  for (int i = half; i <= half + v->bandWidth; ++i) power[i] = (uint32_t)(top * top);
  return b;
}

// a's bit length less one, then its four bits after the leading one; the
// smallest value of its bucket.
int LogBucket(uint32_t a) {
  const int b = 31 - __builtin_clz(a);
  // a << 4 >> b is a >> (b - 4) for b >= 4 and a << (4 - b) below.
  return 16 * b + (int)(((uint64_t)a << 4 >> b) & 15);
}
uint64_t BucketLow(int bucket) {
  const int b = bucket / 16;
  const uint64_t top = 16 + (uint64_t)(bucket % 16);
  return b >= 4 ? top << (b - 4) : top >> (4 - b);
}

// num / d (d > 0) by the double quotient, off by at most one and corrected:
// the integer divider is the slowest step of a frame.
uint32_t Quotient(uint32_t num, uint32_t d) {
  uint64_t q = (uint64_t)((double)num / (double)d);
  if (q * d > num)
    --q;
  else if ((q + 1) * d <= num)
    ++q;
  return (uint32_t)q;
}

inline __attribute__((always_inline)) int16_t LogEnergy(const Imfccdd_Variable *v, uint32_t a, int x, int e) {
  const Imfccdd_Constant *k = v->constant;
  const uint32_t *pt = k->logpt;
  while (a >= pt[kLogSize - 1] && a > 2) {
    a >>= 1;
    ++x;
  }
  if (a <= 1) return 0;
  // The last point not above a (what a binary search over the table finds),
  // upwards from the last point below the sixteenth of a's octave a lies in.
  // A sixteenth of an octave holds at most one point of a table rising by an
  // eighth: one step without a branch, and the loop for other tables.
  int lo = v->logStart[LogBucket(a)];
  lo += lo + 1 < kLogSize && pt[std::min(lo + 1, kLogSize - 1)] <= a;
  while (lo + 1 < kLogSize && pt[lo + 1] <= a) ++lo;
  int hi = lo + 1;
  uint32_t fr = a - pt[lo], sp = pt[hi] - pt[lo];
  // Both halved until fr is at most 2^20, in one step.
  // (No shift comes out for fr <= 2^20, so no branch is needed.)
  {
    int t = std::max(0, 11 - __builtin_clz(fr | 1));
    t += (fr >> t) > 1048576;
    fr >>= t;
    sp >>= t;
  }
  if (sp == 0) return 0;
  int64_t val = k->log[lo] + (int64_t)Quotient((uint32_t)(k->log[hi] - k->log[lo]) * fr, sp);
  int z = Wrap(e - x);
  // Only extreme inputs reach beyond the table: its ends stand for them.
  if (z >= 0)
    val -= k->dlogs[z > kDlogsSize - 1 ? kDlogsSize - 1 : z];
  else
    val += k->dlogs[-z > kDlogsSize - 1 ? kDlogsSize - 1 : -z];
  return Sat(val);
}

typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint32_t U32x8 __attribute__((vector_size(32)));
typedef uint64_t U64x4 __attribute__((vector_size(32)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef double F64x4 __attribute__((vector_size(32)));

// floor(log2 a) of each lane, a in 1 .. 2^31 - 1: the exponent of a's
// (exact) double.
inline __attribute__((always_inline)) void Log2Floor(const U32x8 &a, I32x8 &out) {
  const I32x8 s = (I32x8)a;
  // The exponent sits in the high word of each double (little-endian).
  auto exponent = [](I32x4 h) {
    const I32x8 words = (I32x8)__builtin_convertvector(h, F64x4);
    return (__builtin_shufflevector(words, words, 1, 3, 5, 7) >> 20) - 1023;
  };
  const I32x4 lo = exponent(__builtin_shufflevector(s, s, 0, 1, 2, 3));
  const I32x4 hi = exponent(__builtin_shufflevector(s, s, 4, 5, 6, 7));
  out = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
}

// floor(num / d) of each lane, at most 2^17, in doubles: num and d are
// exact, and a quotient of integers below 2^53 lies at least 1/d from the
// next integer, further than its rounding error.
inline __attribute__((always_inline)) void QuotientLanes(const U32x8 &num, const U32x8 &d, I32x8 &out) {
  // Unsigned to double through the signed conversion, offset by 2^31.
  const I32x8 n = (I32x8)(num ^ 0x80000000u), m = (I32x8)(d ^ 0x80000000u);
  F64x4 lo = (__builtin_convertvector(__builtin_shufflevector(n, n, 0, 1, 2, 3), F64x4) + 2147483648.0) /
             (__builtin_convertvector(__builtin_shufflevector(m, m, 0, 1, 2, 3), F64x4) + 2147483648.0);
  F64x4 hi = (__builtin_convertvector(__builtin_shufflevector(n, n, 4, 5, 6, 7), F64x4) + 2147483648.0) /
             (__builtin_convertvector(__builtin_shufflevector(m, m, 4, 5, 6, 7), F64x4) + 2147483648.0);
  lo = lo < 131072.0 ? lo : 131072.0;
  hi = hi < 131072.0 ? hi : 131072.0;
  out = __builtin_shufflevector(__builtin_convertvector(lo, I32x4), __builtin_convertvector(hi, I32x4), 0, 1, 2, 3, 4,
                                5, 6, 7);
}

// LogEnergy of eight filters at once for those summed without halving (x = 0)
// below the table's last point; lanes that are not, and tables where one step
// of the search does not reach the point (none that we make), take
// LogEnergy's own path. count lanes of a and x are read, out written.
inline __attribute__((always_inline)) void LogLanes(const Imfccdd_Variable *v, const uint32_t *a8, const uint32_t *x8,
                                                    int count, int e, int16_t *out) {
  const Imfccdd_Constant *k = v->constant;
  const uint32_t *pt = k->logpt, last = pt[kLogSize - 1];
  U32x8 a, x;
  memcpy(&a, a8, sizeof a);
  memcpy(&x, x8, sizeof x);
  // Every lane's indices stay inside the tables; the lanes clamped here take
  // the other path or give 0.
  U32x8 c = a < 2u ? 2u : a;
  c = c < last ? c : last - 1;
  I32x8 b;
  Log2Floor(c, b);
  const U32x8 bucket = (U32x8)(16 * b) + (((c >> (U32x8)(b > 4 ? b - 4 : 0)) << (U32x8)(b < 4 ? 4 - b : 0)) & 15u);
  U32x8 lo, pLo, pHi;
  for (int t = 0; t < 8; ++t) lo[t] = v->logStart[bucket[t]];
  for (int t = 0; t < 8; ++t) pHi[t] = pt[lo[t] + 1];
  lo += (U32x8)(pHi <= c) & 1u;
  I32x8 lLo, lHi;
  for (int t = 0; t < 8; ++t) {
    pLo[t] = pt[lo[t]], pHi[t] = pt[lo[t] + 1];
    lLo[t] = k->log[lo[t]], lHi[t] = k->log[lo[t] + 1];
  }
  const I32x8 other = (I32x8)(x != 0u) | (I32x8)(a >= last) | (I32x8)(pHi <= c);
  U32x8 fr = c - pLo, sp = pHi - pLo;
  I32x8 sh;
  Log2Floor(fr | 1u, sh);
  sh -= 20;
  sh = sh > 0 ? sh : 0;
  sh += (I32x8)((fr >> (U32x8)sh) > 1048576u) & 1;
  fr >>= (U32x8)sh;
  sp >>= (U32x8)sh;
  I32x8 q;
  QuotientLanes((U32x8)(lHi - lLo) * fr, sp == 0u ? 1u : sp, q);
  // x = 0: the same correction for every lane.
  const int z = Wrap(e);
  const int dl = z >= 0 ? -k->dlogs[std::min(z, kDlogsSize - 1)] : k->dlogs[std::min(-z, kDlogsSize - 1)];
  I32x8 val = lLo + q + dl;
  val = val > 32767 ? 32767 : val;
  val = val < -32767 ? -32767 : val;
  val = (I32x8)(a <= 1u) | (I32x8)(sp == 0u) ? 0 : val;
  for (int t = 0; t < count; ++t) out[t] = other[t] ? LogEnergy(v, a8[t], (int)x8[t], e) : (int16_t)val[t];
}

inline __attribute__((always_inline)) void FilterbankLog(Imfccdd_Variable *v, int n, int b) {
  const Imfccdd_Constant *k = v->constant;
  const int half = k->fftSize / 2;
  const uint32_t *power = v->power, nyquist = power[half];
  int e = 2 * (n - b);
  for (int f = k->firstFilter; f < k->lastFilter; ++f) {
    uint32_t a = 0;
    int x = 0;
    int lo = k->cbrange[2 * (f - k->firstFilter)], hi = k->cbrange[2 * (f - k->firstFilter) + 1];
    // The terms are not negative: when their whole sum stays below 2^31 no
    // partial sum reaches it, nothing is halved, and the plain sum is a. The
    // zero weights that pad every filter to one width add nothing.
    uint64_t plain = 0;
    {
      const int i = f - k->firstFilter;
      const uint16_t *wts = v->bandWeights + (size_t)i * v->bandWidth;
      const uint32_t *pw = power + v->bandStart[i];
      // A term below is (value * wt) >> 15 kept to 32 bits, for every weight
      // (0x8000 included): with value = hi * 2^16 + lo that is
      // (lo * wt >> 15) + (hi * wt << 1) modulo 2^32, all in 32-bit lanes,
      // eight at a time over the filter's padded bins, widened to add.
      U64x4 lanes = {0, 0, 0, 0};
      for (int w = 0, width = lo > hi ? 0 : hi - lo + 1; w < width; w += 8) {
        U32x8 p;
        U16x8 q;
        memcpy(&p, pw + w, sizeof p);
        memcpy(&q, wts + w, sizeof q);
        const U32x8 wt = __builtin_convertvector(q, U32x8);
        const U32x8 term = (((p & 0xFFFFu) * wt) >> 15) + (((p >> 16) * wt) << 1);
        lanes += __builtin_convertvector(__builtin_shufflevector(term, term, 0, 1, 2, 3), U64x4) +
                 __builtin_convertvector(__builtin_shufflevector(term, term, 4, 5, 6, 7), U64x4);
      }
      plain = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    uint32_t *sum = v->bandSums + (f - k->firstFilter), *halvings = sum + v->bandLanes;
    if (plain < 0x80000000u) {
      *sum = (uint32_t)plain, *halvings = 0;
      continue;
    }
    for (int w = lo, bin = k->frange[f]; w <= hi; ++w, ++bin) {
      uint32_t value = bin < half ? power[bin] : nyquist;
      uint32_t wt = k->cbweights[w];
      if (wt == 0x8000)
        a += Shr(value, x);
      else
        a += Shr((value & 0xFFFF) * wt, x + 15) + Shr((value >> 16) * 2 * wt, x);
      if (a & 0x80000000u) {
        ++x;
        a >>= 1;
      }
    }
    *sum = a, *halvings = (uint32_t)x;
  }
  // The logs after all the sums, eight filters at a time.
  const int m = k->lastFilter - k->firstFilter;
  for (int i = 0; i < m; i += 8)
    LogLanes(v, v->bandSums + i, v->bandSums + v->bandLanes + i, std::min(8, m - i), e,
             v->logEnergies + k->firstFilter + i);
}

int16_t *Row(const Imfccdd_Variable *v, uint32_t frame) {
  const Imfccdd_Constant *k = v->constant;
  return v->ring + (size_t)(frame % k->histdim) * v->lanes;
}

// The centre frame's row: the 16-bit one against the running mean, the
// float one without it.
// One frame, in code for the machine's vector width: every step but the log
// search is a run of independent lanes.
__attribute__((target_clones("avx2", "default"))) void Frame(Imfccdd_Variable *v) {
  const Imfccdd_Constant *k = v->constant;
  const int wl = k->windowLength;
  const int16_t *x = v->samples;
  int16_t *y = v->fftBuffer;
  int m = 0;
  const uint16_t *window = v->fullWindow;
  // |d * w| < 2^31: the products fit in int, and the loop vectorises.
  auto emphasise = [&](int i, int prev) {
    int d = Wrap(x[i] - ((prev * 31785) >> 15));
    y[i] = Sat((d * (int)window[i]) >> 16);
  };
  emphasise(0, v->preemphMemory);
  for (int i = 1; i < wl; ++i) emphasise(i, x[i - 1]);
  m = MaxAbs(y, wl);
  v->preemphMemory = x[k->frameShift - 1];
  for (int i = wl; i < k->fftSize; ++i) y[i] = 0;
  int n = -1;
  if (m > 0) {
    if (m < 10922)
      while (m < 10922 && n < 10) {
        m *= 2;
        ++n;
      }
    while (m >= 10922) {
      m >>= 1;
      --n;
    }
    if (n > 0)
      for (int i = 0; i < wl; ++i) y[i] = Wrap((int)y[i] * (1 << n));
    else if (n < 0)
      for (int i = 0; i < wl; ++i) y[i] = (int16_t)(y[i] >> -n);
  }
  int b = RealFft(v, y);
  FilterbankLog(v, n, b);
  const int mm = k->lastFilter - k->firstFilter;
  int16_t *row = Row(v, v->frameCount);
  // All coefficients' sums at once, a filter at a time, in blocks of eight
  // lanes; unsigned sums wrap as the 32-bit ones do, in any order.
  const int lanes = v->lanes;
  uint32_t *sums = v->dctSums;
  for (int j = 0; j < lanes; ++j) sums[j] = 0;
  const int16_t *le = v->logEnergies + k->firstFilter;
  for (int q = 0; q < mm; ++q) {
    const int32_t e = le[q], *c = v->dctByFilter + (size_t)q * lanes;
    for (int j = 0; j < lanes; j += 8)
      for (int t = 0; t < 8; ++t) sums[j + t] += (uint32_t)(c[j + t] * e);
  }
  // The lifter's product kept to 32 bits is the unsigned one's low half.
  for (int j = 0; j < k->noutput; ++j)
    row[j] = (int16_t)SatInt((int32_t)((uint32_t)((int32_t)sums[j] >> 8) * (uint32_t)k->lifter[j]) >> 8);
}

template <typename Out>
void Emit(Imfccdd_Variable *v, Out *row, Out *energy) {
  if (energy) *energy = (Out)Row(v, v->frameCount - v->constant->histdim / 2)[0];
  if constexpr (sizeof(Out) == 2) {
    Imfccdd_UpdateMean(v);
    Imfccdd_Deltas(v, (int16_t *)row);
  } else {
    Imfccdd_DeltasFloat(v, (float *)row);
  }
}

template <typename Out>
int64_t Run(Imfccdd_Variable *v, const int16_t *in, int64_t n, Out *rows, int64_t limit, Out *energy, int flush) {
  const Imfccdd_Constant *k = v->constant;
  const int width = 3 * k->noutput;
  return mfccdd::Stream(
      v, in, n, k->windowLength, k->frameShift, k->histdim, limit, flush, [&] { Imfccdd_PreWindow(v); },
      [&](uint32_t to, uint32_t from) { memcpy(Row(v, to), Row(v, from), k->noutput * 2u); },
      [&](int64_t r) { Emit<Out>(v, rows + r * width, energy ? energy + r : nullptr); });
}

}  // namespace

extern "C" {

Mfccdd_Descriptor Mfccdd_Default(void) { return Mfccdd_Descriptor{10.0f, 16.0f, 8000, 22, 13, 9}; }

Imfccdd_Constant *Imfccdd_NewConstant(GS_Result *r, const Mfccdd_Descriptor *d) {
  mfccdd::Layout l;
  if (!mfccdd::MakeLayout(r, *d, d->noutput, d->histdim, &l)) return nullptr;
  Imfccdd_Constant *k = NewArray<Imfccdd_Constant>(1);
  const int m = l.lastFilter - l.firstFilter;
  k->framesize = d->framesize;
  k->windowsize = d->windowsize;
  k->samplerate = (uint16_t)d->samplerate;
  k->seven = 7;
  k->nfilts = (uint16_t)d->nfilts;
  k->firstFilter = (uint16_t)l.firstFilter;
  k->lastFilter = (uint16_t)l.lastFilter;
  k->frameShift = (uint16_t)l.frameShift;
  k->windowLength = (uint16_t)l.windowLength;
  k->fftSize = (uint16_t)l.fftSize;
  k->noutput = d->noutput;
  k->dctSize = (uint16_t)(m * d->noutput);
  k->logSize = kLogSize;
  k->frangeSize = (uint16_t)(d->nfilts + 1);
  k->cbrangeSize = (uint16_t)(2 * d->nfilts);
  k->cbweightsSize = (uint16_t)l.weights.size();
  k->rwrSize = (uint16_t)(l.fftSize / 4 + 1);
  k->histdim = d->histdim;
  k->meanFrames = (uint16_t)l.meanFrames;
  k->dlogsSize = kDlogsSize;

  const int wl = l.windowLength;
  k->window = NewArray<uint16_t>(wl);
  for (int b = 0; b < wl; ++b)
    k->window[b] = (uint16_t)((int64_t)Round((0.54 - 0.46 * std::cos(b * 2 * M_PI / (wl - 1))) * 65536) >> 1);
  k->lifter = NewArray<int16_t>(k->noutput);
  k->lifter[0] = (int16_t)Round(256.0 / m);
  for (int j = 1; j < k->noutput; ++j) k->lifter[j] = (int16_t)Round(std::pow((double)j, 0.6) / m * 256);
  k->cos = NewArray<int16_t>(k->dctSize);
  for (int j = 0; j < k->noutput; ++j)
    for (int q = 0; q < m; ++q) k->cos[j * m + q] = (int16_t)Round(std::cos(M_PI / m * j * (q + 0.5)) * 256);
  std::vector<double> rc, rs;
  mfccdd::Rotation(2 * M_PI / l.fftSize, k->rwrSize, &rc, &rs);
  k->rwr = NewArray<int16_t>(k->rwrSize);
  for (int h = 0; h < k->rwrSize; ++h) k->rwr[h] = (int16_t)Round(256 * rc[h]);
  k->logpt = NewArray<uint32_t>(kLogSize);
  k->log = NewArray<int16_t>(kLogSize);
  k->logpt[0] = 1;
  double p = 1;
  for (int i = 1; i < kLogSize; ++i) {
    p = p * 1.126098090464291;
    k->logpt[i] = (uint32_t)Round(p);
    k->log[i] = Sat((int64_t)std::trunc(1024 * std::log(p)));
  }
  k->dlogs = NewArray<int16_t>(kDlogsSize);
  for (int i = 0; i < kDlogsSize; ++i) k->dlogs[i] = (int16_t)((i * 22713 + 16) >> 5);
  k->frange = NewArray<int16_t>(k->frangeSize);
  for (int i = 0; i < k->frangeSize; ++i) k->frange[i] = (int16_t)l.frange[i];
  k->cbrange = NewArray<int16_t>(k->cbrangeSize);
  for (int i = 0; i < k->cbrangeSize; ++i) k->cbrange[i] = (int16_t)l.cbrange[i];
  k->cbweights = NewArray<uint16_t>(k->cbweightsSize);
  for (int i = 0; i < k->cbweightsSize; ++i) {
    const mfccdd::Weight &w = l.weights[i];
    k->cbweights[i] = w.den == 0 ? 0 : (uint16_t)Round((double)w.num * 32768 / w.den);
  }
  return k;
}

void Imfccdd_FreeConstant(Imfccdd_Constant *k) {
  if (!k) return;
  void *arrays[] = {k->window, k->cos, k->log, k->logpt, k->lifter, k->rwr, k->frange, k->cbrange, k->cbweights, k->dlogs};
  for (void *a : arrays)
    if (a) XFREE(a);
  XFREE(k);
}

int Imfccdd_CheckConstant(GS_Result *r, const Imfccdd_Constant *k) {
  auto bad = [&](const char *what) {
    GS_SpfResult(r, "malformed mfccdd/iconstant5: %s", what);
    return 1;
  };
  int n = k->fftSize, m = k->lastFilter - k->firstFilter;
  if (k->histdim != 3 && k->histdim != 9) return bad("histdim is not 3 or 9");
  if (k->noutput < 1 || k->frameShift < 1 || k->frameShift > k->windowLength || k->windowLength < 5)
    return bad("frame sizes");
  if (n < 8 || n > 32768 || (n & (n - 1)) || n < k->windowLength) return bad("fftSize");
  if (k->logSize != kLogSize || k->dlogsSize != kDlogsSize || k->rwrSize != n / 4 + 1) return bad("table sizes");
  // The log search ends below the table's last point only when the points rise to it.
  for (int i = 1; i < kLogSize; ++i)
    if (k->logpt[i] < k->logpt[i - 1]) return bad("log table");
  if (k->logpt[kLogSize - 1] <= 2) return bad("log table");
  if (k->firstFilter < 1 || m < 2 || k->frangeSize <= k->lastFilter || k->cbrangeSize < 2 * m ||
      k->dctSize != m * k->noutput)
    return bad("filter counts");
  for (int f = k->firstFilter; f < k->lastFilter; ++f) {
    int lo = k->cbrange[2 * (f - k->firstFilter)], hi = k->cbrange[2 * (f - k->firstFilter) + 1];
    if (lo > hi) continue;
    if (lo < 0 || hi >= k->cbweightsSize || k->frange[f] < 0 || k->frange[f] + (hi - lo) > n / 2)
      return bad("filter ranges");
  }
  return 0;
}

Imfccdd_Variable *Imfccdd_NewVariable(const Imfccdd_Constant *k) {
  if (!k) return nullptr;
  Imfccdd_Variable *v = NewArray<Imfccdd_Variable>(1);
  v->constant = k;
  v->samples = NewArray<int16_t>(k->windowLength);
  v->fftBuffer = NewArray<int16_t>(k->fftSize);
  const int m = std::max(0, k->lastFilter - k->firstFilter);
  v->bandWidth = 0;
  for (int i = 0; i < m; ++i) v->bandWidth = std::max(v->bandWidth, k->cbrange[2 * i + 1] - k->cbrange[2 * i] + 1);
  v->bandWidth = (v->bandWidth + 7) / 8 * 8;
  v->bandWeights = NewArray<uint16_t>((size_t)m * (size_t)v->bandWidth);
  v->bandStart = NewArray<int16_t>((size_t)m);
  v->bandLanes = (m + 7) / 8 * 8;
  v->bandSums = NewArray<uint32_t>(2 * (size_t)v->bandLanes);
  for (int i = 0; i < m; ++i) {
    const int lo = k->cbrange[2 * i], hi = k->cbrange[2 * i + 1];
    if (lo > hi) continue;
    v->bandStart[i] = k->frange[k->firstFilter + i];
    for (int w = lo; w <= hi; ++w) v->bandWeights[(size_t)i * v->bandWidth + (w - lo)] = k->cbweights[w];
  }
  v->power = NewArray<uint32_t>((size_t)(k->fftSize / 2) + (size_t)v->bandWidth + 1);
  v->fullWindow = NewArray<uint16_t>(k->windowLength);
  for (int i = 0; i < k->windowLength; ++i)
    v->fullWindow[i] = i < k->windowLength / 2 ? k->window[i] : k->window[k->windowLength - 1 - i];
  v->logEnergies = NewArray<int16_t>(k->lastFilter);
  v->lanes = (k->noutput + 7) / 8 * 8;
  v->dctSums = NewArray<uint32_t>((size_t)v->lanes);
  v->dctByFilter = NewArray<int32_t>((size_t)m * v->lanes);
  for (int q = 0; q < m; ++q)
    for (int j = 0; j < k->noutput; ++j) v->dctByFilter[(size_t)q * v->lanes + j] = k->cos[j * m + q];
  v->runningMean = NewArray<int16_t>((size_t)v->lanes);
  v->ring = NewArray<int16_t>((size_t)k->histdim * v->lanes);
  v->centre = NewArray<int16_t>(3 * (size_t)v->lanes);
  const int n = k->fftSize, half = n / 2;
  v->fftWork = NewArray<int16_t>(n);
  v->twiddles = NewArray<int32_t>(n);
  v->fftOrder = NewArray<uint16_t>(half);
  // The slots' pairs after the swaps of the bit reversal.
  for (int c = 0; c < half; ++c) v->fftOrder[c] = (uint16_t)c;
  for (int i = 0, j = 0; i < n; i += 2) {
    if (j > i) std::swap(v->fftOrder[i / 2], v->fftOrder[j / 2]);
    int h = n / 2;
    while (h >= 2 && j >= h) {
      j -= h;
      h /= 2;
    }
    j += h;
  }
  // The stage of half-length h takes its twiddles at h - 1.
  for (int h = 1; h < half; h *= 2)
    for (int j = 0; j < h; ++j) {
      const int e = n / (4 * h) * j;
      int32_t cw, sw;
      if (e < n / 8) {
        cw = k->rwr[2 * e];
        sw = k->rwr[2 * (n / 8 - e)];
      } else {
        cw = -k->rwr[2 * (n / 4 - e)];
        sw = k->rwr[2 * (e - n / 8)];
      }
      v->twiddles[h - 1 + j] = cw;
      v->twiddles[half + h - 1 + j] = sw;
    }
  // logStart[u]: the last point below the lowest value of bucket u (0 when none).
  for (int u = 0; u < 512; ++u) {
    int i = 0;
    while (i + 1 < kLogSize && k->logpt[i + 1] < BucketLow(u)) ++i;
    v->logStart[u] = (uint8_t)i;
  }
  return v;
}

void Imfccdd_FreeVariable(Imfccdd_Variable *v) {
  if (!v) return;
  void *arrays[] = {v->samples,     v->fftBuffer, v->power,    v->logEnergies,
                    v->runningMean, v->ring,      v->fftWork, v->twiddles, v->fftOrder, v->bandWeights, v->bandStart, v->fullWindow, v->dctByFilter, v->dctSums, v->centre, v->bandSums};
  for (void *a : arrays) XFREE(a);
  XFREE(v);
}

void Imfccdd_Reset(Imfccdd_Variable *v, int clearMean) {
  const Imfccdd_Constant *k = v->constant;
  v->frameCount = 0;
  v->pending = 0;
  v->preemphMemory = 0;
  memset(v->ring, 0, (size_t)k->histdim * v->lanes * 2);
  if (clearMean) memset(v->runningMean, 0, (size_t)k->noutput * 2);
}

int64_t Imfccdd_FramesAvailable(const Imfccdd_Variable *v, int64_t n, int flush) {
  const Imfccdd_Constant *k = v->constant;
  return mfccdd::RowsAvailable(v->pending, n, k->frameShift, k->windowLength, v->frameCount, k->histdim / 2, flush);
}

void Imfccdd_PreWindow(Imfccdd_Variable *v) { Frame(v); }


}  // extern "C"

namespace {
// In int: no term comes near 2^31, so the 32-bit quotients are the 64-bit ones.

// Each coefficient's static, delta and delta-delta against its mean (or 0),
// from the ring rows around the centre, oldest first: over the rows' padded
// lanes, so the loop vectorises, then into the row's three parts.
template <int H, bool UseMean>
inline __attribute__((always_inline)) void CentreOf(const Imfccdd_Variable *v) {
  const int lanes = v->lanes;
  const int16_t *x[H];
  for (int t = 0; t < H; ++t) x[t] = Row(v, v->frameCount + 1 + t);
  // Eight lanes at a time into local rows, which nothing else can alias.
  for (int j0 = 0; j0 < lanes; j0 += 8) {
    int16_t in[H][8], m[8], s[8], d[8], dd[8];
    for (int t = 0; t < H; ++t) memcpy(in[t], x[t] + j0, sizeof in[t]);
    if (UseMean)
      memcpy(m, v->runningMean + j0, sizeof m);
    else
      memset(m, 0, sizeof m);
    for (int j = 0; j < 8; ++j) {
      if constexpr (H == 3) {
        s[j] = (int16_t)SatInt(in[1][j] - m[j]);
        d[j] = (int16_t)SatInt(in[2][j] - in[0][j]);
        dd[j] = (int16_t)SatInt(in[0][j] + in[2][j] - 2 * in[1][j]);
      } else {
        s[j] = (int16_t)SatInt(((in[4][j] - m[j]) >> 5) * 128);
        d[j] = (int16_t)SatInt((((in[5][j] >> 5) + (in[6][j] >> 4) - (in[2][j] >> 4) - (in[3][j] >> 5)) * 128) / 10);
        dd[j] = (int16_t)SatInt((((in[0][j] >> 3) + (in[1][j] >> 3) + (in[2][j] >> 5) - (in[3][j] >> 3) -
                                  5 * (in[4][j] >> 4) - (in[5][j] >> 3) + (in[6][j] >> 5) + (in[7][j] >> 3) +
                                  (in[8][j] >> 3)) *
                                 128) /
                                100);
      }
    }
    memcpy(v->centre + j0, s, sizeof s);
    memcpy(v->centre + lanes + j0, d, sizeof d);
    memcpy(v->centre + 2 * lanes + j0, dd, sizeof dd);
  }
}
// The running mean over the padded lanes (their zeros stay zeros). The mean
// is saturated, so |numerator| < 2^31, and d <= 2^16: the truncated double
// quotient is the integer one (no integer divider in the frame loop).
__attribute__((target_clones("avx2", "default"))) void MeanLanes(int16_t *__restrict mean,
                                                                 const int16_t *__restrict x, int lanes, int d) {
  const double dd = (double)d;
  for (int j = 0; j < lanes; ++j) mean[j] = (int16_t)SatInt((int)((double)(x[j] + mean[j] * (d - 1)) / dd));
}

// The divisions by 10 and 100 vectorise only with the wider instruction sets.
__attribute__((target_clones("avx2", "default"))) void CentreLanes(const Imfccdd_Variable *v, bool useMean) {
  if (v->constant->histdim == 3)
    useMean ? CentreOf<3, true>(v) : CentreOf<3, false>(v);
  else
    useMean ? CentreOf<9, true>(v) : CentreOf<9, false>(v);
}
template <bool UseMean, typename Out, typename Convert>
void Centre(const Imfccdd_Variable *v, Out *row, Convert convert) {
  CentreLanes(v, UseMean);
  const int n = v->constant->noutput;
  for (int t = 0; t < 3; ++t)
    for (int j = 0; j < n; ++j) row[t * n + j] = convert(v->centre[t * v->lanes + j]);
}
}  // namespace

extern "C" {

void Imfccdd_UpdateMean(Imfccdd_Variable *v) {
  const Imfccdd_Constant *k = v->constant;
  int64_t kk = (int64_t)v->frameCount - k->histdim / 2;
  int64_t d = kk > k->meanFrames ? k->meanFrames + 1 : kk + 1;
  MeanLanes(v->runningMean, Row(v, (uint32_t)kk), v->lanes, (int)d);
}

void Imfccdd_Deltas(Imfccdd_Variable *v, int16_t *row) {
  Centre<true>(v, row, [](int16_t o) { return o; });
}

void Imfccdd_DeltasFloat(const Imfccdd_Variable *v, float *row) {
  Centre<false>(v, row, [](int16_t o) { return o * (1.0f / 4096); });
}

int64_t Imfccdd_RunShort(Imfccdd_Variable *v, const int16_t *samples, int64_t n, int16_t *rows, int64_t limit,
                         int16_t *energy, int flush) {
  return Run<int16_t>(v, samples, n, rows, limit, energy, flush);
}

int64_t Imfccdd_RunFloat(Imfccdd_Variable *v, const int16_t *samples, int64_t n, float *rows, int64_t limit,
                         float *energy, int flush) {
  return Run<float>(v, samples, n, rows, limit, energy, flush);
}

int64_t Imfccdd_Ram(const Imfccdd_Constant *k) {
  return 2 * ((int64_t)k->noutput + k->windowLength + (int64_t)k->histdim * (k->noutput + 2) + k->fftSize +
              k->lastFilter) +
         4;
}

int64_t Imfccdd_Rom(const Imfccdd_Constant *k) {
  return 2 * (3 * (int64_t)k->logSize + 2 * (int64_t)k->cbweightsSize + 4 * (int64_t)k->rwrSize + k->cbrangeSize +
              k->frangeSize + k->dctSize + k->noutput + k->windowLength + 2);
}

}  // extern "C"
