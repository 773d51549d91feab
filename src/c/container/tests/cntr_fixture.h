// A record type that uses every block type, declared as packages declare
// theirs, and a process set-up for the container layer's tests.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cntr.h"
#include "cntr_decl.h"
#include "harness.h"
#include "xmalloc.h"

namespace cntrtest {

// The structs are described by field tables, and the declarations built from those tables are
// written out as definition files for the container layer to load. Struct, table and the entry
// count in the declaration must therefore change together. Env prepares the process once, and
// Fixture then gives each test its own folder of definitions as the search path. A test that needs
// a further type writes it with WriteDecl before looking it up.
struct Sub {
  int32_t n;
  int16_t *vals;
  float f;
};

// table and net hold pointers into data and weights, not values of their own. The counts have to
// agree with the shapes: dims 2, 3, 4 call for 24 data elements, and layers 4, 3, 2 call for 4*3 +
// 3*2 = 18 weights.
struct All {
  char tag[3];
  int32_t nbytes;
  char *bytes;
  int16_t s[2];
  int16_t nshort;
  int16_t *shorts;
  int32_t nints;
  int32_t *ints;
  float f[1];
  float *floats;  // its count comes after it
  int32_t nfloats;
  double d[1];
  signed char ndoubles;
  double *doubles;
  Sub inl[2];
  int32_t nsubs;
  Sub *subs;
  int32_t ndims;
  int32_t *dims;
  int32_t ndata;
  float *data;
  float **table;
  int32_t nlayers;
  int32_t *layers;
  int32_t nweights;
  float *weights;
  float ***net;
};

// The 0 given for vals is the position of n in this table, so n = 2 means two shorts.
inline const Cntr_FieldDecl kSubFields[] = {
    {CNTR_INT, offsetof(Sub, n), 1, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(Sub, vals), 0, 0, 0, nullptr},
    {CNTR_FLOAT, offsetof(Sub, f), 1, 0, 0, nullptr},
};
inline const Cntr_Decl kSubDecl = {"test/sub", "t.h", sizeof(Sub), 3, kSubFields, 0};

// For plain members the third value is the number of elements; for simple pointers it is the
// zero-based position of the count's entry: 1 for bytes is nbytes, 10 for floats is nfloats.
// Sub-records use the fourth value instead, 2 elements for inl and entry 15, nsubs, for subs. The
// table names dims (18) and data (20), the network layers (23) and weights (25). An entry put in
// the middle shifts every later position, and the 27 in kAllDecl must follow.
inline const Cntr_FieldDecl kAllFields[] = {
    {CNTR_CHAR, offsetof(All, tag), 3, 0, 0, nullptr},
    {CNTR_INT, offsetof(All, nbytes), 1, 0, 0, nullptr},
    {CNTR_CHARP, offsetof(All, bytes), 1, 0, 0, nullptr},
    {CNTR_SHORT, offsetof(All, s), 2, 0, 0, nullptr},
    {CNTR_SHORT, offsetof(All, nshort), 1, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(All, shorts), 4, 0, 0, nullptr},
    {CNTR_INT, offsetof(All, nints), 1, 0, 0, nullptr},
    {CNTR_INTP, offsetof(All, ints), 6, 0, 0, nullptr},
    {CNTR_FLOAT, offsetof(All, f), 1, 0, 0, nullptr},
    {CNTR_FLOATP, offsetof(All, floats), 10, 0, 0, nullptr},
    {CNTR_INT, offsetof(All, nfloats), 1, 0, 0, nullptr},
    {CNTR_DOUBLE, offsetof(All, d), 1, 0, 0, nullptr},
    {CNTR_CHAR, offsetof(All, ndoubles), 1, 0, 0, nullptr},
    {CNTR_DOUBLEP, offsetof(All, doubles), 12, 0, 0, nullptr},
    {CNTR_STRUCT, offsetof(All, inl), 0, 2, sizeof(Sub), "test/sub"},
    {CNTR_INT, offsetof(All, nsubs), 1, 0, 0, nullptr},
    {CNTR_STRUCTP, offsetof(All, subs), 0, 15, sizeof(Sub), "test/sub"},
    {CNTR_INT, offsetof(All, ndims), 1, 0, 0, nullptr},
    {CNTR_INTP, offsetof(All, dims), 17, 0, 0, nullptr},
    {CNTR_INT, offsetof(All, ndata), 1, 0, 0, nullptr},
    {CNTR_FLOATP, offsetof(All, data), 19, 0, 0, nullptr},
    {CNTR_NDIM, offsetof(All, table), 18, 20, 4, nullptr},
    {CNTR_INT, offsetof(All, nlayers), 1, 0, 0, nullptr},
    {CNTR_INTP, offsetof(All, layers), 22, 0, 0, nullptr},
    {CNTR_INT, offsetof(All, nweights), 1, 0, 0, nullptr},
    {CNTR_FLOATP, offsetof(All, weights), 24, 0, 0, nullptr},
    {CNTR_NNET, offsetof(All, net), 23, 25, 4, nullptr},
};
inline const Cntr_Decl kAllDecl = {"test/all", "t.h", sizeof(All), 27, kAllFields, 0};

/// A one-int record and a handle record, for file tests.
struct Pair {
  int32_t a;
  int32_t b;
};
// One entry covers both a and b, as two ints starting at offset 0.
inline const Cntr_FieldDecl kPairFields[] = {{CNTR_INT, 0, 2, 0, 0, nullptr}};
inline const Cntr_Decl kPairDecl = {"pair", "t.h", sizeof(Pair), 1, kPairFields, 0};

struct Blob {
  char *data;
  int32_t length;
};
// The count of data is entry 1, length, which stands after it in the record. In the serial form
// the count comes first: three bytes are stored as 00 00 00 03 and then the bytes.
inline const Cntr_FieldDecl kBlobFields[] = {
    {CNTR_CHARP, offsetof(Blob, data), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(Blob, length), 1, 0, 0, nullptr},
};
inline const Cntr_Decl kBlobDecl = {"blob", "t.h", sizeof(Blob), 2, kBlobFields, 0};

// A different machine name or extra bytes at the end produce files that the loader has to refuse.
inline void WriteDecl(const std::filesystem::path &dir, const Cntr_Decl &d, const char *machine = "x86_64",
                      const std::string &extra = "") {
  size_t len = 0;
  unsigned char *b = Cntr_DefinitionBytes(machine, d.name, d.header, "today", d.size, d.nfields, d.fields, &len);
  // Names such as "test/sub" contain a folder, which must exist before the file is written.
  std::filesystem::create_directories((dir / d.name).parent_path());
  th::WriteFile(dir / d.name, std::string(reinterpret_cast<char *>(b), len) + extra);
  XFREE(b);
}

/// Sets the process up once: a prefix that holds nothing, "mips" as an equivalent machine.
class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    // The variables are set before Cntr_MachineSetup, so the developer's own environment does not
    // decide the outcome.
    setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
    setenv("MARVISH_EQUIV_MACHINE", "mips", 1);
    unsetenv("MARVISH_CONTAINER_PATH");
    GS_Result *r = GS_NewResult();
    ASSERT_EQ(Cntr_MachineSetup(r), 0) << GS_GetResult(r);
    GS_FreeResult(r);
  }
};

/// Definition files of the test types in a fresh folder on the search path.
class Fixture : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so dir_ starts out empty every time.
  // "test/sub" is written as well because the fields of "test/all" refer to it by name.
  void SetUp() override {
    WriteDecl(dir_.path(), kSubDecl);
    WriteDecl(dir_.path(), kAllDecl);
    WriteDecl(dir_.path(), kPairDecl);
    WriteDecl(dir_.path(), kBlobDecl);
    Cntr_SetPath(dir_.path().c_str(), 0);
    r_ = GS_NewResult();
  }
  void TearDown() override { GS_FreeResult(r_); }
  // Returns a copy, which stays valid when the collector is reset or freed.
  std::string Msg() const { return GS_GetResult(r_); }
  th::TempDir dir_;
  GS_Result *r_ = nullptr;
};

}  // namespace cntrtest
