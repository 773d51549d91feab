// The detectors' state machine, their decisions and the frames they pass on.
#include "fsdet.h"

#include <string.h>

#include <algorithm>

#include "nn.h"
#include "xmalloc.h"

namespace {

// The state machine both detectors share, for frame n (the counter before this frame).
template <typename D>
void Step(D *d, bool quiet) {
  const uint32_t n = d->frameCounter;
  switch (d->state) {
    case FSDET_BEFORE:
      // quietStart moves only on a reset, so a short burst that falls back to this state does not
      // restart the leading-silence count.
      if (quiet && n >= d->quietStart + d->lsilence) {
        d->state = FSDET_SILENCE;
        d->speechStart = d->end = d->quietStart;
      } else if (!quiet) {
        d->state = FSDET_MAYBE_SPEECH;
        d->speechStart = n;
      }
      break;
    case FSDET_MAYBE_SPEECH:
      if (quiet) {
        d->state = FSDET_BEFORE;
        // Speech must hold without a break: with hold 3 and a start at frame 10, frames 11 to 13
        // must also be speech, and frame 13 confirms it. One quiet frame discards the start.
        d->speechStart = 0;
      } else if (n >= d->speechStart + d->hold) {
        d->state = FSDET_SPEECH;
      }
      break;
    case FSDET_SPEECH:
      if (quiet) {
        d->state = FSDET_MAYBE_DONE;
        // end is the first quiet frame, so the speech is speechStart to end - 1.
        d->end = n;
      }
      break;
    case FSDET_MAYBE_DONE:
      if (quiet && n >= d->end + d->tsilence) {
        // The trailing silence is not counted in the duration: a start of 10, an end of 25 and a
        // minduration of 20 is too short.
        d->state = d->end < d->speechStart + d->minduration ? FSDET_TOOSHORT : FSDET_DONE;
      } else if (!quiet) {
        d->state = FSDET_SPEECH;
        d->end = 0;
      }
      break;
    default:
      break;
  }
  // The counter runs on in the final states too, since Pass works out frame positions from it.
  d->frameCounter++;
  // Tested after the increment, so the current frame counts: a start of 10 with maxrec 100 stops
  // after frame 109 with end 110. A verdict reached in this same frame stands.
  if ((d->state == FSDET_MAYBE_SPEECH || d->state == FSDET_SPEECH || d->state == FSDET_MAYBE_DONE) &&
      d->frameCounter >= d->speechStart + d->maxrec) {
    d->state = FSDET_MAXREC;
    d->end = d->frameCounter;
  }
}

// The frames of one call to pass on, after its rows went through the machine.
template <typename D>
int Pass(D *d, int16_t *ring, int width, const int16_t *rows, int32_t n, FsdetPiece pieces[3]) {
  if (!pieces || !rows || width <= 0) return 0;
  // The state is the one after the call's last row, so a call that held the whole utterance still
  // goes on to pass it.
  const bool before = d->state <= FSDET_MAYBE_SPEECH || d->state == FSDET_SILENCE;
  if (!d->outputStarted && before) {
    // keep the newest rows for the back-off
    if (d->ringLength)
      for (int32_t r = 0; r < n; ++r) {
        memcpy(ring + size_t(d->ringPos) * width, rows + size_t(r) * width, size_t(width) * 2);
        d->ringPos = uint16_t((d->ringPos + 1) % d->ringLength);
      }
    return 0;
  }
  int64_t drop = 0;
  const int64_t stop = int64_t(d->end) + d->tsilence;
  // Frames from end + tsilence on are held back. With end 50 and tsilence 20, a call over frames
  // 68 to 71 leaves the counter at 72, drops 2 and passes 68 and 69.
  if (d->end > d->speechStart && stop < d->frameCounter) drop = std::min<int64_t>(n, d->frameCounter - stop);
  int count = 0;
  if (!d->outputStarted) {
    d->outputStarted = 1;
    const int64_t b = std::min<int64_t>(d->backoff, d->speechStart);
    // e is how many frames before this call belong to the output. With backoff 10 and a start of
    // 30, a call over frames 35 to 39 gives 15, frames 20 to 34; a single call over frames 0 to 49
    // gives -20, so its first 20 rows are skipped.
    int64_t e = int64_t(d->frameCounter) + b - n - d->speechStart;
    if (e < 0) {
      int64_t from = -e, to = n - drop;
      if (to > from) pieces[count++] = {rows + from * width, int32_t(to - from)};
      return count;
    }
    // the ring holds at most its length, and no more than the frames before this call
    e = std::min<int64_t>({e, d->ringLength, int64_t(d->frameCounter) - n});
    if (e > 0) {
      // ringPos is the next slot to write, so the newest e rows end just before it. With length
      // 14, ringPos 3 and e 5 they are slots 12 and 13, then 0 to 2, hence two pieces. The pieces
      // point into the ring and the caller's rows; nothing is copied.
      int64_t first = (int64_t(d->ringPos) - e + d->ringLength) % d->ringLength;
      int64_t head = std::min<int64_t>(e, d->ringLength - first);
      pieces[count++] = {ring + first * width, int32_t(head)};
      if (e > head) pieces[count++] = {ring, int32_t(e - head)};
    }
  }
  if (n - drop > 0) pieces[count++] = {rows, int32_t(n - drop)};
  return count;
}

template <typename T>
T *Dup(const T *p, size_t n) {
  // An empty array still gets one element, so the result is always a block of its own to free.
  T *q = static_cast<T *>(XMALLOC(sizeof(T) * (n ? n : 1)));
  if (n) memcpy(q, p, sizeof(T) * n);
  return q;
}

}  // namespace

