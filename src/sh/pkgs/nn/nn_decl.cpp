// Container declarations of the nets, the output-names descriptor and the duration model.
#include <cstddef>

#include "nnpkg.h"

namespace {

// The meaning of w2 depends on the kind. For a plain value it is the number of elements, such as 3
// for sizes; for a pointer it is the index, within the same table, of the field that holds the
// length.
#define F(kind, rec, field, w2) {kind, offsetof(rec, field), w2, 0, 0, nullptr}
// An array of structures needs the index of its count field, the element size and the name under
// which the element's own declaration is registered below. That name must match exactly.
#define STRUCTS(rec, field, countField, sub, name) \
  {CNTR_STRUCTP, offsetof(rec, field), 0, countField, sizeof(sub), name}

// The 2 on weights points at entry 2, nweights. Adding, removing or moving an entry shifts these
// indices, so the pointer entries must be updated with it; this holds for all the tables here.
const Cntr_FieldDecl kNnCFields[] = {
    F(CNTR_SHORT, NnC, sizes, 3),
    F(CNTR_CHAR, NnC, flag, 1),
    F(CNTR_INT, NnC, nweights, 1),
    F(CNTR_FLOATP, NnC, weights, 2),
};

// The 16- and 8-bit constants differ only in the weights' element type.
#define FIXED_FIELDS(rec, weightKind)                                                               \
  F(CNTR_SHORT, rec, sizes, 3), F(CNTR_SHORT, rec, tableLength, 1), F(CNTR_SHORT, rec, nscales, 1), \
      F(CNTR_INT, rec, nweights, 1), F(CNTR_SHORTP, rec, hiddenTable, 1),                           \
      F(CNTR_SHORTP, rec, outputTable, 1), F(CNTR_SHORTP, rec, scales, 2), F(weightKind, rec, weights, 3)
// Both lookup tables share entry 1, tableLength, as their length; scales uses entry 2 and weights
// entry 3.
const Cntr_FieldDecl kInnCFields[] = {FIXED_FIELDS(InnC, CNTR_SHORTP)};
const Cntr_FieldDecl kCnnCFields[] = {FIXED_FIELDS(CnnC, CNTR_CHARP)};
#undef FIXED_FIELDS

// left takes its length from entry 0, nleft, and right from entry 1, nright.
const Cntr_FieldDecl kPhoneFields[] = {
    F(CNTR_SHORT, NnPhone, nleft, 1),  F(CNTR_SHORT, NnPhone, nright, 1), F(CNTR_SHORT, NnPhone, unit, 1),
    F(CNTR_SHORT, NnPhone, value, 1),  F(CNTR_SHORT, NnPhone, mindur, 1), F(CNTR_SHORT, NnPhone, maxdur, 1),
    F(CNTR_INT, NnPhone, name, 1),     F(CNTR_SHORTP, NnPhone, left, 0),  F(CNTR_SHORTP, NnPhone, right, 1),
};
const Cntr_FieldDecl kMapFields[] = {
    F(CNTR_INT, NnMap, name, 1),
    F(CNTR_SHORT, NnMap, target, 1),
    F(CNTR_SHORT, NnMap, mindur, 1),
    F(CNTR_SHORT, NnMap, maxdur, 1),
};
// The single-line entries make the indices easy to count from 0: phonePool uses entry 4, unitNames
// entry 7, unitPool entry 9 and copies entry 11. phones and maps take their counts from entries 0
// and 1.
const Cntr_FieldDecl kDescript2Fields[] = {
    F(CNTR_SHORT, NnDescript2, nphones, 1),
    F(CNTR_SHORT, NnDescript2, nmaps, 1),
    STRUCTS(NnDescript2, phones, 0, NnPhone, "nn/phone"),
    STRUCTS(NnDescript2, maps, 1, NnMap, "nn/map"),
    F(CNTR_INT, NnDescript2, phonePoolLength, 1),
    F(CNTR_CHARP, NnDescript2, phonePool, 4),
    F(CNTR_SHORT, NnDescript2, spared, 1),
    F(CNTR_SHORT, NnDescript2, nunits, 1),
    F(CNTR_INTP, NnDescript2, unitNames, 7),
    F(CNTR_INT, NnDescript2, unitPoolLength, 1),
    F(CNTR_CHARP, NnDescript2, unitPool, 9),
    F(CNTR_SHORT, NnDescript2, ncopies, 1),
    F(CNTR_SHORTP, NnDescript2, copies, 11),
    F(CNTR_SHORT, NnDescript2, firstCopy, 1),
    F(CNTR_SHORT, NnDescript2, nextras, 1),
};

// children is an array of ints whose length is entry 3, nchildren.
const Cntr_FieldDecl kDurNodeFields[] = {
    F(CNTR_SHORT, NnDurNode, unit, 1),      F(CNTR_SHORT, NnDurNode, mindur, 1),
    F(CNTR_SHORT, NnDurNode, maxdur, 1),    F(CNTR_SHORT, NnDurNode, nchildren, 1),
    F(CNTR_INTP, NnDurNode, children, 3),
};
// nodes has nnodes elements, entry 1, each laid out as in the table above.
const Cntr_FieldDecl kDurModelFields[] = {
    F(CNTR_INT, NnDurModel, crc, 1),
    F(CNTR_INT, NnDurModel, nnodes, 1),
    F(CNTR_SHORT, NnDurModel, nunits, 1),
    STRUCTS(NnDurModel, nodes, 1, NnDurNode, "nn/durmodele"),
};
#undef F
#undef STRUCTS

// Works only on true arrays; given a pointer it would yield a wrong count without an error.
#define COUNT(a) static_cast<int32_t>(sizeof(a) / sizeof((a)[0]))

}  // namespace

