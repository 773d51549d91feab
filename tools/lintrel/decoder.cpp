#include "decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lanes.h"

namespace qzl {
namespace {

constexpr int kSub = 32;
constexpr uint16_t kUnvoicedPitch = 6959;  // 4096 log10(50)
constexpr int kGainStep = 473;

constexpr int16_t kPulseHalf[80] = {
    2,    6,    10,   14,   18,   22,   25,   28,   30,   31,   30,   29,   26,   21,   14,   5,
    -5,   -17,  -30,  -44,  -58,  -72,  -84,  -94,  -101, -104, -103, -97,  -85,  -68,  -45,  -16,
    17,   54,   93,   134,  174,  210,  242,  268,  284,  289,  283,  262,  228,  179,  117,  42,
    -44,  -139, -239, -340, -439, -531, -611, -674, -716, -732, -718, -670, -587, -467, -308, -112,
    120,  385,  679,  997,  1332, 1678, 2028, 2373, 2706, 3018, 3302, 3552, 3760, 3921, 4031, 4088};

constexpr int16_t kPulseFilterHalf[6][11] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-8, -24, 0, 168, 528, 1104, 1848, 2656, 3392, 3912, 4096},
    {24, 64, 0, -296, -736, -832, 0, 2032, 4800, 7224, 8192},
    {0, 88, 0, -424, 0, 1192, 0, -2872, 0, 10216, 16384},
    {-16, 64, 0, -296, 744, -832, 0, 2032, -4792, 7224, 24576},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32760}};

constexpr int16_t kOutputFilter[64] = {
    -168, 4,    564,  -48,  296, 996,  148,  -1156, -980,  280,  -460, 4,   424, -116, 440,  576,
    76,   1192, -440, 204,  -1264, 12, 304,  -200,  488,   352,  -56,  1380, -184, 120, -6372, 192,
    200,  -320, 480,  212,  -80, 1204, -56,  4,     13576, 236,  100,  -544, 452, 100,  -48,  960,
    0,    -284, 3984, 232,  -16, -1036, 420, -12,   -12,   744,  0,    32,  1860, 200, -228, -2832};

constexpr int32_t kOutputTaps = [] {
  int32_t sum = 0;
  for (int16_t h : kOutputFilter) sum += h < 0 ? -h : h;
  return sum;
}();
static_assert(int64_t{kOutputTaps} * 32768 < (int64_t{1} << 31));

struct Tables {
  int32_t power[257];
  int16_t cosine[65];
  int16_t pulse[160];
  int16_t hp[6][21];
  uint32_t noise_mul[kSub], noise_add[kSub];  // k + 1 steps of seed * 521 + 259, modulo 2^16
};

const Tables& GetTables() {
  static const Tables t = [] {
    Tables t{};
    for (int i = 0; i <= 256; ++i) t.power[i] = static_cast<int32_t>(std::floor(2048 * std::pow(10.0, i / 256.0)));
    for (int i = 0; i <= 64; ++i) t.cosine[i] = static_cast<int16_t>(std::lround(32768 * std::cos(i * M_PI / 64)));
    t.cosine[0] = 32767;
    for (int i = 0; i < 80; ++i) t.pulse[i] = t.pulse[159 - i] = kPulseHalf[i];
    for (int m = 0; m < 6; ++m)
      for (int j = 0; j < 21; ++j) {
        t.hp[m][j] = kPulseFilterHalf[m][j <= 10 ? j : 20 - j];
      }
    uint32_t mul = 1, add = 0;
    for (int k = 0; k < kSub; ++k) {
      mul = (mul * 521u) & 0xFFFF;
      add = (add * 521u + 259u) & 0xFFFF;
      t.noise_mul[k] = mul;
      t.noise_add[k] = add;
    }
    return t;
  }();
  return t;
}

struct FrameState {
  uint16_t log_gain = 0, log_pitch = kUnvoicedPitch;
  uint8_t voicing = 0;
  uint16_t f[kOrder] = {};
};

