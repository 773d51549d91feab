/*
 * Each draw steps the shared state first, then takes its value.
 */
#include "crand.h"

namespace {
uint32_t state = 1;
}

void CRand_Seed(uint32_t seed) { state = seed; }

int CRand_Next(void) {
  // Unsigned wrap-around is the modulo; from state 1 this gives 2745024, whose value is 41.
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7FFF);
}
