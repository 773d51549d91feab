// The float twin of the integer front end: the same filter layout, timing
// and ring of nine frames, in single precision with an exact power spectrum.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "layout.h"
#include "mfccdd.h"
#include "xmalloc.h"

namespace {

// Computes rows of 39 floats, 13 mean-subtracted cepstra with their first and second differences,
// from 16-bit samples that may arrive in pieces. A constant holds the tables derived from a
// descriptor, and a variable holds the state of one stream and points to its constant. Mfccdd_Run
// checks the room for output, then lets Stream call Frame to put a new row in the ring and Deltas
// to read the nine rows around the centre. Output thus trails input by four frames until a flush
// repeats the last one. Mfccdd_Reset returns a variable to the start of a stream.
constexpr int kCeps = 13, kRing = 9, kWidth = 14;

template <typename T>
T *NewArray(size_t n) {
  T *p = (T *)XMALLOC(sizeof(T) * (n ? n : 1));
  memset(p, 0, sizeof(T) * (n ? n : 1));
  return p;
}

// A row is kept for nine frames and then overwritten. As indices wrap modulo 9, frameCount + 1
// names the oldest row, the one from frameCount - 8.
float *Row(const Mfccdd_Variable *v, uint32_t frame) { return v->ring + (size_t)(frame % kRing) * kWidth; }

// |X[k]|^2, k = 0 .. n / 2, of the real buffer b (n values, room for n + 2):
// a complex transform of n / 2 points on the interleaved values, then the split.
void PowerSpectrum(const Mfccdd_Constant *k, float *b) {
  const int n = k->fftSize, h = n / 2, q = n / 4;
  // Puts the points in bit-reversed order, with j counting from the top bit down: for h = 8 it
  // runs 0, 4, 2, 6 and so on. Swapping only when j > i keeps a pair from being swapped back.
  for (int i = 0, j = 0; i < h; ++i) {
    if (j > i) {
      std::swap(b[2 * i], b[2 * j]);
      std::swap(b[2 * i + 1], b[2 * j + 1]);
    }
    int bit = h >> 1;
    for (; bit && (j & bit); bit >>= 1) j ^= bit;
    j |= bit;
  }
  // Butterflies of doubling span. The stride step halves as span doubles, so t * step stays below
  // q, the length of the twiddle tables.
  for (int span = 1, step = q; span < h; span *= 2, step /= 2) {
    for (int t = 0; t < span; ++t) {
      float wr = k->fftCos[t * step], wi = -k->fftSin[t * step];
      for (int p = t; p < h; p += 2 * span) {
        int r = p + span;
        float tr = b[2 * r] * wr - b[2 * r + 1] * wi, ti = b[2 * r] * wi + b[2 * r + 1] * wr;
        b[2 * r] = b[2 * p] - tr;
        b[2 * r + 1] = b[2 * p + 1] - ti;
        b[2 * p] += tr;
        b[2 * p + 1] += ti;
      }
    }
  }
  // X[m] = (Z[m] + conj Z[h - m]) / 2 - i e^(-2 pi i m / n) (Z[m] - conj Z[h - m]) / 2, in pairs m, h - m.
  float z0r = b[0], z0i = b[1];
  // Bins 0 and h are both real and both come from Z[0]. The second is held aside because b[h] is
  // still the even place of bin q.
  b[0] = (z0r + z0i) * (z0r + z0i);
  float nyquist = (z0r - z0i) * (z0r - z0i);
  for (int m = 1; m <= q; ++m) {
    int o = h - m;
    float ar = b[2 * m], ai = b[2 * m + 1], br = b[2 * o], bi = b[2 * o + 1];
    float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi), dr = 0.5f * (ai + bi), di = -0.5f * (ar - br);
    // The split tables end at q - 1; at m = q the angle is a quarter turn, so cosine 0 and sine 1
    // are supplied directly.
    float c = m < q ? k->splitCos[m] : 0.0f, s = m < q ? k->splitSin[m] : 1.0f;
    // w = e^(-2 pi i m / n) = c - i s; X[m] = E + w D, X[h - m] = conj(E) - conj(w) conj(D) ... by symmetry.
    float xr = er + (c * dr + s * di), xi = ei + (c * di - s * dr);
    float yr = er - (c * dr + s * di), yi = -ei + (c * di - s * dr);
    b[2 * m] = xr * xr + xi * xi;
    // At m = q the two bins of the pair are the same one, so it is written once.
    if (o != m) b[2 * o] = yr * yr + yi * yi;
  }
  // Powers sit at the even places; gather them to 0 .. h.
  for (int m = 1; m < h; ++m) b[m] = b[2 * m];
  b[h] = nyquist;
}

