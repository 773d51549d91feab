// Forward passes, conversions and requantisation of the three net formats,
// and the checks that let the passes trust a net read from a file.
//
// Fixed-point sums and products wrap as 32-bit words: that is what the chips
// compute wherever they do not overflow, it is defined behaviour here, and it
// gives the same bits whatever order a vectorised sum takes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <immintrin.h>

#include "nn.h"
#include "xmalloc.h"

namespace {

int I(const uint16_t *s) { return s[0]; }
int H(const uint16_t *s) { return s[1]; }
int O(const uint16_t *s) { return s[2]; }

template <typename T>
T *Alloc(size_t n) {
  return static_cast<T *>(XMALLOC((n ? n : 1) * sizeof(T)));
}

const char *CheckSizes(const uint16_t *sizes, uint32_t nweights, const void *weights) {
  if (I(sizes) < 2 || H(sizes) < 1 || O(sizes) < 1) return "a layer size is too small";
  uint64_t want = uint64_t(I(sizes)) * H(sizes) + uint64_t(H(sizes)) * O(sizes);
  if (nweights != want) return "the weight count does not match the layer sizes";
  if (!weights) return "the weights are missing";
  return nullptr;
}

template <typename C>
const char *CheckFixed(const C *c) {
  if (!c) return "no net";
  if (const char *e = CheckSizes(c->sizes, c->nweights, c->weights)) return e;
  if (c->tableLength != NN_TABLE_LENGTH || !c->hiddenTable || !c->outputTable)
    return "the activation tables do not hold 64 entries";
  if (c->nscales != H(c->sizes) + O(c->sizes) || !c->scales)
    return "the scale count is not the number of units";
  return nullptr;
}

/* ---- runtimes ---- */

// Row pointers (hidden first, one allocation) and the two buffers (one allocation).
size_t Padded(int n) { return (size_t(n) + 15) & ~size_t(15); }

template <typename R, typename W, typename A>
void Fill(R *n, const uint16_t *sizes, W *weights) {
  int i = I(sizes), h = H(sizes), o = O(sizes);
  auto **rows = Alloc<const W *>(size_t(h) + o);
  for (int u = 0; u < h; ++u) rows[u] = weights + size_t(u) * i;
  const W *out = weights + size_t(i) * h;
  for (int u = 0; u < o; ++u) rows[h + u] = out + size_t(u) * h;
  n->hiddenRows = rows;
  n->outputRows = rows + h;
  // Both buffers are padded to whole 16-element blocks, zeros after the
  // values, so that the vector sums may read a row in whole blocks.
  size_t io = Padded(std::max(i, o));
  A *buf = Alloc<A>(io + Padded(h));
  memset(buf, 0, sizeof(A) * (io + Padded(h)));
  n->io = buf;
  n->hidden = buf + io;
}

template <typename R, typename W, typename C>
R *NewFixed(const C *c) {
  auto *n = Alloc<R>(1);
  n->constant = c;
  Fill<R, const W, int16_t>(n, c->sizes, c->weights);
  n->hiddenScales = c->scales;
  n->outputScales = c->scales + H(c->sizes);
  return n;
}

template <typename R>
void FreeRuntime(R *n) {
  if (!n) return;
  XFREE(const_cast<void *>(static_cast<const void *>(n->hiddenRows)));
  XFREE(n->io);
  XFREE(n);
}

/* ---- passes ---- */

float Logistic(double a) {
  a = std::clamp(a, -100.0, 100.0);
  return static_cast<float>(1.0 / (std::exp(-a) + 1.0));
}

// The 32-bit wrapping sums of one row. Wrapping makes every order give the
// same bits, so the AVX2 forms (pairs of products summed by vpmaddwd, whose
// one overflow case wraps too) return what the plain loops return.
template <typename W>
uint32_t SumPlain(const W *w, const int16_t *x, int n) {
  uint32_t s = 0;
  for (int j = 0; j < n; ++j) s += static_cast<uint32_t>(int32_t(w[j]) * int32_t(x[j]));
  return s;
}

__attribute__((target("avx2"))) uint32_t Horizontal(__m256i acc) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

__attribute__((target("avx2"))) uint32_t SumAvx2(const int16_t *w, const int16_t *x, int n) {
  __m256i acc = _mm256_setzero_si256();
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + j));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + j));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(a, b));
  }
  return Horizontal(acc) + SumPlain(w + j, x + j, n - j);
}