// The detector keeps a net of its own: a named constant may go while the detector lives.
InnC *Fsdet_CopyNet(const InnC *s) {
  // The struct copy still points at the source's tables; each pointer must be replaced before the
  // copy can be freed on its own.
  InnC *c = Dup(s, 1);
  c->hiddenTable = Dup(s->hiddenTable, s->tableLength);
  c->outputTable = Dup(s->outputTable, s->tableLength);
  c->scales = Dup(s->scales, s->nscales);
  c->weights = Dup(s->weights, s->nweights);
  return c;
}

namespace {

int16_t Clamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

// Running means: after a full window the fixed weights of the two windows the chip knows.
void Average(int16_t *avg, uint16_t *count, uint16_t window, uint32_t period, int32_t e, bool isLong) {
  int64_t a = *avg, c = *count, v;
  // Both fixed forms round to nearest: the long mean moves by 1/32 of the difference (1000 and
  // 1320 give 1010), the short one by 20/256 (100 and 228 give 110). Until then, and for other
  // windows, it is a plain mean over c + 1 values.
  if (c >= window && window == (isLong ? 29 : 12))
    v = isLong ? (((31 * a + e) * 8 + 128) >> 8) : ((236 * a + 20 * int64_t(e) + 128) >> 8);
  else
    v = (c * a + (c + 1) / 2 + e) / (c + 1);
  *avg = Clamp16(v);
  // The count jumps to the window once enough time has passed: at a period of 10000 the long count
  // goes from 9 straight to 29.
  if (c < window) *count = uint16_t(c * period > (isLong ? 80000u : 100000u) ? window : c + 1);
}

}  // namespace

void Fsdet3_Setup(Fsdet3 *d, const InnC *net) {
  d->netC = Fsdet_CopyNet(net);
  d->net = Inn_New(d->netC);
  d->rowLength = net->sizes[0] - 1;
  // At least two scores, because Fsdet3_Update reads the first two.
  d->scores = static_cast<int16_t *>(XMALLOC(sizeof(int16_t) * std::max<int>(2, net->sizes[2])));
  // Resize frees any ring already set, so the struct must start zeroed or hold a live one, with
  // backoff and hold filled in.
  Fsdet3_Resize(d);
}

void Fsdet3_Free(Fsdet3 *d) {
  if (d->net) Inn_Free(d->net);
  if (d->netC) InnC_Free(d->netC);
  if (d->ring) XFREE(d->ring);
  if (d->scores) XFREE(d->scores);
  // Cleared pointers make a second call harmless; the struct itself stays with the caller.
  d->net = nullptr;
  d->netC = nullptr;
  d->ring = nullptr;
  d->scores = nullptr;
}

void Efsdet1_Free(Efsdet1 *d) {
  if (d->ring) XFREE(d->ring);
  d->ring = nullptr;
}

void Fsdet3_Resize(Fsdet3 *d) {
  if (d->ring) XFREE(d->ring);
  // Room for the back-off and for the frames that wait while speech is unconfirmed. The extra one
  // matters when hold is 0, as the start frame still waits one frame.
  d->ringLength = uint16_t(d->backoff + d->hold + 1);
  d->ring = static_cast<int16_t *>(XMALLOC(size_t(d->ringLength) * std::max(1, d->rowLength) * 2 + 2));
  memset(d->ring, 0, size_t(d->ringLength) * std::max(1, d->rowLength) * 2 + 2);
  d->ringPos = 0;
}

