// The matrix library: searches, norms, Cholesky, moments, sorting, transforms, fills, products.
#include "mu.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "crand.h"

namespace {

// Numeric kernels and the C entry points built on them, working on tables of float row pointers.
// The local helpers handle one row, one transform or one panel, while the entry points walk the
// rows, prepare buffers and store the rounded results. A factor made by Mu_Chol is what
// Mu_CholSolve and Mu_CholInverse expect as input, so it has to succeed first. Two pieces of state
// outlive a call: the transform tables in plan, which Mu_FftRows prepares before using them, and
// the random generator, whose position makes unseeded fills depend on call order.
double RowNormOf(const float *a, const float *b, int n, double l) {
  auto d = [&](int j) { return b ? double(a[j]) - double(b[j]) : double(a[j]); };
  if (l == MU_FLT_MAX || l == -MU_FLT_MAX) {
    bool largest = l > 0;
    double best = largest ? 0.0 : HUGE_VAL;
    for (int j = 0; j < n; ++j) {
      double x = std::fabs(d(j));
      if (largest ? x > best : x < best) best = x;
    }
    // Without this test an empty row would return the infinite start value of the
    // smallest-magnitude search.
    return n > 0 ? best : 0.0;
  }
  MuSum s{0, 0};
  if (l == 2) {
    for (int j = 0; j < n; ++j) Mu_Add(&s, d(j) * d(j));
    return std::sqrt(Mu_Total(&s));
  }
  if (l == 1) {
    for (int j = 0; j < n; ++j) Mu_Add(&s, std::fabs(d(j)));
    return Mu_Total(&s);
  }
  // The general power norm; l must not be 0, since its reciprocal is the final exponent. With l =
  // 3 the row {1, 2} gives (1 + 8)^(1/3), about 2.08.
  for (int j = 0; j < n; ++j) Mu_Add(&s, std::pow(std::fabs(d(j)), l));
  return std::pow(Mu_Total(&s), 1.0 / l);
}

// Compensated dot product of two float vectors (products are exact in double).
double Dot(const float *x, const float *y, int n, int xs = 1, int ys = 1) {
  MuSum s{0, 0};
  // Two 24-bit float significands multiply into at most 48 bits, which a double's 53 hold, so
  // rounding can enter only through the sum.
  for (int k = 0; k < n; ++k) Mu_Add(&s, double(x[k * xs]) * double(y[k * ys]));
  return Mu_Total(&s);
}

/* ---- sorting ---- */

// "Greater than" for increasing order, its reverse for decreasing.
inline bool After(float a, float b, bool dec) { return dec ? a < b : a > b; }

// Leaves the range nearly sorted: short partitions stay unordered inside, but stand in the right
// order relative to each other. Recursing only into the smaller part keeps the stack depth
// logarithmic in the row length.
void QuickPass(float *v, int lo, int hi, bool dec) {
  // Partitions of fewer than 4 elements are left to the insertion pass.
  while (hi - lo + 1 >= 4) {
    int mid = lo + (hi - lo) / 2;
    // Three compare-and-swaps put the median of first, middle and last at mid. In increasing order
    // 9, 1, 5 becomes 1, 9, 5 and then 1, 5, 9, so the pivot is 5.
    if (hi - lo + 1 >= 6) {
      if (After(v[lo], v[mid], dec)) std::swap(v[lo], v[mid]);
      if (After(v[mid], v[hi], dec)) std::swap(v[mid], v[hi]);
      if (After(v[lo], v[mid], dec)) std::swap(v[lo], v[mid]);
    }
    // The pivot is copied because the swaps below may move the element at mid.
    float pivot = v[mid];
    int i = lo, j = hi;
    // Both scans stop on elements equal to the pivot, so at least one swap happens and both
    // remaining parts are shorter than the range. Afterwards j < i, and an element left between
    // them is already in place.
    while (i <= j) {
      while (i <= hi && After(pivot, v[i], dec)) ++i;
      while (j >= lo && After(v[j], pivot, dec)) --j;
      if (i <= j) std::swap(v[i++], v[j--]);
    }
    // Recurse into the smaller part, loop on the larger.
    if (j - lo < hi - i) {
      if (lo < j) QuickPass(v, lo, j, dec);
      lo = i;
    } else {
      if (i < hi) QuickPass(v, i, hi, dec);
      hi = j;
    }
  }
}

void SortRow(float *v, int n, bool dec) {
  if (n < 2) return;
  QuickPass(v, 0, n - 1, dec);
  // The quick pass leaves at most three elements in the leading partition, so without NaNs the
  // row's first value in sorted order is among the first four. Moving it to the front lets the
  // insertion loop stop on a comparison.
  int m = n < 4 ? n : 4;
  int best = 0;
  for (int k = 1; k < m; ++k)
    if (After(v[best], v[k], dec)) best = k;
  std::swap(v[0], v[best]);
  for (int i = 1; i < n; ++i) {
    float x = v[i];
    int j = i;
    // The bound keeps NaNs, which no comparison orders, inside the row.
    while (j > 0 && After(v[j - 1], x, dec)) {
      v[j] = v[j - 1];
      --j;
    }
    v[j] = x;
  }
}

/* ---- transform ---- */

/// Twiddles and bit reversal of one size, kept between calls.
struct FftPlan {
  int n = 0;
  std::vector<double> cs, sn;
  std::vector<int> rev;
  // Rebuilds the tables only when the size changes. The size must be a power of two, as the bit
  // reversal would otherwise produce indices beyond the row.
  void Make(int size) {
    if (n == size) return;
    n = size;
    cs.resize(size / 2 + 1);
    sn.resize(size / 2 + 1);
    for (int k = 0; k <= size / 2; ++k) {
      double a = 2.0 * M_PI * k / size;
      cs[k] = std::cos(a);
      sn[k] = std::sin(a);
    }
    rev.assign(size, 0);
    int bits = 0;
    while ((1 << bits) < size) ++bits;
    // Reverses the low bits of each index: at size 8, index 3 (011) maps to 6 (110).
    for (int i = 0; i < size; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b)
        if (i & (1 << b)) r |= 1 << (bits - 1 - b);
      rev[i] = r;
    }
  }
};

