#include "qz_coder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "absearch/absearch.h"
#include "lpc.h"
#include "qztables.h"
#include "synthesis.h"

namespace qz {

namespace {

using absearch::ChainFilters;
using absearch::ConvolveFromPadded;
using absearch::Dot;
using absearch::FitThree;
using absearch::Pulse;

const double kWnum[10] = {0.89999998, 0.80999994, 0.72899991, 0.65609992, 0.59048992,
                          0.53144091, 0.47829682, 0.43046713, 0.38742042, 0.34867835};
const double kWden[10] = {0.40000001, 0.16000001, 0.064,      0.0256,     0.01024,
                          0.004096,   0.0016384,  0.00065536, 0.00026214, 0.00010486};

constexpr int N = kSub;

/// The CELP codebook as the shared search takes it.
const absearch::ShiftedCodebook& Celp() {
  static const absearch::ShiftedCodebook cb(qzt::kCelp, qzt::kCelpSize, qzt::kCelpVectors);
  return cb;
}

/// The LTP gain rows by column, so that a row's distance is a lane; also as
/// doubles, whose distances to taps below 2^24 in magnitude are whole numbers
/// below 2^53 (exact, as the integer ones).
struct LtpColumns {
  int tap[qzt::kLtpTaps][qzt::kLtpRows];
  double tapd[qzt::kLtpTaps][qzt::kLtpRows];
  bool small = true;  ///< every tap below 2^24 in magnitude
};
constexpr int kExactTap = 1 << 24;
const LtpColumns& LtpByColumn() {
  static const LtpColumns c = [] {
    LtpColumns t;
    for (int k = 0; k < qzt::kLtpRows; ++k)
      for (int i = 0; i < qzt::kLtpTaps; ++i) {
        t.tap[i][k] = qzt::kLtpGain[k][i];
        t.tapd[i][k] = qzt::kLtpGain[k][i];
        t.small = t.small && std::abs(qzt::kLtpGain[k][i]) < kExactTap;
      }
    return t;
  }();
  return c;
}

/// The pulse ratio rows by column, with and without the LTP.
struct RatioColumns {
  double ratio[qzt::kRatioColumns][qzt::kRatioRows];
};
const RatioColumns& RatiosByColumn(bool ltp) {
  static const auto make = [](const double (*rows)[qzt::kRatioColumns]) {
    RatioColumns t;
    for (int k = 0; k < qzt::kRatioRows; ++k)
      for (int i = 0; i < qzt::kRatioColumns; ++i) t.ratio[i][k] = rows[k][i];
    return t;
  };
  static const RatioColumns on = make(qzt::kRatioLtpOn), off = make(qzt::kRatioLtpOff);
  return ltp ? on : off;
}

/// Index of the first of the smallest of `n` values (n a multiple of 16), what
/// a scan that starts at value 0 and moves on only to a smaller one keeps: in
/// one pass, each lane's smallest with the first place it stands (every lane
/// starts at value 0, place 0), then the least of them and the first place it
/// stands among the lanes holding it. Four groups of lanes take every fourth
/// block, so that their selects do not wait on each other. A value that is not
/// a number is never smaller; when value 0 is not one, the scan stays there.
[[gnu::always_inline]] inline int FirstOfSmallest(const double* v, int n) {
  typedef long long Place4 __attribute__((vector_size(32)));
  constexpr int G = 4;
  const Lanes4 v0 = {v[0], v[0], v[0], v[0]};
  Lanes4 m[G] = {v0, v0, v0, v0};
  Place4 at[G] = {}, k4[G] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}};
  const Place4 step = {4 * G, 4 * G, 4 * G, 4 * G};
  for (int k = 0; k < n; k += 4 * G)
    for (int g = 0; g < G; ++g) {
      Lanes4 u;
      std::memcpy(&u, v + k + 4 * g, sizeof u);
      const auto less = u < m[g];
      m[g] = less ? u : m[g];
      at[g] = less ? k4[g] : at[g];
      k4[g] += step;
    }
  // (A value that is not a number stands in every lane or in none.)
  Lanes4 mm = m[0];
  for (int g = 1; g < G; ++g) mm = m[g] < mm ? m[g] : mm;
  double least = mm[0];
  for (int l = 1; l < 4; ++l) least = mm[l] < least ? mm[l] : least;
  if (!(least == least)) return 0;
  const Lanes4 ls = {least, least, least, least};
  const Place4 none = {n, n, n, n};
  Place4 first = none;
  for (int g = 0; g < G; ++g) {
    const Place4 here = m[g] == ls ? at[g] : none;
    first = here < first ? here : first;
  }
  long long f = first[0];
  for (int l = 1; l < 4; ++l) f = first[l] < f ? first[l] : f;
  return static_cast<int>(f);
}

