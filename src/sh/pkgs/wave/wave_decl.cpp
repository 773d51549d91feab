// Container declaration of the wave record.
#include <cstddef>

#include "wavepkg.h"

namespace {
// Offsets come from offsetof, so reordering the record in wave.h needs no change here; a field
// added there stays undescribed until it gets a row.
const Cntr_FieldDecl kWaveFields[] = {
    {CNTR_INT, offsetof(Wave, n), 1, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(Wave, samples), 0, 0, 0, nullptr},
    {CNTR_INT, offsetof(Wave, np), 1, 0, 0, nullptr},
    {CNTR_FLOATP, offsetof(Wave, params), 2, 0, 0, nullptr},
};
}  // namespace

extern "C" const Cntr_Decl kWaveDecl = {"wave", "wave.h", sizeof(Wave), 4, kWaveFields, 0};
CNTR_REGISTER_DECL(kWaveDecl)
