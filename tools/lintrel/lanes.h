// Vector lanes of the coder's hot loops.
#pragma once

namespace qzl {

typedef double V4 __attribute__((vector_size(32)));
typedef double V8 __attribute__((vector_size(64)));

/// Whether a loop may take eight lanes at once: only where the 512-bit builds
/// run (the narrower builds make slow code of eight-lane vectors). Loops that
/// ask take the same sums either way.
inline const bool kWide = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}();

}  // namespace qzl
