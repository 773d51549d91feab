#include "qzw_decoder.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "absearch/wide.h"
#include "qztables.h"

namespace qzw {

const uint16_t kDefaultLsf[10] = {1408, 2964, 4356, 5960, 7432, 8820, 10396, 11928, 13456, 15008};
const int16_t kPulseGain[32] = {2067, 1434, 1096, 894, 758, 657, 579, 513, 455, 403, 357,
                                317,  282,  252,  224, 198, 175, 153, 131, 113, 96,  83,
                                71,   62,   52,   44,  37,  30,  24,  19,  14,  9};
const int16_t kNoiseGain[32] = {14783, 5902, 3481, 2411, 1737, 1329, 1056,  854,   690,   513,  345,
                                211,   132,  88,   66,   47,   27,   -4,    -42,   -76,   -119, -168,
                                -248,  -359, -499, -668, -854, -1078, -1485, -2347, -4257, -10640};
const int16_t kHighGain[32] = {6890, 1879, 709, 359, 213, 149, 114, 88,   67,   49,    31,    19,    11,    4,     1,      -2,
                               -9,   -19,  -35, -49, -58, -67, -84, -116, -177, -268, -431, -715, -1324, -2601, -5667, -12102};

namespace {

/// round(32768 cos(i pi / 64)), the first held at 32767.
const int32_t* CosTable() {
  static int32_t c[65];
  static const bool made = [] {
    for (int i = 0; i < 65; ++i) c[i] = static_cast<int32_t>(std::lround(32768 * std::cos(i * M_PI / 64)));
    c[0] = 32767;
    return true;
  }();
  (void)made;
  return c;
}

[[gnu::always_inline]] inline int32_t CosineFrom(const int32_t* c, uint16_t f) {
  const int i = (f >> 8) & 63;
  return c[i] + (((f & 255) * (c[i + 1] - c[i])) >> 8);
}

int32_t Cosine(uint16_t f) { return CosineFrom(CosTable(), f); }

/// The product of (1 - 2 c z^-1 + z^-2) over five cosines, Q23, in 32 bits.
void Product(const int32_t* cos5, int32_t p[11]) {
  // Unrolled whole, so that every index is known and q stays in registers.
  int64_t q[11] = {int64_t{1} << 23};
#pragma GCC unroll 5
  for (int m = 0; m < 5; ++m) {
    const int64_t c = cos5[m];
#pragma GCC unroll 10
    for (int k = 2 * m + 2; k >= 1; --k) {
      int64_t v = q[k] - 2 * ((q[k - 1] * c) / 32768);
      if (k >= 2) v += q[k - 2];
      q[k] = static_cast<int32_t>(v);
    }
  }
  for (int k = 0; k < 11; ++k) p[k] = static_cast<int32_t>(q[k]);
}

/// Product for eight cosine sets at once, set j in lane j. Each step's
/// (q c) / 32768, toward zero, from q = qh 65536 + ql: 2 qh c + floor(ql c /
/// 32768), one more where the product is negative and not a whole multiple;
/// qh c and ql c fit 32 bits, and all else is kept to 32 bits as Product keeps it.
typedef int32_t I8 __attribute__((vector_size(32)));
typedef uint32_t U8 __attribute__((vector_size(32)));
[[gnu::always_inline]] inline void Product8(const I8 cos5[5], U8 p[11]) {
  U8 q[11] = {};
  q[0] += 1u << 23;
#pragma GCC unroll 5
  for (int m = 0; m < 5; ++m) {
    const I8 c = cos5[m];
#pragma GCC unroll 10
    for (int k = 2 * m + 2; k >= 1; --k) {
      const I8 x = (I8)q[k - 1];
      const U8 high = (U8)(x >> 16) * (U8)c;
      const I8 low = (I8)((U8)(x & 0xFFFF) * (U8)c);
      const I8 inexact = ((x ^ c) < 0) & ((low & 0x7FFF) != 0);  // -1 where it is
      const U8 quot = 2 * high + (U8)(low >> 15) - (U8)inexact;
      U8 v = q[k] - 2 * quot;
      if (k >= 2) v += q[k - 2];
      q[k] = v;
    }
  }
  for (int k = 0; k < 11; ++k) p[k] = q[k];
}

/// LsfToQ11's last step: each coefficient limited to 16 bits, with its
/// message, and halved.
void ClipAndHalve(const int32_t raw[11], int16_t a[10], std::string* again) {
  for (int i = 1; i <= 10; ++i) {
    int64_t v = raw[i];
    if (v < -32768 || v > 32767) {
      const std::string m = (v < 0 ? "alpha negative clip: " : "alpha positive clip: ") + std::to_string(v) + "\n";
      std::printf("%s", m.c_str());
      if (again) *again += m;
      v = v < 0 ? -32768 : 32767;
    }
    a[i - 1] = static_cast<int16_t>(v >> 1);
  }
}

int16_t Noise(int c, int16_t g) { return static_cast<int16_t>((((c + 64) * g) >> 8) - (g >> 2)); }

}  // namespace

void RebuildLsf(const uint8_t index[10], uint16_t f[10]) {
  int prev = 0;
  for (int i = 0; i < 10; ++i) {
    int v = qzt::kLsfLevels[i][index[i] & ((1 << kLsfBits[i]) - 1)];
    if (v - prev < 205) v = prev + 205;
    f[i] = static_cast<uint16_t>(v);
    prev = f[i];
  }
}

void InterpolateLsf(const uint16_t prev[10], const uint16_t cur[10], int s, uint16_t g[10]) {
  for (int i = 0; i < 10; ++i) {
    const int p = prev[i], c = cur[i];
    int v = c;
    if (s == 0) v = (3 * p + c + 2) >> 2;
    if (s == 1) v = (p + c + 1) >> 1;
    if (s == 2) v = (p + 3 * c + 2) >> 2;
    g[i] = static_cast<uint16_t>(v);
  }
}

void LsfToQ11(const uint16_t g[10], int16_t a[10], std::string* again) {
  int32_t odd[5], even[5];
  for (int m = 0; m < 5; ++m) odd[m] = Cosine(g[2 * m]), even[m] = Cosine(g[2 * m + 1]);
  int32_t p[11], q[11];
  Product(odd, p);
  Product(even, q);
  int32_t raw[11] = {};
  for (int i = 1; i <= 5; ++i) {
    const int64_t first = static_cast<int32_t>(int64_t{p[i]} + p[i - 1]);    // times (1 + z^-1)
    const int64_t second = static_cast<int32_t>(int64_t{q[i]} - q[i - 1]);   // times (1 - z^-1)
    raw[i] = static_cast<int32_t>(first + second) >> 12;
    raw[11 - i] = static_cast<int32_t>(first - second) >> 12;
  }
  ClipAndHalve(raw, a, again);
}

ABS_WIDE void LsfToQ11Each(int count, const uint16_t* const g[8], int16_t* const a[8], std::string* again) {
  I8 odd[5] = {}, even[5] = {};
  const int32_t* c = CosTable();
  for (int j = 0; j < count; ++j)
    for (int m = 0; m < 5; ++m) odd[m][j] = CosineFrom(c, g[j][2 * m]), even[m][j] = CosineFrom(c, g[j][2 * m + 1]);
  U8 p[11], q[11];
  Product8(odd, p);
  Product8(even, q);
  int32_t raw[8][11] = {};
  for (int i = 1; i <= 5; ++i) {
    const U8 first = p[i] + p[i - 1], second = q[i] - q[i - 1];
    const I8 sum = (I8)(first + second) >> 12, difference = (I8)(first - second) >> 12;
    for (int j = 0; j < 8; ++j) raw[j][i] = sum[j], raw[j][11 - i] = difference[j];
  }
  for (int j = 0; j < count; ++j) ClipAndHalve(raw[j], a[j], again);
}

void AdaptiveVector(const int16_t* hist, int lag, int16_t v[66]) {
  const int L = UsableLag(lag);
  v[0] = hist[128 - (L + 1)];
  if (L > 64) {  // no repetition within the vector
    std::memcpy(v + 1, hist + 128 - L, 65 * sizeof *v);
    return;
  }
  // The last L samples repeated: each sample past them is the one L before it.
  std::memcpy(v + 1, hist + 128 - L, L * sizeof *v);
  for (int k = L; k <= 64; ++k) v[k + 1] = v[k + 1 - L];
}

ABS_WIDE void Excitation(const SubframeRecord& r, int pulses, const int16_t* hist, int16_t e[kSub], const int16_t* v) {
  const int L = UsableLag(r.lag);
  if (r.mode == 1) {
    const int16_t g = static_cast<int16_t>(2 * kNoiseGain[r.gain & 31]);
    const int start = r.exc & 1023;
    for (int k = 0; k < kSub; ++k) e[k] = Noise(qzt::kQzwNoise[start + k], g);
  } else {
    std::memset(e, 0, kSub * sizeof *e);
    const int a1 = kPulseGain[r.gain & 31];
    // The rows' ratios in 1/65536 units, rounded once.
    static const auto q16 = [] {
      std::array<std::array<int32_t, qzt::kQzwRatioColumns>, qzt::kQzwRatioRows> t;
      for (int k = 0; k < qzt::kQzwRatioRows; ++k)
        for (int c = 0; c < qzt::kQzwRatioColumns; ++c)
          t[k][c] = static_cast<int32_t>(std::floor(65536 * qzt::kQzwRatio[k][c] + 0.5));
      return t;
    }();
    const int32_t* ratio = q16[r.exc & 63].data();
    const int n = pulses < kStreamPulses ? pulses : kStreamPulses;
    for (int j = 0; j < n; ++j) {
      int a = a1;
      if (j > 0) a = (ratio[j - 1] * a1) >> 16;
      e[r.pos[j] & 63] = static_cast<int16_t>(r.sign[j] ? a : -a);
    }
    if (L < kSub)
      for (int k = L; k < kSub; ++k) e[k] = static_cast<int16_t>(e[k] + e[k - L]);
  }
  int16_t own[66];
  if (!v) {
    AdaptiveVector(hist, r.lag, own);
    v = own;
  }
  const int* t = qzt::kLtpGain[r.acb & 127];
  for (int k = 0; k < kSub; ++k)
    e[k] = static_cast<int16_t>(e[k] + ((t[0] * v[k] + t[1] * v[k + 1] + t[2] * v[k + 2]) >> 8));
}

ABS_WIDE void HighExcitation(const SubframeRecord& r, int16_t h[kSub]) {
  const int16_t g = kHighGain[r.hb_gain & 31];
  const int start = r.hb_start & 1023;
  for (int k = 0; k < kSub; ++k) h[k] = Noise(qzt::kQzwNoise[start + k], g);
}

void Synthesize(const int16_t a[10], const int16_t* e, int16_t* y, int16_t mem[10]) {
  int16_t buf[10 + kSub];
  std::memcpy(buf, mem, sizeof(int16_t) * 10);
  // Only the low 32 bits of the sum are kept, so it wraps in 32 bits; the
  // newest sample's term comes last, the rest not waiting on it.
  uint32_t ua[10];
  for (int j = 0; j < 10; ++j) ua[j] = static_cast<uint32_t>(a[j]);
  for (int k = 0; k < kSub; ++k) {
    uint32_t s = 0;
    for (int j = 2; j <= 10; ++j) s += ua[j - 1] * static_cast<uint32_t>(buf[10 + k - j]);
    s += ua[0] * static_cast<uint32_t>(buf[9 + k]);
    buf[10 + k] = static_cast<int16_t>(e[k] - (static_cast<int32_t>(s) >> 11));
  }
  std::memcpy(y, buf + 10, sizeof(int16_t) * kSub);
  std::memcpy(mem, buf + kSub, sizeof(int16_t) * 10);
}

ABS_WIDE void SynthesizeBands(const int16_t a[10], const int16_t* e, int16_t* y, int16_t mem[10],
                              const int16_t a_hb[10], const int16_t* h, int16_t* yh, int16_t hb_mem[10]) {
  // Synthesize's sums, the two bands as the lanes of one register: a product
  // of both bands a multiply, where alone each band's ten wait for one unit.
  // The sums wrap in 32 bits, so their order does not matter. A lane's
  // product takes the low 16 bits of the sample against the coefficient with
  // zeros above it (a multiply-add of 16-bit pairs), so a new sample is used
  // as it comes, not first cut to 16 bits and widened again: the recursion
  // waits two steps less a sample.
  auto pair = [](int lo, int hi) {  // {lo, hi, 0, 0}
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(lo), _mm_cvtsi32_si128(hi));
  };
  __m128i c[10], buf[10 + kSub];
  for (int j = 0; j < 10; ++j) {
    c[j] = pair(static_cast<uint16_t>(a[j]), static_cast<uint16_t>(a_hb[j]));
    buf[j] = pair(mem[j], hb_mem[j]);
  }
  // The two newest samples stay in registers: read back from memory, the
  // one before the newest waited on its store.
  __m128i newest = buf[9], second = buf[8];
  for (int k = 0; k < kSub; ++k) {
    __m128i sum = _mm_madd_epi16(c[1], second);
    for (int j = 3; j <= 10; ++j) sum = _mm_add_epi32(sum, _mm_madd_epi16(c[j - 1], buf[10 + k - j]));
    // The newest sample's product last, so that only it and the additions
    // after it wait on the sample before (the compiler would reorder the sum).
    asm("" : "+x"(sum));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(c[0], newest));
    const __m128i v = _mm_sub_epi32(pair(e[k], h[k]), _mm_srai_epi32(sum, 11));
    second = newest, newest = v;
    buf[10 + k] = v;
    y[k] = static_cast<int16_t>(_mm_extract_epi16(v, 0));
    yh[k] = static_cast<int16_t>(_mm_extract_epi16(v, 2));
  }
  for (int j = 0; j < 10; ++j) {
    mem[j] = static_cast<int16_t>(_mm_extract_epi16(buf[kSub + j], 0));
    hb_mem[j] = static_cast<int16_t>(_mm_extract_epi16(buf[kSub + j], 2));
  }
}

