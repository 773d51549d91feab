/*
 * peaks.h --
 *
 *	The hills of a line of values between its valleys: for every array
 *	column of the 2-D view (and, for row labels, across the columns at one
 *	element index) the peaks in order of position, with the order of their
 *	energies. Labels are ranges of peak numbers.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bigarray.h"

namespace lyre {

/// One hill: its elements, its top plateau and its energy's rank in the line. 24 bytes:
/// a spectrogram has millions of them.
struct Peak {
  int32_t first, last;        ///< inclusive
  int32_t topStart, topEnd;   ///< the run of equal maximum values, end exclusive
  float value;                ///< the maximum
  int32_t order;              ///< 0 for the largest energy of the line
};

/// The peaks of every line of an array; a peak's number is its 1-based place in its line.
struct PeakTable {
  BigArray<Peak> peaks;
  std::vector<int64_t> start;  ///< line l's peaks are [start[l], start[l + 1])

  int Lines() const { return start.empty() ? 0 : static_cast<int>(start.size()) - 1; }
  int Count(int line) const;
  /// Peak number k (1-based) of a line, or NULL.
  const Peak *Get(int line, int k) const;
  /// Number of the peak of a line containing element e, 0 when none.
  int NumberAt(int line, int e) const;
};

/// Energy of a hill: 0.1 * sum of v^10, in double so that loud spectra keep their order.
double PeakEnergy(const float *v, ptrdiff_t stride, int first, int last);

/// How many peaks a line of n values (element e at v[e * stride]) has.
int CountPeaks(const float *v, ptrdiff_t stride, int n);
/// Writes the peaks of a line into out (room for CountPeaks of them); their count.
int SegmentLine(const float *v, ptrdiff_t stride, int n, Peak *out);

/// Column peaks of a lines x n array stored line after line (line l at data + l * n);
/// large arrays are split among a few threads. counts, when given, holds each
/// column's CountPeaks, taken by the caller in a pass of its own.
void BuildColumnPeaks(const float *data, int lines, int n, PeakTable *t, const int32_t *counts = nullptr);
/// Row peaks: line j runs across the lines of the same array at element j.
void BuildRowPeaks(const float *data, int lines, int n, PeakTable *t);

}  // namespace lyre
