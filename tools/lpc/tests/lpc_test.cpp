#include "lpc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "harness.h"
#include "toolscommon/preprocess.h"
#include "toolscommon/wavfile.h"
#include "wavfix.h"

// Lets the allocation-failure test get a null pointer back from an instrumented calloc.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

constexpr double kScale = 4096;  // quadrel's unit: 4096 stands for pi

/// Predictor coefficients alpha1..alpha_order (A = 1 - sum alpha_k z^-k) of a
/// Hamming-windowed frame, by autocorrelation and Levinson-Durbin.
std::vector<double> Predictor(const int16_t* x, int len, int order) {
  std::vector<double> w(len), r(order + 1, 0.0), alpha(order + 1, 0.0), prev(order + 1);
  for (int i = 0; i < len; ++i) w[i] = x[i] * (0.54 - 0.46 * std::cos(2 * M_PI * i / (len - 1)));
  for (int k = 0; k <= order; ++k)
    for (int i = k; i < len; ++i) r[k] += w[i] * w[i - k];
  r[0] *= 1.0001;  // a touch of white noise keeps the set well conditioned
  double err = r[0];
  for (int i = 1; i <= order; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc -= alpha[j] * r[i - j];
    double k = acc / err;
    prev = alpha;
    alpha[i] = k;
    for (int j = 1; j < i; ++j) alpha[j] = prev[j] - k * prev[i - j];
    err *= 1 - k * k;
  }
  return std::vector<double>(alpha.begin() + 1, alpha.end());
}

std::vector<double> Negated(const std::vector<double>& v) {
  std::vector<double> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = -v[i];
  return out;
}

/// A sentence spoken by espeak-ng, at 8 kHz through our own resampler; made once.
class SpeechLpc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string espeak = th::RequireTool("espeak-ng", "espeak-ng");
    if (espeak.empty()) return;
    dir_ = new th::TempDir;
    auto r = th::Run(espeak, {"-w", "s.wav", "Seven silver swans swam silently over the quiet lake at dawn."},
                     dir_->path());
    ASSERT_EQ(r.status, 0) << r.err;
    uint32_t rate = 0, peak = 0, n = 0;
    std::string raw = (*dir_ / "s.raw").string(), raw8 = (*dir_ / "s8.raw").string(), err;
    ASSERT_GT(tc::WaveToRaw((*dir_ / "s.wav").string(), raw, &rate, &peak), 0);
    ASSERT_TRUE(tc::ResampleRaw(raw, raw8, rate, 8000, &n, &peak, &err)) << err;
    speech_ = new std::vector<int16_t>(th::ReadPcm16(dir_->Read("s8.raw")));
  }
  static void TearDownTestSuite() {
    delete speech_;
    delete dir_;
    speech_ = nullptr;
    dir_ = nullptr;
  }
  static th::TempDir* dir_;
  static std::vector<int16_t>* speech_;
};
th::TempDir* SpeechLpc::dir_ = nullptr;
std::vector<int16_t>* SpeechLpc::speech_ = nullptr;

TEST_F(SpeechLpc, RoundTripOfRealSpeechFrames) {
  ASSERT_TRUE(speech_);
  ASSERT_GT(speech_->size(), 8000u);
  int frames = 0, failed = 0;
  double worst = 0;
  for (size_t at = 0; at + 256 <= speech_->size(); at += 256) {
    double energy = 0;
    for (int i = 0; i < 256; ++i) energy += double((*speech_)[at + i]) * (*speech_)[at + i];
    if (energy < 256.0 * 100 * 100) continue;  // the coders do not analyse silence
    auto alpha = Predictor(speech_->data() + at, 256, 10);
    auto a = Negated(alpha);
    double f[10], back[10];
    ++frames;
    if (lpc::LpcToLsp(a.data(), f, 10, 128, 4, 1e-6, kScale) != 0) {
      ++failed;
      continue;
    }
    for (int i = 0; i < 10; ++i) {
      EXPECT_GT(f[i], i ? f[i - 1] : 0.0) << "frame at " << at;
      EXPECT_LT(f[i], kScale);
    }
    lpc::LspToLpc(f, back, 10, kScale);
    for (int i = 0; i < 10; ++i) worst = std::max(worst, std::fabs(back[i] - alpha[i]));
  }
  EXPECT_GT(frames, 30);
  EXPECT_LE(failed, frames / 20) << "frames whose roots the grid could not separate";
  EXPECT_LT(worst, 1e-4) << "largest coefficient error over " << frames << " frames";
  RecordProperty("frames", frames);
  RecordProperty("grid_failures", failed);
  RecordProperty("worst_coefficient_error", std::to_string(worst));
}

