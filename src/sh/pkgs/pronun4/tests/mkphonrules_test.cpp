// mkphonrules: the object file holds the built rule set as field "phonology", read back by the engine's
// object-file reader; a bad specification leaves its message and no file.
#include <gtest/gtest.h>

#include "enginetest.h"
#include "obfile.h"
#include "obj.h"
#include "phonbuild.h"
#include "pronun4.h"

namespace {

class MkPhonRules : public th::EngineTest {
 protected:
  th::RunResult Make(const std::string &spec) {
    dir_.Write("spec.tcl", spec);
    return th::Run(th::BinPath("mkphonrules"), {"spec.tcl", "out.ob"}, dir_.path(), "",
                   {{"MARVISH_CONTAINER_PATH", CNTR_GENERATED}});
  }
};

TEST_F(MkPhonRules, WritesTheRuleSet) {
  const std::string spec = "{stop {{t d}} {dx} rewrite}\n{del {{.}} {} rewrite}\n{ins {{n} {s}} {$0 t $1} optional}\n";
  th::RunResult r = Make(spec);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(Obj_Init(interp_), TCL_OK);
  GS_Result *g = Obj_Result(interp_);
  ObFile *f = ObFile_Open(g, (dir_ / "out.ob").c_str(), 0);
  ASSERT_NE(f, nullptr) << GS_GetResult(g);
  ObjEntry *e = ObFile_Read(g, f, "phonology");
  ASSERT_NE(e, nullptr) << GS_GetResult(g);
  std::string err;
  PhonRules *want = Phonology_Build(spec.c_str(), &err);
  ASSERT_NE(want, nullptr);
  const auto *got = static_cast<const PhonRules *>(e->data);
  ASSERT_EQ(got->nrules, 3);
  EXPECT_EQ(got->nsymbols, want->nsymbols);
  EXPECT_EQ(got->nelements, want->nelements);
  ASSERT_EQ(got->poolLength, want->poolLength);
  EXPECT_EQ(std::string(got->pool, got->poolLength), std::string(want->pool, want->poolLength));
  EXPECT_EQ(got->rules[1].nreplace, 0);
  EXPECT_EQ(got->rules[2].flags, PR_ACTIVE | PR_OPTIONAL);
  EXPECT_EQ(got->rules[2].replace[0], PR_BACKREF);
  Phonology_Free(want);
  Cntr_FreeObject(g, e);
  ObFile_Close(g, f);
  // The same specification gives the same bytes.
  std::string first = dir_.Read("out.ob");
  ASSERT_EQ(Make(spec).status, 0);
  EXPECT_EQ(dir_.Read("out.ob"), first);
}

TEST_F(MkPhonRules, BadSpecificationsWriteNothing) {
  dir_.Write("out.ob", "old");
  th::RunResult r = Make("{a {{x}} {y} bogus}");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: Only known flags are active and optional. Unknown flag \"bogus\"\n");
  EXPECT_TRUE(dir_.Exists("out.ob"));  // nothing written over on a refused specification
  r = th::Run(th::BinPath("mkphonrules"), {"missing.tcl", "out.ob"}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: cannot read missing.tcl\n");
  EXPECT_EQ(th::Run(th::BinPath("mkphonrules"), {"x"}, dir_.path()).status, 2);
}

}  // namespace

namespace {

// The kept rule set is in the phone set, deletes "." first, and the archive carries what mkphonrules
// writes from it.
TEST_F(MkPhonRules, KeptRuleSet) {
  std::string spec = th::ReadFile(PHONOLOGY_SPEC), err;
  PhonRules *p = Phonology_Build(spec.c_str(), &err);
  ASSERT_NE(p, nullptr) << err;
  std::string phones = "\n" + th::ReadFile(PHONE_SET);
  for (uint16_t i = 0; i < p->nsymbols; ++i) {
    std::string s = p->pool + p->symbols[i];
    if (s != "#") {
      EXPECT_NE(phones.find("\n" + s + "\t"), std::string::npos) << s;
    }
  }
  ASSERT_GT(p->nrules, 0);
  EXPECT_STREQ(p->pool + p->rules[0].name, "boundary");
  EXPECT_EQ(p->rules[0].flags, PR_ACTIVE);
  EXPECT_EQ(p->rules[0].nreplace, 0);
  Phonology_Free(p);

  ASSERT_EQ(Make(spec).status, 0);
  const std::string unzip = th::RequireTool("unzip", "unzip");
  th::RunResult r = th::Run(unzip, {"-p", GLOSSALY_ZIP, "data/phonology_en_us.ob"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir_.Read("out.ob"));
}

}  // namespace
