// mkphonrules SPEC OUT.ob: the rule set of a Tcl rule list file as field "phonology" of an object file.
// The container definitions are found along the engine's search path (MARVISH_CONTAINER_PATH).
#include <stdio.h>
#include <stdlib.h>
#include <tcl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cntr.h"
#include "obfile.h"
#include "phonbuild.h"
#include "pronun4.h"

namespace {

int Fail(const std::string &msg, const char *out) {
  printf("\nError: %s\n", msg.c_str());
  if (out) unlink(out);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    printf("usage: mkphonrules SPEC OUT.ob\n");
    return 2;
  }
  Tcl_FindExecutable(argv[0]);
  // The engine's set-up wants an installation prefix; the tool's own folder serves.
  std::string self = argv[0];
  setenv("MARVISH_EXEC_PREFIX", self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/')).c_str(), 0);
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return Fail(std::string("cannot read ") + argv[1], nullptr);
  std::stringstream text;
  text << in.rdbuf();
  std::string err;
  PhonRules *rules = Phonology_Build(text.str().c_str(), &err);
  if (!rules) return Fail(err, nullptr);
  GS_Result *r = GS_NewResult();
  Cntr *type = nullptr;
  if (Cntr_MachineSetup(r) || Cntr_FindDecl(r, &kPhonRulesDecl, &type)) {
    Phonology_Free(rules);
    return Fail(GS_GetResult(r), nullptr);
  }
  ObjEntry *e = Cntr_NewObject(r, type, rules);
  if (!e) {
    Phonology_Free(rules);
    return Fail(GS_GetResult(r), nullptr);
  }
  // A fresh file each time: the archive's bytes depend only on the rule list.
  unlink(argv[2]);
  ObFile *f = ObFile_Open(r, argv[2], 1);
  bool ok = f && ObFile_Write(r, f, "phonology", e) == 0;
  if (f && ObFile_Close(r, f) != 0) ok = false;
  std::string msg = ok ? "" : GS_GetResult(r);
  Cntr_FreeObject(r, e);
  GS_FreeResult(r);
  if (!ok) return Fail(msg, argv[2]);
  return 0;
}
