// Container declarations of the remote-Tcl records.
#include <cstddef>

#include "rtclnet.h"

namespace {
// In each CNTR_CHARP row the third value is the zero-based row of the field that holds the
// string's length: script has 2 and scriptLength is row 2, name has 3 and nameLength is row 3.
// Moving or inserting a row therefore means renumbering these values.
const Cntr_FieldDecl kRtclFields[] = {
    {CNTR_CHARP, offsetof(RtclRequest, script), 2, 0, 0, nullptr},
    {CNTR_CHARP, offsetof(RtclRequest, name), 3, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclRequest, scriptLength), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclRequest, nameLength), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclRequest, mode), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclRequest, id), 1, 0, 0, nullptr},
};
// Two strings come first here, then opcode at row 2, so name points to row 3 (nameLength) and
// target to row 4 (targetLength).
const Cntr_FieldDecl kRtclAliasFields[] = {
    {CNTR_CHARP, offsetof(RtclAlias, name), 3, 0, 0, nullptr},
    {CNTR_CHARP, offsetof(RtclAlias, target), 4, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclAlias, opcode), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclAlias, nameLength), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclAlias, targetLength), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclAlias, id), 1, 0, 0, nullptr},
};
// Three strings and code fill rows 0 to 3, which puts the three lengths at rows 4, 5 and 6 in the
// same order as their strings.
const Cntr_FieldDecl kRtclResultFields[] = {
    {CNTR_CHARP, offsetof(RtclResult, result), 4, 0, 0, nullptr},
    {CNTR_CHARP, offsetof(RtclResult, errorInfo), 5, 0, 0, nullptr},
    {CNTR_CHARP, offsetof(RtclResult, errorCode), 6, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclResult, code), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclResult, resultLength), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclResult, errorInfoLength), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclResult, errorCodeLength), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(RtclResult, id), 1, 0, 0, nullptr},
};
}  // namespace

// The 6 must equal the number of rows in kRtclFields, since the bare pointer beside it carries no
// length.
extern "C" const Cntr_Decl kRtclDecl = {"rtcl", "rtcl.h", sizeof(RtclRequest), 6, kRtclFields, 0};
extern "C" const Cntr_Decl kRtclAliasDecl = {"rtcl_alias", "rtcl.h", sizeof(RtclAlias), 6, kRtclAliasFields, 0};
// Eight rows: three strings, code, three lengths and id.
extern "C" const Cntr_Decl kRtclResultDecl = {"rtcl_result", "rtcl.h", sizeof(RtclResult), 8, kRtclResultFields, 0};
CNTR_REGISTER_DECL(kRtclDecl)
CNTR_REGISTER_DECL(kRtclAliasDecl)
CNTR_REGISTER_DECL(kRtclResultDecl)
