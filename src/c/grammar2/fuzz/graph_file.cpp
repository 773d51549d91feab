// Binary graph files as usearch readgraph reads them: the descriptor part and the graphs, then the
// checks the commands run before using them (the descriptor's, each graph's record).
#include <cstdint>
#include <string>

#include "grfile.h"
#include "grgraph.h"
#include "nn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  GrFile f;
  std::string why;
  if (!Gr_ReadGraphFile(data, size, &f, &why)) return 0;
  NnDescript2_Check(f.names);
  for (auto &[name, g] : f.graphs) {
    gr::Graph graph;
    std::string bad;
    if (gr::FromRecord(g, &graph, &bad)) gr::SortArcs(&graph);
  }
  Gr_FreeGraphFile(&f);
  return 0;
}