// a + (b - a) w, w in Q15 (0..24576), kept in 16 bits.
uint16_t Interp(uint16_t a, uint16_t b, int32_t w) {
  const int64_t d = static_cast<int64_t>(b) - a;
  return static_cast<uint16_t>(a + ((d * 2 * w + 32768) >> 16));
}

// The chip's 32-bit accumulators wrap; so do these.
int32_t Wrap(uint32_t acc) { return static_cast<int32_t>(acc); }
uint32_t Mul(int32_t a, int32_t b) { return static_cast<uint32_t>(static_cast<int64_t>(a) * b); }

typedef uint32_t U8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef int16_t S8 __attribute__((vector_size(16)));

// Lane m of the samples k back from a block of eight, from the sixteen before
// it (h0 the older eight): any lane where that sample lies inside the block.
constexpr int Back(int k, int m) { return 16 - k + m < 16 ? 16 - k + m : 15; }
// Times a[K] in its lanes, added to sums (lanes by reference, never as values).
template <int K>
[[gnu::always_inline]] inline void AddBack(const U8& coef, const S8& h0, const S8& h1, U8* sums) {
  const S8 v = __builtin_shufflevector(h0, h1, Back(K, 0), Back(K, 1), Back(K, 2), Back(K, 3), Back(K, 4), Back(K, 5),
                                       Back(K, 6), Back(K, 7));
  *sums += coef * reinterpret_cast<U8>(__builtin_convertvector(v, I8));
}

class Decoder {
 public:
  Decoder(const MsvqTable& table, uint16_t scale, bool postfilter)
      : table_(table), t_(GetTables()), scale_(scale), post_(postfilter) {
    for (int i = 0; i < kOrder; ++i) cur_.f[i] = static_cast<uint16_t>(table.mean[i]);
  }

  [[gnu::always_inline]] void Frame(const QzlRecord& r, int16_t* out, uint32_t* peak) {
    prev_ = cur_;
    mix_at_start_ = mix_;
    cur_ = FrameState{};
    int stages = 0;
    if (r.gain != 0) {
      cur_.log_gain = static_cast<uint16_t>((r.gain - 1) * kGainStep);
      cur_.voicing = r.voicing;
      if (r.voicing) cur_.log_pitch = static_cast<uint16_t>(std::max(4096, 4095 + 38 * r.pitch));
      stages = r.voicing ? 4 : 2;
    }
    RebuildLsf(table_, r.index, stages, cur_.f);
    for (int w = 0; w < 4; ++w) Subframe(w * 8192, out ? out + w * kSub : nullptr, peak);
  }

