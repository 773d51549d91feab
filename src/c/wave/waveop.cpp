// Speech-region detector and noise mixers.
#include "waveop.h"

#include <math.h>
#include <string.h>
#include <time.h>

#include "crand.h"
#include "rate.h"
#include "xmalloc.h"

// Finds where speech lies in a sample buffer and builds new records from noise, either mixed under
// speech or shaped by a level ramp. The detector smooths each sample's distance from the mean and
// runs it through a small state machine whose limits are given in milliseconds and turned into
// sample counts. The two noise functions measure levels with MeanDev, allocate through NewRecord
// and return a new record, or null when the input cannot be used.
WaveRegionParams WaveRegionParams_New(void) { return {0.5f, 200, 40, 2000, 0.05f, 50, 300, 8000}; }

void Wave_SpeechRegion(const int16_t *x, int64_t n, const WaveRegionParams *p, int pipelined, int64_t *start,
                       int64_t *end, double *mean, double *stdv) {
  double k = p->rate * 0.001;
  int64_t G = (int64_t)floor(p->maxgap * k), S = (int64_t)floor(p->minspeech * k),
          T0 = (int64_t)floor(p->timeout * k);
  double m = 0, d = 0, L = 0;
  double count = 0, sum = 0, sq = 0;
  if (!pipelined) {
    for (int64_t i = 0; i < n; i++) {
      sum += x[i];
      sq += (double)x[i] * x[i];
    }
    if (n) {
      m = sum / n;
      double v = sq / n - m * m;
      d = v > 0 ? sqrt(v) : 0;
    }
    L = p->threshold * d;
  } else {
    // Primes the running statistics with one second of imagined zero-mean signal at minstdv, so
    // the first samples cannot swing the mean. With the defaults sq starts at 50 * 50 * 8000 =
    // 20000000 over 8000 samples, a deviation of 50.
    count = floor(p->rate);
    sq = (double)p->minstdv * p->minstdv * p->rate;
  }
  double e = 0;
  int state = 0;
  int64_t onset = 0, gapstart = 0;
  *start = *end = 0;
  for (int64_t i = 0; i < n; i++) {
    if (pipelined) {
      count++;
      sum += x[i];
      sq += (double)x[i] * x[i];
      m = sum / count;
      double v = sq / count - m * m;
      d = v > 0 ? sqrt(v) : 0;
      if (d < p->minstdv) d = p->minstdv;
      if (d > p->maxstdv) d = p->maxstdv;
      L = p->threshold * d;
    }
    // Flooring holds small distances at zero: with filter 0.05 and e at 0, a distance of 19 gives
    // 0.95 and e stays 0.
    e = floor(fabs(x[i] - m) * p->filter + (1 - p->filter) * e);
    bool stop = false;
    // 0 is silence, 1 a possible onset, 2 speech and 3 a gap. An onset has to outlast S samples to
    // count, and speech that returns before a gap passes G samples continues the region.
    switch (state) {
      case 0:
        if (e > L) {
          state = 1;
          onset = *start = i;
        }
        if (i > T0) stop = true;
        break;
      case 1:
        if (e < L)
          state = 0;
        else if (i - onset > S)
          state = 2;
        break;
      // The end moves only in this state, so a closing gap is left out of the region.
      case 2:
        *end = i;
        if (e < L) {
          state = 3;
          gapstart = i;
        }
        break;
      case 3:
        if (e > L)
          state = 2;
        else if (i - gapstart > G)
          stop = true;
        break;
    }
    if (stop) break;
  }
  if (*end == 0) *start = 0;
  *mean = m;
  *stdv = d;
}

namespace {

Wave *NewRecord(int64_t n, const Wave *like) {
  Wave *w = (Wave *)XMALLOC(sizeof(Wave));
  w->n = (int32_t)n;
  w->samples = (int16_t *)XMALLOC((size_t)(n > 0 ? n : 1) * 2);
  w->np = like->np;
  w->params = (float *)XMALLOC(sizeof(float) * (size_t)(like->np > 0 ? like->np : 1));
  memcpy(w->params, like->params, sizeof(float) * (size_t)like->np);
  return w;
}

void MeanDev(const int16_t *x, int64_t from, int64_t to, double *m, double *d) {
  double sum = 0, sq = 0;
  for (int64_t i = from; i < to; i++) {
    sum += x[i];
    sq += (double)x[i] * x[i];
  }
  int64_t c = to - from;
  *m = c > 0 ? sum / c : 0;
  double v = c > 0 ? sq / c - *m * *m : 0;
  *d = v > 0 ? sqrt(v) : 0;
}

}  // namespace

