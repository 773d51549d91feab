// The voice-activated driver: the detector hears every sample, the search
// runs from the detector's first speech frame (with a look-back) until the
// speech ends or a word is spotted. Frame t of the search is frame t of the
// detector, so word times need no offset. Its state between calls is the
// detector's: driverMark1 is set while the search runs, driverMark2 holds
// the frame where it ended, driverOffset the frame where it started.
#include <algorithm>

#include "nn.h"
#include "udrive.h"
#include "voiceactivation.h"

namespace {

// The oldest vector the ring can still give is 90 frames back (it reads 4 before).
constexpr int kMaxLookBack = VA12_RING - 9;

struct Run {
  Inn *net;
  const int16_t *extras;
  const DriveEngine *e;
  float threshold;
  bool spotted = false;
  bool full = false;
};

// Vectors from the search's next frame to last (reads past newest repeat newest); true when a
// word was spotted or the engine had no room (r.full).
bool Advance(Run &r, Va12 *va, int last, int newest) {
  int16_t vec[VA12_VECTOR];
  for (int c = r.e->frame(r.e->search); c <= last; ++c) {
    Va12_GetFrameAt(va, c, newest, vec);
    drive::Score(r.e, r.net, vec, r.extras);
    if (!drive::Update(r.e)) return r.full = true;
    if (drive::Spotted(r.e, r.threshold)) {
      va->state = VA12_SPOTTED;
      va->driverMark1 = 0;
      va->driverMark2 = c;
      return r.spotted = true;
    }
  }
  return false;
}

int OnFrame(Va12 *va, void *user) {
  Run &r = *static_cast<Run *>(user);
  const int F = va->frameCount;
  const bool speech = va->state == VA12_SPEECH || va->state == VA12_TRAILING;
  if (!va->driverMark1) {
    if (!speech || F < 4) return 0;
    int look = std::min({F - 4, va->leadFrames - 4, kMaxLookBack});
    if (look < 0) look = 0;
    const int start = F - 4 - look;
    // The skipped frames' garbage is the engine's own garbage entry of this input.
    r.e->reset(r.e->search);
    drive::PlaceExtras(r.e, r.extras);
    // (an engine without a garbage unit keeps 0, as its updates do)
    const int16_t garbage = r.e->garbageEntry < r.e->inputLength ? r.e->input[r.e->garbageEntry] : 0;
    r.e->skip(r.e->search, uint16_t(start), garbage);
    va->driverMark1 = 1;
    va->driverOffset = start;
    return Advance(r, va, F - 4, F) ? 1 : 0;
  }
  if (speech) return Advance(r, va, F - 4, F) ? 1 : 0;
  if (va->state == VA12_END || va->state == VA12_DONE) {
    if (Advance(r, va, F, F)) return 1;
    va->driverMark1 = 0;
    va->driverMark2 = F;
    return 0;
  }
  // Back in silence (rejected or abandoned): the search starts again with the next speech.
  r.e->reset(r.e->search);
  va->driverMark1 = 0;
  return 0;
}

int Status(const Va12 *va) {
  switch (va->state) {
    case VA12_SILENCE: case VA12_ONSET: return DRIVE_BEFORE;
    case VA12_SPEECH: case VA12_TRAILING: return DRIVE_SPEECH;
    case VA12_SPOTTED: return DRIVE_SPOTTED;
    default: return DRIVE_DONE;
  }
}

}  // namespace

int Drive_VoiceActivated(Va12 *va, const int16_t *samples, int64_t n, Inn *net, const int16_t extras[3],
                         const DriveEngine *e, float threshold, int final) {
  if (va->state == VA12_SPOTTED) return DRIVE_SPOTTED;
  Run r{net, extras, e, threshold};
  const uint32_t t0 = drive::Ticks(), other0 = drive::Other(e);
  Va12_Feed(va, samples, size_t(n > 0 ? n : 0), OnFrame, &r);
  drive::AddFeatures(e, t0, other0);
  if (r.full) return DRIVE_FULL;
  if (r.spotted) return DRIVE_SPOTTED;
  if (final && va->driverMark1) {
    const int newest = va->frameCount - 1;
    if (Advance(r, va, newest, newest)) return r.full ? DRIVE_FULL : DRIVE_SPOTTED;
    va->driverMark1 = 0;
    va->driverMark2 = va->frameCount;
    return DRIVE_DONE;
  }
  return Status(va);
}

int64_t Drive_VoiceActivatedFrames(const Va12 *va, int64_t n) {
  return int64_t(va->frameCount) + (int64_t(va->blockSampleCount) + (n > 0 ? n : 0)) / va->blockSamples + 1;
}
