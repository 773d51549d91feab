// The fullest module: 32 commands of 31 characters over the 17 groups and a
// 39-character sound name, for the configurator's reading benchmarks.
#pragma once

#include <string>

#include "modsim.h"

namespace bench {

inline modsim::Content Reference() {
  modsim::Content c;
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_";
  int n = 0;
  for (int g = 0; g < 17; ++g) {
    int here = (g == 0 || g == 16) ? 1 : 2;
    for (int k = 0; k < here; ++k, ++n) {
      std::string label;
      for (int i = 0; i < 31; ++i) label += letters[static_cast<size_t>((n + i) % 26)];
      c.groups[static_cast<size_t>(g)].push_back({label, 0, 0});
    }
  }
  c.soundName = std::string(39, 'S');
  c.soundCount = 40;
  return c;
}


}  // namespace bench
