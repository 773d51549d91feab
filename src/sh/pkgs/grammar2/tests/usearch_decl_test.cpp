// The records' container declarations: every type is found, and serial forms written field by field in
// the records' documented order come back as the structs and are written again byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "enginetest.h"
#include "obj.h"
#include "pronun4.h"
#include "usearchpkg.h"

namespace {

/// Big-endian serial bytes of one object, built field by field.
struct Serial {
  std::string body;
  Serial &u8(uint8_t v) { body.push_back(static_cast<char>(v)); return *this; }
  Serial &u16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
  Serial &u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Serial &f32(float f) { uint32_t v; memcpy(&v, &f, 4); return u32(v); }
  Serial &bytes(const std::string &s) { body += s; return *this; }
  std::string Object(const std::string &type) const {
    std::string head = type + std::string("\0\n", 2);
    Serial len;
    len.u32(static_cast<uint32_t>(head.size() + body.size()));
    return len.body + head + body;
  }
};

class UsearchDecl : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Obj_Init(interp_), TCL_OK);
  }
  // The object read from its serial form; its bytes written again must be the same.
  ObjEntry *Read(const std::string &bytes) {
    GS_Result *r = Obj_Result(interp_);
    size_t pos = 0;
    ObjEntry *e = Cntr_Deserialize(r, nullptr, reinterpret_cast<const unsigned char *>(bytes.data()), &pos,
                                   bytes.size());
    EXPECT_NE(e, nullptr) << GS_GetResult(r);
    if (!e) return nullptr;
    EXPECT_EQ(pos, bytes.size());
    uint64_t size = 0;
    EXPECT_EQ(Cntr_SerialSize(r, e, &size), 0) << GS_GetResult(r);
    std::string again(size, '\0');
    pos = 0;
    EXPECT_EQ(Cntr_Serialize(r, e, reinterpret_cast<unsigned char *>(again.data()), &pos), 0);
    EXPECT_EQ(again, bytes);
    return e;
  }
  void Free(ObjEntry *e) { EXPECT_EQ(Cntr_FreeObject(Obj_Result(interp_), e), 0); }
};

TEST_F(UsearchDecl, EveryTypeMatchesItsRecord) {
  for (const Cntr_Decl *d : {&kUsNode2Decl, &kUsGraph2Decl, &kUsGraphDecl, &kUsAModelDecl, &kUsSearchCDecl,
                             &kUsSearchFC3Decl, &kUsCSearchCDecl, &kUsSearchCFCDecl, &kDurTableDecl,
                             &kPhonRuleDecl, &kPhonElementDecl, &kPhonRulesDecl}) {
    Cntr *t = nullptr;
    GS_Result *r = Obj_Result(interp_);
    ASSERT_EQ(Cntr_FindDecl(r, d, &t), 0) << d->name << ": " << GS_GetResult(r);
    EXPECT_TRUE(Cntr_Serialisable(t)) << d->name;
  }
}

TEST_F(UsearchDecl, GraphInFieldOrder) {
  // Two nodes: "w" from the start looping on itself to the end, then a phone node.
  Serial s;
  s.u32(2).u32(2);
  s.u32(0).f32(1.5f).f32(2.5f).f32(-1.0f).u16(GR_NAMED).u32(7).u32(2).u32(2).u32(0).u32(2).u32(0xFFFFFFFF).u32(0);
  s.u32(3).f32(0).f32(0).f32(0).u16(GR_PHONE).u32(0).u32(0).u32(1).u32(0);
  s.u32(4).bytes(std::string("w\0g\0", 4));
  ObjEntry *e = Read(s.Object("usearch/graph2"));
  ASSERT_NE(e, nullptr);
  const auto *g = static_cast<const GrGraph *>(e->data);
  ASSERT_EQ(g->nnodes, 2u);
  EXPECT_EQ(g->name, 2);
  EXPECT_EQ(g->nodes[0].maxdur, 2.5f);
  EXPECT_EQ(g->nodes[0].extra, 7u);
  EXPECT_EQ(g->nodes[0].succ[1], 2);
  EXPECT_EQ(g->nodes[0].pred[0], GR_START);
  EXPECT_EQ(g->nodes[1].nsucc, 0u);
  EXPECT_EQ(g->nodes[1].pred[0], 0);
  EXPECT_STREQ(g->pool + g->name, "g");
  Free(e);

  // The kept graph holds the same record inline.
  ObjEntry *k = Read(s.Object("usearch/graph"));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(static_cast<const UsearchGraph *>(k->data)->graph.nodes[1].label, 3u);
  Free(k);
}

