// The two compiled forms of small unit graphs, byte for byte and field by field.
#include <gtest/gtest.h>

#include "descriptor.h"
#include "grgraph.h"
#include "xmalloc.h"

namespace {

gr::Node Unit(uint32_t unit, std::vector<int32_t> pred, std::vector<int32_t> succ) {
  gr::Node n;
  n.label = unit;
  n.mindur = 30;
  n.maxdur = 60;
  n.pred = std::move(pred);
  n.succ = std::move(succ);
  return n;
}
gr::Node Word(const char *name) {
  gr::Node n;
  n.flags = GR_NAMED;
  n.name = name;
  return n;
}

// A chain of three states ending the word "w", and a state looping on itself before a second.
gr::Graph Chain() {
  gr::Graph g;
  g.nodes = {Unit(7, {gr::kStart}, {1}), Unit(7, {0}, {2}), Unit(7, {1}, {3, gr::kEnd}), Word("w")};
  return g;
}
gr::Graph Loop() {
  gr::Graph g;
  g.nodes = {Unit(7, {gr::kStart, 0}, {0, 1}), Unit(8, {0}, {2, gr::kEnd}), Word("w")};
  return g;
}

const TestDescriptor &Desc() {
  static const TestDescriptor d({{"a", 20, 100, 0, {}, {}}}, {}, 12);
  return d;
}

template <typename T>
std::vector<T> V(const T *p, size_t n) {
  return p ? std::vector<T>(p, p + n) : std::vector<T>();
}

TEST(GrEncode, ByteCoded) {
  GrError err;
  UsSearchC *c = Gr_EncodeSearchC(Chain(), 10, -1, Desc().get(), &err);
  ASSERT_NE(c, nullptr) << err.message;
  // Two models: the word's end carries the penalty; the one used twice comes first.
  ASSERT_EQ(c->nmodels, 2);
  EXPECT_EQ(c->models[0].score, 0);
  EXPECT_EQ(c->models[1].score, -32);
  EXPECT_EQ(c->models[0].minframes, 3);
  EXPECT_EQ(c->models[0].maxframes, 6);
  // Each chain member is one byte with the fall-through mark; the label is word label 0.
  EXPECT_EQ(V(c->code, c->codeLength), (std::vector<uint8_t>{0x80, 0x80, 0x81, 0x80}));
  EXPECT_EQ(V(c->offsetTable, c->offsetTableLength), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3}));
  EXPECT_EQ(V(c->starts, c->nstarts), std::vector<uint32_t>{0});
  EXPECT_EQ(V(c->ends, c->nends), std::vector<uint32_t>{2});
  EXPECT_EQ(c->nstates, 3u);
  EXPECT_STREQ(c->labelPool, "w");
  EXPECT_EQ(c->crc, NnNames_Crc(Desc().get()));
  Gr_FreeSearchC(c);

  c = Gr_EncodeSearchC(Loop(), 10, 0, Desc().get(), &err);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(V(c->code, c->codeLength), (std::vector<uint8_t>{0x00, 0x80, 0x01, 0x81, 0x80}));
  Gr_FreeSearchC(c);
}

TEST(GrEncode, Flat) {
  GrError err;
  UsSearchFC3 *f = Gr_EncodeSearchF(Chain(), 10, -1, Desc().get(), &err);
  ASSERT_NE(f, nullptr) << err.message;
  // The chain runs from high numbers to low and stores no arcs between its members.
  EXPECT_EQ(f->nback, 0u);
  EXPECT_EQ(V(f->nsucc, 3), (std::vector<int16_t>{1, -1, -1}));
  EXPECT_EQ(V(f->npred, 3), (std::vector<int16_t>{-1, -1, 0}));
  EXPECT_EQ(V(f->arcs, f->narcs), std::vector<uint32_t>{3});
  EXPECT_EQ(V(f->modelOfState, 3), (std::vector<uint16_t>{1, 0, 0}));
  EXPECT_EQ(V(f->starts, f->nstarts), std::vector<uint32_t>{2});
  EXPECT_EQ(V(f->ends, f->nends), std::vector<uint32_t>{0});
  EXPECT_EQ(f->nsymbols, 1);
  EXPECT_EQ(f->nwords, 1);
  EXPECT_EQ(f->inputLength, 12);
  Gr_FreeSearchF(f);

  f = Gr_EncodeSearchF(Loop(), 10, 0, Desc().get(), &err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->nback, 1u);
  EXPECT_EQ(V(f->npred, 2), (std::vector<int16_t>{1, 1}));
  EXPECT_EQ(V(f->nsucc, 2), (std::vector<int16_t>{2, 1}));
  EXPECT_EQ(V(f->arcs, f->narcs), (std::vector<uint32_t>{0, 0, 1, 0, 2}));
  EXPECT_EQ(V(f->arcStart, 2), (std::vector<uint32_t>{0, 3}));
  Gr_FreeSearchF(f);
}

TEST(GrEncode, FrameSizeMustBePositive) {
  GrError err;
  EXPECT_EQ(Gr_EncodeSearchF(Chain(), 0, 0, Desc().get(), &err), nullptr);
  EXPECT_EQ(err.code, 1);
}

}  // namespace