 private:
  [[gnu::always_inline]] void Subframe(int32_t w, int16_t* out, uint32_t* peak) {
    const uint16_t lg = Interp(prev_.log_gain, cur_.log_gain, w);
    const uint16_t lp = Interp(prev_.log_pitch, cur_.log_pitch, w);
    const int32_t period = (Pow10Fixed(static_cast<int16_t>(lp), 7) + 4) >> 3;
    const uint32_t gain = Pow10Fixed(static_cast<int16_t>(lg), 1);
    const uint32_t root = (2u * Pow10Fixed(static_cast<int16_t>((lp >> 1) & 32767), 11)) & 0xFFFF;
    const uint16_t amp_pulse = static_cast<uint16_t>(((root * gain * 4 + 32768) >> 16) * 4);
    const int32_t amp_noise = static_cast<int32_t>((gain * 56754 + 32768) >> 16);

    for (int i = 0; i < kSub; ++i) {
      pulse_[20 + i] = static_cast<int16_t>((((static_cast<int64_t>(amp_pulse) * pulse_value_) >> 16) + 1) >> 1);
      const bool wrap = phase_ < 16;
      phase_ -= 16;
      if (wrap) phase_ += period;
      pulse_value_ = phase_ >= 0 && phase_ < 160 ? 8 * t_.pulse[phase_] : 0;
    }
    // The noise generator's i + 1st step from the subframe's seed in one (the steps
    // compose modulo 2^16), so the samples do not wait on one another.
    for (int i = 0; i < kSub; ++i) {
      const uint16_t seed = static_cast<uint16_t>(t_.noise_mul[i] * seed_ + t_.noise_add[i]);
      noise_[20 + i] = static_cast<int16_t>((amp_noise * static_cast<int16_t>(seed)) >> 16);
    }
    seed_ = static_cast<uint16_t>(t_.noise_mul[kSub - 1] * seed_ + t_.noise_add[kSub - 1]);

    const int m = w == 0 ? mix_at_start_
                         : static_cast<int>((64 * (cur_.voicing * w + prev_.voicing * (32767 - w)) + 1900544) >> 21);
    mix_ = static_cast<uint8_t>(m);
    const int16_t* hp = t_.hp[std::min(m, 5)];

    // The pair of filters sums to a delay of 10 with gain 32760 (hn = 32760 at the centre
    // minus hp), so in wrapping arithmetic the sum is hp over (pulse - noise) plus the
    // delayed noise: the same bits with half the products, none where hp is zero.
    int32_t diff[20 + kSub];
    for (int i = 0; i < 20 + kSub; ++i) diff[i] = pulse_[i] - noise_[i];
    int16_t exc[kSub];
    uint32_t acc[kSub];
    for (int i = 0; i < kSub; ++i) acc[i] = Mul(32760, noise_[10 + i] + 32768);
    if (m != 0)
      for (int j = 0; j <= 20; ++j) {
        const int32_t h = hp[j];
        for (int i = 0; i < kSub; ++i) acc[i] += Mul(h, diff[20 + i - j]);
      }
    for (int i = 0; i < kSub; ++i) exc[i] = static_cast<int16_t>(static_cast<int32_t>(acc[i] >> 16) - 16380);
    std::memmove(pulse_, pulse_ + kSub, 20 * sizeof pulse_[0]);
    std::memmove(noise_, noise_ + kSub, 20 * sizeof noise_[0]);

    int32_t a[kOrder + 1];
    Predictor(w, a);

    // Eight samples at a time: the products with the samples before the eight
    // as lanes, then the few with the eight's own one sample after another, the
    // newest last. The sums wrap, so their order does not matter.
    U8 coef[kOrder + 1] = {};  // a[k] in the lanes whose sample k back lies before the eight
    for (int k = 1; k <= kOrder; ++k)
      for (int m = 0; m < 8; ++m) coef[k][m] = m < k ? static_cast<uint32_t>(a[k]) : 0;
    int16_t* y = synth_ + kOrder;
    S8 h0 = {}, h1;
    std::memcpy(&h1, y - 8, sizeof h1);
    h0[6] = y[-10], h0[7] = y[-9];
    static_assert(kSub % 8 == 0 && kOrder == 10);
    for (int i0 = 0; i0 < kSub; i0 += 8) {
      U8 sums = {};
      AddBack<1>(coef[1], h0, h1, &sums), AddBack<2>(coef[2], h0, h1, &sums), AddBack<3>(coef[3], h0, h1, &sums);
      AddBack<4>(coef[4], h0, h1, &sums), AddBack<5>(coef[5], h0, h1, &sums), AddBack<6>(coef[6], h0, h1, &sums);
      AddBack<7>(coef[7], h0, h1, &sums), AddBack<8>(coef[8], h0, h1, &sums), AddBack<9>(coef[9], h0, h1, &sums);
      AddBack<10>(coef[10], h0, h1, &sums);
      int32_t cur[8];
#pragma GCC unroll 8
      for (int m = 0; m < 8; ++m) {
        uint32_t acc = sums[m];
#pragma GCC unroll 8
        for (int k = m; k >= 2; --k) acc += Mul(a[k], cur[m - k]);
        if (m >= 1) acc += Mul(a[1], cur[m - 1]);
        cur[m] = static_cast<int16_t>(exc[i0 + m] - (Wrap(acc) >> 11));
      }
      h0 = h1;
      for (int m = 0; m < 8; ++m) h1[m] = static_cast<int16_t>(cur[m]);
      std::memcpy(y + i0, &h1, sizeof h1);
    }

    int16_t* s = y;
    int16_t post[kSub];
    if (post_) {
      int32_t b[kOrder + 1], d[kOrder + 1];
      for (int k = 1; k <= kOrder; ++k) {
        b[k] = static_cast<int32_t>(std::floor(a[k] * std::pow(0.5, k) + 0.5));
        d[k] = static_cast<int32_t>(std::floor(a[k] * 0.7 * std::pow(0.7071068, k - 1) + 0.5));
      }
      int16_t* px = post_in_ + kOrder;
      int16_t* pz = post_out_ + kOrder;
      for (int i = 0; i < kSub; ++i) {
        px[i] = y[i];
        uint32_t acc = 0;
        for (int k = 1; k <= kOrder; ++k) acc += Mul(b[k], px[i - k]);
        const int32_t u = y[i] + (Wrap(acc) >> 11);
        acc = 0;
        for (int k = 1; k <= kOrder; ++k) acc += Mul(d[k], pz[i - k]);
        pz[i] = static_cast<int16_t>(u - (Wrap(acc) >> 11));
        post[i] = pz[i];
      }
      std::memmove(post_in_, post_in_ + kSub, kOrder * sizeof post_in_[0]);
      std::memmove(post_out_, post_out_ + kSub, kOrder * sizeof post_out_[0]);
      s = post;
    }

    int16_t* o = shape_ + 63;
    std::memcpy(o, s, kSub * sizeof o[0]);
    std::memmove(synth_, synth_ + kSub, kOrder * sizeof synth_[0]);
    // Without an output, only the peak is wanted: a subframe whose bound cannot pass it
    // is not filtered. The sum of |taps| times 32768 stays below 2^31, so the sum never
    // wraps and its magnitude is at most that of the taps times the largest sample.
    bool filter = out != nullptr;
    if (!filter) {
      int32_t top = 0;
      for (int j = 0; j < 63 + kSub; ++j) top = std::max(top, std::abs(static_cast<int32_t>(shape_[j])));
      const int64_t o_max = (int64_t{kOutputTaps} * top + 65535) >> 16;
      filter = std::min<int64_t>((o_max * scale_ + 255) >> 8, 32768) > *peak;
    }
    for (int i = 0; filter && i < kSub; ++i) {
      uint32_t acc = 0;
      for (int j = 0; j < 64; ++j) acc += Mul(kOutputFilter[j], o[i - j]);
      int64_t v = (static_cast<int64_t>(Wrap(acc) >> 16) * scale_) >> 8;
      v = std::clamp<int64_t>(v, -32768, 32767);
      const uint32_t mag = static_cast<uint32_t>(v < 0 ? -v : v);
      if (mag > *peak) *peak = mag;
      if (out) out[i] = static_cast<int16_t>(v);
    }
    std::memmove(shape_, shape_ + kSub, 63 * sizeof shape_[0]);
  }