TEST(LpcToLsp, FlatPolynomialSpreadsEvenly) {
  const double a[10] = {};
  double f[10];
  ASSERT_EQ(lpc::LpcToLsp(a, f, 10, 128, 4, 1e-6, kScale), 0);
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(f[k], kScale * (k + 1) / 11, 1.0) << k;
  double alpha[10];
  lpc::LspToLpc(f, alpha, 10, kScale);
  for (double v : alpha) EXPECT_NEAR(v, 0, 1e-3);
}

// Odd and even orders from known stable polynomials: products of resonators.
TEST(LpcToLsp, RoundTripsEveryOrder) {
  for (int n = 1; n <= 16; ++n) {
    // A(z) from n poles inside the unit circle: pairs at rising angles, a real pole for odd n.
    std::vector<double> poly = {1.0};
    auto mul = [&](std::vector<double> f) {
      std::vector<double> out(poly.size() + f.size() - 1, 0.0);
      for (size_t i = 0; i < poly.size(); ++i)
        for (size_t j = 0; j < f.size(); ++j) out[i + j] += poly[i] * f[j];
      poly = out;
    };
    for (int p = 0; p < n / 2; ++p) {
      double ang = M_PI * (p + 0.6) / (n / 2 + 1), rad = 0.9;
      mul({1.0, -2 * rad * std::cos(ang), rad * rad});
    }
    if (n % 2) mul({1.0, -0.5});
    std::vector<double> a(poly.begin() + 1, poly.end()), f(n), back(n);
    ASSERT_EQ(lpc::LpcToLsp(a.data(), f.data(), n, 256, 8, 1e-10, kScale), 0) << "order " << n;
    lpc::LspToLpc(f.data(), back.data(), n, kScale);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], -a[i], 1e-5) << "order " << n << " coefficient " << i;
  }
}

TEST(LpcToLsp, RootsCloserThanTheGridAreMissed) {
  // Two sharp resonances 0.2 degrees apart put two frequencies of one side inside one grid step.
  std::vector<double> poly = {1.0};
  for (double ang : {1.0, 1.0035}) {
    std::vector<double> f = {1.0, -2 * 0.999 * std::cos(ang), 0.999 * 0.999}, out(poly.size() + 2, 0.0);
    for (size_t i = 0; i < poly.size(); ++i)
      for (size_t j = 0; j < 3; ++j) out[i + j] += poly[i] * f[j];
    poly = out;
  }
  std::vector<double> a(poly.begin() + 1, poly.end());
  double f[4];
  EXPECT_EQ(lpc::LpcToLsp(a.data(), f, 4, 128, 4, 1e-6, kScale), -1);
}

