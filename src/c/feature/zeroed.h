// What the pipeline's sources share: cleared blocks from the engine's
// allocator and the transform.
#pragma once

#include <cstring>

#include "xmalloc.h"

namespace feature {

template <typename T>
T *Zeroed(long long n) {
  size_t bytes = sizeof(T) * (size_t)(n > 0 ? n : 1);
  T *p = (T *)XMALLOC(bytes);
  memset(p, 0, bytes);
  return p;
}

// The n-point DFT of (re, im) in place (n a power of two); twiddle holds
// cos and sin of -2 pi k / n for k < n / 2, interleaved.
void Fft(double *re, double *im, int n, const double *twiddle);

}  // namespace feature
