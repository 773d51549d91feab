// Container declarations of the phonology rule sets.
#include <cstddef>

#include "cntr_decl.h"
#include "phonrules.h"

namespace {

// The third value has two uses: 1 for a plain number, and for a pointer the zero-based place in
// the same table of the entry that holds its element count. Adding or moving an entry shifts these
// places, so the pointers after it need new values.
#define F(kind, rec, field, w2) {kind, offsetof(rec, field), w2, 0, 0, nullptr}
const Cntr_FieldDecl kRuleFields[] = {
    F(CNTR_SHORT, PhonRule, name, 1),       F(CNTR_SHORT, PhonRule, flags, 1),
    F(CNTR_SHORT, PhonRule, npattern, 1),   F(CNTR_SHORT, PhonRule, nreplace, 1),
    F(CNTR_SHORTP, PhonRule, pattern, 2),   F(CNTR_SHORTP, PhonRule, replace, 3),
};
// The 0 of members points at nmembers, the first entry.
const Cntr_FieldDecl kElementFields[] = {
    F(CNTR_SHORT, PhonElement, nmembers, 1),
    F(CNTR_SHORTP, PhonElement, members, 0),
};
// The struct pointers carry their count's place in the fourth value instead: 0 is nrules and 2 is
// nelements. The pool's 6 is poolLength, after five entries that precede it and symbols.
const Cntr_FieldDecl kRulesFields[] = {
    F(CNTR_SHORT, PhonRules, nrules, 1),
    F(CNTR_SHORT, PhonRules, nsymbols, 1),
    F(CNTR_SHORT, PhonRules, nelements, 1),
    {CNTR_STRUCTP, offsetof(PhonRules, rules), 0, 0, sizeof(PhonRule), "pronun4/phonrule"},
    {CNTR_STRUCTP, offsetof(PhonRules, elements), 0, 2, sizeof(PhonElement), "pronun4/phonelement"},
    F(CNTR_INTP, PhonRules, symbols, 1),
    F(CNTR_INT, PhonRules, poolLength, 1),
    F(CNTR_CHARP, PhonRules, pool, 6),
};
#undef F

#define COUNT(a) static_cast<int32_t>(sizeof(a) / sizeof((a)[0]))

}  // namespace

// The name must stay equal to the one kRulesFields gives for its rules.
extern "C" const Cntr_Decl kPhonRuleDecl = {"pronun4/phonrule", "phonrules.h", sizeof(PhonRule),
                                            COUNT(kRuleFields), kRuleFields, 0};
extern "C" const Cntr_Decl kPhonElementDecl = {"pronun4/phonelement", "phonrules.h", sizeof(PhonElement),
                                               COUNT(kElementFields), kElementFields, 0};
extern "C" const Cntr_Decl kPhonRulesDecl = {"pronun4/phonrules", "phonrules.h", sizeof(PhonRules),
                                             COUNT(kRulesFields), kRulesFields, 0};
CNTR_REGISTER_DECL(kPhonRuleDecl)
CNTR_REGISTER_DECL(kPhonElementDecl)
CNTR_REGISTER_DECL(kPhonRulesDecl)
