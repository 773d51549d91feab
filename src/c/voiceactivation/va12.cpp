// The voice-activation front end: channel filters, block combination, the
// frame step and the utterance machine.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "voiceactivation.h"
#include "xmalloc.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VA12_HAVE_AVX2 1
#include <immintrin.h>
#else
#define VA12_HAVE_AVX2 0
#endif

namespace {

inline int Sat(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

#include "channels.inc"

#if VA12_HAVE_AVX2
// Static initialisers may run before the runtime has read the processor's features.
bool HaveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool kAvx2 = HaveAvx2();
#else
const bool kAvx2 = false;
#endif

constexpr uint32_t kLevelLimit = 62757;
// Floor weights in 256ths, indexed by floorPhase; each new and old pair sums to 256. Phase 0
// replaces the floor outright, later quiet frames count for about 1/2, 1/3 and then 1/4.
constexpr int kFloorNew[4] = {256, 128, 85, 64};
constexpr int kFloorOld[4] = {0, 128, 171, 192};
// Weight of the old average in 256ths. Entry 0 drops the old value, so an average starts at the
// current energy; slowIndex can reach 13, the last entry.
constexpr int kSmoothWeights[14] = {0, 128, 171, 192, 205, 213, 219, 224, 228, 230, 233, 236, 245, 248};

/// One timing set: block, frame and window lengths in milliseconds.
struct Timing {
  int block, frame, window;
};
// A row's position is the timing number that PhaseCount and Va12_ResampleBlocks switch on, so
// reordering the rows changes how blocks are combined.
constexpr Timing kTimings[] = {{27, 27, 27}, {13, 13, 13}, {20, 20, 20}, {13, 13, 27},
                               {13, 27, 27}, {13, 20, 20}, {13, 20, 34}, {13, 20, 27}};

int TimingIndex(const Va12 *va) {
  for (int i = 0; i < int(sizeof kTimings / sizeof kTimings[0]); i++)
    if (kTimings[i].block == va->blockMs && kTimings[i].frame == va->frameMs && kTimings[i].window == va->windowMs)
      return i;
  return -1;
}

/// Phases a timing set cycles through (0: every block makes a frame).
int PhaseCount(int timing) {
  switch (timing) {
    case 4: return 2;
    case 5: case 6: return 3;
    case 7: return 6;
    default: return 0;
  }
}

/// floor(32 log2 x) capped at 255, for x < 256.
struct LogTable {
  uint8_t t[256];
  LogTable() {
    t[0] = 0;
    for (int x = 1; x < 256; x++) {
      // 32 log2 x is an integer only at powers of two, where log2 is exact.
      int v = static_cast<int>(std::floor(std::log2(static_cast<long double>(x)) * 32));
      t[x] = uint8_t(v > 255 ? 255 : v);
    }
  }
};
const LogTable kLog;

// 16 log2 x, rounded and capped at 255. Each halving that brings x into the table adds 16. For
// 1024, three halvings give 48 and t[128] = 224 gives 112, together 160.
int Log16(uint64_t x) {
  int n = 0;
  while (x > 255) {
    x >>= 1;
    n += 16;
  }
  n += (kLog.t[x] + 1) >> 1;
  return n > 255 ? 255 : n;
}

int Log8(uint64_t x) {
  int n = 0;
  while (x > 255) {
    x >>= 1;
    n += 8;
  }
  n += (kLog.t[x] + 2) >> 2;
  return n > 255 ? 255 : n;
}

struct ExpTable {
  uint32_t v[8];
  ExpTable() {
    for (int k = 0; k < 8; k++) v[k] = static_cast<uint32_t>(std::llround(2147483648.0 * std::exp2(k / 8.0)));
  }
};
const ExpTable kExp;

// 2^(a/8) rounded down: the low three bits choose the fraction, the rest the shift. For a = 20,
// v[4] is 2^31.5 and the shift by 29 leaves 5. A negative a would shift by more than 31, so
// callers must floor it at 0.
uint32_t Exp8(int a) {
  if (a > 255) a = 255;
  return kExp.v[a & 7] >> (31 - (a >> 3));
}

uint8_t Clamp(int v) { return uint8_t(v < 128 ? 128 : v > 255 ? 255 : v); }

/// 1.25 v, rounded down.
int Times125(int v) { return (5 * v) >> 2; }

// The % operator keeps the sign of a, so negative remainders are lifted: Mod(-1, 4) is 3.
int Mod(int a, int m) {
  int r = a % m;
  return r < 0 ? r + m : r;
}

uint16_t Limit(uint32_t v) { return uint16_t(v > kLevelLimit ? kLevelLimit : v); }

/// The record of frame f, frames before 0 reading frame 0 and frames after newest reading newest.
const uint8_t *RingRecord(const Va12 *va, int f, int newest) {
  if (f > newest) f = newest;
  if (f < 0) f = 0;
  return va->work->ring[Mod(f, VA12_RING)];
}

void ClearSpeechBits(Va12 *va) {
  for (int k = 1; k <= 5 && va->frameCount - k >= 0; k++)
    va->work->ring[Mod(va->frameCount - k, VA12_RING)][0] &= 0xFE;
}

}  // namespace

extern "C" {

const char *Va12_Prepare(Va12 *va) {
  int timing = TimingIndex(va);
  if (timing < 0) return "unsupported block, frame and window lengths";
  if (va->mode > 4) return "unknown mode";
  if (va->blockSamples != 128 && va->blockSamples != 160 && va->blockSamples != 256 && va->blockSamples != 512)
    return "block length in samples is not 128, 160, 256 or 512";
  if (va->frameSamples <= 0 || va->windowSamples <= 0) return "frame or window length in samples is not positive";
  if (va->windowSamples < va->frameSamples) return "window shorter than the frame";
  if (va->sampleRate <= 0) return "sample rate is not positive";
  // Strictly below the block length, so that Va12_Feed finds room for at least one sample and its
  // loop moves on.
  if (va->blockSampleCount < 0 || va->blockSampleCount >= va->blockSamples)
    return "block sample count outside the block";
  if (va->frameCount < 0) return "negative frame count";
  if (va->frameCount > 0x3FFFFFFF) return "frame count too large";
  if (va->speechStart < 0 || va->speechStart > va->frameCount || va->silenceStart < 0 ||
      va->silenceStart > va->frameCount)
    return "speech start or end after the current frame";
  if (va->belowCount < 0 || va->belowCount >= 100 || va->aboveCount < 0 || va->aboveCount > va->frameCount)
    return "noise counters outside their range";
  if (va->floorPhase < 0 || va->floorPhase > 3) return "floor phase outside 0..3";
  int phases = PhaseCount(timing);
  if (va->blockPhase > phases) return "block phase outside its cycle";
  if (va->state != VA12_SILENCE && va->state != VA12_ONSET && va->state != VA12_SPEECH &&
      va->state != VA12_TRAILING && va->state != VA12_DONE && va->state != VA12_SPOTTED && va->state != VA12_END)
    return "unknown state";
  if (va->minSpeechFrames < 0 || va->endSilenceFrames < 0 || va->endCheckFrames < 0 || va->leadFrames < 0 ||
      va->leadFrames > VA12_RING - 4)
    return "frame counts outside their range";
  // Built only after the checks have passed, and kept when present, so a repeated call does not
  // lose filter state or rings.
  if (!va->work) {
    va->work = static_cast<Va12Work *>(XMALLOC(sizeof(Va12Work)));
    memset(va->work, 0, sizeof(Va12Work));
  }
  return nullptr;
}

void Va12_FreeWork(Va12 *va) {
  if (va->work) XFREE(va->work);
  va->work = nullptr;
}

int Va12_BlockSetup(const Va12 *va, int n, int flush) {
  int64_t frames;
  int64_t held = int64_t(va->blockSampleCount) + n;
  // Equal lengths give one frame per whole block. Otherwise whole windows are counted, a frame
  // apart: with blocks of 128 and frame and window of 256, 640 held samples give (256 + 640 - 256)
  // / 256 = 2.
  if (va->frameMs == va->blockMs && va->blockMs == va->windowMs)
    frames = held / va->blockSamples;
  else
    frames = (va->frameSamples + va->blockSamples * (held / va->blockSamples) - va->windowSamples) / va->frameSamples;
  int64_t f = va->frameCount;
  // Va12_GetFrame describes frame F - 4, so vectors lag by four frames: from f = 0, ten new frames
  // count as 6. A flush adds the held-back ones, at most four.
  if (flush)
    frames += f < 4 ? f : 4;
  else if (f < 4)
    frames = f + frames < 5 ? 0 : frames - 4;
  return frames < 0 ? 0 : frames > INT32_MAX ? INT32_MAX : int(frames);
}

int Va12_RunChannels(int set, int vector, int16_t (*filt)[7], const int16_t *samples, size_t n, uint32_t *acc) {
  if (vector && !kAvx2) return 0;
#if VA12_HAVE_AVX2
  if (vector) {
    (set ? ChannelSet1Avx2 : ChannelSet0Avx2)(filt, samples, n, acc);
    return 1;
  }
#endif
  (set ? ChannelSet1 : ChannelSet0)(filt, samples, n, acc);
  return 1;
}

void Va12_ProcessSamples(Va12 *va, const int16_t *samples, size_t n) {
  Va12Work *w = va->work;
  if (va->mode != 2) {
    Va12_RunChannels(va->mode == 1 || va->mode == 4, kAvx2, w->filt, samples, n, w->acc);
  } else {
    // Mode 2 runs no filters: the channels all get the same sum of magnitudes. Widening to int
    // first lets -32768 become 32768.
    uint32_t a = 0;
    for (size_t k = 0; k < n; ++k) a += uint32_t(samples[k] < 0 ? -int(samples[k]) : samples[k]);
    for (int i = 0; i < VA12_CHANNELS; i++) w->acc[i] += a;
  }
}

void Va12_ProcessSample(Va12 *va, int16_t sample) { Va12_ProcessSamples(va, &sample, 1); }

int Va12_ResampleBlocks(Va12 *va) {
  Va12Work *w = va->work;
  int timing = TimingIndex(va);
  if (timing < 0) {
    fprintf(stderr, "vadd12ResampleBlocks unsupported block %d frame %d window %d\n", va->blockMs, va->frameMs,
            va->windowMs);
    return 0;
  }
  // blockPhase is stored with the detector but the saved blocks are not, so the block counter, not
  // the phase, tells whether this working part has seen an earlier block.
  bool first = w->blocks == 0;
  int phases = PhaseCount(timing);
  int phase = 0;
  if (phases) {
    phase = va->blockPhase % phases + 1;
    va->blockPhase = uint8_t(phase);
  }
  bool frame = false;
  for (int i = 0; i < VA12_CHANNELS; i++) {
    uint32_t cur = w->acc[i];
    uint32_t &A = w->savedA[i], &B = w->savedB[i], &C = w->savedC[i];
    switch (timing) {
      case 0: w->level[i] = Limit(cur >> 9); frame = true; break;
      case 1: w->level[i] = Limit(cur >> 8); frame = true; break;
      case 2: w->level[i] = Limit(uint32_t((uint64_t(cur) * 409) >> 16)); frame = true; break;
      case 3:
        // The window spans this block and the one before. With no earlier block the shift is one
        // less, which keeps a single block on the same scale.
        w->level[i] = Limit(first ? cur >> 8 : uint32_t((uint64_t(A) + cur) >> 9));
        A = cur;
        frame = true;
        break;
      case 4:
        if (phase & 1) {
          A = cur;
        } else {
          w->level[i] = Limit(uint32_t((uint64_t(A) + cur) >> 9));
          frame = true;
        }
        break;
      case 5:
        // Three blocks make two frames. The middle block, in B, is shared and weighs 85 of 256 in
        // both; the first or third, in A, weighs 171.
        if (phase == 1) {
          A = cur;
        } else {
          if (phase == 2) B = cur; else A = cur;
          w->level[i] = Limit(uint32_t((171 * uint64_t(A) + 85 * uint64_t(B)) >> 16));
          frame = true;
        }
        break;
      case 6:
        // Weights of 140, 90 and 26 sum to 256, the largest on the middle block. The frame at
        // phase 3 centres on block 2, the one at phase 1 on the previous cycle's block 3, still
        // held in C.
        if (phase == 1) {
          if (!first) {
            w->level[i] = Limit(uint32_t((140 * uint64_t(C) + 26 * uint64_t(B) + 90 * uint64_t(cur)) >> 16));
            frame = true;
          }
          A = cur;
        } else if (phase == 2) {
          B = cur;
        } else {
          C = cur;
          w->level[i] = Limit(uint32_t((140 * uint64_t(B) + 90 * uint64_t(A) + 26 * uint64_t(cur)) >> 16));
          frame = true;
        }
        break;
      case 7:
        // B holds the mean of blocks 1 and 2, later of 5 and 6; A that of 3 and 4. Phase 1 emits
        // the previous cycle's 5-6 pair before overwriting B, phase 2 emits 1-2, and phases 4 and
        // 6 mix about 2/3 of A with 1/3 of B.
        switch (phase) {
          case 1:
            if (!first) {
              w->level[i] = uint16_t(B >> 8);
              frame = true;
            }
            B = cur;
            break;
          case 2:
            B = uint32_t((uint64_t(B) + cur) >> 1);
            w->level[i] = uint16_t(B >> 8);
            frame = true;
            break;
          case 3: A = cur; break;
          case 4:
            A = uint32_t((uint64_t(A) + cur) >> 1);
            w->level[i] = Limit(uint32_t((85 * uint64_t(B) + 171 * uint64_t(A)) >> 16));
            frame = true;
            break;
          case 5: B = cur; break;
          default:
            B = uint32_t((uint64_t(B) + cur) >> 1);
            w->level[i] = Limit(uint32_t((171 * uint64_t(A) + 85 * uint64_t(B)) >> 16));
            frame = true;
            break;
        }
        break;
    }
    w->acc[i] = 0;
  }
  va->blockSampleCount = 0;
  w->blocks++;
  return frame ? 1 : 0;
}

void Va12_FrameFeatures(Va12 *va, uint8_t slot[VA12_RECORD]) {
  Va12Work *w = va->work;
  const int F = va->frameCount;
  const bool firstFrame = va->firstFrame != 0;
  // 1. band excesses over the floors
  uint64_t energy = 0, sum = 0;
  for (int i = 0; i < VA12_CHANNELS; i++) {
    uint32_t a = w->level[i];
    energy += a;
    uint32_t b = uint32_t((uint64_t(uint16_t(va->floorScale)) * w->floor[i]) >> 8);
    int c = a > b ? Log16(a - b) : 0;
    int d = c - w->floorOffset[i];
    if (d < 0) d = 0;
    w->excess[i] = uint8_t(d);
    // Log16 gives 16 per doubling and Exp8 takes 8 per doubling, so this adds roughly the square
    // of the excess. A band at 0 still adds 1, so sum is at least 11 and L at least 28.
    sum += Exp8(d);
  }
  // 2. frame energy
  uint32_t E = uint32_t(energy >> 3);
  // Eleven bands at their limit would give 86290, too much for the 16 bits of maxEnergy and
  // noiseLevel.
  if (E > kLevelLimit) E = kLevelLimit;
  va->frameEnergy = int32_t(E);
  if (E > va->maxEnergy) va->maxEnergy = uint16_t(E);
  w->energyRing[Mod(F, VA12_RING)] = E;
  w->levelHistory[Mod(F, 4)] = E;
  if (firstFrame) va->noiseLevel = uint16_t(E >= 6 ? E : 5);
  // Read before step 6 changes noiseLevel, so the frame is judged against the level that earlier
  // frames left, or its own if it is the first.
  const uint32_t N = va->noiseLevel;
  // 3. frame level
  int L = Log8(sum);
  // 4. decision bits from the fast and slow averages
  bool loud = E >= ((5 * N) >> 1);
  const int maxFast = va->frameMs == 20 ? 11 : 9;
  const int maxSlow = va->frameMs == 20 ? 13 : 12;
  if (w->slowIndex == 0) w->slowAvg = int32_t(E);
  if (firstFrame) {
    w->fastIndex = w->slowIndex = 0;
    w->bits = 0;
    w->slowAvg = int32_t(E);
  }
  int wf = kSmoothWeights[w->fastIndex];
  w->fastAvg = int32_t(((256 - wf) * int64_t(E) + wf * int64_t(w->fastAvg) + 128) >> 8);
  // The weight grows for about 80 ms, then jumps to its final entry: with 13 ms frames the index
  // goes 6, 7, 9, since 7 * 13 = 91.
  w->fastIndex = w->fastIndex * va->frameMs >= 80 ? maxFast : (w->fastIndex < maxFast ? w->fastIndex + 1 : maxFast);
  int64_t s1 = w->fastAvg, s2 = w->slowAvg;
  // The fast average already includes this frame, the slow one not yet. With s2 = 1000, bit 0
  // needs more than 949 and bit 1 more than 1250. On the first frame both equal E, so a nonzero
  // energy sets bit 0.
  w->bits = (s1 > s2 * 320 / 256 ? 2 : 0) | (s1 > s2 * 243 / 256 ? 1 : 0);
  int ws = kSmoothWeights[w->slowIndex];
  w->slowAvg = int32_t(((256 - ws) * int64_t(E) + ws * int64_t(w->slowAvg) + 128) >> 8);
  w->slowIndex = w->slowIndex * va->frameMs >= 80 ? maxSlow : (w->slowIndex < maxSlow ? w->slowIndex + 1 : maxSlow);
  const int speech = w->bits & 1;
  // 5. band floors follow quiet frames
  if (!loud) {
    int wn = kFloorNew[va->floorPhase], wo = kFloorOld[va->floorPhase];
    for (int i = 0; i < VA12_CHANNELS; i++) {
      uint64_t v = uint64_t(w->level[i]) * wn + uint64_t(w->floor[i]) * wo;
      w->floor[i] = v < 1280 ? 5 : uint32_t(v >> 8);
    }
    if (va->floorPhase < 3) va->floorPhase++;
  }
  // 6. noise level
  if (E < N) {
    va->aboveCount = 0;
    // A hundred frames below N with none above in between halve it; a frame equal to N touches
    // neither counter.
    if (++va->belowCount >= 100) {
      uint32_t half = N >> 1;
      va->noiseLevel = uint16_t(half < 5 ? 5 : half);
      va->belowCount = 0;
    }
  } else if (E > N) {
    va->belowCount = 0;
    va->aboveCount++;
    // Energy above N for maxSpeechFrames frames, with none below, is taken as the new noise, and
    // the recent speech flags are withdrawn. Zero turns this off.
    if (va->maxSpeechFrames != 0 && va->aboveCount >= va->maxSpeechFrames) {
      va->noiseLevel = uint16_t(E);
      ClearSpeechBits(va);
      va->aboveCount = 0;
    }
  }
  uint32_t n = va->noiseLevel;
  // noiseGate counts in halves: with a gate of 4, an E below twice the noise level pulls it along.
  if (E < uint32_t(va->noiseGate) * n / 2) {
    int wk = va->noiseWeights[va->noiseWeightIndex];
    uint32_t v = uint32_t(((256 - wk) * uint64_t(E) + uint64_t(wk) * n + 128) >> 8);
    va->noiseLevel = uint16_t(v < 5 ? 5 : v);
    if (wk < 254 && va->noiseWeightIndex < 255) va->noiseWeightIndex++;
  }
  // 7. the record
  slot[0] = uint8_t((Clamp(Times125(L + 50)) & 0xFE) | speech);
  // Subtracting L makes each band relative to the whole frame: an excess of 60 at L = 100 gives
  // 200.
  for (int i = 0; i < VA12_CHANNELS; i++) slot[1 + i] = Clamp(Times125(w->excess[i] - L + 200));
  // Must follow the loop, which has just written the last band here; that band's low bit gives way
  // to the loud flag.
  slot[11] = uint8_t((slot[11] & 0xFE) | (loud ? 1 : 0));
  va->firstFrame = 0;
  va->highPassEnergy = 0;
}

void Va12_UpdateState(Va12 *va, int speech) {
  const int F = va->frameCount;
  switch (va->state) {
    case VA12_SILENCE:
      // The counter restarts here and not in VA12_SPEECH, so speech resumed after a short gap goes
      // on with the old count.
      va->speechFrameCounter = 0;
      if (speech) {
        va->state = VA12_ONSET;
        va->speechStart = F;
        va->onsetMark = F - 1;
      }
      break;
    case VA12_ONSET:
      if (!speech) {
        va->state = VA12_SILENCE;
      } else if (F - va->speechStart >= va->minSpeechFrames) {
        // Speech that starts at frame 0 makes the index -1, which Mod turns into entry 3.
        va->onsetLevel = uint16_t(va->work->levelHistory[Mod(F - va->minSpeechFrames - 1, 4)]);
        va->onsetFlag = 0;
        va->state = VA12_SPEECH;
        va->event = 5;
      }
      break;
    case VA12_SPEECH:
      va->speechMark = F - 2;
      if (!speech) {
        va->silenceStart = F;
        va->state = VA12_TRAILING;
      }
      break;
    case VA12_TRAILING:
      if (speech) {
        va->state = VA12_SPEECH;
      } else if (F - va->silenceStart >= va->endSilenceFrames) {
        va->state = VA12_END;
        va->event = 2;
      }
      break;
    case VA12_END:
      // Reached on the frame after event 2. Verdict 1 means too few frames, 2 too low a peak; past
      // endCheckFrames the test is skipped and verdict keeps its old value.
      if (F - va->silenceStart <= va->endCheckFrames) {
        va->verdict = va->silenceStart - va->speechStart < va->minLength ? 1 : va->maxEnergy < va->minPeak ? 2 : 0;
        if (va->rejectShort && va->verdict != 0) {
          va->state = VA12_SILENCE;
          va->event = 0;
          break;
        }
      }
      va->state = VA12_DONE;
      va->event = 3;
      break;
    default:
      break;
  }
  // Tested after the switch, so the frame that enters VA12_SPEECH already counts. At the limit the
  // current energy becomes the noise level and the machine starts over.
  if ((va->state == VA12_SPEECH || va->state == VA12_TRAILING) && va->maxSpeechFrames != 0 &&
      ++va->speechFrameCounter >= va->maxSpeechFrames) {
    va->state = VA12_SILENCE;
    va->event = 0;
    va->noiseLevel = uint16_t(va->frameEnergy);
    ClearSpeechBits(va);
    va->aboveCount = 0;
  }
}

void Va12_GetFrame(const Va12 *va, int16_t out[VA12_VECTOR], uint8_t *state) {
  // F - 4 is the newest frame with four later neighbours, which the curvature terms need.
  Va12_GetFrameAt(va, va->frameCount - 4, va->frameCount, out);
  if (state) *state = va->work->stateRing[Mod(va->frameCount, VA12_RING)];
}

void Va12_GetFrameAt(const Va12 *va, int c, int newest, int16_t out[VA12_VECTOR]) {
  const uint8_t *x[9];
  for (int k = 0; k < 9; k++) x[k] = RingRecord(va, c - 4 + k, newest);
  auto clamp = [](int v) { return int16_t(v < -4096 ? -4096 : v > 4096 ? 4096 : v); };
  for (int i = 0; i < VA12_RECORD; i++) {
    // Bytes from Va12_FrameFeatures lie in 128..255, so this spans -4096 to 4032.
    out[i] = int16_t((x[4][i] - 192) * 64);
    // Slope over two frames each side: a byte rising by 1 per frame gives 16 * (2 * 4 + 2) = 160.
    out[12 + i] = clamp(16 * (2 * (x[6][i] - x[2][i]) + (x[5][i] - x[3][i])));
    // Curvature: the weights are symmetric and sum to zero, so a constant or steadily rising byte
    // gives 0.
    out[24 + i] = clamp(4 * (4 * x[0][i] + 4 * x[1][i] + x[2][i] - 4 * x[3][i] - 10 * x[4][i] - 4 * x[5][i] +
                             x[6][i] + 4 * x[7][i] + 4 * x[8][i]));
  }
}

int Va12_Feed(Va12 *va, const int16_t *samples, size_t n, Va12_FrameProc *onFrame, void *user) {
  int frames = 0;
  Va12Work *w = va->work;
  for (size_t k = 0; k < n;) {
    // up to the block's end at once
    const size_t take = std::min<size_t>(n - k, size_t(va->blockSamples - va->blockSampleCount));
    Va12_ProcessSamples(va, samples + k, take);
    k += take;
    va->blockSampleCount = int16_t(va->blockSampleCount + take);
    if (va->blockSampleCount < va->blockSamples) continue;
    if (!Va12_ResampleBlocks(va)) continue;
    int slot = Mod(va->frameCount, VA12_RING);
    Va12_FrameFeatures(va, w->ring[slot]);
    // The record must be complete first, because the machine runs on its speech flag; the ring
    // then stores the state after the update.
    Va12_UpdateState(va, w->ring[slot][0] & 1);
    w->stateRing[slot] = va->state;
    // Runs before frameCount moves on, so the callback can call Va12_GetFrame for this frame.
    const int stop = onFrame ? onFrame(va, user) : 0;
    va->frameCount++;
    frames++;
    if (stop) break;
  }
  return frames;
}

}  // extern "C"
