// The coder's nearest table rows: absearch::FirstOfLeast's index, found in lanes.
#pragma once

#include <cstring>

#include "absearch/absearch.h"
#include "absearch/wide.h"

namespace qzw {

/// absearch::FirstOfLeast(v, kN) for a row of distances, kN a multiple of the
/// lanes: each lane keeps its first least (a later value takes its place only
/// when smaller), so the least of the lanes' values at the least index of those
/// equal to it is the scan's; before, the scan's search for the least's place
/// ran a sample at a time and its end was a mispredicted branch. A value that
/// is not a number leaves the choice to the scan itself.
template <int kN>
[[gnu::always_inline]] inline int FirstOfLeastRow(const int* v) {
  typedef int I8 __attribute__((vector_size(32)));
  static_assert(kN % 8 == 0 && kN > 0);
  I8 least, at = {0, 1, 2, 3, 4, 5, 6, 7};
  std::memcpy(&least, v, sizeof least);
  I8 index = at;
  for (int k = 8; k < kN; k += 8) {
    I8 x;
    std::memcpy(&x, v + k, sizeof x);
    at += 8;
    const I8 smaller = x < least;
    least = smaller ? x : least;
    index = smaller ? at : index;
  }
  int best = least[0], where = index[0];
  for (int l = 1; l < 8; ++l)
    if (least[l] < best || (least[l] == best && index[l] < where)) best = least[l], where = index[l];
  return where;
}

template <int kN>
[[gnu::always_inline]] inline int FirstOfLeastRow(const double* v) {
  typedef long long L4 __attribute__((vector_size(32)));
  static_assert(kN % 4 == 0 && kN > 0);
  Lanes4 least;
  std::memcpy(&least, v, sizeof least);
  L4 at = {0, 1, 2, 3}, index = at;
  L4 odd = least != least;
  for (int k = 4; k < kN; k += 4) {
    Lanes4 x;
    std::memcpy(&x, v + k, sizeof x);
    at += 4;
    odd |= x != x;
    const L4 smaller = x < least;
    least = smaller ? x : least;
    index = smaller ? at : index;
  }
  if (odd[0] | odd[1] | odd[2] | odd[3]) return absearch::FirstOfLeast(v, kN);
  double best = least[0];
  long long where = index[0];
  for (int l = 1; l < 4; ++l)
    if (least[l] < best || (least[l] == best && index[l] < where)) best = least[l], where = index[l];
  return static_cast<int>(where);
}

}  // namespace qzw
