// Vector lanes of the coder's hot loops.
#pragma once

#if defined(__clang__)
// clang builds no clones of a function declared in a header and defined in a
// reopened namespace: it makes one body for the first target and calls it
// on every machine. So its build (the fuzz tree alone) takes the portable
// code only, which runs anywhere.
#define LINTREL_CLONES
#else
#define LINTREL_CLONES target_clones("arch=x86-64-v4", "avx2", "default")
#endif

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
