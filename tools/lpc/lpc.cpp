#include "lpc.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lpc {
namespace {

// Work storage that outlives a call: grown (and zeroed) only for a larger order.
struct WorkBuffer {
  double* data = nullptr;
  size_t size = 0;

  double* Ensure(size_t want) {
    if (want > size) {
      std::free(data);
      data = AllocDoubles(want);
      size = want;
    }
    return data;
  }
};

WorkBuffer lsp_sum, lsp_diff;        // Chebyshev halves of P and Q
WorkBuffer lpc_state;                // section delays
WorkBuffer lpc_cos;                  // -2 cos of each frequency

}  // namespace

void* CheckedCalloc(size_t count, size_t size) {
  void* p = std::calloc(count ? count : 1, size ? size : 1);
  if (!p) {
    std::fputs("Memory allocation error !\n", stderr);
    std::exit(3);
  }
  return p;
}

double* AllocDoubles(size_t count) { return static_cast<double*>(CheckedCalloc(count, sizeof(double))); }

void MoveElements(const void* src, void* dst, size_t size, size_t count) {
  std::memmove(dst, src, size * count);
}

void ZeroElements(void* buf, size_t size, size_t count) { std::memset(buf, 0, size * count); }

double ChebyshevEval(double x, const double* c, int m) {
  double b1 = 0, b2 = 0;
  for (int k = m; k >= 1; --k) {
    double b0 = c[k] + 2 * x * b1 - b2;
    b2 = b1;
    b1 = b0;
  }
  return c[0] + x * b1 - b2;
}

namespace {

typedef double Lanes2 __attribute__((vector_size(16)));

/// ChebyshevEval at four points, each lane with its operations (two pairs of
/// lanes, which every x86-64 vector unit holds).
[[gnu::always_inline]] inline void ChebyshevEval4(const double x[4], const double* c, int m, double out[4]) {
  const Lanes2 xa = {x[0], x[1]}, xb = {x[2], x[3]};
  Lanes2 a1 = {0, 0}, a2 = {0, 0}, b1 = {0, 0}, b2 = {0, 0};
  for (int k = m; k >= 1; --k) {
    const Lanes2 a0 = c[k] + 2 * xa * a1 - a2, b0 = c[k] + 2 * xb * b1 - b2;
    a2 = a1, a1 = a0;
    b2 = b1, b1 = b0;
  }
  const Lanes2 ra = c[0] + xa * a1 - a2, rb = c[0] + xb * b1 - b2;
  out[0] = ra[0], out[1] = ra[1], out[2] = rb[0], out[3] = rb[1];
}

}  // namespace

int LpcToLsp(const double* a, double* freq, int n, int grid, int bisections, double tolerance, double scale) {
  if (n <= 0) return 0;
  const int h = n / 2;
  double* P = lsp_sum.Ensure(static_cast<size_t>(h) + 2);
  double* Q = lsp_diff.Ensure(static_cast<size_t>(h) + 2);
  int p_terms, q_terms;  // highest index of each series
  if (n % 2 == 0) {
    P[h] = 1.0;
    Q[h] = 1.0;
    for (int k = 0; k < h; ++k) {
      int i = h - 1 - k;
      P[i] = a[k] + a[n - 1 - k] - P[i + 1];
      Q[i] = a[k] - a[n - 1 - k] + Q[i + 1];
    }
    p_terms = q_terms = h;
  } else {
    const int m = (n - 1) / 2;
    P[m + 1] = 1.0;
    Q[m] = 1.0;
    Q[m + 1] = 0.0;
    for (int k = 0; k < m; ++k) {
      int i = m - 1 - k;
      P[i + 1] = a[k] + a[n - 1 - k];
      Q[i] = a[k] - a[n - 1 - k] + Q[i + 2];
    }
    P[0] = 2 * a[m];
    p_terms = m + 1;
    q_terms = m;
  }
  P[0] /= 2;
  Q[0] /= 2;

  const double step = 1.0 / grid;
  bool on_sum = true;
  auto value = [&](double x) { return on_sum ? ChebyshevEval(x, P, p_terms) : ChebyshevEval(x, Q, q_terms); };
  int found = 0;
  double x_prev = 1.0, v_prev = value(1.0);
  for (;;) {
    // The next four grid points, each the one before minus a step, are valued at
    // once (the recurrences do not depend on one another; each lane is what
    // ChebyshevEval gives), then walked in order; values past a sign change or
    // the grid's end are not looked at.
    double xs[4], vs[4];
    xs[0] = x_prev - step;
    for (int m = 1; m < 4; ++m) xs[m] = xs[m - 1] - step;
    ChebyshevEval4(xs, on_sum ? P : Q, on_sum ? p_terms : q_terms, vs);
    int m = 0;
    for (; m < 4; ++m) {
      if (!(xs[m] > -1 - step)) return -1;
      if (!(v_prev * vs[m] > 0)) break;
      x_prev = xs[m];
      v_prev = vs[m];
    }
    if (m == 4) continue;
    double x = xs[m], v = vs[m];
    double upper = x_prev;
    // Each halving takes the midpoint's side by the sign of its value. The
    // valuations wait on one another, so two halvings share one: the
    // midpoint and both midpoints that can follow it are valued at once.
    auto halve = [&](double u, double w) {
      if (w * v_prev >= 0) {
        upper = u;
        v_prev = w;
      } else {
        x = u;
        v = w;
      }
      return std::fabs(w) <= tolerance;
    };
    for (int b = 0; b < bisections;) {
      const double u = (x + upper) / 2;
      if (b + 1 == bisections) {
        halve(u, value(u));
        break;
      }
      const double pts[4] = {u, (x + u) / 2, (u + upper) / 2, u};
      double w[4];
      ChebyshevEval4(pts, on_sum ? P : Q, on_sum ? p_terms : q_terms, w);
      const bool lower_half = w[0] * v_prev >= 0;  // the side halve takes
      if (halve(u, w[0])) break;
      // (x + upper) / 2 of the halved interval
      if (halve(lower_half ? pts[1] : pts[2], lower_half ? w[1] : w[2])) break;
      b += 2;
    }
    double root = (v * upper - v_prev * x) / (v - v_prev);
    freq[found++] = std::acos(root) * scale / M_PI;
    if (found == n) return 0;
    on_sum = !on_sum;
    x_prev = root;
    v_prev = value(root);
  }
  return -1;
}

