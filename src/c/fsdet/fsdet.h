/*
 * fsdet.h --
 *	Speech start and end detection over a stream of feature frames: the net
 *	detector (a small 16-bit net says speech or not, with an energy floor
 *	on the first feature) and the energy detector (a short-term against a
 *	long-term average), over one eight-state machine. Frames of the
 *	utterance are passed on, with up to a back-off of frames before its
 *	start, from a ring of recent rows.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cntr_decl.h"

struct Inn;
struct InnC;

enum {
  FSDET_BEFORE = 0,
  FSDET_MAYBE_SPEECH = 1,
  FSDET_SPEECH = 2,
  FSDET_MAYBE_DONE = 3,
  FSDET_DONE = 4,
  FSDET_MAXREC = 5,
  FSDET_TOOSHORT = 6,
  FSDET_SILENCE = 7,
};

/// The net detector ("fsdet3"): stored fields in their order, then what it owns.
typedef struct Fsdet3 {
  float framePeriod;  ///< ms
  uint16_t tsilence, lsilence, maxrec, minduration, backoff, hold;
  int16_t speechThreshold;   ///< Q12
  uint16_t energyThreshold;  ///< x 1000
  uint32_t frameCounter, quietStart, speechStart, end;
  uint8_t state, outputStarted;
  uint16_t ringPos, ringLength;
  uint16_t speechFrames, quietFrames;
  uint32_t speechSum, quietSum;
  /* not stored */
  InnC *netC;  ///< the detector's own copy
  Inn *net;
  int16_t *ring;  ///< ringLength rows of rowLength
  int32_t rowLength;
  int16_t *scores;  ///< the net's outputs
} Fsdet3;

/// The energy detector ("efsdet1").
typedef struct Efsdet1 {
  uint16_t framePeriod;  ///< microseconds
  uint16_t tsilence, lsilence, maxrec, minduration, backoff, hold;
  uint16_t ringLength, rowLength, ringPos;
  uint16_t longWindow, shortWindow;
  uint16_t longCount, shortCount;
  int16_t longAvg, shortAvg;
  uint32_t frameCounter, quietStart, speechStart, end;
  int16_t silenceThreshold, speechThreshold;
  uint8_t mode;  ///< 1: level = current - background; 0: 1000 x current / background
  uint8_t state, outputStarted;
  /* not stored */
  int16_t *ring;
} Efsdet1;

extern const Cntr_Decl kFsdet3Decl;
extern const Cntr_Decl kEfsdet1Decl;

/// One stretch of passed frames.
struct FsdetPiece {
  const int16_t *rows;
  int32_t count;
};

/// The detector's own copy of the net and its runtime; the ring of ringLength rows of width.
void Fsdet3_Setup(Fsdet3 *d, const InnC *net);
void Fsdet3_Free(Fsdet3 *d);
void Efsdet1_Free(Efsdet1 *d);
/// A ring of the detector's length (emptied).
void Fsdet3_Resize(Fsdet3 *d);
void Efsdet1_Resize(Efsdet1 *d);

void Fsdet3_Reset(Fsdet3 *d, bool keepTime);
void Efsdet1_Reset(Efsdet1 *d, bool keepTime);

/*
 * Runs n rows (row r at rows + r * width) through the decision and the state
 * machine; with pieces, the frames to pass on (at most three pieces, their
 * count returned). Energy detector: one energy per frame, rows optional.
 */
int Fsdet3_Update(Fsdet3 *d, const int16_t *rows, int32_t n, FsdetPiece pieces[3]);
int Efsdet1_Update(Efsdet1 *d, const int16_t *energies, const int16_t *rows, int32_t n, FsdetPiece pieces[3]);

/// A copy of a net the caller owns (InnC_Free).
InnC *Fsdet_CopyNet(const InnC *net);

/// The built-in nets: for the MFCC front end by frame size (ms) and rate, for the
/// voice-activation front end by mode and frame length; NULL where there is none.
const InnC *Fsdet_BuiltinMfccNet(double frameMs, double rate);
const InnC *Fsdet_BuiltinVaNet(int mode, int frameMs);