/// std::lround's value as an int for the taps' products: below 2^31 in
/// magnitude from the whole part and the remainder (exact), the library's
/// otherwise (a value that is not a number too).
[[gnu::always_inline]] inline int RoundHalfAway(double v) {
  if (!(std::fabs(v) < 2147483648.0)) return static_cast<int>(std::lround(v));
  const long long whole = static_cast<long long>(v);
  const double rest = v - static_cast<double>(whole);
  return static_cast<int>(whole + (rest >= 0.5 ? 1 : rest <= -0.5 ? -1 : 0));
}

/// Correlation and energy of y with tx as Dot(tx, y) and Dot(y, y) take
/// them: one pass over y for both.
[[gnu::always_inline]] inline void CorrelationAndEnergy(const double* tx, const double* y, double* c, double* e) {
  const double* as[2] = {tx, y};
  const double* bs[2] = {y, y};
  double r[2];
  absearch::DotEach<2>(as, bs, N, r);
  *c = r[0], *e = r[1];
}

/// LtpConvolveShifted where every output is y_prev's moved one later plus
/// its new term (a lag of a sub-block or more), with CorrelationAndEnergy in
/// the same pass: the same sums in the same order (output 0 is 0.0 + h[0] v0).
[[gnu::always_inline]] inline void ShiftedWithSums(const double* h, double v0, const double* y_prev, const double* tx,
                                                   double* y, double* c, double* e) {
  const Lanes4 v = {v0, v0, v0, v0}, zero = {0, 0, 0, 0};
  Lanes4 sc = zero, se = zero;
  for (int n = 0; n < N; n += 4) {
    Lanes4 p, hn, t;
    if (n == 0) {
      std::memcpy(&p, y_prev, sizeof p);
      p = __builtin_shufflevector(zero, p, 0, 4, 5, 6);
    } else {
      std::memcpy(&p, y_prev + n - 1, sizeof p);
    }
    std::memcpy(&hn, h + n, sizeof hn);
    std::memcpy(&t, tx + n, sizeof t);
    const Lanes4 yn = p + hn * v;
    std::memcpy(y + n, &yn, sizeof yn);
    sc += t * yn;
    se += yn * yn;
  }
  *c = (sc[0] + sc[1]) + (sc[2] + sc[3]);
  *e = (se[0] + se[1]) + (se[2] + se[3]);
}

/// The LTP's convolutions, ConvolveFromPadded<true>'s outputs: where
/// registers hold eight lanes, a block of eight outputs in one.
[[gnu::always_inline]] inline void LtpConvolve(const double* hz, const double* vz, double* y, int from) {
  if (absearch::kWideLanes)
    absearch::ConvolveFromPadded8<true>(hz, vz, y, from);
  else
    ConvolveFromPadded<true>(hz, vz, y, from);
}

/// ConvolveShifted on the padded layout, by LtpConvolve; apart, so that the
/// frame coder holds one copy of the convolutions of every start.
[[gnu::noinline]] ABS_WIDE void LtpConvolveShifted(const double* hz, const double* vz, const double* y_prev,
                                                   int shared, double* y) {
  LtpConvolve(hz, vz, y, absearch::ShiftedOutputs(hz, vz[0], y_prev, shared, y));
}