/// The grid walk one point at a time, as a plain reference.
int PlainLpcToLsp(const double* a, double* freq, int n, int grid, int bisections, double tolerance, double scale) {
  const int h = n / 2;
  std::vector<double> P(h + 2), Q(h + 2);
  int p_terms, q_terms;
  if (n % 2 == 0) {
    P[h] = Q[h] = 1.0;
    for (int k = 0; k < h; ++k) {
      const int i = h - 1 - k;
      P[i] = a[k] + a[n - 1 - k] - P[i + 1];
      Q[i] = a[k] - a[n - 1 - k] + Q[i + 1];
    }
    p_terms = q_terms = h;
  } else {
    const int m = (n - 1) / 2;
    P[m + 1] = 1.0, Q[m] = 1.0, Q[m + 1] = 0.0;
    for (int k = 0; k < m; ++k) {
      const int i = m - 1 - k;
      P[i + 1] = a[k] + a[n - 1 - k];
      Q[i] = a[k] - a[n - 1 - k] + Q[i + 2];
    }
    P[0] = 2 * a[m];
    p_terms = m + 1, q_terms = m;
  }
  P[0] /= 2, Q[0] /= 2;
  const double step = 1.0 / grid;
  bool on_sum = true;
  auto value = [&](double x) {
    return on_sum ? lpc::ChebyshevEval(x, P.data(), p_terms) : lpc::ChebyshevEval(x, Q.data(), q_terms);
  };
  int found = 0;
  double x_prev = 1.0, v_prev = value(1.0);
  for (double x = x_prev - step; x > -1 - step; x = x_prev - step) {
    double v = value(x);
    if (v_prev * v > 0) {
      x_prev = x, v_prev = v;
      continue;
    }
    double upper = x_prev;
    for (int b = 0; b < bisections; ++b) {
      const double u = (x + upper) / 2, w = value(u);
      if (w * v_prev >= 0)
        upper = u, v_prev = w;
      else
        x = u, v = w;
      if (std::fabs(w) <= tolerance) break;
    }
    const double root = (v * upper - v_prev * x) / (v - v_prev);
    freq[found++] = std::acos(root) * scale / M_PI;
    if (found == n) return 0;
    on_sum = !on_sum;
    x_prev = root, v_prev = value(root);
  }
  return -1;
}

TEST(LpcToLsp, FourGridPointsAtOnceFindWhatOneAtATimeFinds) {
  // Random predictors of every order, tame and wild (the wild ones lose roots
  // and end the walk early), on the coders' grid and on finer and odd ones;
  // 0 to 5 halvings (two valued at once, an odd one alone), with tolerances
  // that end them early at either of a pair, or never.
  uint32_t s = 5;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) / 8388608.0 - 1.0;
  };
  int complete = 0, short_walks = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = 1 + trial % 16;
    const double spread = trial % 3 == 0 ? 3.0 : trial % 3 == 1 ? 0.6 : 0.05;
    std::vector<double> a(n);
    for (double& v : a) v = spread * next();
    const int grid = trial % 5 == 0 ? 37 : trial % 5 == 1 ? 256 : 128;
    std::vector<double> f(n, -7), g(n, -7);
    const int halvings = trial % 4 == 0 ? trial / 4 % 6 : 4;
    const double tolerance = trial % 7 == 0 ? 0.0 : trial % 7 == 1 ? 3e-2 : 1e-6;
    const int got = lpc::LpcToLsp(a.data(), f.data(), n, grid, halvings, tolerance, 16384);
    ASSERT_EQ(got, PlainLpcToLsp(a.data(), g.data(), n, grid, halvings, tolerance, 16384)) << trial;
    ASSERT_EQ(std::memcmp(f.data(), g.data(), n * sizeof(double)), 0) << trial;
    ++(got == 0 ? complete : short_walks);
  }
  EXPECT_GT(complete, 300);
  EXPECT_GT(short_walks, 300);
}

/// Numbers in [-1, 1) from a seed.
struct Uniform {
  uint32_t s;
  double operator()() {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) / 8388608.0 - 1.0;
  }
};

// The coders' halving counts and tolerances: early ends or none.
const int kHalvings[] = {4, 4, 4, 0, 1, 3, 5};
const double kTolerances[] = {1e-6, 0.0, 3e-2, 1e-6, 1e-6, 1e-3, 1e-6};