ABS_WIDE void CombineBands(const int16_t* lo, const int16_t* hi, int16_t hist_lo[15], int16_t hist_hi[15], int16_t* out) {
  static const int32_t c[16] = {-88,   272,   -568, 1080, -1896, 3344, -6424, 20687,
                                20687, -6424, 3344, -1896, 1080, -568, 272,   -88};
  int16_t L[79], H[79];
  std::memcpy(L, hist_lo, 15 * sizeof(int16_t));
  std::memcpy(H, hist_hi, 15 * sizeof(int16_t));
  std::memcpy(L + 15, lo, kSub * sizeof(int16_t));
  std::memcpy(H + 15, hi, kSub * sizeof(int16_t));
  // Only the low 32 bits of each sum are kept, so they are summed in wrapping
  // 32-bit lanes, all outputs side by side.
  uint32_t d[79], s[kSub] = {};
  for (int i = 0; i < 79; ++i) d[i] = static_cast<uint32_t>(int32_t{L[i]} - H[i]);
  for (int m = 0; m < 16; ++m)
    for (int i = 0; i < kSub; ++i) s[i] += static_cast<uint32_t>(c[m]) * d[i + m];
  for (int i = 0; i < kSub; ++i) {
    out[2 * i] = static_cast<int16_t>(L[i + 7] + H[i + 7]);
    out[2 * i + 1] = static_cast<int16_t>(2 * (static_cast<int32_t>(s[i]) >> 16));
  }
  std::memcpy(hist_lo, L + kSub, 15 * sizeof(int16_t));
  std::memcpy(hist_hi, H + kSub, 15 * sizeof(int16_t));
}