  // 1 / A(z) of the interpolated frequencies: A = (P + Q) / 2 with P and Q the
  // products over the odd- and even-numbered frequencies, in Q23; result in Q11.
  [[gnu::always_inline]] void Predictor(int32_t w, int32_t* a) {
    int32_t c[kOrder];
    for (int k = 0; k < kOrder; ++k) {
      const uint16_t f = Interp(prev_.f[k], cur_.f[k], w);
      const int i = (f >> 8) & 63;
      c[k] = t_.cosine[i] + (((f & 255) * (t_.cosine[i + 1] - t_.cosine[i])) >> 8);
    }
    int32_t p[kOrder / 2 * 2 + 1], q[kOrder / 2 * 2 + 1];
    Products(c, p, q);
    for (int i = 1; i <= 5; ++i) {
      const int32_t pi = Wrap(static_cast<uint32_t>(p[i]) + static_cast<uint32_t>(p[i - 1]));
      const int32_t qi = Wrap(static_cast<uint32_t>(q[i]) - static_cast<uint32_t>(q[i - 1]));
      const int32_t sum = Wrap(static_cast<uint32_t>(pi) + static_cast<uint32_t>(qi)) >> 12;
      const int32_t dif = Wrap(static_cast<uint32_t>(pi) - static_cast<uint32_t>(qi)) >> 12;
      a[i] = std::clamp(sum, -32768, 32767) >> 1;
      a[11 - i] = std::clamp(dif, -32768, 32767) >> 1;
    }
  }

