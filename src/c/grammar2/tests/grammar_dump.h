// A graph as one line: per node its name (or label), its predecessors and successors
// ("S" the start, "E" the end), "; " between nodes.
#pragma once

#include <string>

#include "grgraph.h"

inline std::string Dump(const gr::Graph &g) {
  std::string out;
  auto list = [](const std::vector<int32_t> &v) {
    std::string s;
    for (int32_t x : v) {
      if (!s.empty()) s += ",";
      s += x == gr::kStart ? "S" : x == gr::kEnd ? "E" : std::to_string(x);
    }
    return s;
  };
  for (const gr::Node &n : g.nodes) {
    if (!out.empty()) out += "; ";
    out += (n.flags & GR_NAMED) ? n.name : std::to_string(n.label);
    out += ":" + list(n.pred) + "/" + list(n.succ);
  }
  return out;
}