void Efsdet1_Resize(Efsdet1 *d) {
  if (d->ring) XFREE(d->ring);
  d->ring = nullptr;
  d->ringLength = uint16_t(d->backoff + d->hold + 1);
  // Without a row length there is no ring, and Pass returns before touching it.
  if (d->ringLength && d->rowLength) {
    d->ring = static_cast<int16_t *>(XMALLOC(size_t(d->ringLength) * d->rowLength * 2));
    memset(d->ring, 0, size_t(d->ringLength) * d->rowLength * 2);
  }
  d->ringPos = 0;
}

void Fsdet3_Reset(Fsdet3 *d, bool keepTime) {
  d->state = FSDET_BEFORE;
  d->speechStart = d->end = 0;
  d->outputStarted = 0;
  d->ringPos = 0;
  d->speechFrames = d->quietFrames = 0;
  d->speechSum = d->quietSum = 0;
  if (keepTime) {
    // The clock runs on, but the leading silence is counted afresh from here.
    d->quietStart = d->frameCounter;
  } else {
    d->frameCounter = d->quietStart = 0;
  }
}

void Efsdet1_Reset(Efsdet1 *d, bool keepTime) {
  d->state = FSDET_BEFORE;
  d->speechStart = d->end = 0;
  d->outputStarted = 0;
  d->ringPos = 0;
  if (keepTime) {
    d->quietStart = d->frameCounter;
  } else {
    d->frameCounter = d->quietStart = 0;
    // Only a full reset forgets the averages; zero counts make the next update seed the background
    // again.
    d->longAvg = d->shortAvg = 0;
    d->longCount = d->shortCount = 0;
  }
}

int Fsdet3_Update(Fsdet3 *d, const int16_t *rows, int32_t n, FsdetPiece pieces[3]) {
  const int w = d->rowLength;
  for (int32_t r = 0; r < n; ++r) {
    bool quiet = true;
    // After a final state the net is no longer run and the sums stay as they are.
    if (d->state <= FSDET_MAYBE_DONE) {
      const int16_t *row = rows + size_t(r) * w;
      Inn_Forward(d->net, row, d->scores, nullptr);
      const int32_t diff = int32_t(d->scores[1]) - d->scores[0];
      // Negated in 32 bits, so -32768 becomes 32768.
      const uint32_t level = uint32_t(row[0] < 0 ? -int32_t(row[0]) : row[0]);
      // Entering speech takes both the score and the energy; once in it the score alone decides,
      // so a soft passage does not end the utterance.
      if (d->state >= FSDET_SPEECH)
        quiet = diff <= d->speechThreshold;
      else
        quiet = !(diff > d->speechThreshold && level > d->energyThreshold);
      if (quiet) {
        d->quietSum += level;
        d->quietFrames++;
      } else {
        d->speechSum += level;
        d->speechFrames++;
      }
    }
    Step(d, quiet);
  }
  return Pass(d, d->ring, w, rows, n, pieces);
}

int Efsdet1_Update(Efsdet1 *d, const int16_t *energies, const int16_t *rows, int32_t n, FsdetPiece pieces[3]) {
  for (int32_t r = 0; r < n; ++r) {
    const int32_t e = energies[r];
    if (d->longCount == 0 && d->shortCount == 0) {
      // The first energy seeds the background, so the first frame is compared with itself.
      d->longAvg = Clamp16(e);
      d->shortAvg = 0;
      d->frameCounter = d->quietStart = 0;
    }
    // Taken before this frame enters the long average, so a sudden rise is measured against what
    // came earlier.
    const int16_t background = d->longAvg;
    Average(&d->shortAvg, &d->shortCount, d->shortWindow, d->framePeriod, e, false);
    int64_t level;
    if (d->mode == 1)
      level = int64_t(d->shortAvg) - background;
    else  // a background of 0 counts as 1
      level = 1000 * int64_t(d->shortAvg) / std::max<int64_t>(background, 1);
    // Large ratios saturate: 3000 over a background of 10 would be 300000 and becomes 32767.
    level = Clamp16(level);
    // Only confirmed speech uses speechThreshold; going back to speech from a possible end has to
    // reach silenceThreshold again.
    const int16_t threshold = d->state == FSDET_SPEECH ? d->speechThreshold : d->silenceThreshold;
    const bool quiet = d->state > FSDET_MAYBE_DONE || level < threshold;
    Average(&d->longAvg, &d->longCount, d->longWindow, d->framePeriod, e, true);
    Step(d, quiet);
  }
  return rows ? Pass(d, d->ring, d->rowLength, rows, n, pieces) : 0;
}
