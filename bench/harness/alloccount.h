// Counts every malloc of the process, so that a benchmark can show a run
// allocates nothing (not under the sanitizers, which own malloc). It defines
// malloc: include it in one source file of a benchmark program only.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <functional>

namespace bench {
inline long allocations = 0;
}  // namespace bench

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void *__libc_malloc(size_t);
extern "C" void *malloc(size_t n) {
  ++bench::allocations;
  return __libc_malloc(n);
}
#endif

namespace bench {

/// This process's CPU seconds so far.
inline double ProcessCpu() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

/// The fewest CPU seconds of `runs` runs of fn in this process, and the
/// allocations of its last run.
inline double BestCpuInProcess(int runs, long *allocs, const std::function<void()> &fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    long before = allocations;
    double t0 = ProcessCpu();
    fn();
    best = std::min(best, ProcessCpu() - t0);
    *allocs = allocations - before;
  }
  return best;
}

}  // namespace bench
