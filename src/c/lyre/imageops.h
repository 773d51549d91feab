/*
 * imageops.h --
 *
 *	The 2-D view's data analysed as an image: box smoothing, compass edges,
 *	the joint histogram of value and edge magnitude, and the co-occurrence
 *	texture of a rectangle. Outputs are written with their own shapes;
 *	elements outside the data count as 0 in neighbourhood sums.
 */
#pragma once

#include <string>
#include <vector>

namespace lyre {

/// The data: element (i, j) of column i at data[i * rows + j].
struct Grid {
  const float *data = nullptr;
  int columns = 0, rows = 0;
  float min = 0, max = 0;  ///< the view's data range
  float At(long i, long j) const {
    return i < 0 || j < 0 || i >= columns || j >= rows ? 0.0f : data[i * rows + j];
  }
};

/// An output array, element [i][j] at data[j + i * cols].
struct Mat {
  float *data = nullptr;
  int rows = 0, cols = 0;
  float &At(long i, long j) const { return data[j + i * cols]; }
};

/// Level of v among n: trunc((v - min) / (max - min) * n) within 0..n-1; 0 for constant data.
int Level(float v, float min, float max, int n);

/// Mean of the n x n square (n = 2 * type + 1) around every output position.
void BoxFilter(const Grid &g, int n, const Mat &out);
/// The eight compass kernels: weights[k][a + 1][b + 1] for rows i + a, columns j + b.
extern const int kCompass[8][3][3];
/// Largest compass response (kernel 0, replaced by a strictly larger later one) and its kernel.
void CompassEdges(const Grid &g, const Mat &mag, const Mat &ori);
/// Adds every data element to hist[level of its value][column of its edge magnitude].
void JointHistogram(const Grid &g, const Mat &mag, const Mat &hist);

/// One texel of the texture surface: the levels, the time fraction and the colour weights.
struct Texel {
  float a, b, t, r, g, bl;
};
/// The rectangle and displacement of a texture.
struct TextureArgs {
  int startx = 0, endx = 0, starty = 0, endy = 0;  ///< columns and elements, ends exclusive
  int dx = 0, dy = 0;
};
/// Co-occurrence of the rectangle: intensity, colour weights of time, the fitted Gaussian and
/// the cluster mark at the mean. The rectangle is clipped to the data; an empty one fails
/// with "empty texture rectangle". surface (when not NULL) receives the texels, w x h of them.
bool Texture(const Grid &g, TextureArgs r, const Mat &intensity, const Mat &red, const Mat &green, const Mat &blue,
             const Mat &gauss, const Mat &cluster, std::vector<Texel> *surface, int *w, int *h, std::string *err);

}  // namespace lyre
