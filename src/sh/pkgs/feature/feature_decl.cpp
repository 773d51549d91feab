// Container declarations of the pipeline and its embedded records. A pipeline
// carries a stream's samples and filter states: it is never serialised.
#include <cstddef>

#include "featurepkg.h"

namespace {

// Describes the memory layout of the pipeline, its filter bank and rasta records, the stage
// objects and the hmfcc object as tables the container layer can read. Each table lists a struct's
// fields by type code and offset, and a declaration ties it to a type name, a header and the
// struct's size. The type names are what the feature commands use to create and find objects, so
// they have to match there. For pointer fields the third number is the position, counted from 0,
// of the entry that holds the array's length, which makes the order of entries significant.
#define F(type, field, w2) {type, offsetof(Feature, field), w2, 0, 0, nullptr}
// Window and samples give 3, the position of windowLength; the vectors and work areas give 24, the
// position of workSize. Inserting an entry before either one shifts the count and would tie the
// arrays to a wrong length, so new fields belong at the end. The two embedded records are given by
// size and type name, which must equal the names declared further down.
const Cntr_FieldDecl kFeatureFields[] = {
    F(CNTR_INT, flags, 1), F(CNTR_INT, filtershape, 1), F(CNTR_INT, frameShift, 1), F(CNTR_INT, windowLength, 1),
    F(CNTR_INT, order, 1), F(CNTR_INT, output, 1), F(CNTR_DOUBLE, exp, 1), F(CNTR_DOUBLE, preemphasis, 1),
    F(CNTR_DOUBLE, preemphMemory, 1), F(CNTR_DOUBLEP, window, 3), F(CNTR_SHORTP, samples, 3),
    F(CNTR_DOUBLEP, inVector, 24), F(CNTR_DOUBLEP, outVector, 24), F(CNTR_DOUBLEP, work[0], 24),
    F(CNTR_DOUBLEP, work[1], 24), F(CNTR_DOUBLEP, work[2], 24), F(CNTR_DOUBLEP, work[3], 24),
    F(CNTR_DOUBLEP, work[4], 24), F(CNTR_DOUBLEP, work[5], 24), F(CNTR_DOUBLEP, work[6], 24),
    F(CNTR_INT, inDim, 1), F(CNTR_INT, outDim, 1), F(CNTR_INT, fftSize, 1), F(CNTR_INT, pending, 1),
    F(CNTR_INT, workSize, 1),
    {CNTR_STRUCT, offsetof(Feature, rasta), 0, 1, sizeof(FeatureRasta), "feature/rasta"},
    {CNTR_STRUCT, offsetof(Feature, fbank), 0, 1, sizeof(FeatureFbank), "feature/fbank"},
    F(CNTR_DOUBLE, framesize, 1), F(CNTR_DOUBLE, windowsize, 1), F(CNTR_DOUBLE, samplerate, 1),
    F(CNTR_INT, scale, 1),
};
#undef F

// F is defined anew for each struct, since offsetof needs the struct's name. The old definition
// has to be dropped first, as a macro cannot be redefined with a different body.
#define F(type, field, w2) {type, offsetof(FeatureFbank, field), w2, 0, 0, nullptr}
// The five arrays point at positions 9 to 13, which are nEdges, nRanges, nWeights, nEqloud and
// nMatrix in the same order as the arrays.
const Cntr_FieldDecl kFbankFields[] = {
    F(CNTR_INTP, edges, 9),        F(CNTR_INTP, ranges, 10),     F(CNTR_DOUBLEP, weights, 11),
    F(CNTR_DOUBLEP, eqloud, 12),   F(CNTR_DOUBLEP, matrix, 13),  F(CNTR_DOUBLE, lfreq, 1),
    F(CNTR_DOUBLE, ufreq, 1),      F(CNTR_DOUBLE, emphasis, 1),  F(CNTR_DOUBLE, samplerate, 1),
    F(CNTR_INT, nEdges, 1),        F(CNTR_INT, nRanges, 1),      F(CNTR_INT, nWeights, 1),
    F(CNTR_INT, nEqloud, 1),       F(CNTR_INT, nMatrix, 1),      F(CNTR_INT, fftSize, 1),
    F(CNTR_INT, firstFilter, 1),   F(CNTR_INT, lastFilter, 1),   F(CNTR_INT, filters, 1),
    F(CNTR_INT, order, 1),
};
#undef F

#define F(type, field, w2) {type, offsetof(FeatureRasta, field), w2, 0, 0, nullptr}
// Several arrays share a length here: positions, iir and iirInit use entry 8, filters, and both
// history arrays use entry 9, nHistory. The coefficient arrays have their own counts at 10 and 11.
const Cntr_FieldDecl kRastaFields[] = {
    F(CNTR_DOUBLEP, firHistory, 9), F(CNTR_DOUBLEP, firHistoryInit, 9), F(CNTR_DOUBLEP, firCoef, 10),
    F(CNTR_INTP, positions, 8),     F(CNTR_DOUBLEP, iir, 8),            F(CNTR_DOUBLEP, iirInit, 8),
    F(CNTR_DOUBLEP, iirCoef, 11),   F(CNTR_DOUBLE, mix, 1),             F(CNTR_INT, filters, 1),
    F(CNTR_INT, nHistory, 1),       F(CNTR_INT, nFirCoef, 1),           F(CNTR_INT, nIirCoef, 1),
};
#undef F

// The stages keep a stream's frames: their scalars are declared, and they are
// never serialised.
#define F(T, type, field, w2) {type, offsetof(T, field), w2, 0, 0, nullptr}
// In this and the following stage tables no entry refers to another by position, so their order is
// free.
const Cntr_FieldDecl kDeltaFields[] = {
    F(FeatDelta, CNTR_INT, order, 1), F(FeatDelta, CNTR_INT, dim, 1), F(FeatDelta, CNTR_INT, seen, 1),
    F(FeatDelta, CNTR_INT, sigmaT2, 1)};
const Cntr_FieldDecl kFirFields[] = {
    F(FeatFir, CNTR_INT, nTaps, 1), F(FeatFir, CNTR_INT, firstGood, 1), F(FeatFir, CNTR_INT, lastFilt, 1),
    F(FeatFir, CNTR_INT, causal, 1), F(FeatFir, CNTR_INT, dim, 1),      F(FeatFir, CNTR_INT, seen, 1),
    F(FeatFir, CNTR_INT, ringSize, 1), F(FeatFir, CNTR_INT, tapRows, 1)};
const Cntr_FieldDecl kDelayFields[] = {F(FeatDelay, CNTR_INT, delay, 1), F(FeatDelay, CNTR_INT, dim, 1),
                                       F(FeatDelay, CNTR_INT, seen, 1)};
// The type code has to match the member's C type: framesize is a float here but a double in the
// pipeline.
const Cntr_FieldDecl kMeanFields[] = {F(FeatMean, CNTR_INT, n, 1), F(FeatMean, CNTR_FLOAT, framesize, 1),
                                      F(FeatMean, CNTR_INT, dim, 1), F(FeatMean, CNTR_INT, seen, 1)};
const Cntr_FieldDecl kWhitenFields[] = {F(FeatWhiten, CNTR_INT, dim, 1)};
const Cntr_FieldDecl kHmfccFields[] = {
    F(Hmfcc, CNTR_INT, kind, 1),          F(Hmfcc, CNTR_INT, window, 1),       F(Hmfcc, CNTR_INT, samplePeriod, 1),
    F(Hmfcc, CNTR_INT, framePeriod, 1),   F(Hmfcc, CNTR_INT, channels, 1),     F(Hmfcc, CNTR_INT, ceps, 1),
    F(Hmfcc, CNTR_INT, lifter, 1),        F(Hmfcc, CNTR_FLOAT, lowCut, 1),     F(Hmfcc, CNTR_FLOAT, highCut, 1),
    F(Hmfcc, CNTR_FLOAT, preemphasis, 1), F(Hmfcc, CNTR_FLOAT, silFloor, 1),   F(Hmfcc, CNTR_FLOAT, eScale, 1),
    F(Hmfcc, CNTR_INT, usePower, 1),      F(Hmfcc, CNTR_INT, removeDc, 1),     F(Hmfcc, CNTR_INT, useHamming, 1),
    F(Hmfcc, CNTR_INT, windowSamples, 1), F(Hmfcc, CNTR_INT, shift, 1),        F(Hmfcc, CNTR_INT, fftSize, 1)};
#undef F

}  // namespace