namespace {

gr::Node PhoneLabel(uint32_t phone) {
  gr::Node n;
  n.flags = GR_PHONE;
  n.label = phone;
  return n;
}

// Heads and their folded units, "u3+u4 | u5" (a state a line, "|" between states), and the side labels.
std::string States(const gr::Graph &g, const std::vector<GrCollapsed> &c) {
  std::string out;
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    if (g.nodes[i].flags) continue;
    out += (out.empty() ? "" : " | ") + std::to_string(g.nodes[i].label);
    for (const GrCollapsed::Unit &u : c[i].chain) out += "+" + std::to_string(u.unit);
    for (int32_t s : c[i].side) out += " [" + std::to_string(s) + "]";
  }
  return out;
}

TEST(GrCollapse, ChainLimitsAndBranches) {
  // Units 1..5 in a chain ending word "w", phone labels after units 2 and 5 (labels renumbered as
  // absorbed units go).
  auto chain = [] {
    gr::Graph g;
    g.nodes = {Unit(1, {gr::kStart}, {1}), Unit(2, {0}, {2, 6}), Unit(3, {1}, {3}), Unit(4, {2}, {4}),
               Unit(5, {3}, {5, 7, gr::kEnd}), Word("w"), PhoneLabel(0), PhoneLabel(1)};
    return g;
  };
  const std::pair<int, const char *> cases[] = {
      {1, "1 | 2 [6] | 3 | 4 | 5 [7]"},
      {3, "1+2+3 [3] | 4+5 [4]"},
      {1000, "1+2+3+4+5 [2] [3]"},
  };
  for (auto [limit, text] : cases) {
    gr::Graph g = chain();
    const std::vector<GrCollapsed> c = Gr_CollapseStates(&g, limit);
    EXPECT_EQ(States(g, c), text) << limit;
  }
  // A word label is a second successor; a node with two predecessors is never absorbed.
  gr::Graph g;
  g.nodes = {Unit(1, {gr::kStart}, {1, 4}), Unit(2, {0, 3}, {2}), Unit(3, {1}, {gr::kEnd}), Unit(4, {gr::kStart}, {1}),
             Word("w")};
  const std::vector<GrCollapsed> c = Gr_CollapseStates(&g, 5);
  EXPECT_EQ(States(g, c), "1 | 2+3 | 4");
  EXPECT_EQ(g.nodes[1].succ, std::vector<int32_t>{gr::kEnd});
  EXPECT_EQ(g.nodes[2].succ, std::vector<int32_t>{1});
}

TEST(GrCollapse, Encoders) {
  // Four units of 50 each at a frame of 1: the summed minimum of 200 frames is stored as 127, the maximum
  // as 200.
  gr::Graph g;
  g.nodes = {Unit(1, {gr::kStart}, {1}), Unit(2, {0}, {2}), Unit(3, {1}, {3}), Unit(4, {2}, {4, gr::kEnd}), Word("w")};
  for (gr::Node &n : g.nodes) n.mindur = n.maxdur = 50;
  g.nodes[1].score = -1;
  const std::vector<GrCollapsed> c = Gr_CollapseStates(&g, 0x7fffffff);
  GrError err;
  UsCSearchC *b = Gr_EncodeCSearch(g, c, 1, 0.5, Desc().get(), &err);
  ASSERT_NE(b, nullptr) << err.message;
  // Score -32 + 16: one byte 0x70; the head and three folded units, the word label one node on; then the
  // label's own code.
  EXPECT_EQ(V(b->code, b->codeLength), (std::vector<uint8_t>{0x80 | 127, 200, 0x70, 0x81, 0x82, 0x83, 0x04, 0x01, 0x80}));
  EXPECT_EQ(V(b->starts, b->nstarts), std::vector<uint32_t>{0});
  EXPECT_EQ(V(b->ends, b->nends), std::vector<uint32_t>{0});
  Gr_FreeCSearch(b);
  UsSearchCFC *f = Gr_EncodeCSearchF(g, c, 1, 0.5, Desc().get(), &err);
  ASSERT_NE(f, nullptr) << err.message;
  ASSERT_EQ(f->nstates, 1u);
  EXPECT_EQ(f->minframes[0], 0x80 | 127);
  EXPECT_EQ(f->maxframes[0], 200);
  EXPECT_EQ(f->nunits[0], 4);
  EXPECT_EQ(V(f->unitTable, f->unitTableLength), (std::vector<uint16_t>{1, 2, 3, 4, static_cast<uint16_t>(-16)}));
  EXPECT_EQ(f->nsucc[0], 1);  // the word label
  EXPECT_EQ(V(f->arcs, f->narcs), std::vector<uint32_t>{1});
  EXPECT_EQ(f->nwords, 1);
  Gr_FreeCSearchF(f);
  // Units too large for the byte code.
  gr::Graph big;
  big.nodes = {Unit(9000, {gr::kStart}, {gr::kEnd})};
  const std::vector<GrCollapsed> one = Gr_CollapseStates(&big, 2);
  EXPECT_EQ(Gr_EncodeCSearch(big, one, 1, 0, Desc().get(), &err), nullptr);
  EXPECT_EQ(err.code, 7);
  EXPECT_EQ(err.message, "9000");
}

}  // namespace