// Turns the full sample window into ring row frameCount and updates the running means. It must run
// before Stream shifts the samples and advances frameCount.
void Frame(Mfccdd_Variable *v) {
  const Mfccdd_Constant *k = v->constant;
  const int wl = k->windowLength, n = k->fftSize;
  const uint32_t t = v->frameCount;
  float *b = v->fftBuffer;
  int prev = v->preemphMemory;
  for (int i = 0; i < wl; ++i) {
    b[i] = ((float)v->samples[i] - 0.97f * (float)prev) * k->window[i];
    prev = v->samples[i];
  }
  // The padding up to n + 2 also clears what the previous spectrum left in the buffer.
  for (int i = wl; i < n + 2; ++i) b[i] = 0;
  // This sample comes just before the next window once Stream has shifted by frameShift, so
  // pre-emphasis carries on across frames.
  v->preemphMemory = v->samples[k->frameShift - 1];
  PowerSpectrum(k, b);
  float p = b[0];
  // A plain average at first, then an exponential one. With meanFrames 49, frame 0 has d = 1 and
  // weight 0, so old means drop out; from frame 49 on d stays 50 and a new value counts for 1/50.
  float d = t > k->meanFrames ? k->meanFrames + 1.0f : t + 1.0f, weight = d - 1;
  v->powerMean = (p + weight * v->powerMean) / d;
  v->powerMeanSquare = (p * p + weight * v->powerMeanSquare) / d;
  for (int f = k->firstFilter; f < k->lastFilter; ++f) {
    int lo = k->cbrange[2 * (f - k->firstFilter)], hi = k->cbrange[2 * (f - k->firstFilter) + 1];
    float s = 0;
    for (int w = lo; w <= hi; ++w) s += k->cbweights[w] * b[k->frange[f] + w - lo];
    // Sums below 1, including that of an empty filter, give 0, so no log energy is negative or
    // infinite from a zero sum.
    v->logEnergies[f] = s >= 1 ? std::log(s) : 0.0f;
  }
  const int m = k->lastFilter - k->firstFilter;
  float *row = Row(v, t);
  for (int j = 0; j < kCeps; ++j) {
    float s = 0;
    for (int q = 0; q < m; ++q) s += k->dct[j * m + q] * v->logEnergies[k->firstFilter + q];
    float c = k->lifter[j] * s;
    v->runningMean[j] = (c + weight * v->runningMean[j]) / d;
    v->runningMeanSquare[j] = (c * c + weight * v->runningMeanSquare[j]) / d;
    row[j] = c;
  }
  row[kCeps] = p;
}

void Deltas(const Mfccdd_Variable *v, float *out) {
  for (int j = 0; j < kCeps; ++j) {
    float x[kRing];
    // x runs from oldest to newest, with x[4] the centre, frame frameCount - 4. The running mean
    // taken off it already includes the four later frames.
    for (int t = 0; t < kRing; ++t) x[t] = Row(v, v->frameCount + 1 + t)[j];
    out[j] = x[4] - v->runningMean[j];
    // The slope over two frames each side: values rising by 1 a frame give (2 * 4 + 2) * 0.1 = 1.
    out[kCeps + j] = (2 * (x[6] - x[2]) + (x[5] - x[3])) * 0.1f;
    // The same slope filter applied twice, which is why nine frames are needed: -2, -1, 0, 1, 2
    // convolved with itself gives these factors. They sum to 0, so a constant gives 0.
    out[2 * kCeps + j] =
        (4 * x[0] + 4 * x[1] + x[2] - 4 * x[3] - 10 * x[4] - 4 * x[5] + x[6] + 4 * x[7] + 4 * x[8]) * 0.01f;
  }
}

}  // namespace

