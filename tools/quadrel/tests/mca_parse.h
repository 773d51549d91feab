// Test-side reader of quadrel's .mca output: the .db1 byte values in order.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace qzt_test {

/// Byte values of every ".db1" row; the codebook reference counts as three bytes of -1.
inline std::vector<int> Db1Bytes(const std::string& mca) {
  std::vector<int> out;
  std::istringstream in(mca);
  std::string line;
  while (std::getline(in, line)) {
    const size_t p = line.find(".db1");
    if (p == std::string::npos) continue;
    std::stringstream row(line.substr(p + 4));
    std::string item;
    while (std::getline(row, item, ',')) {
      if (item.find("QZCB") != std::string::npos) {
        out.push_back(-1);
        continue;
      }
      if (item.find_first_not_of(" \t\r") == std::string::npos) continue;
      out.push_back(std::stoi(item));
    }
  }
  return out;
}

}  // namespace qzt_test
