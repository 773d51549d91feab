// Letter-to-sound models as model files hand them over: the serial form, then
// the check pronun init runs; a model that passes is used as the commands use
// it (lookups, exceptions, parts of speech).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cntr.h"
#include "pronunx.h"
#include "setup.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetUpContainers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  GS_Result *r = GS_NewResult();
  size_t pos = 0;
  if (ObjEntry *e = Cntr_Deserialize(r, nullptr, data, &pos, size)) {
    if (strcmp(Cntr_Name(e->type), "pronunx/constant1") == 0 && !Pronunx_Check(static_cast<Pronunx_Model *>(e->data))) {
      Pronunx_Runtime rt{static_cast<Pronunx_Model *>(e->data), 0, nullptr, nullptr};
      std::vector<std::string> slots;
      for (const char *w : {"a", "ab", "back", "xx", "kkk"}) {
        Pronunx_Lookup(&rt, w, strlen(w), nullptr, false, &slots);
        Pronunx_Lookup(&rt, w, strlen(w), "noun", false, &slots);
        Pronunx_PartsOfSpeech(&rt, w, strlen(w), false);
      }
      std::string text;
      Pronunx_AddException(&rt, "ab", 2, "verb", 1, ". .", &text);
      Pronunx_Lookup(&rt, "ab", 2, "verb", false, &slots);
      Pronunx_ReleaseRuntime(&rt);
    }
    Cntr_FreeObject(r, e);
  }
  GS_FreeResult(r);
  return 0;
}
