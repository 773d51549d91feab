/*
 * Analyses a grid of values as an image, writing the results into arrays that the caller owns and
 * has sized. Level is the shared step that turns values into histogram or co-occurrence indices.
 * CompassEdges produces the magnitudes that JointHistogram then counts against the data values.
 * JointHistogram and Texture add to what their count and colour arrays already hold, so these must
 * be zeroed beforehand for a fresh result.
 */
#include "imageops.h"

#include <algorithm>
#include <cmath>

namespace lyre {

// With min 0, max 10 and n 4, the value 5 gives level 2; 10 gives 4, which is limited to 3. The
// negated tests send NaN, and a range that is empty or NaN, to level 0.
int Level(float v, float min, float max, int n) {
  if (n <= 0 || !(max > min)) return 0;
  double x = (static_cast<double>(v) - min) / (static_cast<double>(max) - min) * n;
  if (!(x > 0)) return 0;
  return static_cast<int>(std::min(x, static_cast<double>(n - 1)));
}

void BoxFilter(const Grid &g, int n, const Mat &out) {
  int h = n / 2;
  // The divisor stays n * n at the borders too: for n = 3 a corner sums four real elements but
  // still divides by 9, so edges fade towards 0.
  double area = static_cast<double>(n) * n;
  for (long i = 0; i < out.rows; ++i)
    for (long j = 0; j < out.cols; ++j) {
      double s = 0;
      for (long a = i - h; a <= i + h; ++a)
        for (long b = j - h; b <= j + h; ++b) s += g.At(a, b);
      out.At(i, j) = static_cast<float>(s / area);
    }
}

// Kernel k + 4 is the negative of kernel k, so for finite data the largest response is not below
// 0. Each kernel sums to 0 and gives no response on constant neighbourhoods.
const int kCompass[8][3][3] = {
    {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}},   {{0, 1, 2}, {-1, 0, 1}, {-2, -1, 0}},
    {{1, 2, 1}, {0, 0, 0}, {-1, -2, -1}},   {{2, 1, 0}, {1, 0, -1}, {0, -1, -2}},
    {{1, 0, -1}, {2, 0, -2}, {1, 0, -1}},   {{0, -1, -2}, {1, 0, -1}, {2, 1, 0}},
    {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}},   {{-2, -1, 0}, {-1, 0, 1}, {0, 1, 2}},
};

void CompassEdges(const Grid &g, const Mat &mag, const Mat &ori) {
  for (long i = 0; i < mag.rows; ++i)
    for (long j = 0; j < mag.cols; ++j) {
      double best = 0;
      int which = 0;
      for (int k = 0; k < 8; ++k) {
        double s = 0;
        for (int a = -1; a <= 1; ++a)
          for (int b = -1; b <= 1; ++b) s += kCompass[k][a + 1][b + 1] * static_cast<double>(g.At(i + a, j + b));
        if (k == 0 || s > best) {
          best = s;
          which = k;
        }
      }
      mag.At(i, j) = static_cast<float>(best);
      if (i < ori.rows && j < ori.cols) ori.At(i, j) = static_cast<float>(which);
    }
}

void JointHistogram(const Grid &g, const Mat &mag, const Mat &hist) {
  if (hist.rows <= 0 || hist.cols <= 0) return;
  size_t n = static_cast<size_t>(mag.rows) * mag.cols;
  float a = 0, b = 0;
  // Tracks whether a first number has set both limits; if every magnitude is NaN they stay 0 and
  // Level puts everything in column 0.
  bool any = false;
  for (size_t k = 0; k < n; ++k) {
    float x = mag.data[k];
    if (std::isnan(x)) continue;
    if (!any || x < a) a = x;
    if (!any || x > b) b = x;
    any = true;
  }
  for (long i = 0; i < g.columns; ++i)
    for (long j = 0; j < g.rows; ++j) {
      int e = Level(g.At(i, j), g.min, g.max, hist.rows);
      float m = i < mag.rows && j < mag.cols ? mag.At(i, j) : 0.0f;
      int k = Level(m, a, b, hist.cols);
      hist.At(e, k) += 1;
    }
}

