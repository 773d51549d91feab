#include "qz_coder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "lpc.h"
#include "qztables.h"
#include "wide.h"

namespace qz {

namespace {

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
const double kCelpGain[32] = {0.3818054,  0.193512,   0.1192322,  0.0907593,  0.0754089,  0.0610657,  0.0472107,
                              0.0359192,  0.0271606,  0.0212402,  0.0168152,  0.0122681,  0.0080566,  0.0045776,
                              0.0024109,  0.0012207,  0.0005798,  0.0000916,  -0.0005188, -0.0012207, -0.0022888,
                              -0.0036926, -0.0054016, -0.0078735, -0.0119019, -0.0177917, -0.0255127, -0.0367737,
                              -0.0545959, -0.0869141, -0.1595459, -0.3406067};
const double kWnum[10] = {0.89999998, 0.80999994, 0.72899991, 0.65609992, 0.59048992,
                          0.53144091, 0.47829682, 0.43046713, 0.38742042, 0.34867835};
const double kWden[10] = {0.40000001, 0.16000001, 0.064,      0.0256,     0.01024,
                          0.004096,   0.0016384,  0.00065536, 0.00026214, 0.00010486};

constexpr int N = kSub;


/// Index of the level nearest `v`; a tie goes to the larger level when `to_larger`.
int Nearest(const double* levels, int n, double v, bool to_larger) {
  int best = 0;
  double bd = std::fabs(v - levels[0]);
  for (int i = 1; i < n; ++i) {
    double d = std::fabs(v - levels[i]);
    if (d < bd || (d == bd && (levels[i] > levels[best]) == to_larger)) bd = d, best = i;
  }
  return best;
}

/// The sub-block's filters: synthesis 1/A^, weighting FIR W, harmonic filter H.
struct Filters {
  double a[10];   ///< A^ predictor
  double w[12];   ///< W taps, w[0] = 1
  int hl = 14;    ///< H lag
  double hb[3] = {};
};

/// y = H(W(1/A^(e))) over one sub-block, advancing the given memories (newest first).
QZ_WIDE void Chain(const Filters& f, const double* e, double* y, double* syn, double* wmem, double* hmem) {
  // Work oldest-first in linear buffers so every sample is a plain indexed read.
  double sb[10 + N], wb[11 + N], hb[128 + N];
  for (int i = 0; i < 10; ++i) sb[i] = syn[9 - i];
  for (int i = 0; i < 11; ++i) wb[i] = wmem[10 - i];
  for (int i = 0; i < 128; ++i) hb[i] = hmem[127 - i];
  // Three passes: the recursive synthesis, then W and H, whose outputs do not
  // depend on each other and so run as independent lanes.
  for (int n = 0; n < N; ++n) {
    double s = e[n];
    const double* sp = sb + 10 + n;
    for (int k = 0; k < 10; ++k) s += f.a[k] * sp[-1 - k];
    sb[10 + n] = s;
    wb[11 + n] = s;
  }
  double w[N] = {};
  for (int k = 0; k < 12; ++k) {
    const double c = f.w[k];
    const double* src = wb + 11 - k;
    for (int n = 0; n < N; ++n) w[n] += c * src[n];
  }
  std::copy(w, w + N, hb + 128);
  const double b0 = f.hb[0], b1 = f.hb[1], b2 = f.hb[2];
  const double* h0 = hb + 128 - (f.hl - 1);
  const double* h1 = hb + 128 - f.hl;
  const double* h2 = hb + 128 - (f.hl + 1);
  for (int n = 0; n < N; ++n) y[n] = w[n] - 0.4 * (b0 * h0[n] + b1 * h1[n] + b2 * h2[n]);
  for (int i = 0; i < 10; ++i) syn[i] = sb[10 + N - 1 - i];
  for (int i = 0; i < 11; ++i) wmem[i] = wb[11 + N - 1 - i];
  for (int i = 0; i < 128; ++i) hmem[i] = hb[128 + N - 1 - i];
}

/// Outputs `from` .. 63 of the truncated convolution y = h * v, each summed in
/// tap order.
[[gnu::always_inline]] inline void ConvolveFrom(const double* h, const double* v, double* y, int from) {
  int n0 = from;
  // Four outputs at a time in one register; the last three of a group take
  // their few further taps one by one, still in order.
  for (; n0 + 4 <= N; n0 += 4) {
    Lanes4 acc = {0, 0, 0, 0};
    for (int j = 0; j <= n0; ++j) {
      Lanes4 vv;
      std::memcpy(&vv, v + n0 - j, sizeof vv);
      acc += h[j] * vv;
    }
    for (int l = 0; l < 4; ++l) {
      double s = acc[l];
      for (int j = n0 + 1; j <= n0 + l; ++j) s += h[j] * v[n0 + l - j];
      y[n0 + l] = s;
    }
  }
  for (; n0 < N; ++n0) {
    double s = 0;
    for (int j = 0; j <= n0; ++j) s += h[j] * v[n0 - j];
    y[n0] = s;
  }
}

/// Truncated convolution y = h * v over one sub-block.
[[gnu::always_inline]] inline void Convolve(const double* h, const double* v, double* y) { ConvolveFrom(h, v, y, 0); }

/// h * v given y_prev = h * u, where v[n] = u[n - 1] for 1 <= n <= `shared`:
/// those outputs are y_prev moved one sample later plus the one new term, which
/// is the last of the sum in tap order, so every output is the same number the
/// full convolution gives.
[[gnu::always_inline]] inline void ConvolveShifted(const double* h, const double* v, const double* y_prev, int shared, double* y) {
  const int upto = std::min(shared, N - 1);
  const double v0 = v[0];
  y[0] = 0.0 + h[0] * v0;
  for (int n = 1; n <= upto; ++n) y[n] = y_prev[n - 1] + h[n] * v0;
  ConvolveFrom(h, v, y, upto + 1);
}

/// Backward-filtered target d[q] = sum over n >= q of x[n] h[n - q].
void BackFilter(const double* x, const double* h, double* d) {
  // Every q advances together over n, each summing in order of n.
  double hr[N];  // hr[N - 1 - i] = h[i]
  for (int i = 0; i < N; ++i) hr[N - 1 - i] = h[i];
  std::fill(d, d + N, 0.0);
  for (int n = 0; n < N; ++n) {
    const double xn = x[n];
    const double* hn = hr + (N - 1 - n);  // hn[q] = h[n - q]
    for (int q = 0; q <= n; ++q) d[q] += xn * hn[q];
  }
}

/// Four running sums, one per lane, added pairwise at the end. Inlined, so that
/// each caller's own build of it serves.
[[gnu::always_inline]] inline double Dot(const double* a, const double* b, int n = N) {
  Lanes4 s = {0, 0, 0, 0};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes4 u, v;
    std::memcpy(&u, a + i, sizeof u);
    std::memcpy(&v, b + i, sizeof v);
    s += u * v;
  }
  double s0 = s[0];
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s[1]) + (s[2] + s[3]);
}