/// The noise vectors over 64 by sample: row i holds sample i of every vector,
/// so that the sixteen filtered vectors are the lanes of a few registers.
template <class V>
struct NoiseRows {
  static constexpr int kLanes = sizeof(V) / sizeof(double), kGroups = qzt::kNoiseVectors / kLanes;
  V row[N][kGroups];
  NoiseRows() {
    for (int i = 0; i < N; ++i)
      for (int u = 0; u < qzt::kNoiseVectors; ++u) row[i][u / kLanes][u % kLanes] = qzt::kNoise[u][i] / 64;
  }
};

/// SearchNoise on lanes of type V. Each response sample is summed in tap
/// order from +0, as Convolve sums it; the correlations and energies take
/// Dot's four sums (by sample mod 4, each in order) and its pairing.
template <class V>
[[gnu::always_inline]] inline int SearchNoiseLanes(const double* h, const double* x, double* corr) {
  static_assert(qzt::kNoiseVectors % 8 == 0 && qzt::kNoiseLength == N);
  static const NoiseRows<V> t;
  constexpr int G = NoiseRows<V>::kGroups, W = NoiseRows<V>::kLanes;
  // Groups of lanes per pass over the taps: as many as keep a pass's sums in
  // the registers (32 of them where eight lanes fit, 16 elsewhere).
  constexpr int P = W == 8 ? 2 : 1;
  double cs[qzt::kNoiseVectors], es[qzt::kNoiseVectors];
  if constexpr (W == 8) {
    for (int p = 0; p < G; p += P) {
      V c4[4][P] = {}, e4[4][P] = {};
      // Four samples at a time, so that their sums do not wait on each other.
      for (int n0 = 0; n0 < N; n0 += 4) {
        V y[4][P] = {};
        // Tap j takes rows n0 - j .. n0 + 3 - j, three of them tap j - 1's:
        // row m stays in slot m % 4, so a tap loads one row, not four.
        V w[4][P];
        for (int s = 0; s < 4; ++s)
          for (int g = 0; g < P; ++g) w[s][g] = t.row[n0 + s][p + g];
        for (int j0 = 0; j0 < n0; j0 += 4)
#pragma GCC unroll 4
          for (int jj = 0; jj < 4; ++jj) {
            const int j = j0 + jj;
            if (j > 0)
              for (int g = 0; g < P; ++g) w[(4 - jj) & 3][g] = t.row[n0 - j][p + g];
            const double hj = h[j];
            for (int l = 0; l < 4; ++l)
              for (int g = 0; g < P; ++g) y[l][g] += hj * w[(l - jj + 4) & 3][g];
          }
        // Tap n0 (rows 0 .. 3, row 0 new), apart: the loop's taps come in fours.
        if (n0 > 0)
          for (int g = 0; g < P; ++g) w[0][g] = t.row[0][p + g];
        for (int l = 0; l < 4; ++l)
          for (int g = 0; g < P; ++g) y[l][g] += h[n0] * w[l][g];
        for (int l = 1; l < 4; ++l)
          for (int j = n0 + 1; j <= n0 + l; ++j)
            for (int g = 0; g < P; ++g) y[l][g] += h[j] * t.row[n0 + l - j][p + g];
        for (int l = 0; l < 4; ++l)
          for (int g = 0; g < P; ++g) {
            c4[l][g] += x[n0 + l] * y[l][g];
            e4[l][g] += y[l][g] * y[l][g];
          }
      }
      for (int g = 0; g < P; ++g)
        for (int l = 0; l < W; ++l) {
          const int u = (p + g) * W + l;
          cs[u] = (c4[0][g][l] + c4[1][g][l]) + (c4[2][g][l] + c4[3][g][l]);
          es[u] = (e4[0][g][l] + e4[1][g][l]) + (e4[2][g][l] + e4[3][g][l]);
        }
    }
  } else {
    // Sixteen registers: eight samples' sums at a time (four would wait on
    // their own additions), the responses kept, and the correlations and
    // energies summed from them after.
    for (int p = 0; p < G; ++p) {
      V y[N];
      for (int n0 = 0; n0 < N; n0 += 8) {
        V s[8] = {};
        for (int j = 0; j <= n0; ++j) {
          const double hj = h[j];
#pragma GCC unroll 8
          for (int l = 0; l < 8; ++l) s[l] += hj * t.row[n0 + l - j][p];
        }
#pragma GCC unroll 7
        for (int l = 1; l < 8; ++l)
          for (int j = n0 + 1; j <= n0 + l; ++j) s[l] += h[j] * t.row[n0 + l - j][p];
        std::copy(s, s + 8, y + n0);
      }
      V c4[4] = {}, e4[4] = {};
      for (int n0 = 0; n0 < N; n0 += 4)
        for (int l = 0; l < 4; ++l) {
          c4[l] += x[n0 + l] * y[n0 + l];
          e4[l] += y[n0 + l] * y[n0 + l];
        }
      for (int l = 0; l < W; ++l) {
        cs[p * W + l] = (c4[0][l] + c4[1][l]) + (c4[2][l] + c4[3][l]);
        es[p * W + l] = (e4[0][l] + e4[1][l]) + (e4[2][l] + e4[3][l]);
      }
    }
  }
  int best = 0;
  double bs = -1, bc = 0;
  for (int u = 0; u < qzt::kNoiseVectors; ++u) {
    const double score = es[u] > 0 ? cs[u] * cs[u] / es[u] : 0;
    if (score > bs) bs = score, best = u, bc = cs[u];
  }
  *corr = bc;
  return best;
}