namespace {

// Time as colour: red fading to green, green to blue, blue back to red.
void Weights(double f, float *r, float *g, float *b) {
  *r = f >= 0 && f < 1 ? static_cast<float>(1 - f) : f > 2 && f <= 3 ? static_cast<float>(f - 2) : 0;
  *g = f > 0 && f <= 1 ? static_cast<float>(f) : f > 1 && f < 2 ? static_cast<float>(2 - f) : 0;
  *b = f > 1 && f <= 2 ? static_cast<float>(f - 1) : f > 2 && f < 3 ? static_cast<float>(3 - f) : 0;
}

float MaxOf(const Mat &m) {
  // The first element replaces this 0, so an array of negative values still gives its true
  // maximum.
  float x = 0;
  size_t n = static_cast<size_t>(m.rows) * m.cols;
  for (size_t k = 0; k < n; ++k)
    if (k == 0 || m.data[k] > x) x = m.data[k];
  return x;
}

void Divide(const Mat &m, float d) {
  // An all-zero array stays so.
  if (d == 0 || std::isnan(d)) return;
  size_t n = static_cast<size_t>(m.rows) * m.cols;
  for (size_t k = 0; k < n; ++k) m.data[k] /= d;
}

}  // namespace

bool Texture(const Grid &g, TextureArgs r, const Mat &in, const Mat &red, const Mat &green, const Mat &blue,
             const Mat &gauss, const Mat &cluster, std::vector<Texel> *surface, int *w, int *h, std::string *err) {
  r.startx = std::clamp(r.startx, 0, g.columns);
  r.endx = std::clamp(r.endx, 0, g.columns);
  r.starty = std::clamp(r.starty, 0, g.rows);
  r.endy = std::clamp(r.endy, 0, g.rows);
  if (r.endx <= r.startx || r.endy <= r.starty || in.rows <= 0 || in.cols <= 0) {
    *err = "empty texture rectangle";
    return false;
  }
  int W = r.endx - r.startx, H = r.endy - r.starty;
  if (surface) {
    surface->assign(static_cast<size_t>(W) * H, Texel{});
    *w = W;
    *h = H;
  }
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  long count = 0;
  for (int i = r.startx; i < r.endx; ++i) {
    // For W = 3, t runs 0.125, 0.25, 0.375 and f runs 0, 1, 2, giving pure red, green and blue. t
    // is above 0 in every column, which sets visited cells apart from zeroed ones.
    double t = (i - r.startx + 1.0) / ((W + 1.0) * 2);
    double f = 3.0 * (i - r.startx) / W;
    float cr, cg, cb;
    Weights(f, &cr, &cg, &cb);
    for (int j = r.starty; j < r.endy; ++j) {
      int a = Level(g.At(i, j), g.min, g.max, in.rows);
      long i2 = static_cast<long>(i) + r.dx, j2 = static_cast<long>(j) + r.dy;
      bool inside = i2 >= 0 && j2 >= 0 && i2 < g.columns && j2 < g.rows;
      // A partner outside the data counts as the minimum, hence level 0, so each element of the
      // rectangle contributes one pair.
      int b = Level(inside ? g.At(i2, j2) : g.min, g.min, g.max, in.cols);
      // Intensity is overwritten, so the latest column to hit a cell decides it, while the colour
      // weights add up over all hits.
      in.At(a, b) = static_cast<float>(t);
      red.At(a, b) += cr;
      green.At(a, b) += cg;
      blue.At(a, b) += cb;
      if (surface)
        (*surface)[static_cast<size_t>(i - r.startx) * H + (j - r.starty)] = {
            static_cast<float>(a), static_cast<float>(b), static_cast<float>(t), cr, cg, cb};
      sa += a;
      sb += b;
      saa += static_cast<double>(a) * a;
      sbb += static_cast<double>(b) * b;
      sab += static_cast<double>(a) * b;
      ++count;
    }
  }
  Divide(in, MaxOf(in));
  // One divisor for the three colours keeps their proportions within a cell.
  float top = std::max({MaxOf(red), MaxOf(green), MaxOf(blue)});
  for (const Mat *m : {&red, &green, &blue}) Divide(*m, top);
  double ma = sa / count, mb = sb / count;
  double caa = saa / count - ma * ma, cbb = sbb / count - mb * mb, cab = sab / count - ma * mb;
  double det = caa * cbb - cab * cab;
  for (long x = 0; x < in.rows; ++x)
    for (long y = 0; y < in.cols; ++y) {
      double v = 0;
      // The covariance has no inverse when all pairs are equal or lie on one line, as in a flat
      // rectangle; the Gaussian is then 0 throughout.
      if (det > 0) {
        double dx = x - ma, dy = y - mb;
        double q = (cbb * dx * dx - 2 * cab * dx * dy + caa * dy * dy) / det;
        v = std::exp(-0.5 * q) / (2 * M_PI * std::sqrt(det));
      }
      gauss.At(x, y) = static_cast<float>(v);
      if (std::abs(x - static_cast<long>(ma)) <= 1 && std::abs(y - static_cast<long>(mb)) <= 1) cluster.At(x, y) = 1.0f;
    }
  return true;
}

}  // namespace lyre