  // Coefficients of the products of (1 - 2 c z^-1 + z^-2) over the even- and the
  // odd-placed cosines, side by side. Each step works out every coefficient: those
  // past the product's degree so far come out 0, as they stood, so the loops have
  // one length and no coefficient waits on another.
  static void Products(const int32_t* c, int32_t* p, int32_t* q) {
    constexpr int kCoefs = kOrder + 1;
    int32_t r[2][kCoefs + 1] = {};  // r[l][j + 1] is coefficient j; r[l][0] stays 0
    r[0][1] = r[1][1] = 1 << 23;
    for (int k = 0; k < kOrder; k += 2) {
      int32_t next[2][kCoefs + 1];
      for (int l = 0; l < 2; ++l) {
        const int64_t ck = c[k + l];
        next[l][0] = 0;
        next[l][1] = r[l][1];
        for (int j = 1; j < kCoefs; ++j) {
          const int64_t t = 2 * ((static_cast<int64_t>(r[l][j]) * ck) / 32768);
          next[l][j + 1] = static_cast<int32_t>(static_cast<int64_t>(r[l][j + 1]) - t + r[l][j - 1]);
        }
      }
      std::memcpy(r, next, sizeof r);
    }
    for (int j = 0; j < kCoefs; ++j) p[j] = r[0][j + 1], q[j] = r[1][j + 1];
  }

  const MsvqTable& table_;
  const Tables& t_;
  uint16_t scale_;
  bool post_;
  FrameState prev_, cur_;
  int16_t pulse_[20 + kSub] = {}, noise_[20 + kSub] = {};
  int16_t synth_[kOrder + kSub] = {};
  int16_t post_in_[kOrder + kSub] = {}, post_out_[kOrder + kSub] = {};
  int16_t shape_[63 + kSub] = {};
  int32_t phase_ = 0;
  int32_t pulse_value_ = 0;
  uint16_t seed_ = 0;
  uint8_t mix_ = 0, mix_at_start_ = 0;
};

}  // namespace

uint16_t Pow10Fixed(int16_t a, int n) {
  if (a < 0) return 0;
  if (a > 20479) return 32767;
  const Tables& t = GetTables();
  const int i = (a >> 4) & 255;
  int64_t x = t.power[i] + (((t.power[i + 1] - t.power[i]) * (a & 15)) >> 4);
  static const int kDecade[5] = {2, 20, 200, 2000, 20000};
  x *= kDecade[a >> 12];
  if (n > 12) {
    for (int k = 0; k < n - 12; ++k) {
      x *= 2;
      if (x > 32767) return 32767;
    }
    return static_cast<uint16_t>(x);
  }
  if ((x << (n + 4)) >= (int64_t{1} << 31)) return 32767;
  return static_cast<uint16_t>(x >> (12 - n));
}

// Built for more than one instruction set; integer results are the same in each.
__attribute__((LINTREL_CLONES)) size_t RunQzlDecoder(const MsvqTable& table, const std::vector<QzlRecord>& records, uint16_t scale,
                     bool postfilter, uint32_t* peak, std::vector<int16_t>* samples) {
  Decoder d(table, scale, postfilter);
  *peak = 0;
  if (samples) samples->assign(records.size() * kFrame, 0);
  for (size_t k = 0; k < records.size(); ++k) d.Frame(records[k], samples ? samples->data() + k * kFrame : nullptr, peak);
  return records.size() * kFrame;
}

}  // namespace qzl