void LspToLpc(const double* freq, double* alpha, int n, double scale) {
  if (n <= 0) return;
  double* c2 = lpc_cos.Ensure(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) c2[i] = -2 * std::cos(freq[i] * M_PI / scale);
  LspToLpcFromCosines(c2, alpha, n);
}

namespace {

/// LspToLpcFromCosines of K sets side by side: each set's sections wait on
/// one another, the sets' do not. Each set gets the operations it alone gets.
template <int K>
void CascadesToLpc(const double* const c2[K], double* const alpha[K], int n) {
  const int sum_sections = (n + 1) / 2, diff_sections = n / 2;
  const size_t per = 2 * static_cast<size_t>(n) + 4;
  double* state = lpc_state.Ensure(K * per);
  ZeroElements(state, sizeof(double), K * per);
  for (int k = 0; k <= n; ++k) {
    const double x = k == 0 ? 1.0 : 0.0;
    double ysum[K], ydiff[K];
    for (int u = 0; u < K; ++u) {
      double* ds = state + u * per;              // two delays per sum section
      double* dd = ds + 2 * sum_sections;        // two per difference section
      double* xin = dd + 2 * diff_sections;      // x[k-1], x[k-2]
      if (n % 2 == 0) {
        ysum[u] = x + xin[0];
        ydiff[u] = x - xin[0];
      } else {
        ysum[u] = x;
        ydiff[u] = x - xin[1];
      }
      xin[1] = xin[0];
      xin[0] = x;
    }
    // Each section is the FIR 1 + c z^-1 + z^-2 on its input.
    for (int i = 0; i < sum_sections; ++i)
      for (int u = 0; u < K; ++u) {
        double* d = state + u * per + 2 * i;
        const double y = ysum[u], out = y + c2[u][2 * i] * d[0] + d[1];
        d[1] = d[0];
        d[0] = y;
        ysum[u] = out;
      }
    for (int i = 0; i < diff_sections; ++i)
      for (int u = 0; u < K; ++u) {
        double* d = state + u * per + 2 * sum_sections + 2 * i;
        const double y = ydiff[u], out = y + c2[u][2 * i + 1] * d[0] + d[1];
        d[1] = d[0];
        d[0] = y;
        ydiff[u] = out;
      }
    if (k >= 1)
      for (int u = 0; u < K; ++u) alpha[u][k - 1] = -(ysum[u] + ydiff[u]) / 2;
  }
}

}  // namespace

void LspToLpcFromCosines(const double* c2, double* alpha, int n) {
  if (n <= 0) return;
  CascadesToLpc<1>(&c2, &alpha, n);
}

void LspToLpcFromCosines4(const double* const c2[4], double* const alpha[4], int n) {
  if (n <= 0) return;
  CascadesToLpc<4>(c2, alpha, n);
}

}  // namespace lpc
