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
template <typename R, typename W, typename A>
void Fill(R *n, const uint16_t *sizes, W *weights) {
  int i = I(sizes), h = H(sizes), o = O(sizes);
  auto **rows = Alloc<const W *>(size_t(h) + o);
  for (int u = 0; u < h; ++u) rows[u] = weights + size_t(u) * i;
  const W *out = weights + size_t(i) * h;
  for (int u = 0; u < o; ++u) rows[h + u] = out + size_t(u) * h;
  n->hiddenRows = rows;
  n->outputRows = rows + h;
  A *buf = Alloc<A>(size_t(std::max(i, o)) + h);
  n->io = buf;
  n->hidden = buf + std::max(i, o);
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

// The 32-bit wrapping sums of one row (one function per weight type: clang
// clones no templates).
__attribute__((target_clones("avx2", "default"))) uint32_t Sum(const int16_t *w, const int16_t *x, int n) {
  uint32_t s = 0;
  for (int j = 0; j < n; ++j) s += static_cast<uint32_t>(int32_t(w[j]) * int32_t(x[j]));
  return s;
}
__attribute__((target_clones("avx2", "default"))) uint32_t Sum(const int8_t *w, const int16_t *x, int n) {
  uint32_t s = 0;
  for (int j = 0; j < n; ++j) s += static_cast<uint32_t>(int32_t(w[j]) * int32_t(x[j]));
  return s;
}

// ((s >> shift) * scale) >> 9, the product wrapping too.
template <typename W>
int32_t Unit(const W *w, const int16_t *x, int n, int shift, int16_t scale) {
  int32_t t = static_cast<int32_t>(Sum(w, x, n)) >> shift;
  uint32_t p = static_cast<uint32_t>(int64_t(t) * scale);
  return static_cast<int32_t>(p) >> 9;
}

template <typename R>
void FixedPass(R *n, const int16_t *in, int16_t *out, const uint8_t *mask, int shift) {
  const auto *c = n->constant;
  int ni = I(c->sizes), nh = H(c->sizes), no = O(c->sizes);
  if (in) memcpy(n->io, in, sizeof(int16_t) * (ni - 1));
  n->io[ni - 1] = 4096;
  for (int h = 0; h < nh; ++h)
    n->hidden[h] = Nn_HiddenActivation(c->hiddenTable, Unit(n->hiddenRows[h], n->io, ni, shift, n->hiddenScales[h]));
  for (int o = 0; o < no; ++o) {
    if (mask && !mask[o]) {
      n->io[o] = NN_LOG_FLOOR;
      continue;
    }
    n->io[o] = Nn_OutputActivation(c->outputTable, Unit(n->outputRows[o], n->hidden, nh, shift, n->outputScales[o]));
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

int16_t Nn_HiddenActivation(const int16_t *t, int32_t x) {
  // The index in 32 bits: a unit driven far past the table must not wrap back into it.
  int32_t k = static_cast<int32_t>(static_cast<uint32_t>(x) * 116u) >> 16;
  int32_t r = x - k * 565;
  int32_t i = k + 32;
  if (i < 0) return 0;
  if (i + 1 >= NN_TABLE_LENGTH) return 4096;
  return static_cast<int16_t>((int32_t(t[i]) * (565 - r) + int32_t(t[i + 1]) * r) >> 12);
}

int16_t Nn_OutputActivation(const int16_t *l, int32_t x) {
  int32_t k = static_cast<int32_t>(static_cast<uint32_t>(x) * 184u) >> 16;
  int32_t r = x - k * 356;
  int32_t i = k + 32;
  if (i < 0) return static_cast<int16_t>(std::max(x >> 2, int32_t(NN_LOG_FLOOR)));
  if (i + 1 >= NN_TABLE_LENGTH) return 0;
  return static_cast<int16_t>((int32_t(l[i]) * (356 - r) + int32_t(l[i + 1]) * r) >> 10);
}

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
