/*
 * udrive.h --
 *	The streaming drivers: a block of samples through a front end, a 16-bit
 *	net and a runtime search in one pass. One driver per front end: the
 *	integer MFCC front end (Drive_Mfcc, Drive_MfccFast) and the
 *	voice-activation front end (Drive_VoiceActivated), which runs the search
 *	only over the stretch where it hears speech and stops early on a spotted
 *	word. The drivers allocate nothing per block.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct Imfccdd_Variable;
struct Inn;
struct NnDescript2;
struct UsearchF;
struct UsearchV;
struct Va12;

/// A runtime search as the drivers see it, whatever its engine.
struct DriveEngine {
  void *search = nullptr;
  int16_t *input = nullptr;  ///< written before each update
  size_t inputLength = 0;
  const uint8_t *mask = nullptr;  ///< the net outputs some active state reads next frame
  /// Fast engines take the extras in the input's last three entries; the others expand the
  /// net outputs through the descriptor.
  bool extrasLast = true;
  const NnDescript2 *names = nullptr;
  size_t garbageEntry = 0;  ///< the input entry whose score is the engine's garbage
  bool (*update)(void *search) = nullptr;  ///< false: the engine's records had no room, nothing changed
  float (*wordspot)(void *search) = nullptr;  ///< 0 for engines that cannot spot
  void (*reset)(void *search) = nullptr;       ///< without freeing
  /// Starts the frame counter at `frame`: earlier frames hold `garbage` (search units) and
  /// zero running sums, the initial states are entered there.
  void (*skip)(void *search, uint16_t frame, int16_t garbage) = nullptr;
  uint16_t (*frame)(const void *search) = nullptr;
  /// The search's time counters (100-ns ticks, always set); the drivers add to features, acoustic model
  /// and search.
  uint32_t *counters = nullptr;
};

/// Indices of the time counters the drivers and `updateall` fill.
enum { DRIVE_TICKS_SEARCH = 0, DRIVE_TICKS_FEATURES = 4, DRIVE_TICKS_ACOUSTIC = 5, DRIVE_TICKS_TOTAL = 6 };

/// The fast engine (usearch/searchfV3).
DriveEngine Drive_FastEngine(UsearchF *s);
/// The byte-coded, collapsed byte-coded and collapsed fast engines (usearch/searchV, csearchV, csearchfV3).
DriveEngine Drive_OtherEngine(UsearchV *s);

namespace drive {
/// A monotonic clock in 100-ns ticks (differences wrap as the counters do).
uint32_t Ticks();
/// The extras into the engine's input (engines that expand use the net outputs already there).
void PlaceExtras(const DriveEngine *e, const int16_t extras[3]);
/// The net outputs of one feature row (with the engine's mask) and the extras.
void Score(const DriveEngine *e, Inn *net, const int16_t *row, const int16_t extras[3]);
/// A word-spotting score above a threshold above 0.
bool Spotted(const DriveEngine *e, float threshold);
/// One engine update; false when its records had no room.
bool Update(const DriveEngine *e);
/// Adds to the features counter the time since `since` that the net and the search did not take.
void AddFeatures(const DriveEngine *e, uint32_t since, uint32_t otherBefore);
/// The net and search ticks so far, for AddFeatures.
inline uint32_t Other(const DriveEngine *e) {
  return e->counters[DRIVE_TICKS_SEARCH] + e->counters[DRIVE_TICKS_ACOUSTIC];
}
}  // namespace drive

/// Statuses of Drive_VoiceActivated; DRIVE_FULL (every driver): the engine's records had no room.
enum { DRIVE_FULL = -1, DRIVE_BEFORE = 0, DRIVE_SPEECH = 2, DRIVE_DONE = 4, DRIVE_SPOTTED = 5 };

/*
 * The MFCC drivers: every frame the samples complete goes through the net
 * (with the search's mask), the extras and one update; at the final call
 * the held-back frames follow. With a threshold above 0 a word-spotting
 * score above it stops the driver. The running mean is used as the front
 * end holds it. Returns 1 when a word was spotted (now or before), else 0,
 * or DRIVE_FULL.
 */
int Drive_MfccFast(Imfccdd_Variable *fe, const int16_t *samples, int64_t n, Inn *net, const int16_t extras[3],
                   UsearchF *s, float threshold, int final);
int Drive_Mfcc(Imfccdd_Variable *fe, const int16_t *samples, int64_t n, Inn *net, const int16_t extras[3],
               const DriveEngine *e, float threshold, int final);

/// Frames the MFCC drivers would add to a search for n more samples.
int64_t Drive_MfccFrames(const Imfccdd_Variable *fe, int64_t n, int final);

/*
 * The voice-activated driver over any engine: the detector hears every
 * sample; from its first speech frame the search runs over the look-back and
 * then every frame while speech lasts, frame t of the search being frame t
 * of the detector. Returns DRIVE_BEFORE, DRIVE_SPEECH, DRIVE_DONE or
 * DRIVE_SPOTTED (or DRIVE_FULL). The detector must have been prepared.
 */
int Drive_VoiceActivated(Va12 *va, const int16_t *samples, int64_t n, Inn *net, const int16_t extras[3],
                         const DriveEngine *e, float threshold, int final);

/// The last frame the voice-activated driver could give a search for n more samples.
int64_t Drive_VoiceActivatedFrames(const Va12 *va, int64_t n);