/// Reflection coefficients of a predictor by the step-down recursion.
[[gnu::always_inline]] inline double ResidualFactor(const double* alpha) {
  // a[i] at A[4 + i]; a step's coefficients four at a time as lanes, each
  // with its own operations (lanes past m - 1 take what lies around, unread).
  double A[20] = {}, B[20] = {};
  for (int i = 0; i < 10; ++i) A[5 + i] = alpha[i];
  double prod = 1;
  for (int m = 10; m >= 1; --m) {
    const double k = A[4 + m];
    prod *= 1 - k * k;
    const double d = 1 - k * k;
    if (d == 0) break;
    for (int i = 1; i < m; i += 4) {
      Lanes4 u, r;
      std::memcpy(&u, A + 4 + i, sizeof u);
      std::memcpy(&r, A + 4 + m - i - 3, sizeof r);  // a[m - i - 3 .. m - i]
      r = __builtin_shufflevector(r, r, 3, 2, 1, 0);
      const Lanes4 v = (u + k * r) / d;
      std::memcpy(B + 4 + i, &v, sizeof v);
    }
    std::memcpy(A + 5, B + 5, (m - 1) * sizeof(double));
  }
  return prod;
}

}  // namespace

ABS_WIDE int SearchNoise(const double* h, const double* x, double* corr, bool wide) {
  return wide ? SearchNoiseLanes<Lanes8>(h, x, corr) : SearchNoiseLanes<Lanes4>(h, x, corr);
}

ABS_WIDE unsigned SubBlockPeak(const double* y, double scale, long long* overflow) {
  // As lanes: |trunc(v)| > 32767 exactly when |v| >= 32768, and below that
  // the magnitude is a whole number of 32 bits (a value that is not a number
  // takes 0, as its conversion to unsigned does).
  typedef int Int4 __attribute__((vector_size(16)));
  typedef decltype(Lanes4{} < Lanes4{}) Count4;
  const Lanes4 s = {scale, scale, scale, scale}, zero = {0, 0, 0, 0};
  const Lanes4 top = {32768, 32768, 32768, 32768}, held = {32767, 32767, 32767, 32767};
  Lanes4 peak = zero;
  Count4 over = {0, 0, 0, 0};
  for (int n = 0; n < N; n += 4) {
    Lanes4 v;
    std::memcpy(&v, y + n, sizeof v);
    v *= s;
    const Lanes4 a = v < zero ? -v : v;
    const auto big = a >= top;
    over -= big;  // a true lane is -1
    const Lanes4 small = a < top ? a : zero;
    const Lanes4 mag = big ? held : __builtin_convertvector(__builtin_convertvector(small, Int4), Lanes4);
    peak = peak < mag ? mag : peak;
  }
  *overflow += over[0] + over[1] + over[2] + over[3];
  return static_cast<unsigned>(std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3])));
}

