// Work over a large array shared among a few threads.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

namespace lyre {

/// Runs fn(first, end) over [0, n) in up to eight threads when the work covers a million
/// elements or more (elements: the whole work's size), else in the caller's thread.
template <typename Fn>
void Split(long n, long elements, Fn fn) {
  long threads = 1;
  if (elements >= (1L << 20)) threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  threads = std::min(threads, std::max(n, 1L));
  if (threads <= 1) {
    fn(0L, n);
    return;
  }
  std::vector<std::thread> pool;
  for (long k = 0; k < threads; ++k) pool.emplace_back(fn, n * k / threads, n * (k + 1) / threads);
  for (std::thread &t : pool) t.join();
}

}  // namespace lyre
