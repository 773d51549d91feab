// Container declarations of the prefilters' records.
#include <cstddef>

#include "preppkg.h"

namespace {
// Describes the memory layout of the two prefilter records as tables of field type and offset,
// which the container declarations below wrap and register under the type names "dcrm" and "fir".
const Cntr_FieldDecl kDcrmFields[] = {
    {CNTR_FLOAT, offsetof(Dcrm, a), 1, 0, 0, nullptr},
    {CNTR_FLOAT, offsetof(Dcrm, m), 1, 0, 0, nullptr},
    {CNTR_FLOAT, offsetof(Dcrm, tau), 1, 0, 0, nullptr},
    {CNTR_FLOAT, offsetof(Dcrm, rate), 1, 0, 0, nullptr},
};
const Cntr_FieldDecl kFirFields[] = {
    {CNTR_INT, offsetof(PrepFir, position), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(PrepFir, groupDelay), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(PrepFir, n), 1, 0, 0, nullptr},
    {CNTR_FLOATP, offsetof(PrepFir, taps), 2, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(PrepFir, history), 2, 0, 0, nullptr},
};
}  // namespace

// The 4 here and the 5 below are the row counts of the field tables, so adding or removing a row
// means changing them too.
extern "C" const Cntr_Decl kDcrmDecl = {"dcrm", "prep.h", sizeof(Dcrm), 4, kDcrmFields, 0};
extern "C" const Cntr_Decl kPrepFirDecl = {"fir", "prep.h", sizeof(PrepFir), 5, kFirFields, 0};
CNTR_REGISTER_DECL(kDcrmDecl)
CNTR_REGISTER_DECL(kPrepFirDecl)