Wave *Noise_Mix(const Wave *speech, const Wave *noise, double snr, double dba, double frame, double frameend,
                double ramp, int seed) {
  if (speech->np < 1 || noise->np < 1 || speech->n == 0 || noise->n == 0) return nullptr;
  double rate = speech->params[0];
  if ((int64_t)fabs(rate - noise->params[0]) > 500) return nullptr;
  int64_t n = speech->n;
  int64_t lead = (int64_t)floor(rate * frame * 0.001 + 0.5), trail = (int64_t)floor(frameend * rate * 0.001 + 0.5);
  int64_t N = lead + n + trail;
  if (lead + n <= 0 || trail + n <= 0 || N <= 0 || N > INT32_MAX) return nullptr;
  CRand_Seed(seed ? (uint32_t)seed : (uint32_t)time(nullptr));
  int64_t g = noise->n > N ? ((int64_t)CRand_Next() * 65537) % (noise->n - N) : 0;
  double G = 1, S = 1;
  if (snr > 0) {
    double m, d;
    MeanDev(speech->samples, 0, n, &m, &d);
    double sq = 0;
    int64_t c = 0;
    for (int64_t i = 0; i < n; i++)
      if (fabs((double)speech->samples[i]) > d) {
        sq += (double)speech->samples[i] * speech->samples[i];
        c++;
      }
    double v = c ? sq / c - m * m : 0;
    double a = v > 0 ? sqrt(v) : 0;
    double nm, e;
    int64_t to = noise->n < g + N ? noise->n : g + N;
    MeanDev(noise->samples, g, to, &nm, &e);
    if (e == 0) return nullptr;  // silent noise
    // snr is a plain amplitude ratio: speech at 2000, noise at 100 and snr 10 give a gain of 2,
    // which puts the noise at 200.
    G = a / e / snr;
  } else if (dba >= 0) {
    int smin, smax, nmin, nmax;
    double Ls = Wave_WeightedLevel(&smin, &smax, speech, 0, 0);
    double Ln = Wave_WeightedLevel(&nmin, &nmax, noise, g, g + N);
    double ps = smax > -smin ? smax : -smin, pn = nmax > -nmin ? nmax : -nmin;
    if (pn == 0) return nullptr;
    G = pow(10.0, (Ls - Ln - dba) * 0.05);
    double l = G * pn;
    S = l >= 10000 ? 1 : 10000 / l;
    // Bounds the sum of both peaks: l = 2000 and ps = 8000 first give S = 5, but 5 * 10000 passes
    // 30000, so S becomes 3.
    if (S * (l + ps) > 30000) S = 30000 / (l + ps);
  }
  int64_t r = (int64_t)floor(ramp * rate * 0.001 + 0.5);
  Wave *w = NewRecord(N, speech);
  for (;;) {
    bool again = false;
    int64_t j = g;
    for (int64_t i = 0; i < N; i++) {
      int64_t f = 0;
      // A negative lead cuts the start of the speech: at -800 the first output sample takes speech
      // sample 800.
      if (i >= lead && i < lead + n) {
        int64_t k = i - lead;
        f = speech->samples[k];
        if (r > 0) {
          if (k < r) f = (k + 1) * f / r;
          if (k > n - r) f = (n - k) * f / r;
        }
      }
      double y = floor(S * (G * noise->samples[j] + (double)f) + 0.5);
      if (++j >= noise->n) j = g;
      if (y > 32767 || y < -32767) {
        // Lowers the scale and starts over from the first sample with the same noise, so one S
        // holds for the whole result.
        S = 29490.2988 / fabs(y) * S;
        again = true;
        break;
      }
      w->samples[i] = (int16_t)y;
    }
    if (!again) break;
  }
  return w;
}

Wave *Noise_Slanted(const Wave *noise, double duration, double beginStdv, double endStdv, double *clipPercent) {
  if (noise->np < 1 || noise->n < 2) return nullptr;
  int64_t N = (int64_t)floor(duration * noise->params[0] * 0.001 + 0.5);
  if (N <= 0 || N > INT32_MAX) return nullptr;
  double m, d;
  MeanDev(noise->samples, 0, noise->n, &m, &d);
  double v = d == 0 ? 1 : beginStdv / d;
  double dv = d == 0 ? 0 : (endStdv - beginStdv) / d / (double)N;
  Wave *w = NewRecord(N, noise);
  int64_t u = 0, step = 1, clips = 0;
  for (int64_t i = 0; i < N; i++) {
    double y = floor((noise->samples[u] - m) * v + 0.5);
    if (y > 32767 || y < -32767) {
      clips++;
      y = y > 0 ? 32767 : -32767;
    }
    w->samples[i] = (int16_t)y;
    v += dv;
    u += step;
    if (u >= noise->n) {
      // Turns back without repeating the end sample: three samples are read as 0, 1, 2, 1, 0, 1.
      // With a single sample this index would be negative, hence the minimum of two.
      u = noise->n - 2;
      step = -1;
    } else if (u < 0) {
      u = 1;
      step = 1;
    }
  }
  *clipPercent = clips * 100.0 / (double)N;
  return w;
}
