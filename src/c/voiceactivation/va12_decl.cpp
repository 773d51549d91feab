// The detector's container declaration and its type's start.
#include <cstddef>

#include "voiceactivation.h"

namespace {

// Describes a single-valued field by its kind and its offset in Va12, so padding between members
// needs no care here.
#define F(kind, field) {kind, offsetof(Va12, field), 1, 0, 0, nullptr}
#define U8(field) F(CNTR_CHAR, field)
#define I16(field) F(CNTR_SHORT, field)
#define I32(field) F(CNTR_INT, field)
// The entries follow the member order of Va12 and leave out work, which is not stored.
// noiseWeights is written out in full because the macros fix the count at 1; its 256 bytes are one
// field.
const Cntr_FieldDecl kVa12Fields[] = {
    I16(blockSampleCount), I32(sampleRate), U8(reserved3), I32(frameCount), I16(floorScale), I16(floorPhase),
    I16(onsetLevel), I32(frameEnergy), I16(maxEnergy), U8(mode), I16(minLength), I16(minPeak), U8(blockPhase),
    U8(frameMs), U8(blockMs), U8(windowMs), I16(frameSamples), I16(blockSamples), I16(windowSamples),
    I32(speechStart), I32(silenceStart), I32(minSpeechFrames), I32(endSilenceFrames), I32(endCheckFrames),
    I32(leadFrames), I32(driverMark1), I32(driverMark2), U8(state), U8(maxSpeechFrames), U8(event), U8(reserved31),
    I32(driverOffset), I32(onsetMark), I32(speechMark), I16(reserved35), I16(noiseGate), I32(belowCount),
    I32(aboveCount), I16(noiseLevel), {CNTR_CHAR, offsetof(Va12, noiseWeights), 256, 0, 0, nullptr},
    U8(noiseWeightIndex), U8(firstFrame), U8(speechBitInverse), U8(onsetFlag), I32(reserved45), I32(reserved46),
    I32(reserved47), U8(reserved48), U8(reserved49), I32(reserved50), I32(reserved51), I32(reserved52),
    U8(reserved53), U8(option), U8(verdict), U8(rejectShort), U8(reserved57), I16(speechFrameCounter),
    F(CNTR_DOUBLE, highPassEnergy),
};
#undef F
#undef U8
#undef I16
#undef I32

// Keeps the table in step with the literal 59 in kVa12Decl.
static_assert(sizeof kVa12Fields / sizeof kVa12Fields[0] == 59, "a detector stores 59 fields");

#ifndef CNTR_GENERATOR
// Frees only what Va12_Prepare allocated; the record itself belongs to the container layer.
void Va12Destructor(ObjEntry *entry) {
  if (entry->data) Va12_FreeWork(static_cast<Va12 *>(entry->data));
}

// Copies and new records get their working part at once; records read
// from files get it when a command first uses them.
void Va12CreateHook(ObjEntry *entry) {
  Va12 *va = static_cast<Va12 *>(entry->data);
  // Must come before Va12_Prepare, which keeps a non-null pointer: two records sharing one working
  // part would both free it.
  va->work = nullptr;
  // The result is not used here: a record that fails the checks keeps a null work, and a later
  // call reports the reason.
  Va12_Prepare(va);
}
#endif

}  // namespace

extern "C" const Cntr_Decl kVa12Decl = {"voiceactivation12", "voiceactivation.h", sizeof(Va12), 59, kVa12Fields, 0};
CNTR_REGISTER_DECL(kVa12Decl)

#ifndef CNTR_GENERATOR
extern "C" int Va12_TypeInit(GS_Result *r, Cntr **type) {
  // The hooks are set only once the type is found; 1 reports failure and 0 success.
  if (Cntr_FindDecl(r, &kVa12Decl, type)) return 1;
  Cntr_SetDestructor(r, *type, Va12Destructor);
  Cntr_SetCreateHook(*type, Va12CreateHook);
  return 0;
}
#endif
