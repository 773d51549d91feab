// G.721 ADPCM: adaptive quantiser with speed control and tone/transition
// detection, two-pole six-zero predictor, the Recommendation's tables.
#include "adpcm.h"

#include "xmalloc.h"

namespace {

/// The codec's state, reset at every encode or decode call.
struct G721State {
  long yl = 34816;  // slow scale factor
  int yu = 544;     // fast scale factor
  int dms = 0, dml = 0, ap = 0;
  int a[2] = {0, 0};
  int16_t b[6] = {0, 0, 0, 0, 0, 0};  // 16-bit words with no limit: they wrap
  int pk[2] = {0, 0};
  int dq[6] = {32, 32, 32, 32, 32, 32};  // floating-point forms
  int sr[2] = {32, 32};
  int td = 0;
};

// Minus zero in the floating-point form, 0xFC20 as a signed 16-bit value.
const int kNegZero = -992;

const int kQuantLevels[7] = {-124, 80, 178, 246, 300, 349, 400};
const int kDqln[16] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
const int kWi[16] = {-12, 18, 41, 64, 112, 198, 355, 1122, 1122, 355, 198, 112, 64, 41, 18, -12};
const int kFi[16] = {0, 0, 0, 0x200, 0x200, 0x200, 0x600, 0xE00, 0xE00, 0x600, 0x200, 0x200, 0x200, 0, 0, 0};

// The index of the first power of two above val, at most 15: its bit length.
inline int PowerSegment(int val) {
  if (val <= 0) return 0;
  int bits = 32 - __builtin_clz((unsigned)val);
  return bits < 15 ? bits : 15;
}

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Index of the first table entry above val.
int Segment(int val, const int *table, int size) {
  int i = 0;
  while (i < size && val >= table[i]) i++;
  return i;
}

// A coefficient times a signal in the floating-point form, without branches:
// the six zero-predictor products of a sample are independent, and their
// shifts go either way at random.
inline int FloatMultiply(int an, int srn) {
  int anmag = an > 0 ? an : (-an) & 0x1FFF;
  int bits = PowerSegment(anmag);
  int anexp = bits - 6;
  // Six bits of mantissa: anmag shifted right by anexp, or left by -anexp.
  int anmant = anmag == 0 ? 32 : (anmag << 6) >> bits;
  int wanexp = anexp + ((srn >> 6) & 0xF) - 13;  // -19 to 11
  int wanmant = (anmant * (srn & 077) + 0x30) >> 4;
  // wanmant shifted left by wanexp, or right by -wanexp.
  int product = ((wanmant << 12) >> (12 - wanexp)) & 0x7FFF;
  int negative = (an ^ srn) >> 31;
  return (product ^ negative) - negative;
}

inline int PredictZero(const G721State &s) {
  int sum = 0;
  for (int i = 0; i < 6; i++) sum += FloatMultiply(s.b[i] >> 2, s.dq[i]);
  return sum;
}

inline int PredictPole(const G721State &s) {
  return FloatMultiply(s.a[1] >> 2, s.sr[1]) + FloatMultiply(s.a[0] >> 2, s.sr[0]);
}

inline int Wrap16(int v) { return (int16_t)(uint16_t)v; }

// The zero predictor's sum and the whole estimate are 16-bit words that wrap,
// as the Recommendation's accumulator does: loud streams overflow them. The
// estimate se and its zero part sez are their top fifteen bits.
inline void Predict(const G721State &s, int *sezi, int *sei) {
  *sezi = Wrap16(PredictZero(s));
  *sei = Wrap16(*sezi + PredictPole(s));
}

inline int StepSize(const G721State &s) {
  if (s.ap >= 256) return s.yu;
  int y = (int)(s.yl >> 6);
  int dif = s.yu - y;
  int al = s.ap >> 2;
  return y + (dif > 0 ? (dif * al) >> 6 : (dif * al + 0x3F) >> 6);
}

int Quantize(int d, int y) {
  int dqm = d < 0 ? -d : d;
  int exp = PowerSegment(dqm >> 1);
  int mant = ((dqm << 7) >> exp) & 0x7F;
  int dl = (exp << 7) + mant;
  int dln = dl - (y >> 2);
  int i = Segment(dln, kQuantLevels, 7);
  if (d < 0) return 15 - i;
  if (i == 0) return 15;
  return i;
}

inline int Reconstruct(int sign, int dqln, int y) {
  int dql = dqln + (y >> 2);
  if (dql < 0) return sign ? -0x8000 : 0;
  int dex = (dql >> 7) & 15;
  int dqt = 128 + (dql & 127);
  int dq = (dqt << 7) >> (14 - dex);
  return sign ? dq - 0x8000 : dq;
}

// The floating-point form of a signed 16-bit value (dq or sr).
inline int ToFloat(int v) {
  if (v == 0) return 0x20;
  if (v > 0) {
    int exp = PowerSegment(v);
    return (exp << 6) + ((v << 6) >> exp);
  }
  if (v > -32768) {
    int mag = -v;
    int exp = PowerSegment(mag);
    return (exp << 6) + ((mag << 6) >> exp) - 0x400;
  }
  return kNegZero;
}

inline void Update(G721State &s, int y, int wi, int fi, int dq, int sr, int dqsez) {
  int pk0 = dqsez < 0 ? 1 : 0;
  int mag = dq & 0x7FFF;
  // Transition detector.
  int ylint = (int)(s.yl >> 15);
  int ylfrac = (int)(s.yl >> 10) & 0x1F;
  int thr1 = (32 + ylfrac) << ylint;
  int thr2 = ylint > 9 ? 31 << 10 : thr1;
  int dqthr = (thr2 + (thr2 >> 1)) >> 1;
  int tr = s.td != 0 && mag > dqthr ? 1 : 0;
  // Scale factors.
  s.yu = Clamp(y + ((wi - y) >> 5), 544, 5120);
  s.yl += s.yu + ((-s.yl) >> 6);
  // Predictor coefficients. The limits are the Recommendation's, written as
  // clamps: the second pole steps by 128 towards or away from zero and stays
  // within 12288, the first by 192 within 15360 - a2.
  int a2p = 0;
  if (tr) {
    s.a[0] = s.a[1] = 0;
    for (int16_t &c : s.b) c = 0;
  } else {
    int pks1 = pk0 ^ s.pk[0];
    a2p = s.a[1] - (s.a[1] >> 7);
    if (dqsez != 0) {
      int fa1 = pks1 ? s.a[0] : -s.a[0];
      a2p += Clamp(fa1 >> 5, -0x100, 0xFF);
      a2p = Clamp(a2p + ((pk0 ^ s.pk[1]) ? -0x80 : 0x80), -12288, 12288);
    }
    s.a[1] = a2p;
    s.a[0] -= s.a[0] >> 8;
    if (dqsez != 0) s.a[0] += pks1 == 0 ? 192 : -192;
    int a1ul = 15360 - a2p;
    s.a[0] = Clamp(s.a[0], -a1ul, a1ul);
    // A long run of one large code drives the zero coefficients past 32767.
    int step = mag ? 128 : 0;
    for (int i = 0; i < 6; i++) {
      int negative = (dq ^ s.dq[i]) >> 31;
      s.b[i] = (int16_t)(s.b[i] + ((step ^ negative) - negative) - (s.b[i] >> 8));
    }
  }
  for (int i = 5; i > 0; i--) s.dq[i] = s.dq[i - 1];
  if (mag == 0) {
    s.dq[0] = dq >= 0 ? 0x20 : kNegZero;
  } else {
    int exp = PowerSegment(mag);
    s.dq[0] = (exp << 6) + ((mag << 6) >> exp) - (dq >= 0 ? 0 : 0x400);
  }
  s.sr[1] = s.sr[0];
  s.sr[0] = ToFloat(sr);
  s.pk[1] = s.pk[0];
  s.pk[0] = pk0;
  // Tone detector and speed control.
  s.td = !tr && a2p < -11776 ? 1 : 0;
  s.dms += (fi - s.dms) >> 5;
  s.dml += ((fi << 2) - s.dml) >> 7;
  int diff = (s.dms << 2) - s.dml;
  if (diff < 0) diff = -diff;
  if (tr)
    s.ap = 256;
  else if (y < 1536 || s.td == 1 || diff >= (s.dml >> 3))
    s.ap += (0x200 - s.ap) >> 4;
  else
    s.ap += (-s.ap) >> 4;
}

int EncodeOne(G721State &s, int sl) {
  sl >>= 2;
  int sezi, sei;
  Predict(s, &sezi, &sei);
  int sez = sezi >> 1;
  int se = sei >> 1;
  int d = sl - se;
  int y = StepSize(s);
  int i = Quantize(d, y);
  int dq = Reconstruct(i & 8, kDqln[i], y);
  int sr = dq < 0 ? se - (dq & 0x3FFF) : se + dq;
  int dqsez = sr + sez - se;
  Update(s, y, kWi[i] << 5, kFi[i], dq, sr, dqsez);
  return i;
}

int DecodeOne(G721State &s, int i) {
  i &= 15;
  int sezi, sei;
  Predict(s, &sezi, &sei);
  int sez = sezi >> 1;
  int se = sei >> 1;
  int y = StepSize(s);
  int dq = Reconstruct(i & 8, kDqln[i], y);
  int sr = dq < 0 ? se - (dq & 0x3FFF) : se + dq;
  int dqsez = sr - se + sez;
  Update(s, y, kWi[i] << 5, kFi[i], dq, sr, dqsez);
  return sr * 4;
}

}  // namespace

uint8_t *G721_Encode(const int16_t *samples, int64_t n, int64_t *bytes) {
  *bytes = 0;
  if (n <= 0) return nullptr;
  G721State s;
  *bytes = (n + 1) / 2;
  uint8_t *out = (uint8_t *)XMALLOC((size_t)*bytes);
  for (int64_t i = 0; i < n; i += 2) {
    int low = EncodeOne(s, samples[i]);
    int high = i + 1 < n ? EncodeOne(s, samples[i + 1]) : 0;
    out[i / 2] = (uint8_t)(low | high << 4);
  }
  return out;
}

int16_t *G721_Decode(const uint8_t *bytes, int64_t length, int64_t *n) {
  *n = 0;
  if (length <= 0) return nullptr;
  G721State s;
  *n = 2 * length;
  int16_t *out = (int16_t *)XMALLOC((size_t)*n * 2);
  for (int64_t i = 0; i < length; i++) {
    out[2 * i] = (int16_t)DecodeOne(s, bytes[i] & 15);
    out[2 * i + 1] = (int16_t)DecodeOne(s, bytes[i] >> 4);
  }
  return out;
}
