// Container declaration of the raw byte buffer.
#include <cstddef>

#include "raw.h"

namespace {
const Cntr_FieldDecl kRawFields[] = {
    {CNTR_CHARP, offsetof(Raw, data), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(Raw, length), 1, 0, 0, nullptr},
};
}  // namespace

extern "C" const Cntr_Decl kRawDecl = {"raw", "raw.h", sizeof(Raw), 2, kRawFields, 0};
CNTR_REGISTER_DECL(kRawDecl)
