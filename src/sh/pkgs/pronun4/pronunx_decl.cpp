// Container declarations of the letter-to-sound model, its parts and runtime,
// and of the pronunciation model's records and runtime.
#include <cstddef>

#include "cntr_decl.h"
#include "pronun3.h"
#include "pronunx.h"

namespace {

// For a plain number w2 is 1. For a pointer it is the zero-based place, in the same table, of the
// entry holding the element count. These places are written by hand, so inserting, removing or
// moving an entry means correcting each pointer whose count entry has moved.
#define F(kind, rec, field, w2) {kind, offsetof(rec, field), w2, 0, 0, nullptr}
// A pointer to an array of records: here the count's place goes into the fourth value and the
// third stays 0. The name must be that of the declaration of the sub record at the end of the
// file.
#define S(rec, field, count, sub, name) {CNTR_STRUCTP, offsetof(rec, field), 0, count, sizeof(sub), name}
// The four arrays with 0 run parallel, one item for each of count; only the pool is measured by
// poolSize, at place 1.
const Cntr_FieldDecl kRulesFields[] = {
    F(CNTR_INT, Pronunx_Rules, count, 1),      F(CNTR_INT, Pronunx_Rules, poolSize, 1),
    F(CNTR_CHARP, Pronunx_Rules, left, 0),     F(CNTR_CHARP, Pronunx_Rules, length, 0),
    F(CNTR_CHARP, Pronunx_Rules, output, 0),   F(CNTR_INTP, Pronunx_Rules, context, 0),
    F(CNTR_CHARP, Pronunx_Rules, pool, 1),
};
const Cntr_FieldDecl kBucketFields[] = {
    F(CNTR_INT, Pronunx_Bucket, count, 1),
    F(CNTR_CHARP, Pronunx_Bucket, remaining, 0),
    F(CNTR_INTP, Pronunx_Bucket, letters, 0),
    F(CNTR_INTP, Pronunx_Bucket, heads, 0),
};
// The two arrays have separate lengths: sets has left items and items has right items.
const Cntr_FieldDecl kRewriteFields[] = {
    F(CNTR_SHORT, Pronunx_Rewrite, left, 1),
    F(CNTR_SHORT, Pronunx_Rewrite, right, 1),
    F(CNTR_SHORTP, Pronunx_Rewrite, sets, 0),
    F(CNTR_SHORTP, Pronunx_Rewrite, items, 1),
};
const Cntr_FieldDecl kElementFields[] = {
    F(CNTR_SHORT, Pronunx_Element, count, 1),
    F(CNTR_CHARP, Pronunx_Element, members, 0),
};
// Places 0 to 8 are the plain numbers, and the arrays refer back to them. Place 2, ngraphemes,
// serves both graphemes and rules, so there is one rule record for each grapheme. The two reserved
// fields also take up places 0 and 1 and cannot be dropped without renumbering the rest.
const Cntr_FieldDecl kModelFields[] = {
    F(CNTR_INT, Pronunx_Model, reserved0, 1),
    F(CNTR_INT, Pronunx_Model, reserved1, 1),
    F(CNTR_CHAR, Pronunx_Model, ngraphemes, 1),
    F(CNTR_SHORT, Pronunx_Model, nbuckets, 1),
    F(CNTR_SHORT, Pronunx_Model, nrewrites, 1),
    F(CNTR_SHORT, Pronunx_Model, nelements, 1),
    F(CNTR_CHAR, Pronunx_Model, npseudo, 1),
    F(CNTR_CHAR, Pronunx_Model, nsymbols, 1),
    F(CNTR_INT, Pronunx_Model, poolSize, 1),
    F(CNTR_INTP, Pronunx_Model, graphemes, 2),
    F(CNTR_INTP, Pronunx_Model, names, 7),
    F(CNTR_INTP, Pronunx_Model, pseudo, 6),
    S(Pronunx_Model, rules, 2, Pronunx_Rules, "pronunx/g2prule0"),
    S(Pronunx_Model, buckets, 3, Pronunx_Bucket, "pronunx/xtbl"),
    S(Pronunx_Model, rewrites, 4, Pronunx_Rewrite, "pronunx/g2rewrite"),
    S(Pronunx_Model, elements, 5, Pronunx_Element, "pronunx/g2element"),
    F(CNTR_CHARP, Pronunx_Model, pool, 8),
};
// Only the error code has a container form; the runtime refers to its model,
// so it is never copied or rebuilt from bytes.
const Cntr_FieldDecl kRuntimeFields[] = {
    F(CNTR_SHORT, Pronunx_Runtime, error, 1),
};

// The bytes are measured by length, at place 0; count is an ordinary number that sizes nothing
// here.
const Cntr_FieldDecl kCStringFields[] = {
    F(CNTR_INT, Pronun3_CString, length, 1),
    F(CNTR_INT, Pronun3_CString, count, 1),
    F(CNTR_CHARP, Pronun3_CString, bytes, 0),
};
#define CLASS_SIZE(i) F(CNTR_SHORT, Pronun3_Constant, classSize[i], 1)
// The eleven class sizes fill places 9 to 19, so class i finds its size at 9 + i; class 10 uses
// place 19.
#define CLASS(i) F(CNTR_CHARP, Pronun3_Constant, classes[i], 9 + (i))
#define TEXT_SIZE(i) F(CNTR_SHORT, Pronun3_Constant, textSize[i], 1)
// The six text sizes fill places 40 to 45 in the same way, so text 5 uses place 45.
#define TEXT(i) F(CNTR_CHARP, Pronun3_Constant, texts[i], 40 + (i))
// The record lies inside the model and is not pointed to, so the fourth value is the number of
// records, 1, and not a place.
#define CSTRING(field) {CNTR_STRUCT, offsetof(Pronun3_Constant, field), 0, 1, sizeof(Pronun3_CString), "pronun3/cstring"}
// The order of the entries is what the numbers in them rest on. The pool's 33 is poolSize, which
// comes after the eleven sizes, the eleven classes and the two strings. Upper and lower share
// ncase at 36, so they always have equal lengths, and names, means, deviations and base all have
// nphonemes items.
const Cntr_FieldDecl kConstantFields[] = {
    F(CNTR_CHAR, Pronun3_Constant, language, 1),
    F(CNTR_CHAR, Pronun3_Constant, bits, 1),
    F(CNTR_SHORT, Pronun3_Constant, nalphabet, 1),
    F(CNTR_SHORT, Pronun3_Constant, nphonemes, 1),
    F(CNTR_INTP, Pronun3_Constant, alphabet, 2),
    F(CNTR_SHORTP, Pronun3_Constant, names, 3),
    F(CNTR_SHORTP, Pronun3_Constant, means, 3),
    F(CNTR_SHORTP, Pronun3_Constant, deviations, 3),
    F(CNTR_CHARP, Pronun3_Constant, base, 3),
    CLASS_SIZE(0), CLASS_SIZE(1), CLASS_SIZE(2), CLASS_SIZE(3), CLASS_SIZE(4), CLASS_SIZE(5),
    CLASS_SIZE(6), CLASS_SIZE(7), CLASS_SIZE(8), CLASS_SIZE(9), CLASS_SIZE(10),
    CLASS(0), CLASS(1), CLASS(2), CLASS(3), CLASS(4), CLASS(5), CLASS(6), CLASS(7), CLASS(8), CLASS(9), CLASS(10),
    CSTRING(stats),
    CSTRING(dict),
    F(CNTR_INT, Pronun3_Constant, poolSize, 1),
    F(CNTR_CHARP, Pronun3_Constant, pool, 33),
    F(CNTR_SHORT, Pronun3_Constant, nwhite, 1),
    F(CNTR_SHORT, Pronun3_Constant, ncase, 1),
    F(CNTR_INTP, Pronun3_Constant, white, 35),
    F(CNTR_INTP, Pronun3_Constant, upper, 36),
    F(CNTR_INTP, Pronun3_Constant, lower, 36),
    TEXT_SIZE(0), TEXT_SIZE(1), TEXT_SIZE(2), TEXT_SIZE(3), TEXT_SIZE(4), TEXT_SIZE(5),
    TEXT(0), TEXT(1), TEXT(2), TEXT(3), TEXT(4), TEXT(5),
    F(CNTR_INT, Pronun3_Constant, userSize, 1),
    F(CNTR_CHARP, Pronun3_Constant, userExps, 52),
    F(CNTR_SHORT, Pronun3_Constant, closedSize, 1),
    F(CNTR_CHARP, Pronun3_Constant, closedWords, 54),
};
// The runtime refers to its model and owns its text state: neither has a container form.
const Cntr_FieldDecl kVariableFields[] = {
    F(CNTR_SHORT, Pronun3_Variable, error, 1),
    F(CNTR_FLOAT, Pronun3_Variable, speakingRate, 1),
};
#undef F
#undef S

#define COUNT(a) static_cast<int32_t>(sizeof(a) / sizeof((a)[0]))
// Catches an entry added or lost, which would shift the places after it. Two entries swapped keep
// the count at 56 and pass unnoticed.
static_assert(COUNT(kConstantFields) == 56);

}  // namespace

