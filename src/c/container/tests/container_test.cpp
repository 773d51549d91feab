// Container types: definition files, the search path, every block type's
// serial form, and rebuilding records from damaged bytes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cntr_block.h"
#include "cntr_fixture.h"

namespace {

using namespace cntrtest;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

std::string Hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

template <typename T>
T* Array(std::initializer_list<T> v) {
  T* p = static_cast<T*>(XMALLOC(sizeof(T) * v.size()));
  std::copy(v.begin(), v.end(), p);
  return p;
}

// A record with every field set; the n-dimensional and network tables are
// left for the container layer to build.
All* MakeAll() {
  All* a = static_cast<All*>(XMALLOC(sizeof(All)));
  memset(a, 0, sizeof *a);
  memcpy(a->tag, "abc", 3);
  a->nbytes = 2;
  a->bytes = Array<char>({'x', '\xff'});
  a->s[0] = 258;
  a->s[1] = -2;
  a->nshort = 1;
  a->shorts = Array<int16_t>({-32768});
  a->nints = 2;
  a->ints = Array<int32_t>({1, -1});
  a->f[0] = 1.0f;
  a->nfloats = 1;
  a->floats = Array<float>({-0.5f});
  a->d[0] = 2.0;
  a->ndoubles = 1;
  a->doubles = Array<double>({0.25});
  a->inl[0].n = 1;
  a->inl[0].vals = Array<int16_t>({7});
  a->inl[1].f = 3.0f;
  a->nsubs = 1;
  a->subs = static_cast<Sub*>(XMALLOC(sizeof(Sub)));
  a->subs[0] = Sub{2, Array<int16_t>({5, 6}), 0.0f};
  a->ndims = 3;
  a->dims = Array<int32_t>({2, 3, 4});
  a->ndata = 0;  // filled from the dimensions
  a->nlayers = 3;
  a->layers = Array<int32_t>({4, 3, 2});
  return a;
}

struct Serial {
  std::vector<unsigned char> bytes;
};

std::vector<unsigned char> SerialOf(GS_Result* r, ObjEntry* e) {
  uint64_t size = 0;
  EXPECT_EQ(Cntr_SerialSize(r, e, &size), 0) << GS_GetResult(r);
  std::vector<unsigned char> b(size);
  size_t pos = 0;
  EXPECT_EQ(Cntr_Serialize(r, e, b.data(), &pos), 0) << GS_GetResult(r);
  EXPECT_EQ(pos, size);
  return b;
}

class Container : public Fixture {};

TEST_F(Container, EveryBlockTypeRoundTripsBigEndian) {
  Cntr* t = nullptr;
  ASSERT_EQ(Cntr_FindDecl(r_, &kAllDecl, &t), 0) << Msg();
  ObjEntry* e = Cntr_NewObject(r_, t, MakeAll());
  ASSERT_NE(e, nullptr) << Msg();
  All* a = static_cast<All*>(e->data);
  // Initialisation sized the data from the dimensions and built both tables.
  ASSERT_EQ(a->ndata, 24);
  ASSERT_EQ(a->nweights, 18);
  for (int i = 0; i < 24; ++i) a->data[i] = static_cast<float>(i);
  for (int i = 0; i < 18; ++i) a->weights[i] = static_cast<float>(100 + i);
  float*** table3 = reinterpret_cast<float***>(a->table);
  EXPECT_EQ(table3[1][2][3], 23.0f);
  EXPECT_EQ(table3[0][1][0], 4.0f);
  EXPECT_EQ(a->net[0][2][3], 111.0f);  // layer 0 into unit 2: weights 8..11
  EXPECT_EQ(a->net[1][1][2], 117.0f);  // layer 1 into unit 1: 12 + 3 + 2

  std::vector<unsigned char> b = SerialOf(r_, e);
  std::string h = Hex(b.data(), b.size());
  // Length word, name line, then the fields in order.
  EXPECT_EQ(Cntr_GetU32(b.data()), b.size() - 4);
  EXPECT_EQ(h.substr(8, 20), Hex(reinterpret_cast<const unsigned char*>("test/all\0\n"), 10));
  std::string fields = h.substr(28);
  EXPECT_EQ(fields.substr(0, 6 + 8 + 4), "616263" "00000002" "78FF");
  EXPECT_EQ(fields.substr(18, 8 + 4 + 4), "0102FFFE" "0001" "8000");  // short 258 is 01 02
  EXPECT_EQ(fields.substr(34, 8 + 16), "00000002" "00000001FFFFFFFF");
  // float 1.0 is 3F 80 00 00; the pointer's count (after it in the record) goes first.
  EXPECT_EQ(fields.substr(58, 8 + 8 + 8), "3F800000" "00000001" "BF000000");
  EXPECT_EQ(fields.substr(82, 16 + 2 + 16), "4000000000000000" "01" "3FD0000000000000");

  // Read back: equal bytes again, and equal values.
  size_t pos = 0;
  ObjEntry* c = Cntr_Deserialize(r_, nullptr, b.data(), &pos, b.size());
  ASSERT_NE(c, nullptr) << Msg();
  EXPECT_EQ(pos, b.size());
  All* ca = static_cast<All*>(c->data);
  EXPECT_EQ(ca->inl[0].vals[0], 7);
  EXPECT_EQ(ca->subs[0].vals[1], 6);
  EXPECT_EQ(reinterpret_cast<float***>(ca->table)[1][2][3], 23.0f);
  EXPECT_EQ(ca->net[1][1][2], 117.0f);
  EXPECT_EQ(SerialOf(r_, c), b);

  ObjEntry* k = Cntr_CloneObject(r_, c);
  ASSERT_NE(k, nullptr) << Msg();
  EXPECT_NE(k->data, c->data);
  EXPECT_EQ(SerialOf(r_, k), b);
  // Freeing releases every pointer, also inside inline sub-records (ASan would tell).
  EXPECT_EQ(Cntr_FreeObject(r_, e), 0);
  EXPECT_EQ(Cntr_FreeObject(r_, c), 0);
  EXPECT_EQ(Cntr_FreeObject(r_, k), 0);
}

TEST_F(Container, TableShapesAndEmptyPointers) {
  Cntr* t = nullptr;
  ASSERT_EQ(Cntr_FindDecl(r_, &kAllDecl, &t), 0) << Msg();
  All* a = static_cast<All*>(XMALLOC(sizeof(All)));
  memset(a, 0, sizeof *a);
  a->ndims = 2;
  a->dims = Array<int32_t>({3, 4});
  a->nlayers = 1;
  a->layers = Array<int32_t>({5});
  ObjEntry* e = Cntr_NewObject(r_, t, a);
  ASSERT_NE(e, nullptr) << Msg();
  // 3 x 4: three row pointers, four elements apart.
  EXPECT_EQ(a->table[1], a->data + 4);
  EXPECT_EQ(a->table[2], a->data + 8);
  EXPECT_EQ(a->bytes, nullptr);
  std::vector<unsigned char> b = SerialOf(r_, e);
  size_t pos = 0;
  ObjEntry* c = Cntr_Deserialize(r_, nullptr, b.data(), &pos, b.size());
  ASSERT_NE(c, nullptr) << Msg();
  All* ca = static_cast<All*>(c->data);
  EXPECT_EQ(ca->bytes, nullptr);  // a count of 0 reads back as no block
  EXPECT_EQ(ca->subs, nullptr);
  EXPECT_EQ(ca->table[2], ca->data + 8);
  Cntr_FreeObject(r_, e);
  Cntr_FreeObject(r_, c);

  // A data count other than the dimensions' product is an error, not the end.
  a = static_cast<All*>(XMALLOC(sizeof(All)));
  memset(a, 0, sizeof *a);
  a->ndims = 2;
  a->dims = Array<int32_t>({3, 4});
  a->ndata = 5;
  a->nlayers = 1;
  a->layers = Array<int32_t>({5});
  EXPECT_EQ(Cntr_NewObject(r_, t, a), nullptr);
  EXPECT_EQ(Msg(), "data block length (5) != dim[0]*dim[1]*...*dim[n] (12)");
  GS_FreeResult(r_);
  r_ = GS_NewResult();
  Cntr_FreeRecord(r_, t, a);
}

TEST_F(Container, DefinitionFilesAndTheSearchPath) {
  th::TempDir a, b;
  Cntr_SetPath((a.path().string() + ";" + b.path().string()).c_str(), 0);
  Cntr* t = nullptr;
  EXPECT_EQ(Cntr_Find(r_, "nothere", &t), 1);
  EXPECT_EQ(Msg(), "container \"nothere\" not found on search path " + a.path().string() + ";" + b.path().string());
  // Names from data never probe paths.
  EXPECT_EQ(Cntr_Find(r_, "../etc/passwd", &t), 1);
  EXPECT_EQ(Msg(), "invalid container name \"../etc/passwd\"");
  for (const char* bad : {"", "/a", "a/", "a//b", "a b", "a\\b"}) EXPECT_FALSE(Cntr_ValidName(bad)) << bad;
  EXPECT_TRUE(Cntr_ValidName("usearch/searchfC3"));

  // Corrupt in the first folder (one byte too long), valid in the second.
  Cntr_Decl one = kPairDecl;
  one.name = "sp/one";
  WriteDecl(a.path(), one, "x86_64", "X");
  WriteDecl(b.path(), one);
  ASSERT_EQ(Cntr_Find(r_, "sp/one", &t), 0) << Msg();
  EXPECT_EQ(t->size, 8);

  // Messages of one folder, one at a time.
  Cntr_SetPath(a.path().c_str(), 0);
  Cntr_Decl two = kPairDecl;
  two.name = "sp_two";
  WriteDecl(a.path(), two, "x86_64", "X");
  EXPECT_EQ(Cntr_Find(r_, "sp_two", &t), 1);
  // Each folder's own message is replaced by the not-found one; read the file directly.
  Cntr_Decl three = kPairDecl;
  three.name = "sp_three";
  WriteDecl(a.path(), three, "ppc");
  Cntr_Decl four = kPairDecl;
  four.name = "sp_four";
  WriteDecl(a.path(), four, "mips");  // named by MARVISH_EQUIV_MACHINE
  EXPECT_EQ(Cntr_Find(r_, "sp_four", &t), 0) << Msg();
  EXPECT_EQ(Cntr_Find(r_, "sp_three", &t), 1);

  // Cntr_Save writes what Cntr_Find reads.
  Cntr* pair = nullptr;
  Cntr_SetPath(dir_.path().c_str(), 0);
  ASSERT_EQ(Cntr_Find(r_, "pair", &pair), 0);
  Cntr_SetPath(b.path().c_str(), 0);
  ASSERT_EQ(Cntr_Save(r_, pair, "pair.h"), 0) << Msg();
  std::string saved = th::ReadFile(b / "pair");
  EXPECT_EQ(saved.substr(0, saved.find('\n') + 1), "x86_64 container definition for pair (pair.h)\n");

  // Path modes.
  Cntr_SetPath("c", 0);
  Cntr_SetPath("a;b", 1);
  Cntr_SetPath("d", 2);
  char* p = Cntr_GetPath();
  EXPECT_STREQ(p, "a;b;c;d");
  XFREE(p);
}

// The definition-file reader's own messages (Cntr_Find keeps only its own).
TEST_F(Container, DefinitionFileMessages) {
  struct Case {
    const char* machine;
    std::string extra;
    size_t keep;  // bytes kept, 0 for all
    std::string want;
  };
  th::TempDir d;
  std::string path = (d / "blob").string();
  const Case cases[] = {
      {"ppc", "", 0, "machine mismatch in \"" + path + "\": found \"ppc\", valid machines are: x86_64 mips"},
      {"x86_64", "Z", 0, "file \"" + path + "\" is corrupt (incorrect length)"},
      {"x86_64", "", 60, "error reading \"" + path + "\": unexpected end of file."},
      {"x86_64", "", 20, "could not read from \"" + path + "\": unexpected end of file"},
  };
  for (const Case& c : cases) {
    WriteDecl(d.path(), kBlobDecl, c.machine, c.extra);
    if (c.keep) {
      std::string bytes = th::ReadFile(d / "blob");
      th::WriteFile(d / "blob", bytes.substr(0, c.keep));
    }
    Cntr* t = nullptr;
    GS_ResetResult(r_);
    EXPECT_EQ(Cntr_LoadFile(r_, d.path().c_str(), "blob", &t), 1);
    EXPECT_EQ(Msg(), c.want);
  }
  th::WriteFile(d / "v", "x86_64 container definition for v ()\n0001 created on x\n");
  Cntr* t = nullptr;
  EXPECT_EQ(Cntr_LoadFile(r_, d.path().c_str(), "v", &t), 1);
  EXPECT_EQ(Msg(), "file format version mismatch in \"" + (d / "v").string() +
                       "\": file version 0001, library version 0000");
  // A count field that is not an integer field is a corrupt file, not a fatal error.
  Cntr_FieldDecl bad[] = {{CNTR_CHARP, 0, 1, 0, 0, nullptr}, {CNTR_FLOAT, 8, 1, 0, 0, nullptr}};
  Cntr_Decl badDecl = {"bad", "", 16, 2, bad, 0};
  WriteDecl(d.path(), badDecl);
  EXPECT_EQ(Cntr_LoadFile(r_, d.path().c_str(), "bad", &t), 1);
  EXPECT_EQ(Msg(), "file \"" + (d / "bad").string() + "\" is corrupt (field 0 does not fit the record)");
  // Found by the fuzzer: a count field of no elements, at the record's end, was read past it.
  Cntr_FieldDecl empty[] = {{CNTR_CHARP, 0, 1, 0, 0, nullptr}, {CNTR_INT, 8, 0, 0, 0, nullptr}};
  Cntr_Decl emptyDecl = {"empty", "", 8, 2, empty, 0};
  WriteDecl(d.path(), emptyDecl);
  EXPECT_EQ(Cntr_LoadFile(r_, d.path().c_str(), "empty", &t), 1);
  EXPECT_EQ(Msg(), "file \"" + (d / "empty").string() + "\" is corrupt (field 0 does not fit the record)");
  // Fields that overlap, stand off their alignment or leave the record's
  // size off its alignment would let a read write one pointer over another.
  struct Layout {
    int32_t size;
    std::vector<Cntr_FieldDecl> fields;
    std::string why;
  };
  const Layout layouts[] = {
      {16,
       {{CNTR_INT, 0, 1, 0, 0, nullptr}, {CNTR_CHARP, 8, 0, 0, 0, nullptr}, {CNTR_INTP, 3, 0, 0, 0, nullptr}},
       "field 2 is not aligned"},
      {16,
       {{CNTR_INT, 0, 1, 0, 0, nullptr}, {CNTR_CHARP, 8, 0, 0, 0, nullptr}, {CNTR_INTP, 8, 0, 0, 0, nullptr}},
       "field 2 overlaps field 1"},
      {16, {{CNTR_SHORT, 2, 3, 0, 0, nullptr}, {CNTR_INT, 4, 1, 0, 0, nullptr}}, "field 1 overlaps field 0"},
      {12, {{CNTR_CHARP, 0, 1, 0, 0, nullptr}, {CNTR_INT, 8, 1, 0, 0, nullptr}}, "size 12 is not a multiple of 8"},
      {8, {{CNTR_DOUBLE, 4, 0, 0, 0, nullptr}, {CNTR_SHORT, 2, 1, 0, 0, nullptr}}, "field 0 is not aligned"},
      {300 << 20, {}, "a record of 314572800 bytes, more than an object may take"},
  };
  for (const Layout& l : layouts) {
    Cntr_Decl decl = {"lay", "", l.size, static_cast<int>(l.fields.size()), l.fields.data(), 0};
    WriteDecl(d.path(), decl);
    EXPECT_EQ(Cntr_LoadFile(r_, d.path().c_str(), "lay", &t), 1) << l.why;
    EXPECT_EQ(Msg(), "file \"" + (d / "lay").string() + "\" is corrupt (" + l.why + ")");
  }
  // A good file loads outside the cache.
  WriteDecl(d.path(), kBlobDecl);
  ASSERT_EQ(Cntr_LoadFile(r_, d.path().c_str(), "blob", &t), 0) << Msg();
  EXPECT_EQ(t->nfields, 2);
  Cntr_FreeType(t);
}

TEST_F(Container, DeclarationMustMatchTheLoadedType) {
  Cntr_Decl wrong = kPairDecl;
  wrong.name = "mismatch";
  wrong.size = 12;
  WriteDecl(dir_.path(), wrong);
  Cntr* t = nullptr;
  Cntr_Decl compiled = kPairDecl;
  compiled.name = "mismatch";
  EXPECT_EQ(Cntr_FindDecl(r_, &compiled, &t), 1);
  EXPECT_EQ(Msg(), "container \"mismatch\" does not match this program's record (12 bytes, 1 fields; expected 8, 1)");
}

TEST_F(Container, HandleTypesAreNeverSerialised) {
  Cntr_Decl h = {"handle", "h.h", 16, 0, nullptr, 0};
  WriteDecl(dir_.path(), h);
  Cntr* t = nullptr;
  ASSERT_EQ(Cntr_FindDecl(r_, &h, &t), 0) << Msg();
  void* rec = XMALLOC(16);
  memset(rec, 0, 16);
  ObjEntry* e = Cntr_NewObject(r_, t, rec);
  ASSERT_NE(e, nullptr);
  uint64_t size = 0;
  EXPECT_EQ(Cntr_SerialSize(r_, e, &size), 0);
  EXPECT_EQ(size, 12u);  // length word and name only
  EXPECT_EQ(Cntr_CloneObject(r_, e), nullptr);
  EXPECT_EQ(Msg(), "objects of container \"handle\" hold native handles and cannot be copied or serialised");
  // A hand-made form of the type is refused too.
  const unsigned char form[] = {0, 0, 0, 8, 'h', 'a', 'n', 'd', 'l', 'e', 0, '\n'};
  size_t pos = 0;
  EXPECT_EQ(Cntr_Deserialize(r_, nullptr, form, &pos, sizeof form), nullptr);
  Cntr_FreeObject(r_, e);
}

// Forms that lie: every count and length is checked against the bytes left.
TEST_F(Container, DamagedFormsAreErrors) {
  auto form = [](const std::string& name, const std::string& fields) {
    std::string body = name + std::string(1, '\0') + "\n" + fields;
    std::string s(4, '\0');
    uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(n >> (24 - 8 * i));
    return s + body;
  };
  auto be = [](uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
  };
  struct Case {
    std::string bytes;
    std::string want;
  };
  std::string blob = form("blob", be(3) + "xyz");
  std::string lying = blob;
  lying[3] = static_cast<char>(lying[3] + 5);
  const Case cases[] = {
      {blob.substr(0, 3), "corrupt object: truncated length word"},
      {lying, "corrupt object: length word says 18 bytes, 13 left"},
      {form("blob", be(0x7FFFFFFF) + "xyz"), "corrupt object of container \"blob\": field 0 needs 2147483647 bytes, 3 left"},
      {form("blob", be(0xFFFFFFF0u)), "negative count (-16) for field 0 of \"blob\""},
      {form("blob", be(2) + "xyz"), "corrupt object of container \"blob\": length word says 13 bytes, fields take 12"},
      {form("../../etc/x", ""), "invalid container name \"../../etc/x\""},
      {be(3) + "abc", "corrupt object: no container name line"},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    GS_ResetResult(r_);
    ObjEntry* e = Cntr_Deserialize(r_, nullptr, reinterpret_cast<const unsigned char*>(c.bytes.data()), &pos,
                                   c.bytes.size());
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(Msg(), c.want);
    if (e) Cntr_FreeObject(r_, e);
  }
}

// Dimensions that call for more than the data holds are refused on read.
TEST_F(Container, DimensionsAreCheckedOnRead) {
  Cntr* t = nullptr;
  ASSERT_EQ(Cntr_FindDecl(r_, &kAllDecl, &t), 0) << Msg();
  All* a = static_cast<All*>(XMALLOC(sizeof(All)));
  memset(a, 0, sizeof *a);
  a->ndims = 2;
  a->dims = Array<int32_t>({2, 3});
  a->nlayers = 2;
  a->layers = Array<int32_t>({2, 2});
  ObjEntry* e = Cntr_NewObject(r_, t, a);
  ASSERT_NE(e, nullptr) << Msg();
  std::vector<unsigned char> b = SerialOf(r_, e);
  Cntr_FreeObject(r_, e);
  auto patch = [&](std::vector<unsigned char> v, std::vector<unsigned char> from, std::vector<unsigned char> to) {
    auto it = std::search(v.begin(), v.end(), from.begin(), from.end());
    EXPECT_NE(it, v.end());
    if (it != v.end()) std::copy(to.begin(), to.end(), it);
    return v;
  };
  struct Case {
    std::vector<unsigned char> bytes;
    std::string want;
  };
  const Case cases[] = {
      {patch(b, {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 3}, {0, 0, 0, 2, 0, 0, 3, 0xE8, 0, 0, 3, 0xE8}),
       "data block length (6) != dim[0]*dim[1]*...*dim[n] (1000000)"},
      {patch(b, {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 3}, {0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3}),
       "invalid dimension values in N-dimensional array"},
      // Layer sizes 2, 3 call for 6 weights where the form holds 4.
      {patch(b, {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 4}, {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}),
       "data block length (4) != dim[0]*dim[1]*...*dim[n] (6)"},
      {patch(b, {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 4}, {0, 0, 0, 2, 0, 0, 0, 2, 0xFF, 0, 0, 0, 0, 0, 0, 4}),
       "invalid layer sizes neural network"},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    GS_ResetResult(r_);
    ObjEntry* x = Cntr_Deserialize(r_, nullptr, c.bytes.data(), &pos, c.bytes.size());
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(Msg(), c.want);
    if (x) Cntr_FreeObject(r_, x);
  }
}

// A count of sub-records far past what the form holds is an error, and the records read before it
// are freed (the sanitizer build's leak check tells).
TEST_F(Container, SubRecordCountPastTheForm) {
  Cntr* t = nullptr;
  ASSERT_EQ(Cntr_FindDecl(r_, &kAllDecl, &t), 0) << Msg();
  ObjEntry* e = Cntr_NewObject(r_, t, MakeAll());
  ASSERT_NE(e, nullptr) << Msg();
  std::vector<unsigned char> b = SerialOf(r_, e);
  Cntr_FreeObject(r_, e);
  // nsubs 1, then the record {n 2, vals 5 6}
  const unsigned char one[] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 5, 0, 6};
  auto it = std::search(b.begin(), b.end(), std::begin(one), std::end(one));
  ASSERT_NE(it, b.end());
  it[1] = 0x10;  // 1,048,577 records
  size_t pos = 0;
  EXPECT_EQ(Cntr_Deserialize(r_, nullptr, b.data(), &pos, b.size()), nullptr);
  // Records past the first are read from the fields that follow, until one asks for more than is left.
  EXPECT_EQ(Msg(), "corrupt object of container \"test/sub\": field 1 needs 524288 bytes, 190 left");
}