/// Least-squares three taps for `target` from three vectors.
void FitThree(const double* v0, const double* v1, const double* v2, const double* target, int n, double b[3]) {
  const double* v[3] = {v0, v1, v2};
  double R[3][3], p[3];
  for (int i = 0; i < 3; ++i) {
    p[i] = Dot(target, v[i], n);
    for (int j = 0; j < 3; ++j) R[i][j] = Dot(v[i], v[j], n);
  }
  SolveThreeTaps(R, p, b);
}

/// Excitation history delayed by `lag`, repeated with period lag when lag < 64.
void Adaptive(const double* exc, int lag, double* v) {
  const int head = std::min(lag, N);
  std::copy(exc + 128 - lag, exc + 128 - lag + head, v);
  for (int n = head; n < N; ++n) v[n] = v[n - lag];
}

/// Reflection coefficients of a predictor by the step-down recursion.
double ResidualFactor(const double* alpha) {
  double a[11], b[11];
  for (int i = 0; i < 10; ++i) a[i + 1] = alpha[i];
  double prod = 1;
  for (int m = 10; m >= 1; --m) {
    const double k = a[m];
    prod *= 1 - k * k;
    const double d = 1 - k * k;
    if (d == 0) break;
    for (int i = 1; i < m; ++i) b[i] = (a[i] + k * a[m - i]) / d;
    for (int i = 1; i < m; ++i) a[i] = b[i];
  }
  return prod;
}

