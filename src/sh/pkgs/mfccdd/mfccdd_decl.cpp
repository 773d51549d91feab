// Container declarations of the Mfccdd package's records.
#include <cstddef>

#include "mfccdd.h"
#include "svec.h"

namespace {

// Tells the container layer how the package's records are laid out, so that generic code can
// handle them by type name. Each field entry gives a kind and an offset, followed by an element
// count for plain fields or, for pointer fields, the position in the same table of the field that
// holds the length. The declarations at the end tie each table to a type name, a header, a record
// size and a number of fields, and are then registered. Tables and declarations have to change
// together with the structs.
const Cntr_FieldDecl kArrayS2DFields[] = {
    {CNTR_INT, offsetof(ArrayS2D, dims), 2, 0, 0, nullptr},
    {CNTR_INT, offsetof(ArrayS2D, count), 1, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(ArrayS2D, data), 1, 0, 0, nullptr},
    {CNTR_NDIM, offsetof(ArrayS2D, rowIndex), 0, 2, 2, nullptr},
};

// A single 16-bit field of the integer constant. The name is defined again further down for the
// float constant, hence the #undef after each table.
#define U16(field) {CNTR_SHORT, offsetof(Imfccdd_Constant, field), 1, 0, 0, nullptr}
// Positions count from 0, so the 8 given for window means windowLength and the 11 for cos means
// dctSize. Inserting or moving a scalar shifts these numbers, and the pointer entries must follow.
const Cntr_FieldDecl kIconstant5Fields[] = {
    {CNTR_FLOAT, offsetof(Imfccdd_Constant, framesize), 1, 0, 0, nullptr},
    {CNTR_FLOAT, offsetof(Imfccdd_Constant, windowsize), 1, 0, 0, nullptr},
    U16(samplerate), U16(seven), U16(nfilts), U16(firstFilter), U16(lastFilter), U16(frameShift),
    U16(windowLength), U16(fftSize), U16(noutput), U16(dctSize), U16(logSize), U16(frangeSize),
    U16(cbrangeSize), U16(cbweightsSize), U16(rwrSize), U16(histdim), U16(meanFrames), U16(dlogsSize),
    {CNTR_SHORTP, offsetof(Imfccdd_Constant, window), 8, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(Imfccdd_Constant, cos), 11, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(Imfccdd_Constant, log), 12, 0, 0, nullptr},
    {CNTR_INTP, offsetof(Imfccdd_Constant, logpt), 12, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(Imfccdd_Constant, lifter), 10, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(Imfccdd_Constant, rwr), 16, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(Imfccdd_Constant, frange), 13, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(Imfccdd_Constant, cbrange), 14, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(Imfccdd_Constant, cbweights), 15, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(Imfccdd_Constant, dlogs), 19, 0, 0, nullptr},
};
#undef U16

// Runtimes keep only their counters in the serial form; their buffers and
// constant are not in it, so they are never serialised.
const Cntr_FieldDecl kIvariable2Fields[] = {
    {CNTR_INT, offsetof(Imfccdd_Variable, frameCount), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(Imfccdd_Variable, pending), 1, 0, 0, nullptr},
    {CNTR_SHORT, offsetof(Imfccdd_Variable, preemphMemory), 1, 0, 0, nullptr},
};

#define U16(field) {CNTR_SHORT, offsetof(Mfccdd_Constant, field), 1, 0, 0, nullptr}
// The second argument is the position of the length field, not a length: 15 stands for
// quarterSize, which the four FFT tables share.
#define FLOATS(field, count) {CNTR_FLOATP, offsetof(Mfccdd_Constant, field), count, 0, 0, nullptr}
// Positions differ from the integer table, which has an extra logSize: frangeSize is entry 12 here
// and 13 there.
const Cntr_FieldDecl kMfccddConstantFields[] = {
    {CNTR_FLOAT, offsetof(Mfccdd_Constant, framesize), 1, 0, 0, nullptr},
    {CNTR_FLOAT, offsetof(Mfccdd_Constant, windowsize), 1, 0, 0, nullptr},
    U16(samplerate), U16(seven), U16(nfilts), U16(firstFilter), U16(lastFilter), U16(frameShift),
    U16(windowLength), U16(fftSize), U16(noutput), U16(dctSize), U16(frangeSize), U16(cbrangeSize),
    U16(cbweightsSize), U16(quarterSize), U16(histdim), U16(meanFrames),
    FLOATS(window, 8), FLOATS(dct, 11), FLOATS(lifter, 10), FLOATS(fftCos, 15), FLOATS(fftSin, 15),
    FLOATS(splitCos, 15), FLOATS(splitSin, 15),
    {CNTR_SHORTP, offsetof(Mfccdd_Constant, frange), 12, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(Mfccdd_Constant, cbrange), 13, 0, 0, nullptr},
    FLOATS(cbweights, 14),
};
#undef U16
#undef FLOATS

// Holds counters and running power values only, without the buffers or the constant, so its
// declaration also carries CNTR_NOSERIAL.
const Cntr_FieldDecl kMfccddVariableFields[] = {
    {CNTR_INT, offsetof(Mfccdd_Variable, frameCount), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(Mfccdd_Variable, pending), 1, 0, 0, nullptr},
    {CNTR_SHORT, offsetof(Mfccdd_Variable, preemphMemory), 1, 0, 0, nullptr},
    {CNTR_FLOAT, offsetof(Mfccdd_Variable, powerMean), 1, 0, 0, nullptr},
    {CNTR_FLOAT, offsetof(Mfccdd_Variable, powerMeanSquare), 1, 0, 0, nullptr},
};

}  // namespace

// The 4 is the number of entries in the field table and must be kept in step with it by hand. The
// linkage specification makes these const objects visible to other source files, which a plain
// const would not be.
extern "C" const Cntr_Decl kArrayS2DDecl = {"arrayS2D", "svec.h", sizeof(ArrayS2D), 4, kArrayS2DFields, 0};
// 20 scalar fields and 10 pointers make 30.
extern "C" const Cntr_Decl kIconstant5Decl = {"mfccdd/iconstant5", "mfccdd.h", sizeof(Imfccdd_Constant), 30,
                                              kIconstant5Fields, 0};
extern "C" const Cntr_Decl kIvariable2Decl = {"mfccdd/ivariable2", "mfccdd.h", sizeof(Imfccdd_Variable), 3,
                                              kIvariable2Fields, CNTR_NOSERIAL};
// 18 scalar fields and 10 pointers make 28.
extern "C" const Cntr_Decl kMfccddConstantDecl = {"mfccdd/constant", "mfccdd.h", sizeof(Mfccdd_Constant), 28,
                                                  kMfccddConstantFields, 0};
extern "C" const Cntr_Decl kMfccddVariableDecl = {"mfccdd/variable", "mfccdd.h", sizeof(Mfccdd_Variable), 5,
                                                  kMfccddVariableFields, CNTR_NOSERIAL};
CNTR_REGISTER_DECL(kArrayS2DDecl)
CNTR_REGISTER_DECL(kIconstant5Decl)
CNTR_REGISTER_DECL(kIvariable2Decl)
CNTR_REGISTER_DECL(kMfccddConstantDecl)
CNTR_REGISTER_DECL(kMfccddVariableDecl)