__attribute__((target("avx2"))) uint32_t SumAvx2(const int8_t *w, const int16_t *x, int n) {
  __m256i acc = _mm256_setzero_si256();
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256i a = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + j)));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + j));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(a, b));
  }
  return Horizontal(acc) + SumPlain(w + j, x + j, n - j);
}

// Four rows at once over whole blocks of x: one load of x serves four rows.
template <typename W>
__attribute__((target("avx2"))) inline __m256i Widen(const W *w) {
  if constexpr (sizeof(W) == 1) return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w)));
  else return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w));
}

__attribute__((target("avx2"), always_inline)) inline __m128i Half(__m256i a) {
  return _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
}

template <typename W>
__attribute__((target("avx2"), always_inline)) inline __m128i Sum4Avx2(const W *const *w, const int16_t *x,
                                                                       int blocks) {
  __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
  for (int b = 0; b < blocks; ++b) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + 16 * b));
    a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(Widen(w[0] + 16 * b), v));
    a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(Widen(w[1] + 16 * b), v));
    a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(Widen(w[2] + 16 * b), v));
    a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(Widen(w[3] + 16 * b), v));
  }
  __m128i s01 = _mm_hadd_epi32(Half(a0), Half(a1)), s23 = _mm_hadd_epi32(Half(a2), Half(a3));
  return _mm_hadd_epi32(s01, s23);
}

// Four units' activations from their sums, the scalar steps lane by lane (32-bit
// products keep their low words, as the wrapping scalar code does); the two table
// entries of each lane come in one 32-bit gather.
template <int Mult, int Step, int Shift, bool Output>
__attribute__((target("avx2"), always_inline)) inline __m128i Activate4(__m128i sums, int shift, const int16_t *scale,
                                                                        const int16_t *table) {
  __m128i t = _mm_sra_epi32(sums, _mm_cvtsi32_si128(shift));
  __m128i sc = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(scale)));
  __m128i x = _mm_srai_epi32(_mm_mullo_epi32(t, sc), 9);
  __m128i k = _mm_srai_epi32(_mm_mullo_epi32(x, _mm_set1_epi32(Mult)), 16);
  __m128i r = _mm_sub_epi32(x, _mm_mullo_epi32(k, _mm_set1_epi32(Step)));
  __m128i i = _mm_add_epi32(k, _mm_set1_epi32(32));
  __m128i c = _mm_min_epi32(_mm_max_epi32(i, _mm_setzero_si128()), _mm_set1_epi32(NN_TABLE_LENGTH - 2));
  __m128i g = _mm_i32gather_epi32(reinterpret_cast<const int *>(table), c, 2);
  __m128i lo = _mm_srai_epi32(_mm_slli_epi32(g, 16), 16), hi = _mm_srai_epi32(g, 16);
  __m128i y = _mm_srai_epi32(
      _mm_add_epi32(_mm_mullo_epi32(lo, _mm_sub_epi32(_mm_set1_epi32(Step), r)), _mm_mullo_epi32(hi, r)), Shift);
  __m128i below = Output ? _mm_max_epi32(_mm_srai_epi32(x, 2), _mm_set1_epi32(NN_LOG_FLOOR)) : _mm_setzero_si128();
  __m128i above = _mm_set1_epi32(Output ? 0 : 4096);
  y = _mm_blendv_epi8(y, below, _mm_cmplt_epi32(i, _mm_setzero_si128()));
  y = _mm_blendv_epi8(y, above, _mm_cmpgt_epi32(i, _mm_set1_epi32(NN_TABLE_LENGTH - 2)));
  return y;
}

const bool kAvx2 = __builtin_cpu_supports("avx2");

// x is zero from n to the next whole block; where the weights array goes on
// that far, the vector form reads whole blocks (the extra weights meet zeros).
template <typename W>
__attribute__((target("avx2"))) inline uint32_t SumBlocks(const W *w, const int16_t *x, int n, const W *end) {
  int whole = int(Padded(n));
  return SumAvx2(w, x, w + whole <= end ? whole : n);
}