// In place, forward kernel e^(-i...): decimation in time after the bit reversal.
void Transform(const FftPlan &p, double *re, double *im) {
  int n = p.n;
  for (int i = 0; i < n; ++i) {
    int r = p.rev[i];
    // Each pair is met twice, once from either side; swapping only when r > i keeps the second
    // visit from undoing the first.
    if (r > i) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  for (int len = 2; len <= n; len <<= 1) {
    // The tables cover half a turn at the full size, so shorter stages skip through them. For n =
    // 8 and len = 4 the stride is 2, and k = 1 reads entry 2, a quarter turn with factor -i.
    int half = len / 2, stride = n / len;
    for (int s = 0; s < n; s += len) {
      for (int k = 0; k < half; ++k) {
        double wr = p.cs[k * stride], wi = -p.sn[k * stride];
        int a = s + k, b = a + half;
        double xr = re[b] * wr - im[b] * wi;
        double xi = re[b] * wi + im[b] * wr;
        // The b half is written first because it needs the old value at a, which the next lines
        // overwrite.
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
      }
    }
  }
}

// Holds one size at a time and is shared by all Mu_FftRows calls, so alternating sizes rebuilds it
// each time and a call must not overlap another that changes the size.
FftPlan plan;

/* ---- products ---- */

typedef double V4 __attribute__((vector_size(32)));

// Mu_Add on four lanes at once. With hi = 1 and x = 2^-60, t rounds to 1, bp is 0 and lo receives
// the lost 2^-60. hi is updated last because the error term needs its old value, and the
// operations must not be algebraically reordered, or the term cancels to zero.
inline void Add4(V4 &hi, V4 &lo, V4 x) {
  V4 t = hi + x;
  V4 bp = t - hi;
  lo += (hi - (t - bp)) + (x - bp);
  hi = t;
}

// Two rows of A against one panel of 8 columns of B (panel[k] holds 8 doubles).
__attribute__((target_clones("avx2", "default"))) void ProdPanel(const double *a0, const double *a1,
                                                                   const double *panel, int k, double *out0,
                                                                   double *out1) {
  // One accumulator pair per row of A and half panel: the first digit picks the row, the second
  // the columns 0-3 or 4-7.
  V4 h00 = {0, 0, 0, 0}, h01 = h00, h10 = h00, h11 = h00;
  V4 l00 = h00, l01 = h00, l10 = h00, l11 = h00;
  for (int m = 0; m < k; ++m) {
    V4 b0, b1;
    // Copying with memcpy lets the panel lie at an address not aligned to 32 bytes.
    memcpy(&b0, panel + 8 * m, sizeof b0);
    memcpy(&b1, panel + 8 * m + 4, sizeof b1);
    V4 x = {a0[m], a0[m], a0[m], a0[m]};
    V4 y = {a1[m], a1[m], a1[m], a1[m]};
    Add4(h00, l00, x * b0);
    Add4(h01, l01, x * b1);
    Add4(h10, l10, y * b0);
    Add4(h11, l11, y * b1);
  }
  V4 r00 = h00 + l00, r01 = h01 + l01, r10 = h10 + l10, r11 = h11 + l11;
  memcpy(out0, &r00, sizeof r00);
  memcpy(out0 + 4, &r01, sizeof r01);
  memcpy(out1, &r10, sizeof r10);
  memcpy(out1 + 4, &r11, sizeof r11);
}

}  // namespace