void StartQzwDecoder(QzwDecoder* d) {
  *d = QzwDecoder{};
  std::memcpy(d->prev_lsf, kDefaultLsf, sizeof d->prev_lsf);
  std::memcpy(d->prev_hb_lsf, kDefaultLsf, sizeof d->prev_hb_lsf);
}

void DecodeQzwSilentFrame(QzwDecoder* d, int16_t* out, bool wide) {
  std::memcpy(d->prev_lsf, kDefaultLsf, sizeof d->prev_lsf);
  std::memcpy(d->prev_hb_lsf, kDefaultLsf, sizeof d->prev_hb_lsf);
  std::memset(out, 0, (wide ? 2 * kFrame : kFrame) * sizeof *out);
}

void DecodeQzwSubframe(QzwDecoder* d, const int16_t a[10], const int16_t e[kSub], const int16_t a_hb[10],
                       const int16_t h[kSub], bool emphasis, bool wide, int16_t* out) {
  std::memmove(d->hist, d->hist + kSub, (128 - kSub) * sizeof(int16_t));
  std::memcpy(d->hist + 128 - kSub, e, kSub * sizeof(int16_t));
  const int16_t before = d->syn[9];
  int16_t y[kSub];
  if (!wide) {
    Synthesize(a, e, y, d->syn);
    for (int k = 0; k < kSub; ++k) out[k] = emphasis ? static_cast<int16_t>(y[k] - ((k ? y[k - 1] : before) >> 1)) : y[k];
    return;
  }
  int16_t yh[kSub];
  SynthesizeBands(a, e, y, d->syn, a_hb, h, yh, d->hb_syn);
  CombineBands(y, yh, d->comb_lo, d->comb_hi, out);
}

