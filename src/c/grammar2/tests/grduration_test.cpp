// Durations from a phone-sequence table over the graph's paths; the lip-sync shape stays bounded.
#include <gtest/gtest.h>

#include "descriptor.h"
#include "duration.h"
#include "duration_fixture.h"
#include "grgraph.h"
#include "nn.h"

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

namespace {

// Units 0 -> 1 -> 2 in a chain; the model knows unit 1 alone (forward 10-20), 1 before 2 (forward 30-40)
// and 1 after 0 (backward 50-70).
TEST(GrDurationsFromModel, ContextsBothWays) {
  TestDescriptor desc({{"a", 20, 100, 0, {}, {}}}, {}, 3);
  NnDurModel *m = DurModel_New(desc.get());
  ASSERT_NE(m, nullptr);
  const uint16_t one[] = {1}, fwd[] = {1, 2}, back[] = {1, 0};
  ASSERT_EQ(DurModel_Add(m, one, 1, 1, 10, 20), 0);
  ASSERT_EQ(DurModel_Add(m, fwd, 2, 1, 30, 40), 0);
  ASSERT_EQ(DurModel_Add(m, one, 1, 0, 1, 2), 0);
  ASSERT_EQ(DurModel_Add(m, back, 2, 0, 50, 70), 0);
  gr::Graph g;
  auto unit = [](uint32_t u, std::vector<int32_t> p, std::vector<int32_t> s) {
    gr::Node n;
    n.label = u;
    n.mindur = 5;
    n.maxdur = 6;
    n.pred = std::move(p);
    n.succ = std::move(s);
    return n;
  };
  g.nodes = {unit(0, {gr::kStart}, {1}), unit(1, {0}, {2}), unit(2, {1}, {gr::kEnd})};
  Gr_DurationsFromModel(&g, desc.get(), m);
  // Unit 1: forward 30-40 (longest context), backward 50-70: their integer means.
  EXPECT_EQ(g.nodes[1].mindur, 40);
  EXPECT_EQ(g.nodes[1].maxdur, 55);
  // Units the model does not know keep their durations.
  EXPECT_EQ(g.nodes[0].mindur, 5);
  EXPECT_EQ(g.nodes[2].maxdur, 6);
  DurModel_Free(m);
}

}  // namespace