struct Pulse {
  int pos;
  double amp;
};

/// Multi-pulse search on target x with response h; gives pulses largest first.
QZ_WIDE std::vector<Pulse> SearchPulses(const double* x0, const double* h, int count) {
  double energy[N + 1] = {};  // energy[q] = sum of h[n]^2 over n < 64 - q
  {
    double acc = 0;
    std::vector<double> pre(N + 1, 0.0);
    for (int n = 0; n < N; ++n) acc += h[n] * h[n], pre[n + 1] = acc;
    for (int q = 0; q < N; ++q) energy[q] = pre[N - q];
  }
  // phi[q][r] = sum over n of h[n-q] h[n-r], for q <= r the first 64-r terms of
  // the lag-(r-q) autocorrelation of h: one prefix sum per lag gives them all.
  // All lags advance together, each still summing in order of m.
  static thread_local double phi[N][N];
  {
    double acc[N] = {};
    for (int m = 0; m < N; ++m) {
      const double hm = h[m];
      for (int d = 0; d + m < N; ++d) acc[d] += h[m + d] * hm;
      // m = 63 - r  with  r = q + d
      const int r = N - 1 - m;
      for (int q = 0; q <= r; ++q) phi[r][q] = acc[r - q];
    }
  }
  // Only the lower half is kept; the matrix is symmetric.
  auto Phi = [&](int q, int r) { return q >= r ? phi[q][r] : phi[r][q]; };
  double d0[N], d[N];
  BackFilter(x0, h, d0);
  std::copy(d0, d0 + N, d);
  bool used[N] = {};
  std::vector<Pulse> p;
  for (int k = 0; k < count; ++k) {
    int best = -1;
    double bs = -1;
    for (int q = 0; q < N; ++q) {
      if (used[q]) continue;
      double s = d[q] * d[q] / energy[q];
      if (s > bs) bs = s, best = q;
    }
    used[best] = true;
    const double amp = d[best] / energy[best];
    p.push_back({best, amp});
    double row[N];
    for (int q = 0; q <= best; ++q) row[q] = phi[best][q];
    for (int q = best + 1; q < N; ++q) row[q] = phi[q][best];
    for (int q = 0; q < N; ++q) d[q] -= amp * row[q];
  }
  // Joint amplitudes by LDL^T of the pulses' normal equations.
  const int m = count;
  std::vector<double> L(m * m, 0.0), D(m, 0.0), y(m), a(m);
  bool ok = true;
  for (int i = 0; i < m && ok; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = Phi(p[i].pos, p[j].pos);
      for (int k = 0; k < j; ++k) s -= L[i * m + k] * L[j * m + k] * D[k];
      if (i == j) {
        D[i] = s;
        L[i * m + i] = 1;
        if (!(s > 1e-30 * (Phi(p[i].pos, p[i].pos) + 1e-300))) ok = false;
      } else {
        L[i * m + j] = s / D[j];
      }
    }
  }
  if (ok) {
    for (int i = 0; i < m; ++i) {
      double s = d0[p[i].pos];
      for (int k = 0; k < i; ++k) s -= L[i * m + k] * y[k];
      y[i] = s;
    }
    for (int i = m - 1; i >= 0; --i) {
      double s = y[i] / D[i];
      for (int k = i + 1; k < m; ++k) s -= L[k * m + i] * a[k];
      a[i] = s;
    }
    for (int i = 0; i < m; ++i) p[i].amp = a[i];
  }
  std::stable_sort(p.begin(), p.end(), [](const Pulse& u, const Pulse& v) { return std::fabs(u.amp) > std::fabs(v.amp); });
  return p;
}

/// Nonzero positions of the CELP codebook, for the sparse correlation.
const std::vector<int>& CelpNonzero() {
  static const std::vector<int> nz = [] {
    std::vector<int> v;
    for (int i = 0; i < qzt::kCelpSize; ++i)
      if (qzt::kCelp[i] != 0) v.push_back(i);
    return v;
  }();
  return nz;
}