extern "C" {

void Mu_FindExtreme(float *const *a, int rows, int cols, int max, int *row, int *col, float *value) {
  float best = max ? -3.4028235e38f : 3.4028235e38f;
  int br = 0, bc = 0;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      float x = a[i][j];
      // The strict comparison keeps the first of equal extremes. If no element beats the start
      // value, as with an empty table or only NaNs, the result is that start value at row 0,
      // column 0.
      if (max ? x > best : x < best) {
        best = x;
        br = i;
        bc = j;
      }
    }
  *row = br;
  *col = bc;
  *value = best;
}

double Mu_RowNorm(const float *a, const float *b, int n, double l) { return RowNormOf(a, b, n, l); }

double Mu_Norm(float *const *a, float *const *b, int rows, int cols, double l) {
  MuSum s{0, 0};
  for (int i = 0; i < rows; ++i) Mu_Add(&s, RowNormOf(a[i], b ? b[i] : nullptr, cols, l));
  return rows > 0 ? Mu_Total(&s) / rows : 0.0;
}

void Mu_Normalize(float *const *a, float *const *out, int rows, int cols, double l) {
  for (int i = 0; i < rows; ++i) {
    double n = RowNormOf(a[i], nullptr, cols, l);
    // A row of zeros is divided by 1 and stays zero instead of turning into NaNs.
    if (n < MU_FLT_TINY) n = 1.0;
    for (int j = 0; j < cols; ++j) out[i][j] = float(double(a[i][j]) / n);
  }
}

// Builds L one column at a time from the columns before it. For a diagonal of 4 and 5 with 2 above
// it, l[0][0] = 2, l[1][0] = 2 / 2 = 1 and l[1][1] = sqrt(5 - 1) = 2. Entries of l above the
// diagonal are not written.
int Mu_Chol(float *const *a, float *const *l, int n) {
  for (int i = 0; i < n; ++i) {
    double diag = 0;
    for (int k = i; k < n; ++k) {
      double x = double(a[i][k]) - Dot(l[i], l[k], i);
      if (k == i) {
        // Written as a negation so that a NaN pivot is refused too. The columns finished by then
        // remain in l.
        if (!(x > 0)) return 0;
        diag = std::sqrt(x);
        l[i][i] = float(diag);
        // The divisor is the rounded float that was stored, so the column agrees with the diagonal
        // later read from l.
        diag = double(l[i][i]);
      } else {
        l[k][i] = float(x / diag);
      }
    }
  }
  return 1;
}

// For each column, solves L y = b downwards, then L^T z = y upwards. The diagonal of l must be
// non-zero. x may be the same table as b, since a column is stored only after it has been read in
// full.
int Mu_CholSolve(float *const *l, float *const *b, float *const *x, int n, int m) {
  std::vector<double> y(n), z(n);
  for (int c = 0; c < m; ++c) {
    for (int j = 0; j < n; ++j) {
      MuSum s{double(b[j][c]), 0};
      for (int k = 0; k < j; ++k) Mu_Add(&s, -double(l[j][k]) * y[k]);
      y[j] = Mu_Total(&s) / double(l[j][j]);
    }
    for (int j = n - 1; j >= 0; --j) {
      MuSum s{y[j], 0};
      // The swapped indices read L^T out of the lower triangle; the upper one is never used.
      for (int k = j + 1; k < n; ++k) Mu_Add(&s, -double(l[k][j]) * z[k]);
      z[j] = Mu_Total(&s) / double(l[j][j]);
    }
    for (int j = 0; j < n; ++j) x[j][c] = float(z[j]);
  }
  return 1;
}

