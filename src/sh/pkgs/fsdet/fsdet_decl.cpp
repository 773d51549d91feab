// Container declarations of the endpoint detectors. Their ring and net are not in the serial
// form, so they are never serialised.
#include <cstddef>

#include "fsdet.h"

namespace {

// The kind is written by hand beside an offset the compiler works out: reordering a struct needs
// no edit here, but changing a field's C type means changing its CNTR kind too, as nothing
// compares the two.
#define F(kind, rec, field) {kind, offsetof(rec, field), 1, 0, 0, nullptr}
const Cntr_FieldDecl kFsdet3Fields[] = {
    F(CNTR_FLOAT, Fsdet3, framePeriod),   F(CNTR_SHORT, Fsdet3, tsilence),     F(CNTR_SHORT, Fsdet3, lsilence),
    F(CNTR_SHORT, Fsdet3, maxrec),        F(CNTR_SHORT, Fsdet3, minduration),  F(CNTR_SHORT, Fsdet3, backoff),
    F(CNTR_SHORT, Fsdet3, hold),          F(CNTR_SHORT, Fsdet3, speechThreshold), F(CNTR_SHORT, Fsdet3, energyThreshold),
    F(CNTR_INT, Fsdet3, frameCounter),    F(CNTR_INT, Fsdet3, quietStart),     F(CNTR_INT, Fsdet3, speechStart),
    F(CNTR_INT, Fsdet3, end),             F(CNTR_CHAR, Fsdet3, state),         F(CNTR_CHAR, Fsdet3, outputStarted),
    F(CNTR_SHORT, Fsdet3, ringPos),       F(CNTR_SHORT, Fsdet3, ringLength),   F(CNTR_SHORT, Fsdet3, speechFrames),
    F(CNTR_SHORT, Fsdet3, quietFrames),   F(CNTR_INT, Fsdet3, speechSum),      F(CNTR_INT, Fsdet3, quietSum),
};
// framePeriod is a short here and a float in the table above: the energy detector keeps whole
// microseconds, the net detector milliseconds.
const Cntr_FieldDecl kEfsdet1Fields[] = {
    F(CNTR_SHORT, Efsdet1, framePeriod),  F(CNTR_SHORT, Efsdet1, tsilence),    F(CNTR_SHORT, Efsdet1, lsilence),
    F(CNTR_SHORT, Efsdet1, maxrec),       F(CNTR_SHORT, Efsdet1, minduration), F(CNTR_SHORT, Efsdet1, backoff),
    F(CNTR_SHORT, Efsdet1, hold),         F(CNTR_SHORT, Efsdet1, ringLength),  F(CNTR_SHORT, Efsdet1, rowLength),
    F(CNTR_SHORT, Efsdet1, ringPos),      F(CNTR_SHORT, Efsdet1, longWindow),  F(CNTR_SHORT, Efsdet1, shortWindow),
    F(CNTR_SHORT, Efsdet1, longCount),    F(CNTR_SHORT, Efsdet1, shortCount),  F(CNTR_SHORT, Efsdet1, longAvg),
    F(CNTR_SHORT, Efsdet1, shortAvg),     F(CNTR_INT, Efsdet1, frameCounter),  F(CNTR_INT, Efsdet1, quietStart),
    F(CNTR_INT, Efsdet1, speechStart),    F(CNTR_INT, Efsdet1, end),           F(CNTR_SHORT, Efsdet1, silenceThreshold),
    F(CNTR_SHORT, Efsdet1, speechThreshold), F(CNTR_CHAR, Efsdet1, mode),      F(CNTR_CHAR, Efsdet1, state),
    F(CNTR_CHAR, Efsdet1, outputStarted),
};
#undef F

}  // namespace

// The literal 21 has to match the table, seven rows of three; a field added there needs the count
// raised here.
const Cntr_Decl kFsdet3Decl = {"fsdet3", "fsdet.h", sizeof(Fsdet3), 21, kFsdet3Fields, CNTR_NOSERIAL};
// Eight rows of three and a last single entry make the 25.
const Cntr_Decl kEfsdet1Decl = {"efsdet1", "fsdet.h", sizeof(Efsdet1), 25, kEfsdet1Fields, CNTR_NOSERIAL};
// Both declarations stay outside the unnamed namespace because the package's Init takes their
// addresses to look the types up and attach destructors.
CNTR_REGISTER_DECL(kFsdet3Decl)
CNTR_REGISTER_DECL(kEfsdet1Decl)