/// Best codebook vector for target x with response h; fills index and correlation/energy.
QZ_WIDE int SearchCelp(const double* x, const double* h, double* gain) {
  const double* C = qzt::kCelp;
  // Filtered vectors y_k = h * C[k..k+63] for all k at once: y_k[n] sits at B[k + n]
  // once every position from k upward has been scattered in.
  static thread_local double B[qzt::kCelpSize + N];
  static thread_local double E[qzt::kCelpVectors];
  std::fill(B, B + qzt::kCelpSize + N, 0.0);
  double e_next = 0;
  for (int k = qzt::kCelpSize - 1; k >= 0; --k) {
    if (C[k] != 0) {
      for (int n = 0; n < N; ++n) B[k + n] += h[n] * C[k];
      if (k < qzt::kCelpVectors) e_next = Dot(B + k, B + k);
    } else if (k < qzt::kCelpVectors) {
      // y_k is y_{k+1} moved one sample later: its last sample drops out.
      if (k + 1 < qzt::kCelpVectors) {
        const double last = B[k + N];
        e_next -= last * last;
        if (e_next < 0) e_next = 0;
      } else {
        e_next = Dot(B + k, B + k);
      }
    }
    if (k < qzt::kCelpVectors) E[k] = e_next;
  }
  // Correlation through the backward-filtered target touches only nonzero values.
  double dx[N];
  BackFilter(x, h, dx);
  // Each nonzero codebook value feeds the correlations of the 64 vectors that
  // hold it; scattered over a reversed dx so the run is contiguous.
  static thread_local double corr[qzt::kCelpVectors];
  std::fill(corr, corr + qzt::kCelpVectors, 0.0);
  double dxr[N];
  for (int i = 0; i < N; ++i) dxr[i] = dx[N - 1 - i];
  for (int m : CelpNonzero()) {
    const int k0 = std::max(0, m - (N - 1)), k1 = std::min(qzt::kCelpVectors - 1, m);
    const double c = C[m];
    const double* d = dxr + (N - 1 - m + k0);  // d[k - k0] = dx[m - k]
    for (int k = k0; k <= k1; ++k) corr[k] += d[k - k0] * c;
  }
  int best = 0;
  double best_score = -1, best_corr = 0;
  for (int k = 0; k < qzt::kCelpVectors; ++k) {
    if (E[k] <= 0) continue;
    const double score = corr[k] * corr[k] / E[k];
    if (score > best_score) best_score = score, best = k, best_corr = corr[k];
  }
  *gain = E[best] > 0 ? best_corr / E[best] : 0;
  return best;
}

}  // namespace

