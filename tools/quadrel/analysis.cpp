#include "analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "absearch/absearch.h"
#include "lpc.h"
#include "qztables.h"

namespace qz {

ABS_WIDE void SampleReader::Block(double* out) {
  if (at_end) {
    ++end_count;
    std::fill(out, out + kSub, 0.0);
    return;
  }
  // The samples left in this block first, in one loop without a test per
  // sample; zeros after the end.
  const size_t n = samples->size();
  const int take = static_cast<int>(std::min<size_t>(kSub, n - std::min(pos, n)));
  const int16_t* in = samples->data() + pos;
  for (int i = 0; i < take; ++i) out[i] = std::clamp(in[i] / 32768.0 * k, -0.124969482421875, 0.124969482421875);
  pos += take;
  if (take < kSub) {
    at_end = true;
    std::fill(out + take, out + kSub, 0.0);
  }
}

void FrameWindow::Push(const double* block) {
  if (at + 512 + kSub > kRoom) {
    std::memmove(buf.data(), buf.data() + at + kSub, (512 - kSub) * sizeof(double));
    at = 0;
  } else {
    at += kSub;
  }
  std::memcpy(buf.data() + at + 512 - kSub, block, kSub * sizeof(double));
}

void Compand(double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (v[i] != 0) v[i] = v[i] * std::pow(0.124969482421875 / std::fabs(v[i]), 0.25);
}

ABS_WIDE void OpenLoopPitch(const double* x, int a, int* lag, double* value, PitchHalves* cache) {
  double c[129] = {};
  const int lo = 64 * a + 64, hi = 64 * a + 191;
  // Two sums that wait on themselves, side by side: where registers hold
  // eight lanes and the older half's sums are made, two steps of each beside
  // every step of that pass (they hide in its time), else on their own first.
  double e0 = 0, e1 = 0;
  auto window_energies = [&](int from, int to) __attribute__((always_inline)) {
    for (int t = from; t < to; ++t) {
      e0 += x[t] * x[t];
      e1 += x[t - 12] * x[t - 12];
    }
  };
  const bool beside = absearch::kWideLanes && !(cache && cache->valid);
  if (!beside) window_energies(lo, hi + 1);
  // The window is two 64-sample halves; the older half's sums were the newer
  // half's in the sub-block before (the window moves by 64).
  // Sums for every lag at once, a lane a lag: the group's samples loaded as
  // they stand, which holds its lags in descending order (turned round once
  // at the end); each lag still sums in time order.
  // The running energy by lag (each lag's from the one before, so each step
  // waits on the last) two lags a step beside the newer half's sums, which
  // leave the units it does not use busy; then the quotients as lanes.
  double e1s[129];
  int next_lag = 12;
  auto energy_step = [&] {
    if (next_lag > 12) e1 += x[lo - next_lag] * x[lo - next_lag] - x[hi + 1 - next_lag] * x[hi + 1 - next_lag];
    e1s[next_lag++] = e1;
  };
  // (Inlined, so that each build of this function has its own.)
  auto half = [&](int from, double* out, bool energies) __attribute__((always_inline)) {
    double sums[120];
    if (absearch::kWideLanes) {
      // Lags 12 .. 131 as 15 blocks of eight lanes (those past 128 unused),
      // all in one pass over the half: their sums stay in registers.
      constexpr int kBlocks = 15;
      Lanes8 acc[kBlocks] = {};
      for (int t = from; t < from + 64; ++t) {
        const double xt = x[t];
        const double* r = x + t - 19;  // r[7 - j - 8 b] = x[t - (12 + 8 b + j)]
#pragma GCC unroll 15
        for (int b = 0; b < kBlocks; ++b) {
          Lanes8 v;
          std::memcpy(&v, r - 8 * b, sizeof v);
          acc[b] += xt * v;
        }
        if (energies)
          for (int k = 0; k < 2 && next_lag <= 128; ++k) energy_step();
        else
          window_energies(lo + 2 * (t - from), lo + 2 * (t - from) + 2);
      }
      for (int b = 0; b < kBlocks; ++b) {
        const Lanes8 up = __builtin_shufflevector(acc[b], acc[b], 7, 6, 5, 4, 3, 2, 1, 0);
        std::memcpy(sums + 8 * b, &up, sizeof up);
      }
    } else {
      // Lags 12 .. 131 as 30 blocks of four lanes, ten blocks a pass over the
      // half, whose sums then stay in registers.
      constexpr int kBlocks = 30, kPass = 10;
      for (int b0 = 0; b0 < kBlocks; b0 += kPass) {
        Lanes4 acc[kPass] = {};
        for (int t = from; t < from + 64; ++t) {
          const double xt = x[t];
          const double* r = x + t - 15 - 4 * b0;  // r[3 - j - 4 b] = x[t - (12 + 4 (b0 + b) + j)]
#pragma GCC unroll 10
          for (int b = 0; b < kPass; ++b) {
            Lanes4 v;
            std::memcpy(&v, r - 4 * b, sizeof v);
            acc[b] += xt * v;
          }
          if (energies && b0 == 0)
            for (int k = 0; k < 2 && next_lag <= 128; ++k) energy_step();
        }
        for (int b = 0; b < kPass; ++b) {
          const Lanes4 up = __builtin_shufflevector(acc[b], acc[b], 3, 2, 1, 0);
          std::memcpy(sums + 4 * (b0 + b), &up, sizeof up);
        }
      }
    }
    std::fill(out, out + 12, 0.0);
    std::memcpy(out + 12, sums, 117 * sizeof(double));
  };
  double older[129], newer[129];
  if (cache && cache->valid)
    std::memcpy(older, cache->sum, sizeof older);
  else
    half(lo, older, false);
  half(lo + 64, newer, true);
  static_assert(2 * 64 >= 128 - 12 + 1);
  // The quotients as lanes, lags 12 .. 127, then lag 128: each worked out
  // in every lane, kept where the sum is not 0.
  const Lanes4 zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  for (int L = 12; L < 128; L += 4) {
    Lanes4 o, n, e;
    std::memcpy(&o, older + L, sizeof o);
    std::memcpy(&n, newer + L, sizeof n);
    std::memcpy(&e, e1s + L, sizeof e);
    const Lanes4 s = o + n, den = s != zero ? e0 * e : one;
    Lanes4 root;
    for (int l = 0; l < 4; ++l) root[l] = std::sqrt(den[l]);
    const Lanes4 q = s / root, v = s != zero ? q : zero;
    std::memcpy(c + L, &v, sizeof v);
  }
  {
    const double s = older[128] + newer[128];
    const double den = e0 * e1s[128];
    const double q = s / std::sqrt(s != 0 ? den : 1);
    c[128] = s != 0 ? q : 0;
  }
  if (cache) {
    std::memcpy(cache->sum, newer, sizeof newer);
    cache->valid = true;
  }
  static const double k[4][5] = {{0.10003515, -0.18006326, 0.90031632, 0.30010544, -0.12861662},
                                 {0, 0, 1, 0, 0},
                                 {-0.12861662, 0.30010544, 0.90031632, -0.18006326, 0.10003515},
                                 {-0.21220659, 0.63661977, 0.63661977, -0.21220659, 0.12732395}};
  double v[127] = {};
  for (int L = 14; L <= 126; ++L) {
    double best = -1e300;
    for (const auto& km : k) {
      double s = 0;
      for (int i = 0; i < 5; ++i) s += km[i] * c[L + 2 - i];
      best = std::max(best, s);
    }
    v[L] = best;
  }
  // The first of the greatest, which a scan from `from` that moves on only to
  // a greater value keeps: the greatest as lanes (a value that is not a number
  // is never greater; when v[from] is one, the scan stays there), then the
  // first equal to it.
  auto range = [&](int from, int to) {
    const double* p = v + from;
    const int n = to - from + 1;
    const Lanes4 f = {p[0], p[0], p[0], p[0]};
    Lanes4 m = f;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      Lanes4 u;
      std::memcpy(&u, p + i, sizeof u);
      m = u > m ? u : m;
    }
    double top = m[0];
    for (int l = 1; l < 4; ++l) top = m[l] > top ? m[l] : top;
    for (; i < n; ++i) top = p[i] > top ? p[i] : top;
    if (!(top == top)) return from;
    int b = 0;
    while (b < n - 1 && !(p[b] == top)) ++b;
    return from + b;
  };
  int cur = range(80, 126);
  int mid = range(40, 79), shrt = range(14, 39);
  if (!(0.85 * v[cur] > v[mid])) cur = mid;
  if (!(0.85 * v[cur] > v[shrt])) cur = shrt;
  *lag = cur;
  *value = v[cur];
}

