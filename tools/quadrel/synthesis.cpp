/*
 * Rebuilds excitation from quantised fields and filters it into speech, one 64-sample sub-block at
 * a time. The noise, CELP and pulse builders overwrite e, so one of them runs first; RepeatAtLag
 * and AddAdaptive then add to it in place, and SynthesizeOutput filters the result with
 * coefficients from SubblockFilter. PushHistory has to take the finished excitation before the
 * next sub-block's AdaptiveVector reads the history. All memory that lasts beyond a call, the
 * history and OutputState, belongs to the caller. Changing the order of a floating-point sum here
 * can change the output's last bits.
 */
#include "synthesis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "absearch/wide.h"
#include "lpc.h"
#include "qztables.h"
#include "settings.h"

namespace qz {

const double kNoiseGain[16] = {0.0642196,  0.04127538, 0.02997918, 0.02223317, 0.01689129, 0.01264004,
                               0.00922816, 0.00659647, 0.00445203, 0.0028363,  0.00180736, 0.00112204,
                               0.00077907, 0.0005471,  0.00031297, 0.0001802};
const double kAmpLtpOff[32] = {0.91681516, 0.55906236, 0.43633077, 0.35839844, 0.30271313, 0.25463387, 0.21606198,
                               0.18560512, 0.16319589, 0.14305276, 0.12437771, 0.10772255, 0.09248187, 0.07957546,
                               0.06924734, 0.05987061, 0.05128524, 0.04403414, 0.03735397, 0.03175416, 0.02689243,
                               0.0229545,  0.01967281, 0.01659398, 0.01391872, 0.01132211, 0.00906767, 0.00698496,
                               0.00501428, 0.00328474, 0.00193117, 0.00099607};
const double kAmpLtpOn[32] = {0.0630798, 0.0437622, 0.0334473, 0.0272827, 0.0231323, 0.02005,   0.0176697, 0.0156555,
                              0.0138855, 0.0122986, 0.0108948, 0.0096741, 0.008606,  0.0076904, 0.0068359, 0.0060425,
                              0.0053406, 0.0046692, 0.0039978, 0.0034485, 0.0029297, 0.002533,  0.0021667, 0.0018921,
                              0.0015869, 0.0013428, 0.0011292, 0.0009155, 0.0007324, 0.0005798, 0.0004272, 0.0002747};
// The index carries the sign as well: entries 0 to 17 are positive and 18 to 31 negative, so CELP
// needs no separate sign bit.
const double kCelpGain[32] = {0.3818054,  0.193512,   0.1192322,  0.0907593,  0.0754089,  0.0610657,  0.0472107,
                              0.0359192,  0.0271606,  0.0212402,  0.0168152,  0.0122681,  0.0080566,  0.0045776,
                              0.0024109,  0.0012207,  0.0005798,  0.0000916,  -0.0005188, -0.0012207, -0.0022888,
                              -0.0036926, -0.0054016, -0.0078735, -0.0119019, -0.0177917, -0.0255127, -0.0367737,
                              -0.0545959, -0.0869141, -0.1595459, -0.3406067};

constexpr int N = kSub;

namespace {

/// -2 cos(v pi / 4096), what the conversion makes of a whole-numbered level v,
/// looked up for the levels the coder's tables give.
double CosineOfLevel(int v) {
  // Built once, on the first call. Level 0 gives -2, 2048 about 0 and 4096 gives 2; a level
  // outside the table is computed by the same formula rather than indexed.
  static const std::array<double, 4097> table = [] {
    std::array<double, 4097> t{};
    for (int l = 0; l <= 4096; ++l) t[l] = -2 * std::cos(static_cast<double>(l) * M_PI / 4096.0);
    return t;
  }();
  return v >= 0 && v <= 4096 ? table[v] : -2 * std::cos(static_cast<double>(v) * M_PI / 4096.0);
}

}  // namespace

namespace {

/// The -2 cos values of sub-block `sub`'s interpolated levels.
void SubblockCosines(const int* prev_lsf, const int* cur_lsf, int sub, double c2[10]) {
  for (int i = 0; i < 10; ++i) {
    // The previous frame's weight falls from 3/4 to 1/2, 1/4 and 0, with rounding to whole levels
    // so the table can be used. From 100 to 200 the sub-blocks get 125, 150, 175 and 200. Equal
    // ends give that same level throughout.
    const int p = prev_lsf[i], c = cur_lsf[i];
    int v = c;
    if (sub == 0) v = (3 * p + c + 2) >> 2;
    if (sub == 1) v = (p + c + 1) >> 1;
    if (sub == 2) v = (p + 3 * c + 2) >> 2;
    c2[i] = CosineOfLevel(v);
  }
}

/// Holds the coefficients within -8 .. 8; returns how many were held.
int HoldCoefficients(double a[10]) {
  // Exactly -8 or 8 is within range and not counted.
  int held = 0;
  for (int k = 0; k < 10; ++k)
    if (a[k] < -8 || a[k] > 8) a[k] = std::clamp(a[k], -8.0, 8.0), ++held;
  return held;
}

}  // namespace

int SubblockFilter(const int* prev_lsf, const int* cur_lsf, int sub, double a[10]) {
  double c2[10];
  SubblockCosines(prev_lsf, cur_lsf, sub, c2);
  lpc::LspToLpcFromCosines(c2, a, 10);
  return HoldCoefficients(a);
}

void SubblockFilters(const int* prev_lsf, const int* cur_lsf, double a[4][10], int held[4]) {
  double c2[4][10];
  // All four sets are prepared first because the conversion takes them in one call.
  for (int sub = 0; sub < 4; ++sub) SubblockCosines(prev_lsf, cur_lsf, sub, c2[sub]);
  const double* cs[4] = {c2[0], c2[1], c2[2], c2[3]};
  double* as[4] = {a[0], a[1], a[2], a[3]};
  lpc::LspToLpcFromCosines4(cs, as, 10);
  for (int sub = 0; sub < 4; ++sub) held[sub] = HoldCoefficients(a[sub]);
}

void AdaptiveVector(const double* history, int lag, double* v) {
  // The newest sample is history[127], so lag 128 starts at the oldest. With lag 40, 40 samples
  // are copied and v[40] onwards repeats from v[0]; a lag of 64 or more needs no repetition.
  const int head = std::min(lag, N);
  std::memcpy(v, history + kHistory - lag, head * sizeof(double));
  for (int n = head; n < N; ++n) v[n] = v[n - lag];
}

void LtpTaps(int row, double tap[3]) {
  // The table holds the taps in units of 1/256, so an entry of 128 is a tap of 0.5.
  for (int i = 0; i < 3; ++i) tap[i] = qzt::kLtpGain[row][i] / 256.0;
}

ABS_WIDE void AddAdaptive(const double tap[3], const double* const adapt[3], double* e) {
  // As lanes, each sample's operations the plain loop's.
  const double t0 = tap[0], t1 = tap[1], t2 = tap[2];
  // Four samples per step leave no remainder, as a sub-block is 64 long. The memcpy loads and
  // stores need no alignment of the arrays.
  for (int n = 0; n < N; n += 4) {
    Lanes4 v, a0, a1, a2;
    std::memcpy(&v, e + n, sizeof v);
    std::memcpy(&a0, adapt[0] + n, sizeof a0);
    std::memcpy(&a1, adapt[1] + n, sizeof a1);
    std::memcpy(&a2, adapt[2] + n, sizeof a2);
    v += t0 * a0 + t1 * a1 + t2 * a2;
    std::memcpy(e + n, &v, sizeof v);
  }
}

ABS_WIDE void PushHistory(double* history, const double* e) {
  // Drops the oldest 64 values and moves the newer 64 to the front. The limit below applies only
  // to the stored copy; e itself is unchanged, so synthesis can use larger values.
  std::memmove(history, history + N, (kHistory - N) * sizeof(double));
  // std::clamp's comparisons as lanes (a value that is not a number stays).
  const Lanes4 lo = {-1.0, -1.0, -1.0, -1.0}, hi = {0.9999695, 0.9999695, 0.9999695, 0.9999695};
  for (int n = 0; n < N; n += 4) {
    Lanes4 v;
    std::memcpy(&v, e + n, sizeof v);
    v = v < lo ? lo : (hi < v ? hi : v);
    std::memcpy(history + kHistory - N + n, &v, sizeof v);
  }
}

void NoiseExcitation(int sign, int gain_index, int vector, double* e) {
  const double* v = qzt::kNoise[vector];
  const double level = sign ? kNoiseGain[gain_index] : -kNoiseGain[gain_index];
  for (int n = 0; n < N; ++n) e[n] = level * v[n];
}

void CelpExcitation(int gain_index, int k, double* e) {
  // Undoes the factor of 64 in the stored levels. Adjacent offsets k share 63 of their 64 codebook
  // values.
  const double g = kCelpGain[gain_index] / 64;
  for (int n = 0; n < N; ++n) e[n] = g * qzt::kCelp[k + n];
}

void PulseExcitation(bool ltp, int pulses, int amp_index, int ratio_row, const int* pos, const int* sign,
                     const double* extra, double* e) {
  const double* levels = ltp ? kAmpLtpOn : kAmpLtpOff;
  const auto* ratios = ltp ? qzt::kRatioLtpOn : qzt::kRatioLtpOff;
  // Clearing first matters because pulses are added: two at the same position sum, or cancel if
  // their signs differ.
  std::fill(e, e + N, 0.0);
  for (int i = 0; i < pulses; ++i) {
    double a;
    // Ratio columns start at the second pulse, so i = 1 uses column 0 and i = 5 uses column 4.
    // `extra` is indexed by the pulse number itself, and its first six entries are not read.
    if (i == 0)
      a = levels[amp_index];
    else if (i < 6)
      a = levels[amp_index] * ratios[ratio_row][i - 1];
    else if (extra)
      a = extra[i];
    else  // a stream carries no magnitude past the sixth: those take the last one it does
      a = levels[amp_index] * ratios[ratio_row][4];
    e[pos[i]] += sign[i] ? a : -a;
  }
}

void RepeatAtLag(int lag, double* e) {
  if (lag < N)
    for (int n = lag; n < N; ++n) e[n] += e[n - lag];
}

void SynthesizeOutput(const double* a, const double* e, bool postfilter, OutputState* st, double* y) {
  // The memory and the new outputs in one line, oldest first: y[n - 1 - k] is
  // the k-th newest before n, summed in the same order as the filter's taps.
  double line[10 + N];
  // syn keeps the newest output first, so it is reversed on the way in and again when saved below.
  for (int k = 0; k < 10; ++k) line[9 - k] = st->syn[k];
  for (int n = 0; n < N; ++n) {
    const double* past = line + 9 + n;
    double v = e[n];
    for (int k = 0; k < 10; ++k) v += a[k] * past[-k];
    line[10 + n] = v;
    y[n] = v;
  }
  for (int k = 0; k < 10; ++k) st->syn[k] = line[10 + N - 1 - k];
  // Comes after the memory is saved, so 1/A^ keeps feeding back its own outputs and not the
  // post-filtered ones.
  if (postfilter) PostFilter(a, st, y);
}

void PostFilter(const double* a, OutputState* st, double* y) {
  for (int n = 0; n < N; ++n) {
    // The first loop subtracts past inputs with weights 0.5, 0.25 and so on; the second adds past
    // outputs with weights 0.7, about 0.495 and so on.
    double g = 0.5, v = y[n];
    for (int k = 0; k < 10; ++k, g *= 0.5) v -= g * a[k] * st->pf_fir[k];
    std::memmove(st->pf_fir + 1, st->pf_fir, 9 * sizeof(double));
    // Must store the input before y[n] is overwritten below, since the filter works in place.
    st->pf_fir[0] = y[n];
    double d = 0.7;
    for (int k = 0; k < 10; ++k, d *= 0.7071068) v += d * a[k] * st->pf_iir[k];
    std::memmove(st->pf_iir + 1, st->pf_iir, 9 * sizeof(double));
    st->pf_iir[0] = v;
    y[n] = v;
  }
}

}  // namespace qz