/// A stable predictor of order n (a[0] = 1) from reflection coefficients
/// within +-limit; near 1, roots closer than the grid.
void StablePredictor(Uniform& next, int n, double limit, double a[11]) {
  std::fill(a, a + 11, 0.0);
  a[0] = 1;
  for (int i = 0; i < n; ++i) {
    const double k = limit * next();
    double b[11];
    std::copy(a, a + 11, b);
    for (int j = 1; j <= i; ++j) a[j] = b[j] + k * b[i + 1 - j];
    a[i + 1] = k;
  }
}

TEST(LpcToLsp, TheCodersCaseFindsWhatOneAtATimeFinds) {
  // Order ten on a grid of 128 takes its own walk: stable predictors (from
  // reflection coefficients, some with roots closer than the grid) and wild
  // ones, roots on both sides of zero and across binades, every halving count
  // and tolerances that end the halvings early or never.
  Uniform next{11};
  int complete = 0, short_walks = 0;
  for (int trial = 0; trial < 7000; ++trial) {
    double a[11];
    StablePredictor(next, 10, trial % 3 == 0 ? 0.9999 : trial % 3 == 1 ? 0.99 : 0.9, a);
    if (trial % 13 == 0)
      for (int i = 1; i <= 10; ++i) a[i] = 3 * next();
    const int c = trial % 7;
    double f[10], g[10];
    std::fill(f, f + 10, -7.0), std::fill(g, g + 10, -7.0);
    const int got = lpc::LpcToLsp(a + 1, f, 10, 128, kHalvings[c], kTolerances[c], 16384);
    ASSERT_EQ(got, PlainLpcToLsp(a + 1, g, 10, 128, kHalvings[c], kTolerances[c], 16384)) << trial;
    ASSERT_EQ(std::memcmp(f, g, sizeof f), 0) << trial;
    ++(got == 0 ? complete : short_walks);
  }
  EXPECT_GT(complete, 3000);
  EXPECT_GT(short_walks, 300);
}

TEST(LpcToLsp, TwoWalksSideBySideAreEachTheirOwn) {
  // Pairs of stable and wild predictors, so that either walk may end first
  // (a wild one loses roots) and the other goes on alone; every halving count,
  // tolerances that end halvings early or never; the coders' case and others.
  Uniform next{17};
  int one_short = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const int n = trial % 10 == 9 ? 8 : 10, grid = trial % 20 == 19 ? 37 : 128;
    double a[2][11], want[2][10], got[2][10];
    for (int w = 0; w < 2; ++w) {
      StablePredictor(next, n, (trial + w) % 3 == 0 ? 0.9999 : 0.9, a[w]);
      if ((trial >> w) % 5 == 0)
        for (int i = 1; i <= n; ++i) a[w][i] = 3 * next();
      std::fill(want[w], want[w] + 10, -7.0), std::fill(got[w], got[w] + 10, -7.0);
    }
    const int c = trial % 7;
    int found[2], alone[2];
    for (int w = 0; w < 2; ++w) alone[w] = lpc::LpcToLspCosines(a[w] + 1, want[w], n, grid, kHalvings[c], kTolerances[c]);
    const double* const as[2] = {a[0] + 1, a[1] + 1};
    double* const xs[2] = {got[0], got[1]};
    lpc::LpcToLspCosinesTwo(as, xs, n, grid, kHalvings[c], kTolerances[c], found);
    for (int w = 0; w < 2; ++w) {
      ASSERT_EQ(found[w], alone[w]) << trial << " " << w;
      ASSERT_EQ(std::memcmp(got[w], want[w], sizeof got[w]), 0) << trial << " " << w;
    }
    one_short += (alone[0] == n) != (alone[1] == n);
  }
  EXPECT_GT(one_short, 500);
}