// Linear interpolation in a 64-entry table sampled every `step` (multiplier
// 65536 / step). The index is computed in 32 bits, so a unit driven far past
// the table does not wrap back into it; outside it, `below` or `above`, chosen
// without branches the data would steer.
template <int Mult, int Step, int Shift>
inline int16_t Interpolate(const int16_t *t, int32_t x, int32_t below, int32_t above) {
  int32_t k = static_cast<int32_t>(static_cast<uint32_t>(x) * uint32_t(Mult)) >> 16;
  int32_t r = x - k * Step;
  int32_t i = k + 32;
  int32_t c = std::clamp(i, 0, NN_TABLE_LENGTH - 2);
  int32_t y = (int32_t(t[c]) * (Step - r) + int32_t(t[c + 1]) * r) >> Shift;
  y = i < 0 ? below : y;
  y = i + 1 >= NN_TABLE_LENGTH ? above : y;
  return static_cast<int16_t>(y);
}

inline int16_t HiddenAct(const int16_t *t, int32_t x) { return Interpolate<116, 565, 12>(t, x, 0, 4096); }
inline int16_t OutputAct(const int16_t *l, int32_t x) {
  return Interpolate<184, 356, 10>(l, x, std::max(x >> 2, int32_t(NN_LOG_FLOOR)), 0);
}

// ((s >> shift) * scale) >> 9, the product wrapping too.
inline int32_t Scaled(uint32_t s, int shift, int16_t scale) {
  int32_t t = static_cast<int32_t>(s) >> shift;
  uint32_t p = static_cast<uint32_t>(int64_t(t) * scale);
  return static_cast<int32_t>(p) >> 9;
}

// The inputs and the bias in the io buffer; the previous outputs beyond them
// are cleared to the end of the block, for the vector sums.
template <typename R>
void LoadInputs(R *n, const int16_t *in, int ni) {
  if (in) memcpy(n->io, in, sizeof(int16_t) * (ni - 1));
  n->io[ni - 1] = 4096;
  for (size_t j = size_t(ni); j < Padded(ni); ++j) n->io[j] = 0;
}

// One layer with AVX2: the needed units four at a time where their rows can be
// read in whole blocks, the rest one by one. Masked units take the floor.
template <typename W, bool Output>
__attribute__((target("avx2"))) void LayerAvx2(const W *const *rows, int units, const int16_t *x, int len,
                                               const W *end, int shift, const int16_t *scales, const uint8_t *mask,
                                               const int16_t *table, int16_t *y) {
  size_t blocks = Padded(len) / 16;
  auto one = [&](int u) {
    int32_t v = Scaled(SumBlocks(rows[u], x, len, end), shift, scales[u]);
    y[u] = Output ? OutputAct(table, v) : HiddenAct(table, v);
  };
  int u = 0;
  if (!mask) {
    // Every unit: rows four by four as they lie.
    for (; u + 4 <= units && rows[u + 3] + 16 * blocks <= end; u += 4) {
      __m128i sums = Sum4Avx2(rows + u, x, int(blocks));
      __m128i a = Output ? Activate4<184, 356, 10, true>(sums, shift, scales + u, table)
                         : Activate4<116, 565, 12, false>(sums, shift, scales + u, table);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(y + u), _mm_packs_epi32(a, a));
    }
  }
  // The needed units gathered four by four; the others keep the floor.
  if (mask) std::fill(y + u, y + units, int16_t(NN_LOG_FLOOR));
  int group[4], n = 0;
  for (; u < units; ++u) {
    if (mask && !mask[u]) continue;
    if (rows[u] + 16 * blocks > end) {
      one(u);
      continue;
    }
    group[n++] = u;
    if (n < 4) continue;
    n = 0;
    const W *w[4] = {rows[group[0]], rows[group[1]], rows[group[2]], rows[group[3]]};
    alignas(16) int16_t sc[8] = {scales[group[0]], scales[group[1]], scales[group[2]], scales[group[3]]};
    __m128i sums = Sum4Avx2(w, x, int(blocks));
    __m128i a = Output ? Activate4<184, 356, 10, true>(sums, shift, sc, table)
                       : Activate4<116, 565, 12, false>(sums, shift, sc, table);
    alignas(16) int32_t r[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(r), a);
    for (int k = 0; k < 4; ++k) y[group[k]] = int16_t(r[k]);
  }
  for (int k = 0; k < n; ++k) one(group[k]);
}

