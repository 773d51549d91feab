// Cleared blocks from the engine's allocator, for the records of this library.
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

}  // namespace feature
