// Durations from a phone-sequence table over the graph's paths; the lip-sync shape stays bounded.
#include <gtest/gtest.h>

#include "descriptor.h"
#include "duration.h"
#include "duration_fixture.h"
#include "grgraph.h"

namespace {

const TestDescriptor &Desc() {
  static const TestDescriptor d({{"a", 20, 100, 0, {}, {}}, {"b", 30, 200, 1, {}, {}}, {".pau", 10, 400, 2, {}, {}},
                                 {".", 0, 0, NN_NO_UNIT, {}, {}}});
  return d;
}

gr::Graph Phones(const std::string &grammar, const std::vector<std::pair<std::string, std::string>> &words) {
  gr::Graph gram, g;
  GrError err;
  EXPECT_TRUE(Gr_ParseGrammar(grammar.c_str(), false, &gram, &err)) << err.message;
  std::vector<gr::Graph> prons;
  for (auto &[w, p] : words) {
    gr::Graph pg;
    EXPECT_TRUE(Gr_CompilePronunciation(p.c_str(), w.c_str(), Desc().get(), &pg, &err)) << err.message;
    prons.push_back(std::move(pg));
  }
  EXPECT_TRUE(Gr_ExpandWords(gram, prons, &g, &err)) << err.message;
  return g;
}

TEST(GrDurationsFromTable, RangesFromTheBestNGram) {
  Table tb;
  gr::Graph g = Phones("g=x | y;", {{"x", "a b"}, {"y", "b"}});
  Gr_DurationsFromTable(&g, Desc().get(), &tb.t);
  std::string got;
  for (const gr::Node &n : g.nodes)
    if (n.flags == GR_PHONE) got += std::to_string(n.label) + ":" + std::to_string(int(n.mindur)) + "-" + std::to_string(int(n.maxdur)) + " ";
  // "a b" padded with pauses takes the bigram (60-24 to 60+6, 90-50 to 90+12.5); "b" alone its unigram.
  EXPECT_EQ(got, "0:36-66 1:40-103 1:40-90 ");
}

TEST(GrDurationsFromTable, ManyOptionalPausesStayBounded) {
  Table tb;
  std::string grammar = "g=*sil%% (w";
  for (int i = 1; i < 40; ++i) grammar += " [*sil%%] w";
  grammar += ") *sil%%;";
  gr::Graph g = Phones(grammar, {{"w", "a b"}, {"*sil", ".pau"}});
  Gr_DurationsFromTable(&g, Desc().get(), &tb.t);
  int changed = 0;
  for (const gr::Node &n : g.nodes) changed += n.flags == GR_PHONE && n.label == 0 && n.mindur == 36;
  EXPECT_GT(changed, 0);
}

}  // namespace