ABS_WIDE void ClassifyFrame(const FrameWindow& w, double noise_floor, bool silence_on, ClassifierState* st,
                            FrameClasses* out) {
  const double* x = w.x();
  const double theta = std::clamp(1.5 * noise_floor, 0.00005, 0.0005);
  // The four sub-blocks' sums first, as lanes: each is a chain of additions,
  // and those of different sub-blocks do not wait on each other.
  typedef long long Count4 __attribute__((vector_size(32)));
  Lanes4 E4 = {0, 0, 0, 0}, tn4 = E4, num4 = E4, den4 = E4;
  Count4 zc4 = {0, 0, 0, 0};
  for (int i = 0; i < 128; ++i) {
    const Lanes4 xt = {x[i], x[64 + i], x[128 + i], x[192 + i]};
    const Lanes4 xp = {x[i - 1], x[63 + i], x[127 + i], x[191 + i]};
    E4 += xt * xt;
    const Lanes4 d = (xt - xp) / 2;
    tn4 += d * d;
    if (i >= 64) {
      const Lanes4 zero = {0, 0, 0, 0};
      zc4 -= xt * xp < zero;  // a true lane is -1
      num4 += xt * xp;
      den4 += xt * xt;
    }
  }
  for (int a = 0; a < 4; ++a) {
    const double E = E4[a], tn = tn4[a], num = num4[a], den = den4[a];
    const int zc = static_cast<int>(zc4[a]);
    const double rms = std::sqrt(E / 128);
    const double tilt = E != 0 ? tn / E : 0;
    const double zcr = zc / 64.0;
    const double r1 = den != 0 ? num / den : 0;
    const double e = (rms != 0 && rms >= st->rms_prev) ? (rms - st->rms_prev) / rms : 0;
    const double f = st->e_prev, fb = st->e_prev2;
    const double onset = ((f - e) * (f - fb) > 0 && f * rms > 0.002) ? f : 0;
    // The pitch correlation decides only some branches, and loud or quiet
    // sub-blocks mostly take others: it is found when first asked for. A
    // sub-block that never asks leaves the next one no half to reuse.
    double pc_value = 0;
    bool pc_known = false;
    auto pitch_corr = [&] {
      if (!pc_known) {
        int lag;
        OpenLoopPitch(x, a, &lag, &pc_value, &st->pitch_halves);
        pc_value += 0.01;
        pc_known = true;
      }
      return pc_value;
    };

    int c;
    if (rms < theta) {
      c = 0;
    } else if (rms < 0.0012) {
      c = st->smooth_prev;
      if (tilt >= 0.21 && zcr >= 0.17 && r1 <= 0.65) c = 1;
      if (r1 <= 0.15 || zcr >= 0.35 || tilt >= 0.5) c = 1;
      if (rms >= 3 * theta) {
        if (tilt < 0.035 && zcr < 0.15) c = 2;
        if (tilt < 0.45 && (pitch_corr() > 0.45 || (pitch_corr() > 0.4 && r1 > 0))) c = 2;
      }
    } else if (rms < 0.01) {
      if (tilt < 0.035)
        c = zcr < 0.15 ? 2 : (pitch_corr() > 0.45 ? 2 : 1);
      else if (tilt < 0.45)
        c = (pitch_corr() > 0.45 || (pitch_corr() > 0.4 && r1 > 0)) ? 2 : 1;
      else if (tilt < 0.6)
        c = (pitch_corr() > 0.45 || zcr < 0.15 || (pitch_corr() > 0.35 && r1 > 0.2)) ? 2 : 1;
      else if (tilt < 0.8)
        c = (rms > 0.002 && (pitch_corr() > 0.45 || (pitch_corr() > 0.35 && r1 > 0.2))) ? 2 : 1;
      else
        c = 1;
    } else {
      c = (tilt > 0.75 && zcr > 0.75 && r1 < 0.1) ? 1 : 2;
    }
    if (!pc_known) st->pitch_halves.valid = false;
    if (!silence_on && c == 0) c = 1;

    int p = st->smooth_prev, q = st->raw_prev;
    int med = std::max(std::min(p, q), std::min(std::max(p, q), c));
    if (onset > 0.8 && med == 1) med = 2;
    out->cls[a] = med;
    st->smooth_prev = med;
    st->raw_prev = c;
    st->e_prev2 = st->e_prev;
    st->e_prev = e;
    st->rms_prev = rms;
    out->tilt_weight[a] = 0.8 * std::min(1 - st->r1_prev, 0.9);
    st->r1_prev = r1;
  }
}

