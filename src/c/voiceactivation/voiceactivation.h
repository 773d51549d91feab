/*
 * voiceactivation.h --
 *
 *	The voice-activation front end: a fixed-point speech detector and
 *	feature extractor for 16-bit audio. Eleven band-pass channels are
 *	integrated over blocks, blocks are combined into frames, each frame
 *	becomes a 12-byte record of log band levels with a speech flag in a
 *	95-frame ring, and an utterance machine finds where speech starts and
 *	ends. Detectors come from object files ("voiceactivation12"); the
 *	stored part is the record's 59 declared fields, the working part is
 *	rebuilt on first use (Va12_Prepare), which also checks the stored part.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cntr_decl.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  VA12_CHANNELS = 11,
  VA12_RING = 95,
  VA12_RECORD = 12,
  VA12_VECTOR = 36,
};

/* Utterance machine states. Spotted is set by the search driver only. */
enum {
  VA12_SILENCE = 0,
  VA12_ONSET = 1,
  VA12_SPEECH = 2,
  VA12_TRAILING = 3,
  VA12_DONE = 5,
  VA12_SPOTTED = 6,
  VA12_END = 7,
};

/// The working part: filters, accumulators, floors, the rings and the smoothing statistics.
typedef struct Va12Work {
  int16_t filt[VA12_CHANNELS][7];  ///< S1, S2 of three sections, then S1 of the last
  uint32_t acc[VA12_CHANNELS];
  uint16_t level[VA12_CHANNELS];  ///< band levels of the frame just combined
  uint32_t savedA[VA12_CHANNELS], savedB[VA12_CHANNELS], savedC[VA12_CHANNELS];
  uint32_t floor[VA12_CHANNELS];
  uint8_t floorOffset[VA12_CHANNELS];
  uint8_t excess[VA12_CHANNELS];
  uint32_t levelHistory[4];
  uint8_t ring[VA12_RING][VA12_RECORD];
  uint32_t energyRing[VA12_RING];
  uint8_t stateRing[VA12_RING];
  /* Smoothing statistics of the frame step, per detector. */
  int32_t fastAvg, slowAvg;
  int32_t fastIndex, slowIndex;
  int32_t bits;
  int32_t blocks;  ///< blocks combined since the working part was built
} Va12Work;

/// A detector ("voiceactivation12"): the stored fields in their order, then the working part.
typedef struct Va12 {
  int16_t blockSampleCount;
  int32_t sampleRate;
  uint8_t reserved3;
  int32_t frameCount;  ///< F
  int16_t floorScale;
  int16_t floorPhase;
  uint16_t onsetLevel;
  int32_t frameEnergy;
  uint16_t maxEnergy;  ///< energies reach 62757: the 16 bits are unsigned
  uint8_t mode;
  int16_t minLength;
  int16_t minPeak;
  uint8_t blockPhase;
  uint8_t frameMs;
  uint8_t blockMs;
  uint8_t windowMs;
  int16_t frameSamples;
  int16_t blockSamples;
  int16_t windowSamples;
  int32_t speechStart;
  int32_t silenceStart;
  int32_t minSpeechFrames;
  int32_t endSilenceFrames;
  int32_t endCheckFrames;
  int32_t leadFrames;
  int32_t driverMark1;
  int32_t driverMark2;
  uint8_t state;
  uint8_t maxSpeechFrames;
  uint8_t event;
  uint8_t reserved31;
  int32_t driverOffset;
  int32_t onsetMark;
  int32_t speechMark;
  int16_t reserved35;
  int16_t noiseGate;
  int32_t belowCount;
  int32_t aboveCount;
  uint16_t noiseLevel;  ///< N
  uint8_t noiseWeights[256];
  uint8_t noiseWeightIndex;
  uint8_t firstFrame;
  uint8_t speechBitInverse;
  uint8_t onsetFlag;
  int32_t reserved45, reserved46, reserved47;
  uint8_t reserved48, reserved49;
  int32_t reserved50, reserved51, reserved52;
  uint8_t reserved53;
  uint8_t option;
  uint8_t verdict;
  uint8_t rejectShort;
  uint8_t reserved57;
  int16_t speechFrameCounter;
  double highPassEnergy;
  Va12Work *work;  ///< not stored
} Va12;

extern const Cntr_Decl kVa12Decl;

/*
 * Checks the stored part (timing, sample counts, indices, mode) and builds
 * the working part when it is missing. NULL, or what is wrong.
 */
const char *Va12_Prepare(Va12 *va);
/// Frees the working part (the record's fields are the container layer's).
void Va12_FreeWork(Va12 *va);

/// Expected frames for n more samples (with flush: the frames still owed).
int Va12_BlockSetup(const Va12 *va, int n, int flush);
/// One sample through the channel filters into the accumulators.
void Va12_ProcessSample(Va12 *va, int16_t sample);
/// The same for n samples (none past the block's end, so that blocks are combined in time).
void Va12_ProcessSamples(Va12 *va, const int16_t *samples, size_t n);
/*
 * One coefficient set's channels (set 0 for modes 0 and 3, 1 for 1 and 4) over
 * n samples, by the portable code (vector 0) or the AVX2 code (vector 1; 0 is
 * returned when this processor has none). Both give the same bits.
 */
int Va12_RunChannels(int set, int vector, int16_t (*filt)[7], const int16_t *samples, size_t n, uint32_t *acc);
/// Combines the block's accumulators into band levels; nonzero when a frame is complete.
int Va12_ResampleBlocks(Va12 *va);
/// The frame step: the record of frame F into slot.
void Va12_FrameFeatures(Va12 *va, uint8_t slot[VA12_RECORD]);
/// Advances the utterance machine with the frame's speech bit.
void Va12_UpdateState(Va12 *va, int speech);
/// The net input vector of frame F - 4; the stored state of frame F when state is given.
void Va12_GetFrame(const Va12 *va, int16_t out[VA12_VECTOR], uint8_t *state);
/// The net input vector of frame c, frames before 0 reading frame 0 and frames after newest reading newest.
void Va12_GetFrameAt(const Va12 *va, int c, int newest, int16_t out[VA12_VECTOR]);

/*
 * Feeds n samples: per sample the filters and, at each block boundary, the
 * combination; each frame's features, state and stored state, then onFrame
 * (when given) with F still the frame's index, then F + 1; a nonzero
 * onFrame stops the feeding after that frame. Returns the frames made. The
 * detector must have been prepared.
 */
typedef int Va12_FrameProc(Va12 *va, void *user);
int Va12_Feed(Va12 *va, const int16_t *samples, size_t n, Va12_FrameProc *onFrame, void *user);

/// Finds the type (loaded from its definition file) and sets its destructor and create hook.
int Va12_TypeInit(GS_Result *r, Cntr **type);

#ifdef __cplusplus
}
#endif