// The extern "C" also gives these constants external linkage, which a plain const at namespace
// level would not have. The field tables stay private to this file and are reached through the
// pointers stored here.
extern "C" const Cntr_Decl kNnCDecl = {"nn/nnC", "nn.h", sizeof(NnC), COUNT(kNnCFields), kNnCFields, 0};
extern "C" const Cntr_Decl kInnCDecl = {"nn/innC", "nn.h", sizeof(InnC), COUNT(kInnCFields), kInnCFields, 0};
extern "C" const Cntr_Decl kCnnCDecl = {"nn/cnnC", "nn.h", sizeof(CnnC), COUNT(kCnnCFields), kCnnCFields, 0};
// Runtimes point into their constant and own only buffers: no serial form.
extern "C" const Cntr_Decl kNnDecl = {"nn/nn", "nn.h", sizeof(Nn), 0, nullptr, CNTR_NOSERIAL};
extern "C" const Cntr_Decl kInnDecl = {"nn/inn", "nn.h", sizeof(Inn), 0, nullptr, CNTR_NOSERIAL};
extern "C" const Cntr_Decl kCnnDecl = {"nn/cnn", "nn.h", sizeof(Cnn), 0, nullptr, CNTR_NOSERIAL};
extern "C" const Cntr_Decl kNnPhoneDecl = {"nn/phone", "nn.h", sizeof(NnPhone), COUNT(kPhoneFields), kPhoneFields,
                                           0};
extern "C" const Cntr_Decl kNnMapDecl = {"nn/map", "nn.h", sizeof(NnMap), COUNT(kMapFields), kMapFields, 0};
extern "C" const Cntr_Decl kNnDescript2Decl = {"nn/descript2", "nn.h", sizeof(NnDescript2),
                                               COUNT(kDescript2Fields), kDescript2Fields, 0};
// The name nn/durmodele is the one the nodes entry refers to, and it differs from the model's own
// name only by the final e.
extern "C" const Cntr_Decl kNnDurNodeDecl = {"nn/durmodele", "nn.h", sizeof(NnDurNode), COUNT(kDurNodeFields),
                                             kDurNodeFields, 0};
extern "C" const Cntr_Decl kNnDurModelDecl = {"nn/durmodel", "nn.h", sizeof(NnDurModel), COUNT(kDurModelFields),
                                              kDurModelFields, 0};
// Element types are registered along with the structures that contain them, so a new declaration
// needs its own line here as well as its definition above.
CNTR_REGISTER_DECL(kNnCDecl)
CNTR_REGISTER_DECL(kInnCDecl)
CNTR_REGISTER_DECL(kCnnCDecl)
CNTR_REGISTER_DECL(kNnDecl)
CNTR_REGISTER_DECL(kInnDecl)
CNTR_REGISTER_DECL(kCnnDecl)
CNTR_REGISTER_DECL(kNnPhoneDecl)
CNTR_REGISTER_DECL(kNnMapDecl)
CNTR_REGISTER_DECL(kNnDescript2Decl)
CNTR_REGISTER_DECL(kNnDurNodeDecl)
CNTR_REGISTER_DECL(kNnDurModelDecl)
