// Phones into acoustic units: layers by context, the second centre unit, labels, durations, failures.
#include <gtest/gtest.h>

#include "descriptor.h"
#include "grammar_dump.h"
#include "grgraph.h"
#include "phonbuild.h"

namespace {

constexpr uint16_t X = NN_NO_UNIT;

// a: left units 1 (after a) and 2 (after b), own unit 0, right units 3 (before a) and 4 (before b);
// b: own unit 5 only; ".": no units; z: no units. The context lists end with the maximum's entry.
TestDescriptor Desc(uint16_t afterB = 2, uint16_t beforeB = 4) {
  return TestDescriptor({{"a", 20, 100, 0, {1, afterB, X, X, 0}, {3, beforeB, X, X, 0}},
                         {"b", 30, 200, 5, {}, {}},
                         {".", 0, 0, X, {}, {}},
                         {"z", 10, 10, X, {}, {}}});
}

std::string Units(const std::string &grammar, const std::vector<std::pair<std::string, std::string>> &words,
                  const TestDescriptor &d, gr::Graph *out = nullptr, const char *rules = nullptr) {
  gr::Graph gram, g;
  GrError err;
  if (!Gr_ParseGrammar(grammar.c_str(), false, &gram, &err)) return "parse " + err.message;
  std::vector<gr::Graph> prons;
  for (auto &[w, p] : words) {
    gr::Graph pg;
    if (!Gr_CompilePronunciation(p.c_str(), w.c_str(), d.get(), &pg, &err)) return "pron " + err.message;
    prons.push_back(std::move(pg));
  }
  if (!Gr_ExpandWords(gram, prons, &g, &err)) return "words " + err.message;
  // Each rule in turn. A rule stopped at the engine's bound fails the compiler; its graph still goes on
  // here, as a graph of that shape may come from a file.
  bool applied = true;
  for (size_t at = 0, depth = 0, from = 0; rules && rules[at]; ++at) {
    depth += rules[at] == '{';
    if (rules[at] != '}' || --depth) continue;
    std::string why;
    PhonRules *r = Phonology_Build(std::string(rules + from, rules + at + 1).c_str(), &why);
    from = at + 1;
    if (!r) return "rules " + why;
    GrRuleSet *s = Gr_PrepareRuleSet(r, d.get(), true, {}, {}, {}, &err);
    applied = s && Gr_ApplyRuleSet(&g, s, &err);
    Gr_FreeRuleSet(s);
    Phonology_Free(r);
    if (!s) return "rules " + err.message;
  }
  if (!applied) Gr_OrderNodes(&g);
  if (!Gr_ExpandUnits(&g, d.get(), &err)) return std::to_string(err.code) + " " + err.message;
  if (out) *out = g;
  return Dump(g);
}

TEST(GrExpandUnits, Layers) {
  const TestDescriptor d = Desc();
  gr::Graph g;
  // a from the start: its own unit, then the right unit before b; b only its own.
  EXPECT_EQ(Units("g=x;", {{"x", "a b"}}, d, &g), "0:S/1; 4:0/2,4; 5:1/3,5,E; x:/; 0:/; 1:/");
  EXPECT_EQ(g.nodes[0].mindur, 10);
  EXPECT_EQ(g.nodes[0].maxdur, 50);
  EXPECT_EQ(g.nodes[2].maxdur, 200);
  // a after b at the end: the left unit after b and its own; no right units with only the end after it.
  EXPECT_EQ(Units("g=x;", {{"x", "b a"}}, d), "5:S/1,4; 2:0/2; 0:1/3,5,E; x:/; 1:/; 0:/");
  // a that may end or go on: a second own unit ends the network without a right context.
  EXPECT_EQ(Units("g=x [x];", {{"x", "a"}}, d), "0:S/2; 0:S/5,6,E; 3:0/3,5,6; 1:2/4; 0:3/5,6,E; x:/; 0:/");
  // All three layers: a third of the durations each, rounded up, at least 5.
  EXPECT_EQ(Units("g=x;", {{"x", "b a,4,61 b"}}, d, &g), "5:S/1,6; 2:0/2; 0:1/3; 4:2/4,7; 5:3/5,6,E; x:/; 1:/; 0:/");
  EXPECT_EQ(g.nodes[1].mindur, 5);
  EXPECT_EQ(g.nodes[1].maxdur, 21);
}

TEST(GrExpandUnits, BoundariesArePassedOver) {
  const TestDescriptor d = Desc();
  EXPECT_EQ(Units("g=x;", {{"x", ". b ."}}, d), "5:S/1,2,E; x:/; 1:/");
  EXPECT_EQ(Units("g=x y;", {{"x", "a ."}, {"y", ". b"}}, d), "0:S/1; 4:0/2,3,5; 5:1/4,6,E; x:/; y:/; 0:/; 1:/");
}

TEST(GrExpandUnits, BoundaryLoopsThatEndWords) {
  // Words' labels pass back over boundaries to copies of the phones before them; boundaries in a loop
  // handed them round for ever, copy after copy (the last case found by the fuzzer: minutes, then memory).
  const TestDescriptor d = Desc();
  const std::vector<std::pair<std::string, std::string>> words{{"a", "b"}, {"s", "."}, {"t", "."}, {"v", "."}};
  const std::string refused = "15 a loop of boundary phones \".\" ends a word";
  EXPECT_EQ(Units("g=a <(s | t | v)> a;", words, d), refused);
  EXPECT_EQ(Units("g=a <(s | t)> a;", words, d), refused);
  EXPECT_EQ(Units("g=<x> (y | x) [y];", {{"x", ". a b ."}, {"y", "(a | b) [a]"}}, d, nullptr,
                  "{loop {{. b a} {. b a} {. b a} {. b a}} {. . . . .} optional}"),
            refused);
  // One boundary word in a loop ends: its label goes onto the phones before it.
  EXPECT_EQ(Units("g=a <s> a;", words, d), "5:S/1,3,4; 5:0/2,4,E; a:/; s:/; 1:/");
}

TEST(GrExpandUnits, BoundariesEndingWordsAlongManyPaths) {
  // Each path of boundaries that ends a word gives the phone before it a copy: boundary words side by
  // side multiply the paths, and so did the fuzzer's rule, whose boundaries made loops of hundreds of
  // paths (minutes, growing, before the limit).
  const TestDescriptor d = Desc();
  const std::vector<std::pair<std::string, std::string>> words{{"a", "b"}, {"s", "."}, {"t", "."}};
  const std::string refused = "15 boundary phones \".\" end words along too many paths";
  std::string many = "g=a";
  for (int i = 0; i < 12; ++i) many += " (s | t)";
  EXPECT_EQ(Units(many + " a;", words, d).substr(0, 60), refused);
  EXPECT_EQ(Units("g=<x> (y | x) [y];", {{"x", ". a b ."}, {"y", "(a | b) [a]"}}, d, nullptr,
                  "{r {{. b}} {. . . .} optional}"),
            refused);
  // Five boundaries for each: thousands of copies, each joined to hundreds of phones (seconds).
  EXPECT_EQ(Units("g=<x> (y | x) [y];", {{"x", ". a b ."}, {"y", "(a | b) [z]"}}, d, nullptr,
                  "{r {{. b z}} {. . . . .} optional}"),
            refused);
  // Thousands of boundaries, each passed over joining lists of thousands of arcs that every look-up and
  // removal scanned (a minute in the fuzzing build).
  EXPECT_EQ(Units("g=<x> (y | x) [y];", {{"x", ". a b ."}, {"y", "(a | b) [z]"}}, d, nullptr,
                  "{r {{b}} {b .} rewrite} {s {{.}} {. . . . .} optional}"),
            refused);
  // A few such paths are passed over as ever: four paths, four copies of the first a.
  EXPECT_EQ(Units("g=a (s | t) (s | t) a;", words, d),
            "5:S/4,7,8; 5:S/4,7,8; 5:S/4,7,8; 5:S/4,6,8; 5:0,1,2,3/5,8,E; a:/; s:/; t:/; 1:/");
}

TEST(GrExpandUnits, CopiesKeepTheirPhone) {
  // The copy of a phone after the boundary (a loop back) took the phone of the node one further on:
  // here a's units for b, or the two-word loop above kept a boundary as b's unit.
  gr::Graph g;
  ASSERT_EQ(Units("g=<(s a)>;", {{"a", "b"}, {"s", "."}}, Desc(), &g).substr(0, 1), "5");
  for (const gr::Node &n : g.nodes) {
    if (n.flags == 0) {
      EXPECT_EQ(n.label, 5u);
    } else if (n.flags == GR_PHONE) {
      EXPECT_EQ(n.label, 1u);
    }
  }
}

TEST(GrExpandUnits, Failures) {
  EXPECT_EQ(Units("g=x;", {{"x", "b a"}}, Desc(X)), "8 this phone=a prev phone=b");
  EXPECT_EQ(Units("g=x;", {{"x", "a b"}}, Desc(2, X)), "8 this phone=a next phone=b");
  EXPECT_EQ(Units("g=x;", {{"x", "b z"}}, Desc()), "8 z");
}

}  // namespace