extern "C" {

// Returns null with the message from MakeLayout on a bad configuration. The 16-bit casts below
// rely on the limits checked there. The caller releases the result with Mfccdd_FreeConstant.
Mfccdd_Constant *Mfccdd_NewConstant(GS_Result *r, const Mfccdd_Descriptor *d) {
  mfccdd::Layout l;
  if (!mfccdd::MakeLayout(r, *d, kCeps, kRing, &l)) return nullptr;
  Mfccdd_Constant *k = NewArray<Mfccdd_Constant>(1);
  const int m = l.lastFilter - l.firstFilter, wl = l.windowLength, n = l.fftSize;
  k->framesize = d->framesize;
  k->windowsize = d->windowsize;
  k->samplerate = (uint16_t)d->samplerate;
  k->seven = 7;
  k->nfilts = (uint16_t)d->nfilts;
  k->firstFilter = (uint16_t)l.firstFilter;
  k->lastFilter = (uint16_t)l.lastFilter;
  k->frameShift = (uint16_t)l.frameShift;
  k->windowLength = (uint16_t)wl;
  k->fftSize = (uint16_t)n;
  k->noutput = kCeps;
  k->dctSize = (uint16_t)(m * kCeps);
  k->frangeSize = (uint16_t)(d->nfilts + 1);
  k->cbrangeSize = (uint16_t)(2 * d->nfilts);
  k->cbweightsSize = (uint16_t)l.weights.size();
  k->quarterSize = (uint16_t)(n / 4);
  k->histdim = kRing;
  k->meanFrames = (uint16_t)l.meanFrames;
  k->window = NewArray<float>(wl);
  for (int i = 0; i < wl; ++i) k->window[i] = (float)(0.54 - 0.46 * std::cos(2 * M_PI * i / (wl - 1)));
  k->dct = NewArray<float>(k->dctSize);
  for (int j = 0; j < kCeps; ++j)
    for (int q = 0; q < m; ++q) k->dct[j * m + q] = (float)std::cos(M_PI / m * (q + 0.5) * j);
  k->lifter = NewArray<float>(kCeps);
  // Set apart because 0 to the power 0.6 is 0, which would wipe out the first cepstrum.
  k->lifter[0] = (float)(1.0 / m);
  for (int j = 1; j < kCeps; ++j) k->lifter[j] = (float)(std::pow((double)j, 0.6) / m);
  std::vector<double> c, s;
  // The complex transform has n / 2 points, so its unit angle is 4 pi / n; the split step below
  // works at 2 pi / n.
  mfccdd::Rotation(4 * M_PI / n, k->quarterSize, &c, &s);
  k->fftCos = NewArray<float>(k->quarterSize);
  k->fftSin = NewArray<float>(k->quarterSize);
  for (int i = 0; i < k->quarterSize; ++i) {
    k->fftCos[i] = (float)c[i];
    k->fftSin[i] = (float)s[i];
  }
  mfccdd::Rotation(2 * M_PI / n, k->quarterSize, &c, &s);
  k->splitCos = NewArray<float>(k->quarterSize);
  k->splitSin = NewArray<float>(k->quarterSize);
  for (int i = 0; i < k->quarterSize; ++i) {
    k->splitCos[i] = (float)c[i];
    k->splitSin[i] = (float)s[i];
  }
  k->frange = NewArray<int16_t>(k->frangeSize);
  for (int i = 0; i < k->frangeSize; ++i) k->frange[i] = (int16_t)l.frange[i];
  k->cbrange = NewArray<int16_t>(k->cbrangeSize);
  for (int i = 0; i < k->cbrangeSize; ++i) k->cbrange[i] = (int16_t)l.cbrange[i];
  k->cbweights = NewArray<float>(k->cbweightsSize);
  for (int i = 0; i < k->cbweightsSize; ++i) {
    const mfccdd::Weight &w = l.weights[i];
    k->cbweights[i] = w.den == 0 ? 0.0f : (float)w.num / (float)w.den;
  }
  return k;
}

void Mfccdd_FreeConstant(Mfccdd_Constant *k) {
  if (!k) return;
  void *arrays[] = {k->window, k->dct,    k->lifter,   k->fftCos, k->fftSin,
                    k->splitCos, k->splitSin, k->frange, k->cbrange, k->cbweights};
  for (void *a : arrays)
    if (a) XFREE(a);
  XFREE(k);
}

// The variable borrows k rather than copying it, so k must outlive it. Mfccdd_FreeVariable leaves
// k alone.
Mfccdd_Variable *Mfccdd_NewVariable(const Mfccdd_Constant *k) {
  if (!k) return nullptr;
  Mfccdd_Variable *v = NewArray<Mfccdd_Variable>(1);
  v->constant = k;
  v->samples = NewArray<int16_t>(k->windowLength);
  v->fftBuffer = NewArray<float>((size_t)k->fftSize + 2);
  // Indexed by the absolute filter number, hence lastFilter places rather than the count of
  // filters.
  v->logEnergies = NewArray<float>(k->lastFilter);
  v->runningMean = NewArray<float>(kCeps);
  v->runningMeanSquare = NewArray<float>(kCeps);
  v->ring = NewArray<float>(kRing * kWidth);
  return v;
}

void Mfccdd_FreeVariable(Mfccdd_Variable *v) {
  if (!v) return;
  void *arrays[] = {v->samples, v->fftBuffer, v->logEnergies, v->runningMean, v->runningMeanSquare, v->ring};
  for (void *a : arrays) XFREE(a);
  XFREE(v);
}

// The spectrum buffer and log energies need no clearing, since Frame writes what it reads from
// them.
void Mfccdd_Reset(Mfccdd_Variable *v) {
  const Mfccdd_Constant *k = v->constant;
  v->frameCount = 0;
  v->pending = 0;
  v->preemphMemory = 0;
  v->powerMean = v->powerMeanSquare = 0;
  memset(v->samples, 0, sizeof(int16_t) * k->windowLength);
  memset(v->ring, 0, sizeof(float) * kRing * kWidth);
  memset(v->runningMean, 0, sizeof(float) * kCeps);
  memset(v->runningMeanSquare, 0, sizeof(float) * kCeps);
}

int64_t Mfccdd_FramesAvailable(const Mfccdd_Variable *v, int64_t n, int flush) {
  const Mfccdd_Constant *k = v->constant;
  return mfccdd::RowsAvailable(v->pending, n, k->frameShift, k->windowLength, v->frameCount, kRing / 2, flush);
}

// Returns the rows written, or -1 before any state changes if they would exceed limit. rows needs
// 39 floats for each row; energy may be null. A flush leaves its padding frames counted, so a new
// signal should start with Mfccdd_Reset.
int64_t Mfccdd_Run(Mfccdd_Variable *v, const int16_t *in, int64_t n, float *rows, int64_t limit, float *energy,
                   int flush) {
  const Mfccdd_Constant *k = v->constant;
  // Rows are counted as they are emitted, so that input may come in pieces.
  if (Mfccdd_FramesAvailable(v, n, flush) > limit) return -1;
  return mfccdd::Stream(
      v, in, n, k->windowLength, k->frameShift, kRing, limit, flush, [&] { Frame(v); },
      [&](uint32_t to, uint32_t from) { memcpy(Row(v, to), Row(v, from), sizeof(float) * kWidth); },
      [&](int64_t r) {
        // Index frameCount + 5 is the centre row, frameCount - 4 modulo 9, so energy gets the
        // first cepstrum before its mean is subtracted.
        if (energy) energy[r] = Row(v, v->frameCount + 5)[0];
        Deltas(v, rows + r * 3 * kCeps);
      });
}

}  // extern "C"