ABS_WIDE void AnalyseLpc(const FrameWindow& w, bool compand, Predictor* prev, Predictor out[4]) {
  const double* x = w.x();
  const double* ham = absearch::Hamming192();
  // The four sub-blocks' sums and recursions side by side: each is a chain of
  // operations that waits on itself, and they do not depend on each other.
  // The windows go to lanes as they are windowed, and stay lanes through the
  // recursion.
  double y[4][192];
  const double* from[4];
  for (int s = 0; s < 4; ++s) {
    from[s] = x + 64 * s - 64;
    if (compand) {
      std::copy(from[s], from[s] + 192, y[s]);
      Compand(y[s], 192);
      from[s] = y[s];
    }
  }
  Lanes4 t[11 + 192], R[11];
  absearch::WindowsToLanes4(from, ham, t);
  absearch::LagWindowedAutocorrelationLanes4(t, R);
  double alpha[4][10], refl[4][10];
  bool ok[4];
  absearch::Levinson4Lanes(R, alpha, refl, ok);
  for (int s = 0; s < 4; ++s) {
    Predictor p;
    std::copy(alpha[s], alpha[s] + 10, p.alpha);
    std::copy(refl[s], refl[s] + 10, p.refl);
    if (!ok[s]) p = *prev;
    out[s] = p;
    *prev = p;
  }
}

