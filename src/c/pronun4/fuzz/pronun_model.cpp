// Pronunciation models as model files hand them over: the serial form, then
// the check pronun init runs; a model that passes is used as the commands use
// it (text processing in every language, the chunk table, the exception list).
#include <cstdint>
#include <cstring>
#include <string>

#include "cntr.h"
#include "lookup.h"
#include "model.h"
#include "normalise.h"
#include "setup.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetUpContainers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  GS_Result *r = GS_NewResult();
  size_t pos = 0;
  if (ObjEntry *e = Cntr_Deserialize(r, nullptr, data, &pos, size)) {
    auto *m = static_cast<Pronun3_Constant *>(e->data);
    if (strcmp(Cntr_Name(e->type), "pronun3/constant") == 0 && !Pronun_Check(m)) {
      Pronun3_Variable *rt = Pronun_NewVariable(m);
      const char *texts[] = {"Hello, world. It's 3:05 pm on 7/4/1976; $3.50 at www.a.com or a@b.com, 555-1234.",
                             "<sayas mode=\"literal\">AB1</sayas> XIV 21st -3.5 12345 <emph>x</emph>"};
      for (const char *t : texts) {
        for (void (*norm)(Text_State *, const char *) : {EnUs_Normalise, De_Normalise, JaRomaji_Normalise, Text_Set}) {
          norm(&rt->text, t);
          while (Text_NextSentence(&rt->text)) {
          }
          Text_Clear(&rt->text);
        }
      }
      for (const char *w : {"#a#", "cat", "ab"}) {
        if (Pronun_TextToSymbols(rt, w)) continue;
        int n = static_cast<int>(strlen(reinterpret_cast<char *>(rt->input)));
        uint8_t out[256];
        Pronun_ListLookup(&m->stats, m->bits, rt->input, n, out, sizeof out);
        int count;
        if (m->nphonemes > 9 && Pronun_ParsePhonemes(rt, Pronun_PhonemeName(m, 9), 0, &count) == 0) {
          Pronun_ListInsert(&m->dict, m->bits, rt->input, n, {std::string(reinterpret_cast<char *>(rt->hyp[0]), count)},
                            1024);
          Pronun_ListLookup(&m->dict, m->bits, rt->input, n, out, sizeof out);
          Pronun_ListRemove(&m->dict, m->bits, rt->input, n);
        }
      }
      // The lookup reads the model's dictionary and chunks as they came.
      Pronun_GetOptions opt;
      opt.nbest = 3, opt.withStress = true, opt.nocomplain = true;
      std::string said;
      for (const char *t : texts) Pronun_Get(rt, t, opt, &said);
      Pronun_FreeVariable(rt);
    }
    Cntr_FreeObject(r, e);
  }
  GS_FreeResult(r);
  return 0;
}