QZ_WIDE void QzCodeFrame(const QzFrameInput& in, const Settings& s, QzState* st, FrameRecord* r, QzTotals* tot, FILE* quant) {
  const double* x = in.window->x();
  const bool all_silent = !in.classes->cls[0] && !in.classes->cls[1] && !in.classes->cls[2] && !in.classes->cls[3];
  if (st->prev_silent) std::copy(in.lsf, in.lsf + 10, st->prev_lsf);
  const double* amp_levels = s.ltp ? kAmpLtpOn : kAmpLtpOff;
  const auto* ratios = s.ltp ? qzt::kRatioLtpOn : qzt::kRatioLtpOff;

  for (int sub = 0; sub < 4; ++sub) {
    Filters f;
    // 1. interpolated synthesis filter
    double lsf[10];
    for (int i = 0; i < 10; ++i) {
      const int p = st->prev_lsf[i], c = in.lsf[i];
      int v = c;
      if (sub == 0) v = (3 * p + c + 2) >> 2;
      if (sub == 1) v = (p + c + 1) >> 1;
      if (sub == 2) v = (p + 3 * c + 2) >> 2;
      lsf[i] = v;
    }
    lpc::LspToLpc(lsf, f.a, 10, 4096.0);
    for (double& a : f.a)
      if (a < -8 || a > 8) a = std::clamp(a, -8.0, 8.0), ++tot->coef_overflow;

    // 2. target speech
    double sp[N];
    std::copy(x + N * sub, x + N * sub + N, sp);
    if (s.compression == 2) Compand(sp, N);

    // 3. weighting filter from the unquantised predictor
    const double* alpha = in.lpc[sub].alpha;
    {
      double num[11] = {1}, den[11] = {1};
      for (int k = 0; k < 10; ++k) num[k + 1] = -alpha[k] * kWnum[k], den[k + 1] = -alpha[k] * kWden[k];
      for (int n = 0; n < 12; ++n) {
        double v = n <= 10 ? num[n] : 0;
        for (int k = 1; k <= 10 && k <= n; ++k) v -= den[k] * f.w[n - k];
        f.w[n] = v;
      }
    }

    // 4. harmonic weighting from the next sub-block's weighted speech
    {
      double* wp = st->wpitch;
      std::memmove(wp, wp + N, (256 - N) * sizeof(double));
      for (int n = 0; n < N; ++n) {
        const int t = N * sub + N + n;
        double v = 0;
        for (int j = 0; j < 12; ++j) v += f.w[j] * x[t - j];
        wp[256 - N + n] = v;
      }
      // Correlation over the newest 128 = the older half (kept from the last
      // sub-block, when it was the newer half) + the newer half.
      double rho[127] = {};
      const double e0 = Dot(wp + 128, wp + 128, 128);
      double e1 = Dot(wp + 128 - 14, wp + 128 - 14, 128);
      // Newer-half sums for every lag at once, over a reversed copy so each
      // lag's terms lie in a contiguous run.
      double half_sum[127] = {}, rev[256];
      for (int i = 0; i < 256; ++i) rev[i] = wp[255 - i];
      for (int n = 192; n < 256; ++n) {
        const double xn = wp[n];
        const double* r = rev + (255 - n);  // r[L] = wp[n - L]
        for (int L = 14; L <= 126; ++L) half_sum[L] += xn * r[L];
      }
      for (int L = 14; L <= 126; ++L) {
        const double half = half_sum[L];
        const double c = st->wpitch_half[L] + half;
        st->wpitch_half[L] = half;
        if (L > 14) e1 += wp[128 - L] * wp[128 - L] - wp[256 - L] * wp[256 - L];
        rho[L] = e0 * e1 != 0 ? c / std::sqrt(e0 * e1) : 0;
      }
      int best = 14;
      for (int L = 15; L <= 126; ++L)
        if ((rho[L] >= rho[best] && L - best < 14) || rho[L] >= 1.075 * rho[best]) best = L;
      f.hl = best;
      FitThree(wp + 128 - best + 1, wp + 128 - best, wp + 128 - best - 1, wp + 128, N, f.hb);
    }
    const int lw = f.hl;

    // 5. weighted target minus the chain's ringing
    double tx[N];
    {
      // The same W and H on the target speech, with memories of its own.
      Filters tf = f;
      std::fill(tf.a, tf.a + 10, 0.0);  // no synthesis: the speech itself drives W
      double nosyn[10] = {};
      Chain(tf, sp, tx, nosyn, st->tgt_s, st->tgt_w);
      double syn[10], wm[11], hm[128], zero[N] = {}, zir[N];
      std::copy(st->syn, st->syn + 10, syn);
      std::copy(st->wmem, st->wmem + 11, wm);
      std::copy(st->hmem, st->hmem + 128, hm);
      Chain(f, zero, zir, syn, wm, hm);
      for (int n = 0; n < N; ++n) tx[n] -= zir[n];
    }
    // impulse response of the chain
    double h[N];
    {
      double syn[10] = {}, wm[11] = {}, hm[128] = {}, imp[N] = {1};
      Chain(f, imp, h, syn, wm, hm);
    }

    int cls = in.classes->cls[sub];
    if (s.pulses >= 7 && cls == 1) cls = 2;
    r->cls[sub] = cls;

    // 6. long-term predictor
    double adapt[3][N] = {}, tap[3] = {};
    int lag = lw;
    if (s.ltp && cls != 0) {
      int lo, hi;
      if ((sub == 1 || sub == 3) && st->prev_class != 0)
        lo = st->prev_lag - 2, hi = st->prev_lag + 1;
      else
        lo = lw - 2, hi = lw + 2;
      lo = std::clamp(lo, 14, 126), hi = std::clamp(hi, 14, 126);
      // Filtered adaptive vectors by lag, lo-1 .. hi+1: the search's own serve the taps.
      double av[9][N], fv[9][N];
      // The vector of lag L + 1 is that of lag L one sample later over its first
      // L + 1 samples.
      for (int L = lo - 1; L <= hi + 1; ++L) {
        Adaptive(st->exc, L, av[L - lo + 1]);
        if (L == lo)
          Convolve(h, av[1], fv[1]);
        else if (L > lo && L <= hi)
          ConvolveShifted(h, av[L - lo + 1], fv[L - lo], L - 1, fv[L - lo + 1]);
      }
      double best = -1;
      for (int L = lo; L <= hi; ++L) {
        const double* y = fv[L - lo + 1];
        const double c = Dot(tx, y), e = Dot(y, y);
        const double score = e > 0 ? c * c / e : 0;
        if (score > best) best = score, lag = L;
      }
      double fy[3][N];
      for (int i = 0; i < 3; ++i) {
        const int L = lag - 1 + i, k = L - lo + 1;
        std::copy(av[k], av[k] + N, adapt[i]);
        if (L >= lo && L <= hi)
          std::copy(fv[k], fv[k] + N, fy[i]);
        else if (L == hi + 1)
          ConvolveShifted(h, adapt[i], fv[k - 1], L - 1, fy[i]);
        else
          Convolve(h, adapt[i], fy[i]);
      }
      double b[3];
      FitThree(fy[0], fy[1], fy[2], tx, N, b);
      int want[3];
      for (int i = 0; i < 3; ++i) want[i] = static_cast<int>(std::lround(b[i] * 256));
      int row = 0;
      long best_d = -1;
      for (int k = 0; k < qzt::kLtpRows; ++k) {
        long d = 0;
        for (int i = 0; i < 3; ++i) d += static_cast<long>(qzt::kLtpGain[k][i] - want[i]) * (qzt::kLtpGain[k][i] - want[i]);
        if (best_d < 0 || d < best_d) best_d = d, row = k;
      }
      for (int i = 0; i < 3; ++i) tap[i] = qzt::kLtpGain[row][i] / 256.0;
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
      int best = 0;
      double bs = -1, bc = 0;
      for (int i = 0; i < qzt::kNoiseVectors; ++i) {
        double v[N], y[N];
        for (int n = 0; n < N; ++n) v[n] = qzt::kNoise[i][n] / 64;
        Convolve(h, v, y);
        const double c = Dot(tx, y), en = Dot(y, y);
        const double score = en > 0 ? c * c / en : 0;
        if (score > bs) bs = score, best = i, bc = c;
      }
      const double* v = qzt::kNoise[best];
      const double P = std::max(0.0, 64 * ResidualFactor(f.a));
      const double ev = Dot(v, v);
      const double g = ev > 0 ? std::sqrt(Dot(sp, sp) / 64 * P / ev) : 0;
      const int gi = Nearest(kNoiseGain, 16, g, false);
      const int sign = bc >= 0 ? 1 : 0;
      const double level = sign ? kNoiseGain[gi] : -kNoiseGain[gi];
      for (int n = 0; n < N; ++n) e[n] = level * v[n];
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
      std::copy(h, h + N, hs);
      if (lam < N)
        for (int n = lam; n < N; ++n) hs[n] += hs[n - lam];
      if (s.pulses == 0) {
        double gain;
        const int k = SearchCelp(xm, hs, &gain);
        const int gi = Nearest(kCelpGain, 32, 64 * gain, true);
        const double g = kCelpGain[gi] / 64;
        for (int n = 0; n < N; ++n) e[n] = g * qzt::kCelp[k + n];
        r->amp[sub] = gi;
        r->ratio[sub] = k;
      } else {
        const std::vector<Pulse> p = SearchPulses(xm, hs, s.pulses);
        const int nq = std::min(s.pulses, 6);
        const double first = std::fabs(p[0].amp);
        double rq[5] = {};
        for (int i = 1; i < nq; ++i) rq[i - 1] = first > 0 ? std::fabs(p[i].amp) / first : 0;
        int row = 0;
        if (nq > 1) {
          double bd = -1;
          for (int k = 0; k < qzt::kRatioRows; ++k) {
            double d = 0;
            for (int i = 0; i < nq - 1; ++i) d += (rq[i] - ratios[k][i]) * (rq[i] - ratios[k][i]);
            if (bd < 0 || d < bd) bd = d, row = k;
          }
        }
        const int ai = Nearest(amp_levels, 32, first, true);
        for (int i = 0; i < s.pulses; ++i) {
          double a;
          if (i == 0)
            a = amp_levels[ai];
          else if (i < 6)
            a = amp_levels[ai] * ratios[row][i - 1];
          else
            a = std::fabs(p[i].amp);
          const bool pos = p[i].amp > 0;
          e[p[i].pos] += pos ? a : -a;
          r->pos[sub][i] = p[i].pos;
          r->sign[sub][i] = pos ? 1 : 0;
        }
        r->amp[sub] = ai;
        r->ratio[sub] = nq > 1 ? row : 0;
      }
      if (lam < N)
        for (int n = lam; n < N; ++n) e[n] += e[n - lam];
      r->lag[sub] = lam;
    }

    // 9. adaptive contribution, excitation history, weighted states
    if (s.ltp) {
      if (cls != 0)
        for (int n = 0; n < N; ++n) e[n] += tap[0] * adapt[0][n] + tap[1] * adapt[1][n] + tap[2] * adapt[2][n];
      std::memmove(st->exc, st->exc + N, (128 - N) * sizeof(double));
      for (int n = 0; n < N; ++n) st->exc[128 - N + n] = std::clamp(e[n], -1.0, 0.9999695);
    }
    {
      double y[N];
      Chain(f, e, y, st->syn, st->wmem, st->hmem);
    }

    // 10. decoded output
    double y[N];
    for (int n = 0; n < N; ++n) {
      double v = e[n];
      for (int k = 0; k < 10; ++k) v += f.a[k] * st->out_syn[k];
      std::memmove(st->out_syn + 1, st->out_syn, 9 * sizeof(double));
      st->out_syn[0] = v;
      y[n] = v;
    }
    if (s.postfilter) {
      for (int n = 0; n < N; ++n) {
        double g = 0.5, v = y[n];
        for (int k = 0; k < 10; ++k, g *= 0.5) v -= g * f.a[k] * st->pf_fir[k];
        std::memmove(st->pf_fir + 1, st->pf_fir, 9 * sizeof(double));
        st->pf_fir[0] = y[n];
        double d = 0.7;
        for (int k = 0; k < 10; ++k, d *= 0.7071068) v += d * f.a[k] * st->pf_iir[k];
        std::memmove(st->pf_iir + 1, st->pf_iir, 9 * sizeof(double));
        st->pf_iir[0] = v;
        y[n] = v;
      }
    }

    // 11. peak and decoded samples
    const double peak_scale = s.pulses == 0 ? 65536.0 : 16384.0;
    for (int n = 0; n < N; ++n) {
      const double pv = std::trunc(y[n] * peak_scale);
      unsigned mag;
      if (std::fabs(pv) > 32767) {
        ++tot->overflow;
        mag = 32767;
      } else {
        mag = static_cast<unsigned>(std::fabs(pv));
      }
      tot->peak = std::max(tot->peak, mag);
      if (quant) {
        const int q = static_cast<int>(std::clamp(y[n] * 32768, -32768.0, 32767.0));
        std::fputc(q & 0xff, quant);
        std::fputc((q >> 8) & 0xff, quant);
      }
    }
    st->prev_class = cls;
    st->prev_lag = r->lag[sub];
  }
  std::copy(in.lsf, in.lsf + 10, st->prev_lsf);
  st->prev_silent = all_silent;
}

}  // namespace qz