// The element count comes from sizeof, so the argument must be the array itself and not a pointer
// to it. Without extern a const object would be local to this source file, and the commands could
// not refer to kHmfccDecl.
#define STAGE(decl, name, header, T, fields) \
  extern "C" const Cntr_Decl decl = {name, header, sizeof(T), sizeof fields / sizeof fields[0], fields, \
                                     CNTR_NOSERIAL};                                                         \
  CNTR_REGISTER_DECL(decl)
STAGE(kFeatDeltaDecl, "feature/delta", "stages.h", FeatDelta, kDeltaFields)
STAGE(kFeatFirDecl, "feature/fir", "stages.h", FeatFir, kFirFields)
STAGE(kFeatDelayDecl, "feature/pipedelay", "stages.h", FeatDelay, kDelayFields)
STAGE(kFeatMeanDecl, "feature/avgfilter", "stages.h", FeatMean, kMeanFields)
STAGE(kFeatWhitenDecl, "feature/whiten", "stages.h", FeatWhiten, kWhitenFields)
STAGE(kHmfccDecl, "feature/mfcc", "hmfcc.h", Hmfcc, kHmfccFields)
#undef STAGE

extern "C" const Cntr_Decl kFeatureDecl = {"feature/feature", "feature.h", sizeof(Feature),
                                           sizeof kFeatureFields / sizeof kFeatureFields[0], kFeatureFields,
                                           CNTR_NOSERIAL};
// The name has to equal the one in the struct entry of kFeatureFields, which refers to this record
// by string alone; the same holds for the rasta record below.
extern "C" const Cntr_Decl kFeatureFbankDecl = {"feature/fbank", "feature.h", sizeof(FeatureFbank),
                                                sizeof kFbankFields / sizeof kFbankFields[0], kFbankFields,
                                                CNTR_NOSERIAL};
extern "C" const Cntr_Decl kFeatureRastaDecl = {"feature/rasta", "feature.h", sizeof(FeatureRasta),
                                                sizeof kRastaFields / sizeof kRastaFields[0], kRastaFields,
                                                CNTR_NOSERIAL};
// All three are registered, since the pipeline's table reaches its embedded records only through
// their names.
CNTR_REGISTER_DECL(kFeatureDecl)
CNTR_REGISTER_DECL(kFeatureFbankDecl)
CNTR_REGISTER_DECL(kFeatureRastaDecl)