ABS_WIDE void QzCodeFrame(const QzFrameInput& in, const Settings& s, QzState* st, FrameRecord* r, QzTotals* tot, FILE* quant) {
  const double* x = in.window->x();
  const bool all_silent = !in.classes->cls[0] && !in.classes->cls[1] && !in.classes->cls[2] && !in.classes->cls[3];
  if (st->prev_silent) std::copy(in.lsf, in.lsf + 10, st->prev_lsf);
  const double* amp_levels = s.ltp ? kAmpLtpOn : kAmpLtpOff;

  // The four weighting filters at once: each tap of one waits on the taps before it.
  double wtaps[4][17];
  {
    const double* alphas[4] = {in.lpc[0].alpha, in.lpc[1].alpha, in.lpc[2].alpha, in.lpc[3].alpha};
    absearch::WeightingTaps4(alphas, kWnum, kWden, 12, wtaps);
  }

  // The four synthesis filters at once: each conversion waits on itself.
  double afilt[4][10];
  int held[4];
  SubblockFilters(st->prev_lsf, in.lsf, afilt, held);

  for (int sub = 0; sub < 4; ++sub) {
    ChainFilters f;
    // 1. interpolated synthesis filter
    std::copy(afilt[sub], afilt[sub] + 10, f.a);
    tot->coef_overflow += held[sub];

    // 2. target speech
    const double* sp = x + N * sub;
    double companded[N];
    if (s.compression == 2) {
      std::memcpy(companded, sp, sizeof companded);
      Compand(companded, N);
      sp = companded;
    }

    // 3. weighting filter from the unquantised predictor
    std::copy(wtaps[sub], wtaps[sub] + 12, f.w);

    // 4. the next sub-block's weighted speech, for the harmonic weighting
    if (st->wpitch_at + N + 256 > QzState::kWpitchRoom) {
      std::memmove(st->wpitch, st->wpitch + st->wpitch_at + N, (256 - N) * sizeof(double));
      st->wpitch_at = 0;
    } else {
      st->wpitch_at += N;
    }
    double* wp = st->wpitch + st->wpitch_at;
    // Four outputs a lane each, their taps in order from +0.
    for (int n = 0; n < N; n += 4) {
      const int t = N * sub + N + n;
      Lanes4 v = {0, 0, 0, 0};
      for (int j = 0; j < 12; ++j) {
        Lanes4 u;
        std::memcpy(&u, x + t - j, sizeof u);
        v += f.w[j] * u;
      }
      std::memcpy(wp + 256 - N + n, &v, sizeof v);
    }

    // 5. weighted target minus the chain's ringing, and the chain's impulse
    // response: three chains that do not depend on each other, run together,
    // their syntheses first, with the harmonic weighting's lag sums beside
    // them; W and H after the lag is chosen.
    double tx[N], zir[N], h[N + 8];
    // The ringing's chain, kept for step 10. Without excitation its new
    // memories are the decoded output's and it moves the state's on itself;
    // otherwise it leaves them for step 10.
    const bool ringing_decodes = in.classes->cls[sub] == 0;
    absearch::Chain3Synthesis synth;
    synth.leave[1] = !ringing_decodes;
    {
      // The same W and H on the target speech, with memories of its own.
      ChainFilters tf = f;
      std::fill(tf.a, tf.a + 10, 0.0);  // no synthesis: the speech itself drives W
      static const double zero[N] = {};
      // (The impulse response's memories start at 0 and are not kept.)
      static const double imp[N] = {1};
      const ChainFilters* fs[3] = {&tf, &f, &f};
      const double* es[3] = {sp, zero, imp};
      double* ys[3] = {tx, zir, h};
      double* syns[3] = {nullptr, st->syn, nullptr};
      double* wms[3] = {st->tgt_s, st->wmem, nullptr};
      absearch::HarmonicMemory* hms[3] = {&st->tgt_w, &st->hmem, nullptr};
      absearch::PitchTerms pitch;
      absearch::Chain3Synthesize(fs, es, syns, wms, wp, &pitch, &synth);
      double rho_best;
      f.hl = absearch::WeightedPitchFromTerms(pitch, st->wpitch_half, &rho_best);
      FitThree(wp + 128 - f.hl + 1, wp + 128 - f.hl, wp + 128 - f.hl - 1, wp + 128, N, f.hb);
      tf.hl = f.hl;
      std::copy(f.hb, f.hb + 3, tf.hb);
      absearch::Chain3Finish(fs, synth, ys, wms, hms);
      for (int n = 0; n < N; ++n) tx[n] -= zir[n];
    }
    const int lw = f.hl;

    int cls = in.classes->cls[sub];
    if (s.pulses >= 7 && cls == 1) cls = 2;
    r->cls[sub] = cls;

    // 6. long-term predictor
    // The adaptive vectors of lags lag - 1 .. lag + 1 (set with the taps).
    const double* adapt[3] = {};
    double tap[3] = {};
    // (Each row with room after it: a convolution stores its last block whole.)
    double fv[9][N + 8];
    int lag = lw;
    if (s.ltp && cls != 0) {
      int lo, hi;
      if ((sub == 1 || sub == 3) && st->prev_class != 0)
        lo = st->prev_lag - 2, hi = st->prev_lag + 1;
      else
        lo = lw - 2, hi = lw + 2;
      lo = std::clamp(lo, 14, 126), hi = std::clamp(hi, 14, 126);
      // Filtered adaptive vectors by lag, lo-1 .. hi+1: the search's own serve the taps.
      // The vector of lag L + 1 is that of lag L one sample later over its first
      // L + 1 samples.
      // The one full convolution is lag lo - 1's, which the taps need when
      // the search takes lag lo.
      // A lag of a sub-block or more reads the history where it stands: no copy
      // (a shifted convolution of such a lag reads only its first sample).
      // The others, and the full convolution's, are made between the zeros
      // of the state's rows, as the convolutions take them; so is h.
      std::fill(h + N, h + N + 8, 0.0);
      const double* avp[9];
      // Each lag's correlation and energy by index k, kept: the taps' fit
      // takes them for lags lag - 1 .. lag + 1 where they were searched.
      double cs[9], es[9];
      for (int L = lo - 1; L <= hi + 1; ++L) {
        const int k = L - lo + 1;
        double* row = st->ltp_v[k] + 8;
        if (L >= N) {
          avp[k] = st->exc + kHistory - L;
          if (L == lo - 1) std::memcpy(row, avp[k], N * sizeof(double));
        } else {
          AdaptiveVector(st->exc, L, row);
          avp[k] = row;
        }
        if (L == lo - 1) {
          LtpConvolve(h, row, fv[0], 0);
        } else if (L <= hi) {
          if (L >= N) {
            ShiftedWithSums(h, avp[k][0], fv[k - 1], tx, fv[k], &cs[k], &es[k]);
          } else {
            LtpConvolveShifted(h, avp[k], fv[k - 1], L - 1, fv[k]);
            CorrelationAndEnergy(tx, fv[k], &cs[k], &es[k]);
          }
        }
      }
      double best = -1;
      for (int L = lo; L <= hi; ++L) {
        const int k = L - lo + 1;
        const double c = cs[k], e = es[k];
        const double score = e > 0 ? c * c / e : 0;
        if (score > best) best = score, lag = L;
      }
      const double* fy[3];
      for (int i = 0; i < 3; ++i) {
        const int L = lag - 1 + i, k = L - lo + 1;
        adapt[i] = avp[k];
        if (L > hi) LtpConvolveShifted(h, avp[k], fv[k - 1], L - 1, fv[k]);  // lag hi + 1's, not searched
        if (L < lo || L > hi) CorrelationAndEnergy(tx, fv[k], &cs[k], &es[k]);
        fy[i] = fv[k];
      }
      // FitThree's normal equations: the same Dot sums (a product's two
      // factors may be taken either way), only the three cross sums new.
      double b[3];
      {
        const int k0 = lag - lo;
        const double* as[3] = {fy[1], fy[2], fy[2]};
        const double* bs[3] = {fy[0], fy[0], fy[1]};
        double cross[3];
        absearch::DotEach<3>(as, bs, N, cross);
        const double R[3][3] = {{es[k0], cross[0], cross[1]},
                                {cross[0], es[k0 + 1], cross[2]},
                                {cross[1], cross[2], es[k0 + 2]}};
        const double p[3] = {cs[k0], cs[k0 + 1], cs[k0 + 2]};
        absearch::SolveThreeTaps(R, p, b);
      }
      int want[3];
      for (int i = 0; i < 3; ++i) want[i] = RoundHalfAway(b[i] * 256);
      // Every row's distance as lanes (over the table by columns), then the
      // first of the nearest.
      const LtpColumns& g = LtpByColumn();
      // (Whole numbers far below 2^53: exact as doubles.)
      double dist[qzt::kLtpRows];
      if (g.small && std::abs(want[0]) < kExactTap && std::abs(want[1]) < kExactTap && std::abs(want[2]) < kExactTap) {
        // As doubles (lanes where 64-bit integer products are not), the same whole numbers.
        const double w0 = want[0], w1 = want[1], w2 = want[2];
        for (int k = 0; k < qzt::kLtpRows; ++k) {
          const double d0 = g.tapd[0][k] - w0, d1 = g.tapd[1][k] - w1, d2 = g.tapd[2][k] - w2;
          dist[k] = d0 * d0 + d1 * d1 + d2 * d2;
        }
      } else {
        for (int k = 0; k < qzt::kLtpRows; ++k) {
          long d = 0;
          for (int i = 0; i < 3; ++i) d += static_cast<long>(g.tap[i][k] - want[i]) * (g.tap[i][k] - want[i]);
          dist[k] = static_cast<double>(d);
        }
      }
      static_assert(qzt::kLtpRows % 16 == 0);
      const int row = FirstOfSmallest(dist, qzt::kLtpRows);
      LtpTaps(row, tap);
      for (int n = 0; n < N; ++n) tx[n] -= tap[0] * fy[0][n] + tap[1] * fy[1][n] + tap[2] * fy[2][n];
      r->lag[sub] = lag;
      r->ltp_gain[sub] = row;
    } else {
      r->lag[sub] = s.ltp ? 0 : lw;
      r->ltp_gain[sub] = 0;
    }

    // 8. excitation
    double e[N] = {};
    const double prev_target = st->last_target;
    st->last_target = tx[N - 1];
    if (cls == 0) {
      r->lag[sub] = r->ltp_gain[sub] = r->amp[sub] = r->ratio[sub] = 0;
    } else if (cls == 1) {
      double bc;
      const int best = SearchNoise(h, tx, &bc, absearch::kWideLanes);
      const double* v = qzt::kNoise[best];
      const double P = std::max(0.0, 64 * ResidualFactor(f.a));
      const double ev = Dot(v, v);
      const double g = ev > 0 ? std::sqrt(Dot(sp, sp) / 64 * P / ev) : 0;
      const int gi = absearch::NearestLevel(kNoiseGain, 16, g, false);
      const int sign = bc >= 0 ? 1 : 0;
      NoiseExcitation(sign, gi, best, e);
      r->noise_sign[sub] = sign;
      r->noise_gain[sub] = gi;
      r->noise_vec[sub] = best;
      if (!s.ltp) r->lag[sub] = 0;
    } else {
      double xm[N];
      xm[0] = tx[0] + in.classes->tilt_weight[sub] * prev_target;
      for (int n = 1; n < N; ++n) xm[n] = tx[n] + in.classes->tilt_weight[sub] * tx[n - 1];
      const int lam = s.ltp ? lag : lw;
      double hs[N];
      std::memcpy(hs, h, sizeof hs);
      if (lam < N)
        for (int n = lam; n < N; ++n) hs[n] += hs[n - lam];
      if (s.pulses == 0) {
        double gain;
        const int k = absearch::SearchShiftedCodebook(Celp(), xm, hs, &gain);
        const int gi = absearch::NearestLevel(kCelpGain, 32, 64 * gain, true);
        CelpExcitation(gi, k, e);
        r->amp[sub] = gi;
        r->ratio[sub] = k;
      } else {
        absearch::SearchPulses(xm, hs, s.pulses, 0.0, &st->pulses);
        const std::vector<Pulse>& p = st->pulses;
        const int nq = std::min(s.pulses, 6);
        const double first = std::fabs(p[0].amp);
        double rq[5] = {};
        for (int i = 1; i < nq; ++i) rq[i - 1] = first > 0 ? std::fabs(p[i].amp) / first : 0;
        int row = 0;
        if (nq > 1) {
          // As the LTP rows: distances as lanes, then the first of the nearest.
          const RatioColumns& rc = RatiosByColumn(s.ltp != 0);
          // Each row's sum in a register through the columns, in their order from +0.
          double dist[qzt::kRatioRows];
          static_assert(qzt::kRatioRows % 16 == 0);
          for (int k = 0; k < qzt::kRatioRows; k += 4) {
            Lanes4 d = {0, 0, 0, 0};
            for (int i = 0; i < nq - 1; ++i) {
              Lanes4 u;
              std::memcpy(&u, rc.ratio[i] + k, sizeof u);
              u = rq[i] - u;
              d += u * u;
            }
            std::memcpy(dist + k, &d, sizeof d);
          }
          row = FirstOfSmallest(dist, qzt::kRatioRows);
        }
        const int ai = absearch::NearestLevel(amp_levels, 32, first, true);
        double extra[kMaxPulses] = {};
        for (int i = 0; i < s.pulses; ++i) {
          if (i >= 6) extra[i] = std::fabs(p[i].amp);
          r->pos[sub][i] = p[i].pos;
          r->sign[sub][i] = p[i].amp > 0 ? 1 : 0;
        }
        r->amp[sub] = ai;
        r->ratio[sub] = nq > 1 ? row : 0;
        PulseExcitation(s.ltp != 0, s.pulses, ai, r->ratio[sub], r->pos[sub], r->sign[sub], extra, e);
      }
      RepeatAtLag(lam, e);
      r->lag[sub] = lam;
    }

    // 9. adaptive contribution, excitation history, weighted states
    if (s.ltp) {
      if (cls != 0) AddAdaptive(tap, adapt, e);
      PushHistory(st->exc, e);
    }
    // 10. decoded output: the chain's own 1/A^ stage, whose memory has
    // followed the same excitation from the same start as an output filter's.
    // (H's outputs are not needed, only its memory.) Without excitation it
    // is the ringing's chain, which has run: the same filters from the same
    // memories, the same sums in the same order.
    double y[N];
    if (ringing_decodes) {
      std::memcpy(y, synth.wb[1] + 11, sizeof y);
    } else {
      absearch::Chain(f, e, nullptr, st->syn, st->wmem, &st->hmem, y);
    }
    if (s.postfilter) PostFilter(f.a, &st->out, y);

    // 11. peak and decoded samples
    const double peak_scale = s.pulses == 0 ? 65536.0 : 16384.0;
    tot->peak = std::max(tot->peak, SubBlockPeak(y, peak_scale, &tot->overflow));
    if (quant)
      for (int n = 0; n < N; ++n) {
        const int q = static_cast<int>(std::clamp(y[n] * 32768, -32768.0, 32767.0));
        std::fputc(q & 0xff, quant);
        std::fputc((q >> 8) & 0xff, quant);
      }
    st->prev_class = cls;
    st->prev_lag = r->lag[sub];
  }
  std::copy(in.lsf, in.lsf + 10, st->prev_lsf);
  st->prev_silent = all_silent;
}

}  // namespace qz
