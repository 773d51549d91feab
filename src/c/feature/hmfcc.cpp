// The hmfcc front end: mel cepstra of whole windows with a normalised log energy.
#include "hmfcc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "xmalloc.h"
#include "zeroed.h"

namespace {

using feature::Zeroed;

double Mel(double f) { return 1127 * std::log(1 + f / 700); }

// |X[k]| (or |X[k]|^2) of the n-point DFT of re (im zero), k = 0 .. n / 2, into re.
void Spectrum(double *re, double *im, int n, const double *twiddle, bool power) {
  feature::Fft(re, im, n, twiddle);
  for (int k = 0; k <= n / 2; ++k) {
    double p = re[k] * re[k] + im[k] * im[k];
    re[k] = power ? p : std::sqrt(p);
  }
}

}  // namespace

extern "C" {

// The three times share a unit of 100 ns, as the rate of 1e7 / samplePeriod shows: 250000, 625 and
// 100000 give 400 samples at 16000 Hz, a shift of 160 and an FFT of 512. On null the message is in
// r; otherwise the caller frees the result with Hmfcc_Free.
Hmfcc *Hmfcc_New(GS_Result *r, int32_t window, int32_t samplePeriod, int32_t framePeriod, int32_t channels) {
  if (samplePeriod < 1) {
    GS_SpfResult(r, "-mfccSmpPeriod %d must be positive", (int)samplePeriod);
    return nullptr;
  }
  if (channels < 2 || channels > 1024) {
    GS_SpfResult(r, "-mfccChlNum %d is outside 2..1024", (int)channels);
    return nullptr;
  }
  int64_t w = window / samplePeriod, s = framePeriod / samplePeriod;
  if (w < 2 || w > (1 << 20)) {
    GS_SpfResult(r, "-mfccWindow %d gives a window of %lld samples (2 to %d work)", (int)window, (long long)w, 1 << 20);
    return nullptr;
  }
  if (s < 1) {
    GS_SpfResult(r, "-mfccFramePeriod %d gives no frame shift", (int)framePeriod);
    return nullptr;
  }
  Hmfcc *h = Zeroed<Hmfcc>(1);
  // Bit 0x40 is set in this value, so Hmfcc_Width adds the energy column and a row is 13 wide.
  h->kind = 2118;
  h->window = window;
  h->samplePeriod = samplePeriod;
  h->framePeriod = framePeriod;
  h->channels = channels;
  h->ceps = 12;
  h->lifter = 22;
  h->lowCut = -1;
  h->highCut = -1;
  h->preemphasis = 0.97f;
  h->silFloor = 50.0f;
  h->eScale = 1.0f;
  h->useHamming = 1;
  h->windowSamples = (int32_t)w;
  h->shift = (int32_t)s;
  h->fftSize = 2;
  while (h->fftSize < w) h->fftSize *= 2;
  h->hamming = Zeroed<float>(w);
  for (int i = 0; i < w; ++i) h->hamming[i] = (float)(0.54 - 0.46 * std::cos(2 * M_PI * i / (w - 1)));
  // Channel centres equally spaced in mel between the cut-offs; each bin is
  // shared by the two channels whose centres surround it, by its place
  // between them (a bin at a centre goes wholly to that channel).
  const int n = h->fftSize, c = channels;
  double rate = 1e7 / samplePeriod;
  double lo = h->lowCut < 0 ? 0 : h->lowCut, hi = h->highCut < 0 ? rate / 2 : h->highCut;
  double mlo = Mel(lo), mhi = Mel(hi), step = (mhi - mlo) / (c + 1);
  std::vector<double> centre(c + 2);
  // Points 0 and c + 1 are the cut-offs themselves, not channels.
  for (int k = 0; k <= c + 1; ++k) centre[k] = mlo + k * step;
  h->loChan = Zeroed<int32_t>(n / 2 + 1);
  h->loWeight = Zeroed<float>(n / 2 + 1);
  for (int k = 0; k <= n / 2; ++k) {
    double m = Mel(k * rate / n);
    if (m < mlo || m > mhi) {
      h->loChan[k] = -1;
      continue;
    }
    // Finds the first centre not below m. A bin a quarter of the way from centre 2 to centre 3
    // gets loChan 2 and loWeight 0.75, and Hmfcc_Run gives the other 0.25 to channel 3.
    int ch = 1;
    while (ch <= c && centre[ch] < m) ++ch;
    h->loChan[k] = ch - 1;
    h->loWeight[k] = (float)((centre[ch] - m) / (centre[ch] - centre[ch - 1]));
  }
  // Hmfcc_Run splits this into n real parts, n imaginary parts and c + 2 bank sums.
  h->work = Zeroed<double>(2 * (int64_t)n + c + 2);
  h->twiddle = Zeroed<double>(n);
  for (int k = 0; k < n / 2; ++k) {
    h->twiddle[2 * k] = std::cos(-2 * M_PI * k / n);
    h->twiddle[2 * k + 1] = std::sin(-2 * M_PI * k / n);
  }
  return h;
}

void Hmfcc_Free(Hmfcc *h) {
  if (!h) return;
  XFREE(h->hamming);
  XFREE(h->loChan);
  XFREE(h->loWeight);
  XFREE(h->work);
  XFREE(h->twiddle);
  XFREE(h);
}

// A tail that does not fill a window is dropped: 16000 samples with window 400 and shift 160 give
// 97 + 1 = 98.
int64_t Hmfcc_Frames(const Hmfcc *h, int64_t n) { return n < h->windowSamples ? 0 : (n - h->windowSamples) / h->shift + 1; }

int32_t Hmfcc_Width(const Hmfcc *h) { return h->ceps + ((h->kind & 0x40) ? 1 : 0); }

// The energy column is scaled against the loudest frame of this call, so an utterance must be
// passed whole. rows needs Hmfcc_Frames times Hmfcc_Width floats, and the work buffer in h allows
// one call at a time.
void Hmfcc_Run(Hmfcc *h, const int16_t *x, int64_t n, float *rows) {
  const int w = h->windowSamples, nfft = h->fftSize, c = h->channels, width = Hmfcc_Width(h);
  const int64_t frames = Hmfcc_Frames(h, n);
  double *re = h->work, *im = h->work + nfft, *bank = h->work + 2 * nfft;
  for (int64_t f = 0; f < frames; ++f) {
    const int16_t *s = x + f * h->shift;
    for (int i = 0; i < nfft; ++i) {
      re[i] = i < w ? s[i] : 0;
      im[i] = 0;
    }
    if (h->removeDc) {
      double mean = 0;
      for (int i = 0; i < w; ++i) mean += re[i];
      mean /= w;
      for (int i = 0; i < w; ++i) re[i] -= mean;
    }
    // Taken here because pre-emphasis and the window change re in place.
    double energy = 0;
    for (int i = 0; i < w; ++i) energy += re[i] * re[i];
    const double k = h->preemphasis;
    for (int i = w - 1; i > 0; --i) re[i] -= k * re[i - 1];
    // The first sample has no predecessor in the window and uses its own value instead.
    re[0] *= 1 - k;
    if (h->useHamming)
      for (int i = 0; i < w; ++i) re[i] *= h->hamming[i];
    Spectrum(re, im, nfft, h->twiddle, h->usePower != 0);
    for (int ch = 0; ch <= c + 1; ++ch) bank[ch] = 0;
    for (int b = 0; b <= nfft / 2; ++b) {
      int ch = h->loChan[b];
      if (ch < 0) continue;
      double wt = h->loWeight[b];
      // Shares that would go to a cut-off point instead of a channel are discarded.
      if (ch > 0) bank[ch] += wt * re[b];
      if (ch < c) bank[ch + 1] += (1 - wt) * re[b];
    }
    // The floor of 1 keeps the logarithm from going negative and lets an empty channel give 0.
    for (int ch = 1; ch <= c; ++ch) bank[ch] = std::log(std::max(bank[ch], 1.0));
    float *row = rows + f * width;
    const double norm = std::sqrt(2.0 / c);
    for (int j = 1; j <= h->ceps; ++j) {
      double sum = 0;
      for (int ch = 1; ch <= c; ++ch) sum += bank[ch] * std::cos(M_PI * j / c * (ch - 0.5));
      // With lifter 22 the factor is 1 + 11 sin(pi j / 22), about 2.57 at j = 1 and 12 at j = 11.
      double lift = h->lifter > 0 ? 1 + h->lifter / 2.0 * std::sin(M_PI * j / h->lifter) : 1;
      row[j - 1] = (float)(norm * sum * lift);
    }
    if (h->kind & 0x40) row[h->ceps] = (float)(energy < 2.45e-308 ? -1e10 : std::log(energy));
  }
  if (!(h->kind & 0x40) || frames == 0) return;
  // The energy column against the utterance's loudest frame.
  const int e = h->ceps;
  double top = rows[e];
  for (int64_t f = 1; f < frames; ++f) top = std::max(top, (double)rows[f * width + e]);
  // silFloor is in decibels: 50 becomes 5 ln 10, about 11.5 in natural-log units. With eScale 1
  // the loudest frame ends at 1, and a silent frame beside it, stored as -1e10, is raised to about
  // -10.5.
  const double floor = top - std::log(10.0) * h->silFloor / 10;
  for (int64_t f = 0; f < frames; ++f) {
    double v = std::max((double)rows[f * width + e], floor);
    rows[f * width + e] = (float)(1 - (top - v) * h->eScale);
  }
}

}  // extern "C"