namespace {

/// The shared frequency levels at quadrel's 4096 = pi.
int Level(int i, int j) { return qzt::kLsfLevels[i][j] / 4; }

constexpr double kCosineMargin = 1e-12;

}  // namespace

ABS_WIDE void QuantizeLsf(const double* freq, int index[10], int level[10]) {
  // The levels as doubles, four to a lane group.
  static const auto levels = [] {
    std::array<std::array<double, 16>, 10> t{};
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 16; ++j) t[i][j] = Level(i, j);
    return t;
  }();
  for (int i = 0; i < 10; ++i) {
    const int n = 1 << qzt::kLsfBits[i];
    // A scan that takes a level whenever its distance is at most the best's
    // ends on the last of the least (levels descend: a tie goes to the lower
    // one), and on level 0 when that distance is not a number. The distances
    // as lanes, then that place.
    const Lanes4 f = {freq[i], freq[i], freq[i], freq[i]};
    Lanes4 d[4] = {};
    for (int g = 0; g < n / 4; ++g) {
      Lanes4 lv;
      std::memcpy(&lv, levels[i].data() + 4 * g, sizeof lv);
      const Lanes4 diff = f - lv;
      d[g] = diff < 0 ? -diff : diff;
    }
    Lanes4 m = d[0];
    for (int g = 1; g < n / 4; ++g) m = d[g] < m ? d[g] : m;
    double least = d[0][0];
    for (int l = 0; l < 4; ++l) least = m[l] < least ? m[l] : least;
    // The last level at that distance, four at a time from the top; none
    // equals a distance that is not a number, and 0 stays.
    const Lanes4 ls = {least, least, least, least};
    int best = 0;
    for (int g = n / 4 - 1; g >= 0; --g) {
      const auto hit = d[g] == ls;
      if (hit[0] | hit[1] | hit[2] | hit[3]) {
        int l = 3;
        while (!hit[l]) --l;
        best = 4 * g + l;
        break;
      }
    }
    index[i] = best;
  }
  LsfLevels(index, level);
}

void QuantizeLsfCosines(const double* x, int index[10], int level[10]) {
  // 1e-12 from a halfway cosine is over 1e-9 from the halfway in frequency
  // (4096 / pi per unit at least), far beyond the frequency's and the
  // distances' roundings; nearer, or off [-1, 1], the frequency decides.
  static const struct Halfways {
    lpc::HalfwayCosines h[10];
  } t = [] {
    Halfways w;
    for (int i = 0; i < 10; ++i) {
      double levels[16];
      for (int j = 0; j < 16; ++j) levels[j] = Level(i, j);
      w.h[i] = lpc::MakeHalfwayCosines(levels, 1 << qzt::kLsfBits[i], 4096.0);
    }
    return w;
  }();
  for (int i = 0; i < 10; ++i) {
    index[i] = lpc::NearestLevelOfRoot(t.h[i], x[i], kCosineMargin);
    if (index[i] < 0) {
      double freq[10];
      for (int k = 0; k < 10; ++k) freq[k] = lpc::LspFrequency(x[k], 4096.0);
      QuantizeLsf(freq, index, level);
      return;
    }
  }
  LsfLevels(index, level);
}

void LsfLevels(const int index[10], int level[10]) {
  for (int i = 0; i < 10; ++i) level[i] = Level(i, index[i]);
  int repairs = 0;
  for (int i = 0; i < 9;) {
    if (level[i + 1] - level[i] < 32) {
      if (repairs == 9) break;
      int m = static_cast<int>(std::floor((level[i] + level[i + 1]) / 2.0 + 0.5));
      level[i] = m - 16;
      level[i + 1] = m + 16;
      ++repairs;
      i = 0;
    } else {
      ++i;
    }
  }
}


}  // namespace qz
