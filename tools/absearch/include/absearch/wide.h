// Functions whose hot loops run over independent outputs are built twice, for
// the baseline vector unit and a wider one, and the wider is used where the
// machine has it. It does the same additions and products in the same order
// (contraction stays off), so the coded bytes do not depend on the machine.
#pragma once

#define ABS_WIDE __attribute__((target_clones("avx2", "default")))
/// The same, with a third build for the larger register file and one-step lane
/// moves of the 512-bit extensions, where a loop keeps its data in registers.
#define ABS_WIDE512 __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))

/// Four doubles added and multiplied lane by lane: four independent sums in one
/// register, each summed in its own order.
typedef double Lanes4 __attribute__((vector_size(32)));