template <typename W, typename Act>
void LayerPlain(const W *const *rows, int units, const int16_t *x, int len, int shift, const int16_t *scales,
                const uint8_t *mask, int16_t *y, Act act) {
  for (int u = 0; u < units; ++u)
    y[u] = mask && !mask[u] ? int16_t(NN_LOG_FLOOR) : act(Scaled(SumPlain(rows[u], x, len), shift, scales[u]));
}

// One frame in fixed point; both forms give the same bits.
template <typename R>
void FixedPass(R *n, const int16_t *in, int16_t *out, const uint8_t *mask, int shift) {
  const auto *c = n->constant;
  int ni = I(c->sizes), nh = H(c->sizes), no = O(c->sizes);
  const auto *end = c->weights + c->nweights;
  const int16_t *ht = c->hiddenTable, *ot = c->outputTable;
  auto hidden = [ht](int32_t x) { return HiddenAct(ht, x); };
  auto output = [ot](int32_t x) { return OutputAct(ot, x); };
  LoadInputs(n, in, ni);
  if (kAvx2) {
    LayerAvx2<typename std::remove_const<typename std::remove_pointer<decltype(end)>::type>::type, false>(
        n->hiddenRows, nh, n->io, ni, end, shift, n->hiddenScales, nullptr, ht, n->hidden);
    LayerAvx2<typename std::remove_const<typename std::remove_pointer<decltype(end)>::type>::type, true>(
        n->outputRows, no, n->hidden, nh, end, shift, n->outputScales, mask, ot, n->io);
  } else {
    LayerPlain(n->hiddenRows, nh, n->io, ni, shift, n->hiddenScales, nullptr, n->hidden, hidden);
    LayerPlain(n->outputRows, no, n->hidden, nh, shift, n->outputScales, mask, n->io, output);
  }
  if (out) memcpy(out, n->io, sizeof(int16_t) * no);
}

template <typename R>
void FloatInputPass(R *n, const float *in, float *out, const uint8_t *mask, int shift) {
  int ni = I(n->constant->sizes), no = O(n->constant->sizes);
  for (int j = 0; j < ni - 1; ++j) {
    // Beyond about +-8 the Q12 value does not fit 16 bits: saturate, never wrap; no number is 0.
    double q = std::floor(double(in[j]) * 4096.0 + 0.5);
    n->io[j] = q == q ? static_cast<int16_t>(std::clamp(q, -32768.0, 32767.0)) : 0;
  }
  FixedPass(n, nullptr, nullptr, mask, shift);
  if (out)
    for (int o = 0; o < no; ++o) out[o] = float(n->io[o]) * 4.0f / 4096.0f;
}

/* ---- conversions ---- */

double Sigma(double v) { return 1.0 / (std::exp(-v) + 1.0); }

void Tables(int16_t *hidden, int16_t *output) {
  for (int i = 0; i < NN_TABLE_LENGTH; ++i) {
    double t = std::floor(Sigma((i - 32) * 0.13793103) * 29694.18761061947 + 0.5);
    hidden[i] = static_cast<int16_t>(std::min(t, 32767.0));
    double l = std::floor(std::log(Sigma((i - 32) * 0.08695652)) * 2945.438202247191 + 0.5);
    output[i] = static_cast<int16_t>(std::max(std::min(l, 32767.0), double(NN_LOG_FLOOR)));
  }
}