TEST_F(UsearchDecl, FlatSearchInFieldOrder) {
  // Two states in a chain (the second stores its only successor as -1), one word symbol.
  Serial s;
  s.u16(1).u16(1).u16(1).u16(1).u16(1).u16(12);      // models, starts, ends, symbols, words, inputs
  s.u32(2).u32(0).u32(1).u32(2).f32(10.0f).u32(0xABCD1234);  // states, back, arcs, pool, frame, crc
  s.u8(3).u8(9).u16(5).u16(0xFFE0);                    // the model
  s.u32(0).bytes(std::string("w\0", 2));
  s.u16(0).u16(0);                                     // model of state
  s.u16(1).u16(0xFFFF);                                // successor counts
  s.u16(0xFFFF).u16(0);                                // predecessor counts
  s.u32(0).u32(1);
  s.u32(2);                                            // state 0 leads to symbol 0
  s.u32(1).u32(0);                                     // start, end
  s.u32(1).u16(77);                                    // language model
  ObjEntry *e = Read(s.Object("usearch/searchfC3"));
  ASSERT_NE(e, nullptr);
  const auto *f = static_cast<const UsSearchFC3 *>(e->data);
  EXPECT_EQ(f->inputLength, 12);
  EXPECT_EQ(f->crc, 0xABCD1234u);
  EXPECT_EQ(f->models[0].maxframes, 9);
  EXPECT_EQ(f->models[0].score, -32);
  EXPECT_EQ(f->nsucc[1], -1);
  EXPECT_EQ(f->arcs[0], 2u);
  EXPECT_EQ(f->starts[0], 1u);
  EXPECT_EQ(f->lm[0], 77);
  Free(e);
}

TEST_F(UsearchDecl, RuleSetAndDurationTableInFieldOrder) {
  // One rule "f": {t d} -> dx, optional.
  Serial s;
  s.u16(1).u16(3).u16(1);
  s.u16(0).u16(3).u16(1).u16(1).u16(0).u16(2);
  s.u16(2).u16(0).u16(1);
  s.u32(2).u32(4).u32(6);
  s.u32(9).bytes(std::string("f\0t\0d\0dx\0", 9));
  ObjEntry *e = Read(s.Object("pronun4/phonrules"));
  ASSERT_NE(e, nullptr);
  const auto *p = static_cast<const PhonRules *>(e->data);
  ASSERT_EQ(p->nrules, 1);
  EXPECT_EQ(p->rules[0].flags, PR_ACTIVE | PR_OPTIONAL);
  EXPECT_EQ(p->rules[0].replace[0], 2);
  EXPECT_EQ(p->elements[0].members[1], 1);
  EXPECT_STREQ(p->pool + p->symbols[2], "dx");
  Free(e);

  // Order 1 with one unigram of phone 1 in bucket (991 mod 16) = 15.
  Serial d;
  d.u8(2).u32(4).u32(0).u32(2).bytes(std::string("a\0b\0", 4));
  d.u32(1).u32(DUR_BUCKETS).u32(DUR_MULTIPLIER).u32(19);
  std::string entries(15, '\xFF');
  entries += std::string("\x01\x50\x10\xFF", 4);
  d.bytes(entries).u32(17);
  for (uint32_t b = 0; b <= 16; ++b) d.u32(b < 16 ? b : 19);
  ObjEntry *t = Read(d.Object("durmodel"));
  ASSERT_NE(t, nullptr);
  const auto *dt = static_cast<const DurTable *>(t->data);
  EXPECT_EQ(dt->nphones, 2);
  EXPECT_EQ(dt->entries[16], 0x50);
  EXPECT_EQ(dt->offsets[16], 19u);
  Free(t);
}

}  // namespace
