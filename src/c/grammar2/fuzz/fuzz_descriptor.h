// The fuzz targets' output-names descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nn.h"

namespace fuzzgr {

// Two phones with context units and one without, and "." as the boundary.
struct Descriptor {
  std::vector<uint16_t> left{1, 2, 0xFFFF, 0, 0}, right{3, 4, 0xFFFF, 0, 0};
  std::vector<NnPhone> phones;
  NnMap map{};
  std::string pool = std::string("a\0b\0.\0ax\0", 9);
  NnDescript2 d{};
  Descriptor() {
    phones.push_back({5, 5, 0, 0, 20, 100, 0, left.data(), right.data()});
    phones.push_back({0, 0, 5, 0, 30, 200, 2, nullptr, nullptr});
    phones.push_back({0, 0, 0xFFFF, 0, 10, 400, 4, nullptr, nullptr});
    map = {6, 0, 15, 80};
    d.nphones = 3;
    d.nmaps = 1;
    d.phones = phones.data();
    d.maps = &map;
    d.phonePoolLength = static_cast<uint32_t>(pool.size());
    d.phonePool = pool.data();
    d.nunits = 6;
    d.firstCopy = 6;
  }
};

}  // namespace fuzzgr