int Mu_CholInverse(float *const *l, int n) {
  // The inverse of L, column by column, kept in double until the product.
  std::vector<double> inv(size_t(n) * n, 0.0);
  auto I = [&](int r, int c) -> double & { return inv[size_t(r) * n + c]; };
  for (int i = 0; i < n; ++i) {
    I(i, i) = 1.0 / double(l[i][i]);
    for (int j = i + 1; j < n; ++j) {
      MuSum s{0, 0};
      for (int k = i; k < j; ++k) Mu_Add(&s, double(l[j][k]) * I(k, i));
      // Forward substitution against a unit column. For L with rows {2, 0} and {1, 2} the inverse
      // has rows {0.5, 0} and {-0.25, 0.5}.
      I(j, i) = -Mu_Total(&s) / double(l[j][j]);
    }
  }
  for (int i = 0; i < n; ++i)
    for (int k = 0; k <= i; ++k) {
      MuSum s{0, 0};
      // The inverse of A is inv(L)^T inv(L). Rows above i contribute nothing because inv(L) is
      // lower triangular. Only now may l be overwritten, as the loops above still read it.
      for (int m = i; m < n; ++m) Mu_Add(&s, I(m, i) * I(m, k));
      float v = float(Mu_Total(&s));
      l[i][k] = v;
      l[k][i] = v;
    }
  return 1;
}

void Mu_Cov(float *const *a, float *const *out, int rows, int cols) {
  if (rows == 1) {
    int n = cols;
    // A single value has variance 0; the general formula would divide by n - 1 = 0.
    if (n == 1) {
      out[0][0] = 0.0f;
      return;
    }
    MuSum sq{0, 0}, sum{0, 0};
    for (int j = 0; j < n; ++j) {
      Mu_Add(&sq, double(a[0][j]) * a[0][j]);
      Mu_Add(&sum, a[0][j]);
    }
    double mean = Mu_Total(&sum) / n;
    // The sum of squares less n times the squared mean, over n - 1: for 1, 2, 3 this is 14 / 2 - 4
    // * 3 / 2 = 1.
    out[0][0] = float(Mu_Total(&sq) / (n - 1) - mean * mean * n / (n - 1));
    return;
  }
  std::vector<double> m(cols);
  for (int j = 0; j < cols; ++j) {
    MuSum s{0, 0};
    for (int r = 0; r < rows; ++r) Mu_Add(&s, a[r][j]);
    m[j] = Mu_Total(&s) / rows;
  }
  double R = rows;
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j <= i; ++j) {
      MuSum s{0, 0};
      for (int r = 0; r < rows; ++r) Mu_Add(&s, double(a[r][i]) * a[r][j]);
      // Same formula for a pair of columns, using the means gathered first. The result is
      // symmetric, so half is computed and mirrored; out must not share storage with a, which is
      // still being read.
      float v = float(Mu_Total(&s) / (R - 1) - R / (R - 1) * m[i] * m[j]);
      out[i][j] = v;
      out[j][i] = v;
    }
}

void Mu_Corr(float *const *a, float *const *out, int rows, int cols) {
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j <= i; ++j) {
      MuSum s{0, 0};
      for (int r = 0; r < rows; ++r) Mu_Add(&s, double(a[r][i]) * a[r][j]);
      // Divides by rows, not rows - 1 as Mu_Cov does.
      float v = float(Mu_Total(&s) / rows);
      out[i][j] = v;
      out[j][i] = v;
    }
}

void Mu_SortRows(float *const *a, int rows, int cols, int dec) {
  for (int i = 0; i < rows; ++i) SortRow(a[i], cols, dec != 0);
}

