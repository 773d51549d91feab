// Pronunciations into phone graphs, the optimiser and word expansion: each input's graph or error.
#include <gtest/gtest.h>

#include <iterator>
#include <tuple>
#include <vector>

#include "descriptor.h"
#include "grammar_dump.h"
#include "grgraph.h"
#include "harness_words.h"

namespace {

// Phones a=0, b=1, c=2, p=3, "." = 4; mapped phone ax = 5 (onto a).
const TestDescriptor &Desc() {
  static const TestDescriptor d({{"a", 20, 100, NN_NO_UNIT, {}, {}},
                                 {"b", 30, 200, NN_NO_UNIT, {}, {}},
                                 {"c", 10, 50, NN_NO_UNIT, {}, {}},
                                 {"p", 5, 60, NN_NO_UNIT, {}, {}},
                                 {".", 0, 0, NN_NO_UNIT, {}, {}}},
                                {{"ax", 0, 15, 80}});  // mapped phones
  return d;
}

std::string Pron(const std::string &text, gr::Graph *out = nullptr) {
  gr::Graph g;
  GrError err;
  if (!Gr_CompilePronunciation(text.c_str(), "w", Desc().get(), &g, &err))
    return std::to_string(err.code) + " " + err.message;
  if (out) *out = g;
  return Dump(g);
}

TEST(GrPronunciation, Graphs) {
  const std::pair<const char *, const char *> cases[] = {
      {"a b c", "0:S/1; 1:0/2; 2:1/3; w:2/E"},
      {"a b | a c", "0:S/1,2; 1:0/3; 2:0/3; w:1,2/E"},
      {"a c | b c", "0:S/2; 1:S/2; 2:0,1/3; w:2/E"},
      {"(b | a) c", "0:S/2; 1:S/2; 2:0,1/3; w:2/E"},
      {"a [b]", "0:S/2; 0:S/3; 1:0/3; w:1,2/E"},
      {"[a] b", "0:S/1; 1:S,0/2; w:1/E"},
      {"a | a", "0:S/1; w:0/E"},
      {"ax", "5:S/1; w:0/E"},
      {"\\a", "0:S/1; w:0/E"},
  };
  for (auto [text, graph] : cases) EXPECT_EQ(Pron(text), graph) << text;
}

TEST(GrPronunciation, Durations) {
  gr::Graph g;
  ASSERT_EQ(Pron("p,3,9 a ax,0.5,7 ax", &g), "3:S/1; 0:0/2; 5:1/3; 5:2/4; w:3/E");
  EXPECT_EQ(g.nodes[0].mindur, 3);
  EXPECT_EQ(g.nodes[0].maxdur, 9);
  EXPECT_EQ(g.nodes[1].maxdur, 100);
  EXPECT_EQ(g.nodes[2].mindur, 0.5f);
  EXPECT_EQ(g.nodes[3].mindur, 15);
  EXPECT_EQ(g.nodes[3].maxdur, 80);
  // Equal phones with different durations stay apart.
  EXPECT_EQ(Pron("a,1,5 | a,2,5"), "0:S/2; 0:S/2; w:0,1/E");
}

TEST(GrPronunciation, Errors) {
  const std::pair<const char *, const char *> cases[] = {
      {"zz", "5 zz"},       {"p,3", "5 p,3"},     {"p,3,0", "5 p,3,0"}, {"p,-1,5", "5 p,-1,5"},
      {"ax,0,9", "5 ax,0,9"}, {"<a>", "5 <a>"},   {"", "3 Empty statement \"\""},
      {"a (b", "3 No matching \")\" in: a (b)"},
      {"a ; b", "5 ;"},
      {"a=w; b=<x>;", "5 a=w"},
  };
  for (auto [text, msg] : cases) EXPECT_EQ(Pron(text), msg) << text;
}

TEST(GrOptimize, WordNodesAreNeverMerged) {
  gr::Graph g;
  GrError err;
  ASSERT_TRUE(Gr_ParseGrammar("a=x y | x z;", false, &g, &err));
  Gr_Optimize(&g, 3, &err);
  EXPECT_EQ(err.code, 0);
  EXPECT_EQ(Dump(g), "x:S/1; y:0/E; x:S/3; z:2/E");
}

// Futures compared along every path: a pair reached again by another path is not searched again, a
// loop that comes back to a pair counts as different, one back to the first node as the same.
TEST(GrOptimize, SameFuture) {
  // Phone nodes from {label, successors}; predecessors follow.
  auto graph = [](const std::vector<std::pair<uint32_t, std::vector<int32_t>>> &nodes) {
    gr::Graph g;
    for (auto &[label, succ] : nodes) {
      gr::Node n;
      n.label = label;
      n.flags = GR_PHONE;
      n.succ = succ;
      g.nodes.push_back(n);
    }
    for (size_t i = 0; i < g.nodes.size(); ++i)
      for (int32_t s : g.nodes[i].succ)
        if (s != gr::kEnd) g.nodes[s].pred.push_back(static_cast<int32_t>(i));
    return g;
  };
  // Two ladders of 40 diamonds, 2^40 paths each (the search followed every one); the second one's last
  // phone given as last.
  auto ladders = [&](uint32_t last) {
    std::vector<std::pair<uint32_t, std::vector<int32_t>>> nodes;
    for (int side = 0; side < 2; ++side) {
      const int32_t base = static_cast<int32_t>(nodes.size());
      for (int32_t i = 0; i < 40; ++i) {
        const int32_t z = base + 3 * i;
        nodes.push_back({0, {z + 1, z + 2}});
        nodes.push_back({1, {z + 3}});
        nodes.push_back({2, {z + 3}});
      }
      nodes.push_back({side ? last : 0u, {gr::kEnd}});
    }
    return graph(nodes);
  };
  EXPECT_TRUE(gr::SameFuture(ladders(0), 0, 121));
  EXPECT_FALSE(gr::SameFuture(ladders(1), 0, 121));
  // Two loops alike after the first nodes: the pair comes back.
  EXPECT_FALSE(gr::SameFuture(graph({{2, {1}}, {0, {2}}, {1, {1}}, {2, {4}}, {0, {5}}, {1, {4}}}), 0, 3));
  // A loop back to the first node: the same whatever follows the other.
  EXPECT_TRUE(gr::SameFuture(graph({{0, {1}}, {1, {0}}, {0, {3}}, {1, {4}}, {2, {gr::kEnd}}}), 0, 2));
}

// Nodes are put in path order (predecessors first, then lower labels first where the arcs allow),
// the arcs renumbered with them.
TEST(GrOrderNodes, PathOrderAndArcs) {
  auto graph = [](std::initializer_list<std::tuple<uint32_t, std::vector<int32_t>, std::vector<int32_t>>> nodes) {
    gr::Graph g;
    for (auto &[label, pred, succ] : nodes) {
      gr::Node n;
      n.label = label;
      n.flags = GR_PHONE;
      n.pred = pred;
      n.succ = succ;
      g.nodes.push_back(n);
    }
    return g;
  };
  const gr::Graph cases[] = {
      // a chain listed backwards
      graph({{2, {1}, {gr::kEnd}}, {1, {2}, {0}}, {0, {gr::kStart}, {1}}}),
      // a diamond: p, then b and a side by side, then c
      graph({{2, {1, 2}, {gr::kEnd}}, {1, {3}, {0}}, {0, {3}, {0}}, {3, {gr::kStart}, {1, 2}}}),
      // two nodes before each other: the pulls give up, the order stays
      graph({{1, {1}, {1, gr::kEnd}}, {0, {gr::kStart, 0}, {0}}}),
  };
  const char *const want[] = {
      "0:S/1; 1:0/2; 2:1/E",
      "3:S/1,2; 0:0/3; 1:0/3; 2:1,2/E",
      "1:1/1,E; 0:S,0/0",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    gr::Graph g = cases[i];
    Gr_OrderNodes(&g);
    EXPECT_EQ(Dump(g), want[i]) << i;
  }
}

// A grammar expanded with the pronunciations given as {word, phones}.
std::string Expand(const std::string &grammar, const std::vector<std::pair<std::string, std::string>> &words,
                   gr::Graph *graph = nullptr) {
  gr::Graph gram, out;
  GrError err;
  if (!Gr_ParseGrammar(grammar.c_str(), false, &gram, &err)) return "parse " + err.message;
  std::vector<gr::Graph> prons;
  for (auto &[w, p] : words) {
    gr::Graph g;
    if (!Gr_CompilePronunciation(p.c_str(), w.c_str(), Desc().get(), &g, &err)) return "pron " + err.message;
    prons.push_back(std::move(g));
  }
  if (!Gr_ExpandWords(gram, prons, &out, &err)) return std::to_string(err.code) + " " + err.message;
  if (graph) *graph = out;
  return Dump(out);
}

TEST(GrExpandWords, Graphs) {
  EXPECT_EQ(Expand("g=x y;", {{"x", "a"}, {"y", "b"}}), "0:S/1,2; 1:0/3,E; x:/; y:/");
  // Every "*sil%%" shares one label node with the empty text; "x%l" is labelled "l".
  EXPECT_EQ(Expand("g=*sil%% x%l *sil%%;", {{"*sil", "."}, {"x", "a"}}), "4:S/1,3; 0:0/2,4; 4:1/3,E; :/; l:/");
  // Words sharing their first phones after the same predecessor share them until their labels differ.
  EXPECT_EQ(Expand("g=x | y;", {{"x", "a b"}, {"y", "a c"}}), "0:S/1,2; 1:0/3,E; 2:0/4,E; x:/; y:/");
  // A word loop becomes arcs from its exits back to its entries.
  EXPECT_EQ(Expand("g=<x>;", {{"x", "a b"}}), "0:S,1/1; 1:0/0,2,E; x:/");
  EXPECT_EQ(Expand("g=x q;", {{"x", "a"}}), "5 q");
  EXPECT_EQ(Expand("g=x%m,r;", {{"y", "a"}}), "5 x%m,r");
}

TEST(GrExpandWords, WordsSharingPhonesAfterRefusedMerges) {
  // Found by the fuzzer (the grammar-text harness): each merge of an inserted phone that a sibling refused
  // looked for the phone again from the lowest unexpanded node to the graph's end (eight seconds in the
  // fuzzing build for 346 nodes). The graph is the one it gave before.
  const std::string text =
      "a=w1; ba=.$ w2 +|{>b = @  | <x> w ,x\030\"|*\030\"w0| j=| <x>\t\030\"|~ j=| <x\001\004a x | <x> q> |"
      " <x> q> | <x> w2 ww 0<x|>a @ 2< wx|5w0 w\030x< \"|*\030\"| j=| <x>\t\030\"=<x> {y}|~ j=| <x\001\004a"
      " x | <x>  <x> q> | <x> q> | <x> w2  ><|wx0wa @ 2< wx|5$  w\030x< \"|*\030\"| j=| <x>\t\030\"|~ j=| <"
      "x\001\004a x | <x> q> |w0| j=| <x>\t\030\"|~ jk=| <x\001\004a x | <x> q> | <x> q> | <x> w2 ww 0<x|>a"
      " @ 2< wx|5w0 w\030x< \"|*\030\"| j=| <x>\t\030\"=<x> {y}|~ j=| <x\001\004a x | <x>  <x> q> | <x> q> "
      "| <x> w2  ><|wx0wa @ 2< wx|5$  w\030x< \"|*\030\"| j=| <x>\t\030\"|~ j=| <x\001\004a x | <x>  <x> q>"
      " | <xq> | <x> q> | <x> w2 ww 0<x|>a%y  4x> w2 ww 0<x|>a @ 2< wx|5x I}; ;";
  ASSERT_EQ(text.size(), 566u);
  const gr::Graph g = HarnessPhones(text, false, Desc().get(), "ax");
  size_t arcs = 0, labels = 0;
  for (const gr::Node &n : g.nodes) {
    arcs += n.succ.size();
    labels += (n.flags & GR_NAMED) != 0;
  }
  EXPECT_EQ(g.nodes.size(), 346u);
  EXPECT_EQ(arcs, 7735u);
  EXPECT_EQ(labels, 36u);
}

}  // namespace

