// Functions whose hot loops run over independent outputs are built three times,
// for the baseline vector unit, a wider one and the 512-bit extensions (their
// larger register file and one-step lane moves), and the widest the machine has
// is used. Each does the same additions and products in the same order
// (contraction stays off), so the coded bytes do not depend on the machine.
#pragma once

#if defined(__clang__)
// clang builds no clones of a function declared in a header and defined in a
// reopened namespace: it makes one body for the first target and calls it
// on every machine. So its build (the fuzz tree alone) takes the portable
// code only, which runs anywhere.
#define ABS_WIDE
#else
#define ABS_WIDE __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif

/// Four doubles added and multiplied lane by lane: four independent sums in one
/// register, each summed in its own order.
typedef double Lanes4 __attribute__((vector_size(32)));
/// Eight doubles lane by lane: one register where registers are 512 bits wide;
/// built without those, code on them is split and spilled, so its callers
/// choose eight or four lanes by the machine.
typedef double Lanes8 __attribute__((vector_size(64)));

namespace absearch {

/// Whether a loop may take eight lanes at once: where the 512-bit builds run
/// (the narrower ones make slow code of eight-lane vectors). Loops that ask
/// take the same sums either way.
inline const bool kWideLanes = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}();

}  // namespace absearch
