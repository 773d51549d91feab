// Frame-sequence stages: deltas, FIR across frames, delay, running mean, whitening.
#include "stages.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "xmalloc.h"
#include "zeroed.h"

namespace {

using feature::Zeroed;

// Turns a stream of feature frames into output rows through five independent stages, each an
// object made by its New, fed by Run and released by Free. Four of them count frames in seen and
// hold earlier ones in a block indexed by frame number, so a sequence may be cut into calls
// anywhere. Their Rows mirrors the arithmetic of Run and has to be asked first: Run advances seen,
// and out needs room for that many rows. A flush writes the rows still held, and Reset then starts
// the next sequence. Whitening keeps no history.
constexpr int32_t kMaxDim = 1 << 16, kMaxFrames = 1 << 20;

bool Dim(GS_Result *r, int32_t dim) {
  if (dim >= 1 && dim <= kMaxDim) return true;
  GS_SpfResult(r, "-feature %d is outside 1..%d", (int)dim, (int)kMaxDim);
  return false;
}

}  // namespace

extern "C" {

/* ---- delta ---- */

FeatDelta *FeatDelta_New(GS_Result *r, int32_t order, int32_t dim, int sigmaT2) {
  if (order < 1 || order > 1000) {
    GS_SpfResult(r, "-order %d is outside 1..1000", (int)order);
    return nullptr;
  }
  if (dim < 1 || dim > kMaxDim) {
    GS_SpfResult(r, "basefeatdim %d is outside 1..%d", (int)dim, (int)kMaxDim);
    return nullptr;
  }
  FeatDelta *d = Zeroed<FeatDelta>(1);
  d->order = order;
  d->dim = dim;
  d->sigmaT2 = sigmaT2 ? 1 : 0;
  // Row r needs frames r - order to r + order and is written one frame later still, so 2 * order +
  // 2 frames must be held at once.
  d->ring = Zeroed<float>((int64_t)(2 * order + 2) * dim);
  d->weights = Zeroed<float>(2 * order + 1);
  // With sigmaT2 the weights give the least-squares slope: order 2 makes sq 5 and the weights
  // -0.2, -0.1, 0, 0.1, 0.2. Without it they are k / order: -1, -0.5, 0, 0.5, 1.
  double sq = 0;
  for (int k = 1; k <= order; ++k) sq += (double)k * k;
  for (int k = -order; k <= order; ++k) d->weights[k + order] = (float)(sigmaT2 ? k / (2 * sq) : (double)k / order);
  return d;
}

int64_t FeatDelta_Rows(const FeatDelta *d, int64_t n, int flush) {
  // The count is the rows due after the call less those due before it. A flush acts like order + 1
  // more frames: with order 2, five first frames give 2 rows, or 5 with a flush.
  int64_t frames = d->seen + n + (flush && d->seen + n > 0 ? d->order + 1 : 0);
  int64_t done = std::max<int64_t>(0, d->seen - d->order - 1);
  return std::max<int64_t>(0, frames - d->order - 1) - done;
}

// Row r, once frame r + K + 1 is in: the frames around r, the first standing for those before it.
static void DeltaFrame(FeatDelta *d, const float *frame, float *out, int64_t *written) {
  const int K = d->order, D = d->dim, R = 2 * K + 2;
  int64_t i = d->seen++;
  memcpy(d->ring + (i % R) * D, frame, sizeof(float) * D);
  // With order 2, frame 3 is the first to give a row: row 0, from frames 0, 0, 0, 1, 2.
  int64_t r = i - K - 1;
  if (r < 0) return;
  float *row = out + (*written)++ * D;
  for (int j = 0; j < D; ++j) row[j] = 0;
  for (int k = -K; k <= K; ++k) {
    // Frame 0 can stand in for earlier ones because r + k is negative only up to frame 2K, while
    // slot 0 is first overwritten at frame 2K + 2.
    const float *x = d->ring + (std::max<int64_t>(r + k, 0) % R) * D;
    float w = d->weights[k + K];
    for (int j = 0; j < D; ++j) row[j] += w * x[j];
  }
}

int64_t FeatDelta_Run(FeatDelta *d, const float *in, int64_t n, float *out, int flush) {
  int64_t written = 0;
  for (int64_t i = 0; i < n; ++i) DeltaFrame(d, in + i * d->dim, out, &written);
  if (flush && d->seen > 0) {
    // Feeding order + 1 copies of the last frame pushes out the rows still owed. The copies count
    // in seen, so a new sequence needs FeatDelta_Reset first.
    std::vector<float> newest(d->ring + ((d->seen - 1) % (2 * d->order + 2)) * d->dim,
                              d->ring + ((d->seen - 1) % (2 * d->order + 2) + 1) * d->dim);
    for (int k = 0; k <= d->order; ++k) DeltaFrame(d, newest.data(), out, &written);
  }
  return written;
}

void FeatDelta_Reset(FeatDelta *d) {
  d->seen = 0;
  memset(d->ring, 0, sizeof(float) * (size_t)(2 * d->order + 2) * d->dim);
}

void FeatDelta_Free(FeatDelta *d) {
  if (!d) return;
  XFREE(d->ring);
  XFREE(d->weights);
  XFREE(d);
}

/* ---- FIR across frames ---- */

FeatFir *FeatFir_New(GS_Result *r, const double *taps, int32_t rows, int32_t nTaps, int32_t firstGood,
                     int32_t lastFilt, int causal, int32_t dim) {
  if (nTaps < 1 || nTaps > 4096 || rows < 1) {
    GS_SetResult(r, "filterob: the tap matrix needs a row of 1 to 4096 taps per dimension", GS_STATIC);
    return nullptr;
  }
  if (lastFilt < 1 || lastFilt > rows) {
    GS_SpfResult(r, "-lastfilt %d is outside 1..%d (the tap rows)", (int)lastFilt, (int)rows);
    return nullptr;
  }
  // lastFilt is an exclusive end: columns firstGood to lastFilt - 1 are filtered, so the range is
  // never empty.
  if (firstGood < 0 || firstGood >= lastFilt) {
    GS_SpfResult(r, "-firstgood %d is outside 0..%d", (int)firstGood, (int)lastFilt - 1);
    return nullptr;
  }
  if (!Dim(r, dim)) return nullptr;
  if (dim < lastFilt) {
    GS_SpfResult(r, "-feature %d is below -lastfilt %d", (int)dim, (int)lastFilt);
    return nullptr;
  }
  FeatFir *f = Zeroed<FeatFir>(1);
  f->nTaps = nTaps;
  f->tapRows = rows;
  f->firstGood = firstGood;
  f->lastFilt = lastFilt;
  f->causal = causal ? 1 : 0;
  f->dim = dim;
  f->taps = Zeroed<double>((int64_t)rows * nTaps);
  memcpy(f->taps, taps, sizeof(double) * (size_t)rows * nTaps);
  // A power of two lets a mask replace the modulo: 5 taps need 10 rows and get 16. Twice the taps
  // also keeps the first frames in place for as long as mirrored reads can reach them.
  f->ringSize = 1;
  while (f->ringSize < 2 * nTaps) f->ringSize *= 2;
  f->ring = Zeroed<double>((int64_t)f->ringSize * dim);
  return f;
}

// Lag of the rows behind the frames: L for both forms, as stated; only the causal one reads ahead.
static int64_t FirLag(const FeatFir *f) { return f->nTaps / 2; }

int64_t FeatFir_Rows(const FeatFir *f, int64_t n, int flush) {
  const int64_t L = FirLag(f), total = f->seen + n;
  // Rows due after so many frames. With 5 taps L is 2: the causal form has 0, 0, 1 rows after 1,
  // 2, 3 frames, the other 0, 2, 3.
  auto due = [&](int64_t frames) { return frames < L ? 0 : frames - (f->causal ? L : 0); };
  int64_t rows = due(total) - due(f->seen);
  // The causal form still owes its last L rows, or all of them in a shorter sequence; the other
  // owes rows only if L frames never came.
  if (flush) rows += f->causal ? std::min(total, L) : (total < L ? total : 0);
  return rows;
}

// Frame i (mirrored before the start, the newest seen beyond the end).
static const double *FirFrame(const FeatFir *f, int64_t i) {
  // Mirroring repeats the edge frame: -1 reads frame 0 and -2 reads frame 1. It must come before
  // the clamp below, since a mirrored index may itself lie past the newest frame.
  if (i < 0) i = -i - 1;
  if (i >= f->seen) i = f->seen - 1;
  return f->ring + (i & (f->ringSize - 1)) * f->dim;
}

static void FirRow(const FeatFir *f, int64_t centre, int64_t newestFrame, float *out) {
  const int T = f->nTaps;
  const int64_t L = FirLag(f);
  const double *self = FirFrame(f, std::min(centre, newestFrame));
  // Start from the unfiltered centre frame, so columns outside firstGood to lastFilt - 1 pass
  // through unchanged.
  for (int j = 0; j < f->dim; ++j) out[j] = (float)self[j];
  for (int j = f->firstGood; j < f->lastFilt; ++j) {
    const double *h = f->taps + (size_t)j * T;
    double s = 0;
    for (int n = 0; n < T; ++n) {
      // With 5 taps and centre 10 the causal form reads frames 12 down to 8, the other 10 down to
      // 6; h[0] weighs the latest.
      int64_t at = f->causal ? centre + L - n : centre - n;
      s += h[n] * FirFrame(f, std::min(at, newestFrame))[j];
    }
    out[j] = (float)s;
  }
}

int64_t FeatFir_Run(FeatFir *f, const float *in, int64_t n, float *out, int flush) {
  const int64_t L = FirLag(f);
  int64_t written = 0;
  auto rowFor = [&](int64_t row) { FirRow(f, row, f->seen - 1, out + (written++) * f->dim); };
  for (int64_t i = 0; i < n; ++i) {
    double *slot = f->ring + ((f->seen) & (f->ringSize - 1)) * f->dim;
    for (int j = 0; j < f->dim; ++j) slot[j] = in[i * f->dim + j];
    int64_t frame = f->seen++;
    if (f->causal) {
      // Frame L completes row 0, so each row here has its full look-ahead.
      if (frame >= L) rowFor(frame - L);
    } else if (frame == L - 1 || (frame >= L && L > 0) || L == 0) {
      // The first L rows wait until L frames are in, then come together.
      if (frame == L - 1)
        for (int64_t r = 0; r < L; ++r) rowFor(r);
      else
        rowFor(frame);
    }
  }
  if (flush && f->seen > 0) {
    if (f->causal) {
      // These rows lack frames ahead, and FirRow repeats the newest one for them. seen does not
      // move, so a second flush would write the same rows again.
      for (int64_t r = std::max<int64_t>(0, f->seen - L); r < f->seen; ++r) rowFor(r);
    } else if (f->seen < L) {
      for (int64_t r = 0; r < f->seen; ++r) rowFor(r);
    }
  }
  return written;
}

void FeatFir_Reset(FeatFir *f) {
  f->seen = 0;
  memset(f->ring, 0, sizeof(double) * (size_t)f->ringSize * f->dim);
}

void FeatFir_Free(FeatFir *f) {
  if (!f) return;
  XFREE(f->taps);
  XFREE(f->ring);
  XFREE(f);
}

/* ---- delay ---- */

FeatDelay *FeatDelay_New(GS_Result *r, int32_t delay, int32_t dim) {
  if (delay < 0 || delay > kMaxFrames) {
    GS_SpfResult(r, "delay %d is outside 0..%d", (int)delay, (int)kMaxFrames);
    return nullptr;
  }
  if (!Dim(r, dim)) return nullptr;
  FeatDelay *d = Zeroed<FeatDelay>(1);
  d->delay = delay;
  d->dim = dim;
  // The product is taken in 64 bits because the largest delay and dimension together exceed 32.
  // The extra row holds the current frame beside the delayed ones.
  d->ring = Zeroed<float>((int64_t)(delay + 1) * dim);
  return d;
}

int64_t FeatDelay_Rows(const FeatDelay *d, int64_t n, int flush) {
  int64_t total = d->seen + n;
  // Rows due after the call less those due before it: a delay of 3 gives 2 rows for five first
  // frames, and a flush adds the other 3.
  int64_t rows = std::max<int64_t>(0, total - d->delay) - std::max<int64_t>(0, (int64_t)d->seen - d->delay);
  return rows + (flush ? std::min<int64_t>(total, d->delay) : 0);
}

int64_t FeatDelay_Run(FeatDelay *d, const float *in, int64_t n, float *out, int flush) {
  const int R = d->delay + 1, D = d->dim;
  int64_t written = 0;
  for (int64_t i = 0; i < n; ++i) {
    int64_t t = d->seen++;
    // Storing before reading makes a delay of 0 work: the ring then has one row, and the frame
    // goes straight out.
    memcpy(d->ring + (t % R) * D, in + i * D, sizeof(float) * D);
    if (t >= d->delay) memcpy(out + (written++) * D, d->ring + ((t - d->delay) % R) * D, sizeof(float) * D);
  }
  // The last delay frames, or the whole sequence if it is shorter, are still in the ring in order.
  if (flush)
    for (int64_t t = std::max<int64_t>(0, d->seen - d->delay); t < d->seen; ++t)
      memcpy(out + (written++) * D, d->ring + (t % R) * D, sizeof(float) * D);
  return written;
}

void FeatDelay_Reset(FeatDelay *d) {
  d->seen = 0;
  memset(d->ring, 0, sizeof(float) * (size_t)(d->delay + 1) * d->dim);
}

void FeatDelay_Free(FeatDelay *d) {
  if (!d) return;
  XFREE(d->ring);
  XFREE(d);
}

/* ---- running mean ---- */

FeatMean *FeatMean_New(GS_Result *r, double framesize, double delay, int32_t dim) {
  // Written as a negation so that a NaN is refused too; the test of n below does the same.
  if (!(framesize > 0)) {
    GS_SpfResult(r, "-framesize %g must be positive", framesize);
    return nullptr;
  }
  double n = delay / framesize;
  if (!(n >= 1) || n > kMaxFrames) {
    GS_SpfResult(r, "-delay %g ms holds no whole frame of -framesize %g ms", delay, framesize);
    return nullptr;
  }
  if (!Dim(r, dim)) return nullptr;
  FeatMean *m = Zeroed<FeatMean>(1);
  // A fraction of a frame is dropped: a delay of 95 with a framesize of 10 gives 9. The upper
  // bound above keeps the cast in range.
  m->n = (int32_t)n;
  m->framesize = (float)framesize;
  m->dim = dim;
  m->sum = Zeroed<float>(dim);
  m->buffer = Zeroed<float>((int64_t)m->n * dim);
  return m;
}

int64_t FeatMean_Rows(const FeatMean *m, int64_t n, int flush) {
  int64_t total = m->seen + n;
  // Nothing is due before frame n, then all n rows at once, then one per frame: with n = 3 the
  // totals run 0, 0, 3, 4.
  auto due = [&](int64_t frames) { return frames < m->n ? 0 : frames; };
  return due(total) - due(m->seen) + (flush && total < m->n ? total : 0);
}

int64_t FeatMean_Run(FeatMean *m, const float *in, int64_t n, float *out, int flush) {
  const int D = m->dim;
  int64_t written = 0;
  auto put = [&](const float *x, int64_t frames) {
    float *row = out + (written++) * D;
    for (int j = 0; j < D; ++j) row[j] = x[j] - m->sum[j] / (float)frames;
  };
  for (int64_t i = 0; i < n; ++i) {
    const float *x = in + i * D;
    // The sum takes in the frame before any row is written, so a frame's own values are part of
    // the mean removed from it.
    for (int j = 0; j < D; ++j) m->sum[j] += x[j];
    int64_t t = ++m->seen;
    if (t < m->n) {
      memcpy(m->buffer + (t - 1) * D, x, sizeof(float) * D);
    } else if (t == m->n) {
      memcpy(m->buffer + (t - 1) * D, x, sizeof(float) * D);
      // The held frames all share the mean of the first n: values 1, 2, 6 with n = 3 have mean 3
      // and leave -2, -1, 3. A next value of 3 goes out as 0.
      for (int64_t k = 0; k < m->n; ++k) put(m->buffer + k * D, t);
    } else {
      put(x, t);
    }
  }
  // A sequence shorter than n is levelled by the mean of what arrived. From n frames on nothing is
  // held, so a flush adds no rows.
  if (flush && m->seen > 0 && m->seen < m->n)
    for (int64_t k = 0; k < m->seen; ++k) put(m->buffer + k * D, m->seen);
  return written;
}

void FeatMean_Reset(FeatMean *m) {
  m->seen = 0;
  // The buffer may keep its old rows, because each is rewritten before seen lets it be read.
  memset(m->sum, 0, sizeof(float) * (size_t)m->dim);
}

void FeatMean_Free(FeatMean *m) {
  if (!m) return;
  XFREE(m->sum);
  XFREE(m->buffer);
  XFREE(m);
}

/* ---- whitening ---- */

FeatWhiten *FeatWhiten_New(const double *w, const double *u, int32_t dim) {
  // w is dim rows of dim values and u has dim values; both are copied, so the caller's arrays may
  // go afterwards.
  FeatWhiten *wh = Zeroed<FeatWhiten>(1);
  wh->dim = dim;
  wh->w = Zeroed<double>((int64_t)dim * dim);
  wh->u = Zeroed<double>(dim);
  wh->work = Zeroed<double>(dim);
  memcpy(wh->w, w, sizeof(double) * (size_t)dim * dim);
  memcpy(wh->u, u, sizeof(double) * (size_t)dim);
  return wh;
}

void FeatWhiten_Run(FeatWhiten *wh, const float *in, int64_t n, float *out) {
  const int D = wh->dim;
  for (int64_t i = 0; i < n; ++i) {
    // The whole centred row is saved before any output is written, as each output depends on every
    // input; in and out may therefore be the same array. The shared work row rules out concurrent
    // runs on one object.
    for (int j = 0; j < D; ++j) wh->work[j] = in[i * D + j] - wh->u[j];
    for (int r = 0; r < D; ++r) {
      double s = 0;
      for (int j = 0; j < D; ++j) s += wh->w[(size_t)r * D + j] * wh->work[j];
      out[i * D + r] = (float)s;
    }
  }
}

void FeatWhiten_Free(FeatWhiten *wh) {
  if (!wh) return;
  XFREE(wh->w);
  XFREE(wh->u);
  XFREE(wh->work);
  XFREE(wh);
}

}  // extern "C"