// Seeded damage of a full form: every outcome is an object or a message.
TEST_F(Container, SeededDamageNeverCrashes) {
  Cntr* t = nullptr;
  ASSERT_EQ(Cntr_FindDecl(r_, &kAllDecl, &t), 0) << Msg();
  ObjEntry* e = Cntr_NewObject(r_, t, MakeAll());
  ASSERT_NE(e, nullptr);
  std::vector<unsigned char> good = SerialOf(r_, e);
  Cntr_FreeObject(r_, e);
  std::mt19937 rng(17);
  int rebuilt = 0;
  // Damaged dimensions may ask for large tables: keep each try small.
  Cntr_SetMaxObjectSize(1 << 20);
  for (int round = 0; round < 3000; ++round) {
    std::vector<unsigned char> b = good;
    int kind = round % 3;
    if (kind == 0) {
      b.resize(rng() % b.size());
    } else {
      int flips = 1 + rng() % 4;
      for (int i = 0; i < flips; ++i) b[rng() % b.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
      if (kind == 2) Cntr_PutU32(b.data(), static_cast<uint32_t>(b.size() - 4));
    }
    size_t pos = 0;
    GS_ResetResult(r_);
    ObjEntry* c = Cntr_Deserialize(r_, nullptr, b.data(), &pos, b.size());
    if (c) {
      ++rebuilt;
      std::vector<unsigned char> again = SerialOf(r_, c);
      EXPECT_EQ(again.size(), pos);
      Cntr_FreeObject(r_, c);
    } else {
      EXPECT_STRNE(GS_GetResult(r_), "");
    }
  }
  Cntr_SetMaxObjectSize(uint64_t{256} << 20);
  EXPECT_GT(rebuilt, 0);
  EXPECT_LT(rebuilt, 3000);
}

// A sub-record's alignment is known once it is found: an inline array of them
// with a stride off it is refused at first use, before a record is touched.
TEST_F(Container, SubRecordsOffTheirAlignmentAreRefused) {
  const Cntr_FieldDecl fields[] = {{CNTR_STRUCT, 0, 0, 2, sizeof(Sub) + 4, "test/sub"}};
  Cntr_Decl decl = {"misaligned", "t.h", 2 * (sizeof(Sub) + 4), 1, fields, 0};
  WriteDecl(dir_.path(), decl);
  Cntr* t = nullptr;
  ASSERT_EQ(Cntr_Find(r_, "misaligned", &t), 0) << Msg();
  EXPECT_EQ(Cntr_NewObject(r_, t, nullptr), nullptr);
  EXPECT_EQ(Msg(), "sub-record \"test/sub\" (aligned to 8 bytes) is not aligned in \"misaligned\"");
}

// Seeded damage of the build's own definition files: a damaged type is
// refused, or every form of it that reads back is freed again cleanly.
TEST_F(Container, DamagedDefinitionFilesNeverCrash) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(CNTR_GENERATED))
    if (e.is_regular_file()) files.push_back(th::ReadFile(e.path()));
  ASSERT_GE(files.size(), 5u);
  std::mt19937 rng(55);
  int loaded = 0, rebuilt = 0;
  Cntr_SetMaxObjectSize(1 << 16);
  for (int round = 0; round < 800; ++round) {
    std::string b = files[round % files.size()];
    size_t body = b.find('\n', b.find('\n') + 1) + 1;  // the two text lines stay
    if (b.size() <= body) continue;
    int flips = 1 + rng() % 3;
    for (int i = 0; i < flips; ++i) b[body + rng() % (b.size() - body)] = static_cast<char>(rng() % 24);
    const std::string name = "dmg" + std::to_string(round);
    th::WriteFile(dir_ / name, b);
    Cntr* t = nullptr;
    GS_ResetResult(r_);
    if (Cntr_Find(r_, name.c_str(), &t)) {
      EXPECT_STRNE(GS_GetResult(r_), "");
      continue;
    }
    ++loaded;
    for (int form = 0; form < 20; ++form) {
      std::string f = name + std::string(1, '\0') + "\n";
      size_t n = rng() % 64;
      for (size_t i = 0; i < n; ++i) f += static_cast<char>(i % 4 == 3 ? rng() % 4 : 0);
      std::vector<unsigned char> bytes(4 + f.size());
      Cntr_PutU32(bytes.data(), static_cast<uint32_t>(f.size()));
      memcpy(bytes.data() + 4, f.data(), f.size());
      size_t pos = 0;
      GS_ResetResult(r_);
      ObjEntry* c = Cntr_Deserialize(r_, nullptr, bytes.data(), &pos, bytes.size());
      if (!c) continue;
      ++rebuilt;
      ObjEntry* k = Cntr_CloneObject(r_, c);
      if (k) Cntr_FreeObject(r_, k);
      Cntr_FreeObject(r_, c);
    }
  }
  Cntr_SetMaxObjectSize(uint64_t{256} << 20);
  EXPECT_GT(loaded, 0);
  EXPECT_GT(rebuilt, 0);
}

// Every definition file the build writes loads and matches its compiled struct.
TEST(Generated, EveryDefinitionFileMatchesItsStruct) {
  th::RunResult r = th::Run(MKCONTAINERS, {"--check", CNTR_GENERATED}, std::filesystem::current_path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("objfile ok\n"), std::string::npos) << r.out;
}

}  // namespace