namespace {

TEST(GrGraphToText, Reductions) {
  const std::pair<const char *, const char *> cases[] = {
      {"a b c", "a b c"},       {"a | b", "a | b"},         {"a [b] c", "a [b] c"},
      {"(a | b) c", "(a | b) c"}, {"[a] b", "[a] b"},       {"ax (b | c)", "ax (b | c)"},
      {"a (b | c) | a", "a [b | c]"},
  };
  for (auto [pron, text] : cases) {
    gr::Graph g;
    ASSERT_NE(Pron(pron, &g).substr(0, 2), "3 ") << pron;
    std::string out;
    EXPECT_TRUE(Gr_GraphToText(g, Desc().get(), &out)) << pron;
    EXPECT_EQ(out, text) << pron;
  }
  // An expanded grammar: its word labels beside the path end nothing; a loop has no text.
  for (auto [grammar, text] : {std::pair<const char *, const char *>{"g=x [y] x;", "a [b c] a"}, {"g=x <y>;", nullptr}}) {
    gr::Graph g;
    Expand(grammar, {{"x", "a"}, {"y", "b c"}}, &g);
    ASSERT_FALSE(g.nodes.empty()) << grammar;
    std::string out;
    EXPECT_EQ(Gr_GraphToText(g, Desc().get(), &out), text != nullptr) << grammar;
    if (text) {
      EXPECT_EQ(out, text);
    }
  }
  // Crossed paths with every candidate at the start or the end do not reduce.
  gr::Graph g;
  ASSERT_EQ(Pron("a c | a p | b c", &g), "0:S/2,3; 1:S/2; 2:0,1/4; 3:0/4; w:2,3/E");
  std::string out = "unchanged";
  EXPECT_FALSE(Gr_GraphToText(g, Desc().get(), &out));
  EXPECT_EQ(out, "unchanged");
}

TEST(GrGraphToText, ManyAlternativesReduceInTime) {
  // Found by the fuzzer (its grammar-text harness: the text's grammar, its words given four pronunciations
  // in turn). The first: each reduction step compared every pair of nodes' arcs and built two lists for
  // every arc (twelve seconds in the fuzzing build for 135 nodes); its text is the one it gave before.
  const std::string alternatives =
      "*emo= | [a] [**sia] [* [*= |\"*emo= | [a] %[**sia] [*] [*sl%mosi     w3 +       w2 +|                           "
      "w3 a] [*] [*sl%mo= | [a] [**sia] *[] [*= | [a] [**si] [*sl%mo= | [a] [**sia] *K] [*= | [a] [**sia] [*] "
      "[*sl%%] sl%w3g[ ssseo[|a x*sia] [*] [*sl%%] sl%w3%] sl%%] x=a;w3";
  gr::Graph g = HarnessPhones(alternatives, false, Desc().get(), "ax");
  EXPECT_EQ(g.nodes.size(), 135u);
  std::string out;
  ASSERT_TRUE(Gr_GraphToText(g, Desc().get(), &out));
  EXPECT_EQ(out.size(), 55615u);
  EXPECT_EQ(out.substr(0, 60), "[a b] [. a .] [(a | b) [ax] ((b | a | b | b | a | b | b (b |");
  EXPECT_EQ(out.substr(out.size() - 60), "(b | a b b)) [(a | b) [ax]] [(a | b) [ax]] . a . . a .)] a b");
  // The second: 122 phones split into 5,154 over 26,644 steps, each scanning the whole graph for the first
  // node it applies to (three minutes), for a text of 1.4 MB. A graph split past sixteen times its size has
  // no text (every corpus graph with a text stays under eight).
  const std::string splits =
      "*emo= | [a] [**sia] [* [*= |\"*emo= | [a] %[**sia] [*] [*sl%mosi     w3 +       w2 +|               "
      "            w3 a] [*] [*sl%mo= | [a] [**sia] *[] [*= | [a] [**si] [*sl%mo= | [a] [**sia] *K] [*= | ["
      "a] [**sia] [*] [*sl%%[*] [*sl%mosi     w3 +       w2 +|                           w3 a] [*] [*sl%mo="
      " | [a] [**sia] *[] [*= | [a] [**si]] sl%w3%] sl%%[a] [**sia] [*] [*sl%%] sl%w3%] sl%%] x=a;w3";
  g = HarnessPhones(splits, false, Desc().get(), "ax");
  EXPECT_EQ(g.nodes.size(), 177u);
  out = "unchanged";
  EXPECT_FALSE(Gr_GraphToText(g, Desc().get(), &out));
  EXPECT_EQ(out, "unchanged");
}

}  // namespace
