// Utterances as object files hand them over: the serial form, then the check
// the commands run; an utterance that passes is listed, timed, given new
// durations and rewritten by rules that grow, shrink and keep its phones,
// then by the built-in rules, optional and obligatory.
#include <cstdint>
#include <cstring>
#include <string>

#include "cntr.h"
#include "model.h"
#include "phonrules.h"
#include "rules.h"
#include "setup.h"
#include "utt.h"

namespace {

Pronun3_Constant *g_model;
Pronun3_Variable *g_rt;

// {k} {ae} -> $0 n s ; {ae t} -> $1 $0 ; {t} {$0} -> $0
uint16_t kPatternA[] = {0, 1}, kReplaceA[] = {PR_BACKREF, 2, 3};
uint16_t kPatternB[] = {2, 3}, kReplaceB[] = {PR_BACKREF + 1, PR_BACKREF};
uint16_t kPatternC[] = {3, 4}, kReplaceC[] = {PR_BACKREF};
uint16_t kK[] = {0}, kAe[] = {1}, kAeN[] = {1, 2}, kT[] = {4}, kSame[] = {PR_BACKREF};
PhonRule kRules[] = {{0, 1, 2, 3, kPatternA, kReplaceA}, {2, 1, 2, 2, kPatternB, kReplaceB},
                     {4, 1, 2, 1, kPatternC, kReplaceC}};
PhonElement kElements[] = {{1, kK}, {1, kAe}, {2, kAeN}, {1, kT}, {1, kSame}};
uint32_t kSymbols[] = {6, 8, 11, 13, 15};
char kPool[] = "a\0b\0c\0k\0ae\0n\0s\0t";
PhonRules kSet = {3, 5, 5, kRules, kElements, kSymbols, sizeof kPool, kPool};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetUpContainers();
  Pronun_Spec spec;
  spec.language = 0;
  spec.alphabet = "abckst";
  spec.phonemes = {"k", "ae", "ae1", "n", "s", "tc th", "tc", "th", "t", ".pau", "&", "n=", "j", "3r", "9r", "d_(",
                   "th_(", "n_(", "S", "tSc tS", "tSc", "tS"};
  spec.durations.assign(spec.phonemes.size(), {80, 20});
  spec.data = {{"#", "#"}, {"c", "k"}, {"a", "ae"}};
  spec.whiteSpace = " ";
  int error = 0;
  g_model = Pronun_Create(spec, &error);
  if (!g_model) abort();
  g_rt = Pronun_NewVariable(g_model);
  g_rt->speakingRate = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  GS_Result *r = GS_NewResult();
  size_t pos = 0;
  if (ObjEntry *e = Cntr_Deserialize(r, nullptr, data, &pos, size)) {
    auto *u = static_cast<Pronun4_Utt *>(e->data);
    if (strcmp(Cntr_Name(e->type), "pronun4/utt3") == 0 && !Pronun_CheckUtt(u)) {
      Pronun4_Utt *one[] = {u, u};
      Pronun_FormatUtts(g_rt, one, 2, 1, 1, "+", "E");
      for (int w = 0; w < u->wordSz; ++w) Pronun_WordPhones(u, w, true, true);
      Pronun_UttTimes(u);
      Pronun_UttDurations(g_rt, u);
      Phonology_Apply(u, &kSet, nullptr, 0, 0);
      const char *names[] = {"a"};
      Phonology_Apply(u, &kSet, names, 1, 1);
      if (Pronun_CheckUtt(u)) abort();  // a rewrite leaves a sound tree
      for (uint8_t mode : {2, 1}) {
        uint8_t settings[PRONUN4_RULES];
        memset(settings, mode, sizeof settings);
        Pronun_ApplyBuiltinRules(g_model, u, settings);
        if (Pronun_CheckUtt(u)) abort();
      }
      Pronun_FormatUtts(g_rt, one, 1, 0, 1, nullptr, nullptr);
      g_rt->error = 0;
    }
    Cntr_FreeObject(r, e);
  }
  GS_FreeResult(r);
  return 0;
}
