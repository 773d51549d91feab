#include "bigarray.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace lyre {

namespace {
// Below this the heap's own mapping is as good.
constexpr size_t kMapped = size_t{8} << 20;
}  // namespace

void BigFree::operator()(void *p) const {
  if (!p) return;
  if (mapped)
    munmap(p, mapped);
  else
    std::free(p);
}

void *BigAlloc(size_t bytes, BigFree *how) {
  if (bytes == 0) bytes = 1;
  if (bytes < kMapped) {
    void *p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    how->mapped = 0;
    return p;
  }
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  // Only advice: where the kernel has no huge pages to give, small ones serve.
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  how->mapped = bytes;
  return p;
}

}  // namespace lyre