TEST(LspToLpc, FourSetsAtOnceAreEachTheirOwn) {
  // Every order, cosines of ordered and of random frequencies: each of the
  // four sets converted together is bitwise what it gives alone.
  uint32_t s = 9;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) / 8388608.0;
  };
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + trial % 16;
    std::vector<double> c2[4], got[4], want[4];
    for (int u = 0; u < 4; ++u) {
      std::vector<double> f(n);
      for (double& v : f) v = next() * 4096;
      if ((trial + u) % 2 == 0) std::sort(f.begin(), f.end());
      for (double v : f) c2[u].push_back(-2 * std::cos(v * M_PI / 4096));
      got[u].assign(n, -7);
      want[u].assign(n, -9);
      lpc::LspToLpcFromCosines(c2[u].data(), want[u].data(), n);
    }
    const double* cs[4] = {c2[0].data(), c2[1].data(), c2[2].data(), c2[3].data()};
    double* as[4] = {got[0].data(), got[1].data(), got[2].data(), got[3].data()};
    lpc::LspToLpcFromCosines4(cs, as, n);
    for (int u = 0; u < 4; ++u)
      ASSERT_EQ(std::memcmp(got[u].data(), want[u].data(), n * sizeof(double)), 0) << trial << " " << u;
  }
}

TEST(LpcToLsp, WorkBuffersAcrossOrders) {
  std::vector<double> a10 = {-0.9, 0.4, -0.2, 0.1, 0.05, -0.03, 0.02, -0.01, 0.01, 0.0};
  double first[10], again[10], small[4], big[16], alpha_first[10], alpha_again[10];
  ASSERT_EQ(lpc::LpcToLsp(a10.data(), first, 10, 128, 4, 1e-6, kScale), 0);
  lpc::LspToLpc(first, alpha_first, 10, kScale);
  std::vector<double> a4(a10.begin(), a10.begin() + 4), a16(16, 0.0);
  lpc::LpcToLsp(a4.data(), small, 4, 128, 4, 1e-6, kScale);
  lpc::LspToLpc(small, big, 4, kScale);
  lpc::LpcToLsp(a16.data(), big, 16, 128, 4, 1e-6, kScale);  // grows the buffers
  lpc::LspToLpc(big, big, 16, kScale);
  ASSERT_EQ(lpc::LpcToLsp(a10.data(), again, 10, 128, 4, 1e-6, kScale), 0);
  lpc::LspToLpc(again, alpha_again, 10, kScale);
  EXPECT_EQ(std::memcmp(first, again, sizeof first), 0);
  EXPECT_EQ(std::memcmp(alpha_first, alpha_again, sizeof alpha_first), 0);
}

TEST(ChebyshevEval, MatchesTheCosineSeries) {
  const double c[5] = {0.3, -1.2, 0.7, 0.25, -0.4};
  for (double x : {-1.0, -0.5, 0.0, 0.31, 1.0}) {
    double w = std::acos(x), direct = 0;
    for (int k = 0; k <= 4; ++k) direct += c[k] * std::cos(k * w);
    EXPECT_NEAR(lpc::ChebyshevEval(x, c, 4), direct, 1e-12) << x;
  }
  EXPECT_EQ(lpc::ChebyshevEval(0.7, c, 0), 0.3);
}

TEST(Elements, MoveOverlapsBothWaysAndZero) {
  int v[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  lpc::MoveElements(v, v + 2, sizeof(int), 5);
  EXPECT_EQ(std::vector<int>(v, v + 8), (std::vector<int>{0, 1, 0, 1, 2, 3, 4, 7}));
  lpc::MoveElements(v + 3, v, sizeof(int), 5);
  EXPECT_EQ(std::vector<int>(v, v + 8), (std::vector<int>{1, 2, 3, 4, 7, 3, 4, 7}));
  lpc::ZeroElements(v + 1, sizeof(int), 3);
  EXPECT_EQ(std::vector<int>(v, v + 8), (std::vector<int>{1, 0, 0, 0, 7, 3, 4, 7}));
  double* d = lpc::AllocDoubles(100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(d[i], 0.0);
  std::free(d);
}

TEST(CheckedCallocDeathTest, ExhaustedMemoryEndsWithStatusThree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lpc::CheckedCalloc(SIZE_MAX / 16, 8), ::testing::ExitedWithCode(3), "Memory allocation error !\n");
}

}  // namespace
