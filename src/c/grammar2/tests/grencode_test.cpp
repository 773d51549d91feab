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