// Each row scaled by its largest magnitude; false when that scale does not fit 16 bits.
template <typename C, typename W>
C *FromFloat(const NnC *f, bool eight) {
  int ni = I(f->sizes), nh = H(f->sizes), no = O(f->sizes);
  auto *c = Alloc<C>(1);
  memcpy(c->sizes, f->sizes, sizeof c->sizes);
  c->tableLength = NN_TABLE_LENGTH;
  c->nscales = static_cast<uint16_t>(nh + no);
  c->nweights = f->nweights;
  c->hiddenTable = Alloc<int16_t>(NN_TABLE_LENGTH);
  c->outputTable = Alloc<int16_t>(NN_TABLE_LENGTH);
  c->scales = Alloc<int16_t>(c->nscales);
  c->weights = Alloc<W>(f->nweights);
  Tables(c->hiddenTable, c->outputTable);
  size_t at = 0;
  bool ok = true;
  for (int u = 0; u < nh + no; ++u) {
    int len = u < nh ? ni : nh;
    const float *w = f->weights + at;
    double big = 0;
    for (int j = 0; j < len; ++j) big = std::max(big, std::fabs(double(w[j])));
    double s = std::ceil(big * 512.0);
    if (s > 32767.0) ok = false;
    c->scales[u] = static_cast<int16_t>(ok ? s : 0);
    for (int j = 0; j < len; ++j) {
      double q = 0;
      if (s > 0) {
        double unit = s / 512.0;
        q = eight ? std::clamp(std::floor(double(w[j]) * 128.0 / unit + 0.5), -128.0, 127.0)
                  : std::min(std::floor(double(w[j]) * 4096.0 / unit + 0.5), 32767.0);
      }
      c->weights[at + j] = static_cast<W>(ok ? q : 0);
    }
    at += len;
  }
  if (ok) return c;
  XFREE(c->hiddenTable);
  XFREE(c->outputTable);
  XFREE(c->scales);
  XFREE(c->weights);
  XFREE(c);
  return nullptr;
}

template <typename C>
void FreeConstant(C *c) {
  if (!c) return;
  XFREE(c->hiddenTable);
  XFREE(c->outputTable);
  XFREE(c->scales);
  XFREE(c->weights);
  XFREE(c);
}

// One layer to n bits; units whose scaled weights are all zero stay as they are.
void ScaleLayer(int16_t *scales, const int16_t **rows, int units, int len, int bits) {
  long m = (1L << (bits - 1)) - 1;
  for (int u = 0; u < units; ++u) {
    long s = scales[u];
    int16_t *w = const_cast<int16_t *>(rows[u]);
    long hi = 0, lo = 0;
    for (int j = 0; j < len; ++j) {
      hi = std::max(hi, s * w[j]);
      lo = std::min(lo, s * w[j]);
    }
    long big = std::max(hi, -lo);
    if (big == 0) continue;
    double f = double(m) / double(big);
    long g = long(int(1.0 / f + 0.5)) >> (16 - bits);
    if (g < -32768 || g > 32767) printf("innScaleLayer invsc %ld %f %ld %ld %ld\n", g, f, m, hi, lo);
    for (int j = 0; j < len; ++j) {
      long q = long(f * double(s) * double(w[j]) + 0.5);
      if (q > m || q < -m - 1) printf("innScaleLayer %d %d %d %d %ld %ld\n", u, j, int(s), int(w[j]), q, m);
      w[j] = static_cast<int16_t>(static_cast<uint32_t>(q) << (16 - bits));
    }
    scales[u] = static_cast<int16_t>(g);
  }
}

}  // namespace

