// The records' container declarations: every type is found, and a descriptor
// and a duration model survive their serial form (the count fields are the right ones).
#include <gtest/gtest.h>

#include <cstring>

#include "enginetest.h"
#include "nnpkg.h"
#include "obj.h"
#include "xmalloc.h"

namespace {

// Builds container types from their declarations and sends hand-filled records through serialising
// and back. Type turns a declaration into a Cntr, Array builds the heap arrays a record points to,
// and RoundTrip returns a second entry whose fields are compared with the values put in. The
// records are made with XMALLOC and handed to Cntr_NewObject; from then on the tests release only
// the entries, through Cntr_FreeObject.
class NnDecl : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Obj_Init(interp_), TCL_OK);
  }
  Cntr *Type(const Cntr_Decl &d) {
    Cntr *t = nullptr;
    GS_Result *r = Obj_Result(interp_);
    EXPECT_EQ(Cntr_FindDecl(r, &d, &t), 0) << GS_GetResult(r);
    return t;
  }
  // The record rebuilt from the entry's serial form.
  ObjEntry *RoundTrip(ObjEntry *e) {
    GS_Result *r = Obj_Result(interp_);
    uint64_t size = 0;
    EXPECT_EQ(Cntr_SerialSize(r, e, &size), 0) << GS_GetResult(r);
    // The buffer has exactly the size Cntr_SerialSize reported, so that call must come before
    // Cntr_Serialize writes here.
    std::string buf(size, '\0');
    size_t pos = 0;
    EXPECT_EQ(Cntr_Serialize(r, e, reinterpret_cast<unsigned char *>(buf.data()), &pos), 0) << GS_GetResult(r);
    // Writing used the same cursor, so it must go back to 0 or reading would not start at the
    // first byte.
    pos = 0;
    ObjEntry *back = Cntr_Deserialize(r, nullptr, reinterpret_cast<const unsigned char *>(buf.data()), &pos,
                                      buf.size());
    EXPECT_NE(back, nullptr) << GS_GetResult(r);
    return back;
  }
  template <typename T>
  static T *Array(std::initializer_list<T> v) {
    T *p = static_cast<T *>(XMALLOC(v.size() * sizeof(T)));
    std::copy(v.begin(), v.end(), p);
    return p;
  }
};

TEST_F(NnDecl, EveryTypeMatchesItsRecord) {
  for (const Cntr_Decl *d : {&kNnCDecl, &kInnCDecl, &kCnnCDecl, &kNnDecl, &kInnDecl, &kCnnDecl, &kNnPhoneDecl,
                             &kNnMapDecl, &kNnDescript2Decl, &kNnDurNodeDecl, &kNnDurModelDecl}) {
    Cntr *t = Type(*d);
    ASSERT_NE(t, nullptr) << d->name;
    // Cntr_Serialisable must answer 0 for exactly these three types and non-zero for the other
    // eight.
    bool runtime = d == &kNnDecl || d == &kInnDecl || d == &kCnnDecl;
    EXPECT_EQ(Cntr_Serialisable(t) == 0, runtime) << d->name;
  }
}

TEST_F(NnDecl, DescriptorAndDurationModelSurviveTheirSerialForm) {
  Cntr *type = Type(kNnDescript2Decl);
  ASSERT_NE(type, nullptr);
  auto *d = static_cast<NnDescript2 *>(XMALLOC(sizeof(NnDescript2)));
  // Fields not assigned below are then zero or null, not heap garbage that the serialiser could
  // read.
  memset(d, 0, sizeof *d);
  d->nphones = 2;
  d->phones = static_cast<NnPhone *>(XMALLOC(2 * sizeof(NnPhone)));
  // The leading 3 is nleft and must equal the length of the left array; the side without units has
  // count 0 and a null pointer.
  d->phones[0] = {3, 0, 0, 7, 20, 300, 0, Array<uint16_t>({0, 1, 4}), nullptr};
  d->phones[1] = {0, 3, 1, 0, 30, 400, 3, nullptr, Array<uint16_t>({1, NN_NO_UNIT, 5})};
  d->nmaps = 1;
  d->maps = static_cast<NnMap *>(XMALLOC(sizeof(NnMap)));
  d->maps[0] = {6, 0, 10, 100};
  d->phonePoolLength = 9;
  // Names are packed with their terminators: "aa" starts at 0, "b" at 3 and "a1" at 6, which makes
  // 9 bytes.
  d->phonePool = Array<char>({'a', 'a', 0, 'b', 0, 0, 'a', '1', 0});
  d->nunits = 3;
  // Offsets into unitPool, where "x", "y" and "z" each take two bytes.
  d->unitNames = Array<uint32_t>({0, 2, 4});
  d->unitPoolLength = 6;
  d->unitPool = Array<char>({'x', 0, 'y', 0, 'z', 0});
  d->ncopies = 1;
  d->copies = Array<uint16_t>({0});
  d->firstCopy = 2;
  d->spared = 1;
  GS_Result *r = Obj_Result(interp_);
  ObjEntry *e = Cntr_NewObject(r, type, d);
  ASSERT_NE(e, nullptr) << GS_GetResult(r);
  ObjEntry *back = RoundTrip(e);
  ASSERT_NE(back, nullptr);
  const auto *b = static_cast<const NnDescript2 *>(back->data);
  ASSERT_EQ(b->nphones, 2);
  EXPECT_EQ(b->phones[0].nleft, 3);
  // The last element is the one checked, since an array copied with too small a count would lose
  // it.
  EXPECT_EQ(b->phones[0].left[2], 4);
  EXPECT_EQ(b->phones[1].right[1], NN_NO_UNIT);
  EXPECT_EQ(b->phones[1].name, 3u);
  EXPECT_EQ(b->maps[0].maxdur, 100);
  EXPECT_EQ(std::string(b->phonePool + 6), "a1");
  EXPECT_EQ(b->unitNames[2], 4u);
  EXPECT_EQ(std::string(b->unitPool + 4), "z");
  EXPECT_EQ(b->copies[0], 0);
  EXPECT_EQ(b->firstCopy, 2);
  EXPECT_EQ(Cntr_FreeObject(r, back), 0);
  EXPECT_EQ(Cntr_FreeObject(r, e), 0);

  Cntr *mtype = Type(kNnDurModelDecl);
  auto *m = static_cast<NnDurModel *>(XMALLOC(sizeof(NnDurModel)));
  m->crc = 0xDEADBEEFu;
  m->nunits = 1;
  m->nnodes = 3;
  m->nodes = static_cast<NnDurNode *>(XMALLOC(3 * sizeof(NnDurNode)));
  // Node 0 has one child, index 2; the other nodes pair a zero count with a null array.
  m->nodes[0] = {0, 0xFFFF, 0xFFFF, 1, Array<uint32_t>({2})};
  m->nodes[1] = {0, 0xFFFF, 0xFFFF, 0, nullptr};
  m->nodes[2] = {0, 4, 9, 0, nullptr};
  ObjEntry *me = Cntr_NewObject(r, mtype, m);
  ASSERT_NE(me, nullptr) << GS_GetResult(r);
  ObjEntry *mb = RoundTrip(me);
  ASSERT_NE(mb, nullptr);
  const auto *n = static_cast<const NnDurModel *>(mb->data);
  EXPECT_EQ(n->crc, 0xDEADBEEFu);
  ASSERT_EQ(n->nnodes, 3u);
  EXPECT_EQ(n->nodes[0].children[0], 2u);
  EXPECT_EQ(n->nodes[2].maxdur, 9);
  Cntr_FreeObject(r, mb);
  Cntr_FreeObject(r, me);
}

}  // namespace