void DecodeQzwFrame(QzwDecoder* d, int16_t* out, const FrameRecord& f, int pulses, bool emphasis, bool wide) {
  if (f.Silent()) {
    DecodeQzwSilentFrame(d, out, wide);
    return;
  }
  uint16_t cur[10], cur_hb[10];
  RebuildLsf(f.lsf, cur);
  if (wide) RebuildLsf(f.hb_lsf, cur_hb);
  for (int s = 0; s < 4; ++s) {
    const SubframeRecord& r = f.sub[s];
    uint16_t g[10];
    int16_t a[10], a_hb[10] = {};
    InterpolateLsf(d->prev_lsf, cur, s, g);
    LsfToQ11(g, a);
    int16_t e[kSub] = {}, h[kSub] = {};
    if (r.mode) Excitation(r, pulses, d->hist, e);
    if (wide) {
      InterpolateLsf(d->prev_hb_lsf, cur_hb, s, g);
      LsfToQ11(g, a_hb);
      if (r.mode) HighExcitation(r, h);
    }
    DecodeQzwSubframe(d, a, e, a_hb, h, emphasis, wide, out + (wide ? 2 : 1) * kSub * s);
  }
  std::memcpy(d->prev_lsf, cur, sizeof cur);
  if (wide) std::memcpy(d->prev_hb_lsf, cur_hb, sizeof cur_hb);
}

std::vector<int16_t> DecodeQzwFrames(const std::vector<FrameRecord>& frames, int pulses, bool emphasis, bool wide) {
  QzwDecoder d;
  StartQzwDecoder(&d);
  const size_t size = wide ? 2 * kFrame : kFrame;
  std::vector<int16_t> out(frames.size() * size);
  for (size_t i = 0; i < frames.size(); ++i) DecodeQzwFrame(&d, out.data() + i * size, frames[i], pulses, emphasis, wide);
  return out;
}

}  // namespace qzw
