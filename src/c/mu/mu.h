/*
 * mu.h --
 *
 *	The matrix library behind the mx commands: routines over row tables of
 *	float32 (row i of an r x c matrix is a[i][0..c-1]) whose outputs already
 *	have their shape. Elements are read as float32, computed in double and
 *	stored as float32; sums and products are accumulated as double-double
 *	(a compensated sum of exact float products), so a sum loses nothing to
 *	the order it is taken in. Routines never touch an interpreter and are
 *	deterministic on every x86-64 machine.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The largest float32: start of minimum searches; as a norm option "inf" (negated: "mininf").
#define MU_FLT_MAX 3.4028234663852886e38
/// The smallest positive float32: a row norm below it counts as zero.
#define MU_FLT_TINY 1.401298464324817e-45

/* Finds the first smallest (max 0) or largest (max 1) element in row order. */
void Mu_FindExtreme(float *const *a, int rows, int cols, int max, int *row, int *col, float *value);

/* Row norm of a row (or of a - b when b is not NULL) for the norm option l. */
double Mu_RowNorm(const float *a, const float *b, int n, double l);
/* Mean of the row norms. */
double Mu_Norm(float *const *a, float *const *b, int rows, int cols, double l);
/* Each row divided by its norm (a norm below 2^-149 counts as 1). */
void Mu_Normalize(float *const *a, float *const *out, int rows, int cols, double l);

/* Lower Cholesky factor of the n x n matrix read from a's upper triangle; 0 when not positive definite. */
int Mu_Chol(float *const *a, float *const *l, int n);
/* Solves A X = B from the factor L of A (n x n) for the m columns of B. */
int Mu_CholSolve(float *const *l, float *const *b, float *const *x, int n, int m);
/* The inverse of A from its factor L (in place over l, both triangles written). */
int Mu_CholInverse(float *const *l, int n);

/* Sample covariance (rows are observations; a single row gives its variance, out 1 x 1). */
void Mu_Cov(float *const *a, float *const *out, int rows, int cols);
/* Second moments, no mean removed: out cols x cols. */
void Mu_Corr(float *const *a, float *const *out, int rows, int cols);

/* Sorts each row in place; decreasing when dec. NaNs end up somewhere in their row. */
void Mu_SortRows(float *const *a, int rows, int cols, int dec);

/*
 * Row-wise discrete Fourier transform, X[k] = sum x[n] e^(-2 pi i k n / N),
 * of rows of cols elements zero-padded to n (a power of two, >= cols); im
 * may be NULL for a real input. inverse divides by n and conjugates the
 * kernel.
 */
void Mu_FftRows(float *const *re, float *const *im, int rows, int cols, float *const *outRe, float *const *outIm,
                int n, int inverse);
/* The smallest power of two not below n (n >= 1). */
int Mu_PowerOfTwo(int n);

/*
 * Uniform fill from the shared generator: seed 0 continues the sequence.
 * lo and hi of 0 mean 0 and 1.0 (2147483648.0 in integer mode).
 */
void Mu_RandomFill(float *const *out, int rows, int cols, int seed, int integer, double lo, double hi);

/* out (ra x cb) = a (ra x k) times b (k x cb), compensated double accumulation. */
void Mu_Prod(float *const *a, float *const *b, float *const *out, int ra, int k, int cb);

/* out[i][j] = scale[i] * a[i][j] (byRow) or scale[j] * a[i][j]. */
void Mu_Scale(float *const *a, const float *scale, float *const *out, int rows, int cols, int byRow);
/* out[i][j] = a[i][j] * (j + 1)^e. */
void Mu_Weigh(float *const *a, float *const *out, int rows, int cols, double e);
/* Copies a (rows x cols) into out at row r0, column c0 (the join of several inputs). */
void Mu_Place(float *const *a, int rows, int cols, float *const *out, int r0, int c0);

/// A compensated (double-double) sum: hi holds the value, lo what hi lost.
typedef struct MuSum {
  double hi, lo;
} MuSum;

static inline void Mu_Add(MuSum *s, double x) {
  double t = s->hi + x;
  double bp = t - s->hi;
  s->lo += (s->hi - (t - bp)) + (x - bp);
  s->hi = t;
}
static inline double Mu_Total(const MuSum *s) { return s->hi + s->lo; }

#ifdef __cplusplus
}
#endif