extern "C" {
// A const object at namespace scope is local to its source file by default, and the braces of
// extern "C" alone do not change that. The extern on each definition makes it visible to the
// package code that lists these declarations.
extern const Cntr_Decl kPronunxRulesDecl = {"pronunx/g2prule0", "pronunx.h", sizeof(Pronunx_Rules),
                                            COUNT(kRulesFields), kRulesFields, 0};
extern const Cntr_Decl kPronunxBucketDecl = {"pronunx/xtbl", "pronunx.h", sizeof(Pronunx_Bucket),
                                             COUNT(kBucketFields), kBucketFields, 0};
extern const Cntr_Decl kPronunxRewriteDecl = {"pronunx/g2rewrite", "pronunx.h", sizeof(Pronunx_Rewrite),
                                              COUNT(kRewriteFields), kRewriteFields, 0};
extern const Cntr_Decl kPronunxElementDecl = {"pronunx/g2element", "pronunx.h", sizeof(Pronunx_Element),
                                              COUNT(kElementFields), kElementFields, 0};
// This name and those of the parts are also written out in the field tables and in the package
// code, so a change has to be made in each place.
extern const Cntr_Decl kPronunxModelDecl = {"pronunx/constant1", "pronunx.h", sizeof(Pronunx_Model),
                                            COUNT(kModelFields), kModelFields, 0};
// The flag goes with the field table, which describes only the error code: a runtime rebuilt from
// it would have no model.
extern const Cntr_Decl kPronunxRuntimeDecl = {"pronunx/variable0", "pronunx.h", sizeof(Pronunx_Runtime),
                                              COUNT(kRuntimeFields), kRuntimeFields, CNTR_NOSERIAL};
extern const Cntr_Decl kPronun3CStringDecl = {"pronun3/cstring", "pronun3.h", sizeof(Pronun3_CString),
                                              COUNT(kCStringFields), kCStringFields, 0};
extern const Cntr_Decl kPronun3ConstantDecl = {"pronun3/constant", "pronun3.h", sizeof(Pronun3_Constant),
                                               COUNT(kConstantFields), kConstantFields, 0};
// Flagged for the same reason; its table covers just the error code and the speaking rate.
extern const Cntr_Decl kPronun3VariableDecl = {"pronun3/variable", "pronun3.h", sizeof(Pronun3_Variable),
                                               COUNT(kVariableFields), kVariableFields, CNTR_NOSERIAL};
}
CNTR_REGISTER_DECL(kPronunxRulesDecl)
CNTR_REGISTER_DECL(kPronunxBucketDecl)
CNTR_REGISTER_DECL(kPronunxRewriteDecl)
CNTR_REGISTER_DECL(kPronunxElementDecl)
CNTR_REGISTER_DECL(kPronunxModelDecl)
CNTR_REGISTER_DECL(kPronunxRuntimeDecl)
CNTR_REGISTER_DECL(kPronun3CStringDecl)
CNTR_REGISTER_DECL(kPronun3ConstantDecl)
CNTR_REGISTER_DECL(kPronun3VariableDecl)