// Doubles from 1, so 5 gives 8 and anything up to 1 gives 1. n must not exceed 2^30, the largest
// power of two an int holds.
int Mu_PowerOfTwo(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

void Mu_FftRows(float *const *re, float *const *im, int rows, int cols, float *const *outRe, float *const *outIm,
                int n, int inverse) {
  plan.Make(n);
  std::vector<double> xr(n), xi(n);
  // The inverse reuses the forward kernel: conjugate the input, transform, conjugate the output
  // and divide by n.
  double sign = inverse ? -1.0 : 1.0;
  for (int i = 0; i < rows; ++i) {
    // The buffers still hold the previous row's spectrum, and the places from cols to n - 1 must
    // be zero padding.
    std::fill(xr.begin(), xr.end(), 0.0);
    std::fill(xi.begin(), xi.end(), 0.0);
    for (int j = 0; j < cols; ++j) {
      xr[j] = re[i][j];
      xi[j] = im ? sign * double(im[i][j]) : 0.0;
    }
    if (n > 1) Transform(plan, xr.data(), xi.data());
    double scale = inverse ? 1.0 / n : 1.0;
    for (int j = 0; j < n; ++j) {
      // + 0.0: the conjugations leave no negative zeros behind.
      outRe[i][j] = float(xr[j] * scale + 0.0);
      outIm[i][j] = float(sign * xi[j] * scale + 0.0);
    }
  }
}

void Mu_RandomFill(float *const *out, int rows, int cols, int seed, int integer, double lo, double hi) {
  if (seed != 0) CRand_Seed(uint32_t(seed));
  // A hi of 0 selects the default top whatever lo is: lo = -1 in real mode gives a span from -1 to
  // 1.
  if (hi == 0) hi = integer ? 2147483648.0 : 1.0;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      double u = CRand_Next() / 32767.0;
      double v = lo + u * (hi - lo);
      // Integer mode rounds to nearest with halves going up: 2.5 becomes 3 and -2.5 becomes -2.
      out[i][j] = float(integer ? std::floor(v + 0.5) : v);
    }
}

void Mu_Prod(float *const *a, float *const *b, float *const *out, int ra, int k, int cb) {
  // B in panels of 8 columns, A's rows as doubles: both read in order by the kernel.
  int panels = (cb + 7) / 8;
  // Zero filling pads the last panel so the kernel can always take 8 columns. With cb = 10 there
  // are two panels, the second holding 2 real columns and 6 of zeros.
  std::vector<double> bp(size_t(panels) * k * 8, 0.0);
  for (int p = 0; p < panels; ++p)
    for (int m = 0; m < k; ++m)
      for (int l = 0; l < 8 && p * 8 + l < cb; ++l) bp[(size_t(p) * k + m) * 8 + l] = b[m][p * 8 + l];
  std::vector<double> a0(k), a1(k);
  double r0[8], r1[8];
  for (int i = 0; i < ra; i += 2) {
    // With an odd ra the last pass pairs its row with zeros, and the second result is dropped.
    bool two = i + 1 < ra;
    for (int m = 0; m < k; ++m) {
      a0[m] = a[i][m];
      a1[m] = two ? a[i + 1][m] : 0.0;
    }
    for (int p = 0; p < panels; ++p) {
      ProdPanel(a0.data(), a1.data(), bp.data() + size_t(p) * k * 8, k, r0, r1);
      for (int l = 0; l < 8 && p * 8 + l < cb; ++l) {
        out[i][p * 8 + l] = float(r0[l]);
        if (two) out[i + 1][p * 8 + l] = float(r1[l]);
      }
    }
  }
}

void Mu_Scale(float *const *a, const float *scale, float *const *out, int rows, int cols, int byRow) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) out[i][j] = float(double(byRow ? scale[i] : scale[j]) * a[i][j]);
}

void Mu_Weigh(float *const *a, float *const *out, int rows, int cols, double e) {
  std::vector<double> w(cols);
  // Counting from j + 1 gives the first column weight 1 for any e; with e = 2 the weights run 1,
  // 4, 9.
  for (int j = 0; j < cols; ++j) w[j] = std::pow(double(j + 1), e);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) out[i][j] = float(double(a[i][j]) * w[j]);
}

void Mu_Place(float *const *a, int rows, int cols, float *const *out, int r0, int c0) {
  // out needs at least r0 + rows rows and c0 + cols columns, and the source and target rows must
  // not overlap.
  for (int i = 0; i < rows; ++i) memcpy(out[r0 + i] + c0, a[i], size_t(cols) * sizeof(float));
}

}  // extern "C"