extern "C" {

const char *NnC_Check(const NnC *c) {
  if (!c) return "no net";
  if (const char *e = CheckSizes(c->sizes, c->nweights, c->weights)) return e;
  // A weight that is no number has no fixed-point form.
  for (uint32_t j = 0; j < c->nweights; ++j)
    if (!std::isfinite(c->weights[j])) return "a weight is not a finite number";
  return nullptr;
}
const char *InnC_Check(const InnC *c) { return CheckFixed(c); }
const char *CnnC_Check(const CnnC *c) { return CheckFixed(c); }

Nn *Nn_New(const NnC *c) {
  auto *n = Alloc<Nn>(1);
  n->constant = c;
  Fill<Nn, const float, float>(n, c->sizes, c->weights);
  return n;
}

Inn *Inn_New(const InnC *c) { return NewFixed<Inn, int16_t>(c); }
Cnn *Cnn_New(const CnnC *c) { return NewFixed<Cnn, int8_t>(c); }

void Nn_Free(Nn *n) { FreeRuntime(n); }
void Inn_Free(Inn *n) { FreeRuntime(n); }
void Cnn_Free(Cnn *n) { FreeRuntime(n); }

void Nn_Forward(Nn *n, const float *in, float *out, const uint8_t *mask) {
  const NnC *c = n->constant;
  int ni = I(c->sizes), nh = H(c->sizes), no = O(c->sizes);
  memcpy(n->io, in, sizeof(float) * (ni - 1));
  n->io[ni - 1] = 1.0f;
  for (int h = 0; h < nh; ++h) {
    const float *w = n->hiddenRows[h];
    double a = 0;
    for (int j = 0; j < ni; ++j) a += double(w[j]) * n->io[j];
    n->hidden[h] = Logistic(a);
  }
  for (int o = 0; o < no; ++o) {
    if (mask && !mask[o]) {
      n->io[o] = 0.5f;
      continue;
    }
    const float *w = n->outputRows[o];
    double a = 0;
    for (int j = 0; j < nh; ++j) a += double(w[j]) * n->hidden[j];
    n->io[o] = Logistic(a);
  }
  if (out) memcpy(out, n->io, sizeof(float) * no);
}

void Inn_Forward(Inn *n, const int16_t *in, int16_t *out, const uint8_t *mask) { FixedPass(n, in, out, mask, 12); }
void Cnn_Forward(Cnn *n, const int16_t *in, int16_t *out, const uint8_t *mask) { FixedPass(n, in, out, mask, 7); }
void Inn_ForwardFloat(Inn *n, const float *in, float *out, const uint8_t *mask) {
  FloatInputPass(n, in, out, mask, 12);
}
void Cnn_ForwardFloat(Cnn *n, const float *in, float *out, const uint8_t *mask) {
  FloatInputPass(n, in, out, mask, 7);
}

int16_t Nn_HiddenActivation(const int16_t *t, int32_t x) { return HiddenAct(t, x); }
int16_t Nn_OutputActivation(const int16_t *l, int32_t x) { return OutputAct(l, x); }

InnC *NnC_ToShort(const NnC *c) { return FromFloat<InnC, int16_t>(c, false); }
CnnC *NnC_ToChar(const NnC *c) { return FromFloat<CnnC, int8_t>(c, true); }

CnnC *InnC_ToChar(const InnC *s) {
  auto *c = Alloc<CnnC>(1);
  memcpy(c->sizes, s->sizes, sizeof c->sizes);
  c->tableLength = s->tableLength;
  c->nscales = s->nscales;
  c->nweights = s->nweights;
  c->hiddenTable = Alloc<int16_t>(s->tableLength);
  c->outputTable = Alloc<int16_t>(s->tableLength);
  c->scales = Alloc<int16_t>(s->nscales);
  c->weights = Alloc<int8_t>(s->nweights);
  memcpy(c->hiddenTable, s->hiddenTable, sizeof(int16_t) * s->tableLength);
  memcpy(c->outputTable, s->outputTable, sizeof(int16_t) * s->tableLength);
  memcpy(c->scales, s->scales, sizeof(int16_t) * s->nscales);
  for (uint32_t j = 0; j < s->nweights; ++j) {
    int w = s->weights[j];
    c->weights[j] = static_cast<int8_t>(w >= 4080 ? 127 : std::max((w + 16) >> 5, -128));
  }
  return c;
}

void InnC_Free(InnC *c) { FreeConstant(c); }
void NnC_Free(NnC *c) {
  if (!c) return;
  XFREE(c->weights);
  XFREE(c);
}
void CnnC_Free(CnnC *c) { FreeConstant(c); }

int Inn_Quantize(Inn *n, int bits) {
  if (bits < 2 || bits > 16) return 1;
  const InnC *c = n->constant;
  int ni = I(c->sizes), nh = H(c->sizes), no = O(c->sizes);
  ScaleLayer(const_cast<int16_t *>(n->hiddenScales), n->hiddenRows, nh, ni, bits);
  ScaleLayer(const_cast<int16_t *>(n->outputScales), n->outputRows, no, nh, bits);
  return 0;
}

}  // extern "C"
