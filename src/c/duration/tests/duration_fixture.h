// A small phone-sequence duration table made in the test.
#pragma once

#include <string>
#include <vector>

#include "duration.h"

/// A table of order 2 over phones a=0, b=1, .pau=2 holding the unigrams a (50, 10) and b (80, 20) and
/// the bigram a b (60, 12, 90, 25). Buckets: a 0, b 15 (991 mod 16), "a b" 16 + (991^2 mod 16) = 17.
struct Table {
  std::vector<uint32_t> names{0, 2, 4}, offsets;
  std::string pool = std::string("a\0b\0.pau\0", 9);
  std::vector<uint8_t> entries;
  DurTable t{};
  Table() {
    std::vector<std::vector<uint8_t>> buckets(32);
    buckets[0] = {0, 50, 10};
    buckets[15] = {1, 80, 20};
    buckets[17] = {0, 60, 12, 1, 90, 25};
    for (auto &b : buckets) {
      offsets.push_back(static_cast<uint32_t>(entries.size()));
      entries.insert(entries.end(), b.begin(), b.end());
      entries.push_back(DUR_FILLER);
    }
    offsets.push_back(static_cast<uint32_t>(entries.size()));
    t = {3, static_cast<uint32_t>(pool.size()), names.data(), pool.data(), 2, DUR_BUCKETS, DUR_MULTIPLIER,
         static_cast<uint32_t>(entries.size()), entries.data(), 33, offsets.data()};
  }
};
