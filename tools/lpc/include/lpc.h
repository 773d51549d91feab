// Linear prediction polynomials to line spectral pair frequencies and back, with
// the allocation and copying helpers the conversions use. The conversions keep
// their work buffers between calls (grown when a larger order comes), so they are
// not reentrant.
#pragma once

#include <cmath>
#include <cstddef>

namespace lpc {

/// Finds the line spectral frequencies of A(z) = 1 + a1 z^-1 + ... + an z^-n
/// (`a` holds a1..an) by stepping x = cos w down from 1 in steps of 1/grid,
/// bisecting each sign change at most `bisections` times (or until |value| <=
/// `tolerance`) and interpolating. Frequencies come out increasing, in units
/// where `scale` stands for pi; even-numbered ones are roots of the sum
/// polynomial, odd-numbered ones of the difference polynomial. Returns 0 when all
/// n were found, -1 when the grid ran out first (`freq` then holds those found).
int LpcToLsp(const double* a, double* freq, int n, int grid, int bisections, double tolerance, double scale);

/// LpcToLsp's walk with its roots x = cos w left as they are (x[i] gives
/// freq[i] through LspFrequency): gives how many it found, n when all.
int LpcToLspCosines(const double* a, double* x, int n, int grid, int bisections, double tolerance);

/// LpcToLspCosines of two predictors a[0], a[1] into x[0], x[1]; the counts
/// in found[0], found[1].
void LpcToLspCosinesTwo(const double* const a[2], double* const x[2], int n, int grid, int bisections,
                        double tolerance, int found[2]);

/// The frequency LpcToLsp gives for the root x = cos w, in units where
/// `scale` stands for pi.
double LspFrequency(double x, double scale);

/// The cosines of the halfway points between up to 16 falling frequency
/// levels, so that a root's nearest level is found without its frequency.
struct HalfwayCosines {
  double c[17];  // -inf, the cosines rising, +inf for the unused
};

/// Built from n (2..16) falling levels in units where `scale` stands for pi.
HalfwayCosines MakeHalfwayCosines(const double* levels, int n, double scale);

/// The index of the level nearest the frequency of the root x = cos w (the
/// levels fall, so it is the count of halfway cosines below x), or -1 where
/// the frequency must decide: x off [-1, 1] or NaN, or within `margin` of a
/// halfway cosine.
inline int NearestLevelOfRoot(const HalfwayCosines& h, double x, double margin) {
  if (!(x >= -1 && x <= 1)) return -1;
  const double* c = h.c + 1;
  int below = 0;
  for (int half = 8; half >= 1; half >>= 1) below += x > c[below + half - 1] ? half : 0;
  if (std::fabs(x - c[below - 1]) <= margin || std::fabs(x - c[below]) <= margin) return -1;
  return below;
}

/// Sum of the Chebyshev series c[0..m] at x (Clenshaw recurrence).
double ChebyshevEval(double x, const double* c, int m);

/// Predictor coefficients alpha1..alphan of A(z) = 1 - alpha1 z^-1 - ... from n
/// line spectral frequencies in units where `scale` stands for pi.
void LspToLpc(const double* freq, double* alpha, int n, double scale);

/// LspToLpc from the frequencies' values -2 cos(freq pi / scale), in the same
/// order (for a caller that has them at hand).
void LspToLpcFromCosines(const double* c2, double* alpha, int n);

/// LspToLpcFromCosines of four sets at once (each set's recursion waits on
/// itself, the sets' do not): each gets what it alone gets.
void LspToLpcFromCosines4(const double* const c2[4], double* const alpha[4], int n);

/// Copies size x count bytes; right when the areas overlap.
void MoveElements(const void* src, void* dst, size_t size, size_t count);

/// Sets size x count bytes to zero.
void ZeroElements(void* buf, size_t size, size_t count);

/// Zeroed storage for `count` doubles, through CheckedCalloc.
double* AllocDoubles(size_t count);

/// Zeroed storage; when none is left writes "Memory allocation error !\n" to the
/// standard error stream and ends the program with status 3.
void* CheckedCalloc(size_t count, size_t size);

}  // namespace lpc
