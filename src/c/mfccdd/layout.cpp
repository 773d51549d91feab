// Frame timing and mel filter layout, and the checks that keep every size
// within the 16-bit fields (the container layer reads counts as signed).
#include "layout.h"

#include <algorithm>
#include <cmath>

namespace mfccdd {

namespace {
// Turns a descriptor's milliseconds, sample rate and filter count into sample counts, edge bins
// and triangular filter weights kept as fractions. MakeLayout works in stages, timing first, then
// the span of usable filters, then edges, ranges and weights, and refuses a bad value before a
// later stage relies on it. After a refusal *out may be partly filled, so it is meant for use only
// when the result is true. RowsAvailable predicts what Stream will emit from the same frame
// arithmetic, and Rotation fills cosine and sine tables.
constexpr int kMaxCount = 32767;
}

double Round(double x) { return std::floor(x + 0.5); }

// With window 400, shift 160, nothing pending and n = 1000, frames is 760 / 160, cut to 4. From
// frameCount 0 with c = 4 that gives no row yet; a flush adds min(4, 4) padding indices and gives
// 8 - 4 = 4 rows.
int64_t RowsAvailable(int32_t pending, int64_t n, int frameShift, int windowLength, uint32_t frameCount, int64_t c,
                      int flush) {
  int64_t frames = ((int64_t)pending + (n < 0 ? 0 : n) + frameShift - windowLength) / frameShift;
  if (frames < 0) frames = 0;
  int64_t indices = frames + (flush ? std::min<int64_t>(frameCount + frames, c) : 0);
  int64_t before = c - (int64_t)frameCount;
  int64_t rows = indices - (before > 0 ? before : 0);
  return rows > 0 ? rows : 0;
}

// Here g is cos(angle) - 1, formed from the half angle so that a small angle loses no digits to
// the subtraction.
void Rotation(double angle, int n, std::vector<double> *c, std::vector<double> *s) {
  double half = std::sin(angle / 2);
  double k = std::sin(angle), g = -2 * (half * half);
  double cc = 1, ss = 0;
  c->resize(n);
  s->resize(n);
  for (int h = 0; h < n; ++h) {
    (*c)[h] = cc;
    (*s)[h] = ss;
    // Both new values need the old cc and ss, so neither may be overwritten first.
    double nc = cc + (cc * g - ss * k);
    double ns = ss * (1 + g) + cc * k;
    cc = nc;
    ss = ns;
  }
}

bool MakeLayout(GS_Result *r, const Mfccdd_Descriptor &d, int noutput, int histdim, Layout *out) {
  Layout &l = *out;
  if (d.samplerate < 1 || d.samplerate > 65535) {
    GS_SpfResult(r, "-rate %d is outside 1..65535 Hz", (int)d.samplerate);
    return false;
  }
  if (histdim != 3 && histdim != 9) {
    GS_SpfResult(r, "-histdim %d is not 3 or 9", histdim);
    return false;
  }
  if (noutput < 1) {
    GS_SpfResult(r, "-noutput %d gives no cepstra", noutput);
    return false;
  }
  double shift = Round(d.samplerate * (double)d.framesize * 0.001);
  double window = Round(d.samplerate * (double)d.windowsize * 0.001);
  // The negated comparisons refuse NaN too. The 1000 ms bound keeps meanFrames from going
  // negative: 500 / 1000 rounds to 1, less 1 is 0.
  if (!(shift >= 1) || !(d.framesize <= 1000)) {
    GS_SpfResult(r, "-framesize %g ms gives no frame shift at %d Hz", (double)d.framesize, (int)d.samplerate);
    return false;
  }
  // The longest window, 32767, gives an fftSize of 32768, which still fits an unsigned 16-bit
  // field; the shortest, 5, gives 8.
  if (!(window >= 5) || !(window <= kMaxCount)) {
    GS_SpfResult(r, "-windowsize %g ms gives a window of %.0f samples (5 to %d work)", (double)d.windowsize,
                 window != window ? 0.0 : window, kMaxCount);
    return false;
  }
  // Stream keeps window - shift samples between frames, so the difference must not be negative.
  if (shift > window) {
    GS_SpfResult(r, "-framesize %g ms is longer than the window of -windowsize %g ms", (double)d.framesize,
                 (double)d.windowsize);
    return false;
  }
  l.frameShift = (int)shift;
  l.windowLength = (int)window;
  l.fftSize = 1;
  while (l.fftSize < l.windowLength) l.fftSize *= 2;
  l.meanFrames = (int)Round(500 / (double)d.framesize) - 1;
  if (l.meanFrames > 65535) {
    GS_SpfResult(r, "-framesize %g ms is too short", (double)d.framesize);
    return false;
  }
  int nf = d.nfilts;
  if (nf < 2 || nf > kMaxCount / 2) {
    GS_SpfResult(r, "-nfilts %d leaves fewer than two filters", nf);
    return false;
  }
  double step = 2595 * std::log10(1 + d.samplerate * 0.5 / 700) / nf;
  // Edges are evenly spaced in mel, from 0 Hz at i = 0 to half the sample rate at i = nf. At 16000
  // Hz with 40 filters a step is about 71 mel and hz(1) about 45.5 Hz.
  auto hz = [&](int i) { return 700 * (std::pow(10.0, i * step / 2595) - 1); };
  l.firstFilter = 0;
  for (int i = 0; i < nf; ++i)
    if (std::floor(hz(i)) > 0) {
      l.firstFilter = i;
      break;
    }
  l.lastFilter = 0;
  for (int i = nf - 1; i >= 0; --i)
    if (std::floor(hz(i)) <= d.samplerate / 2) {
      l.lastFilter = i;
      break;
    }
  // A firstFilter of 0 means no edge reached 1 Hz, and the edge loop needs firstFilter - 1 as an
  // index. The filters used run up to but not including lastFilter.
  if (l.firstFilter < 1 || l.lastFilter - l.firstFilter < 2) {
    GS_SpfResult(r, "-nfilts %d leaves fewer than two filters above 0 Hz", nf);
    return false;
  }
  int m = l.lastFilter - l.firstFilter;
  if ((int64_t)m * noutput > kMaxCount) {
    GS_SpfResult(r, "-noutput %d with %d filters needs a DCT table of more than %d entries", noutput, m, kMaxCount);
    return false;
  }
  for (int j = 1; j < noutput; ++j)
    if (Round(std::pow((double)j, 0.6) / m * 256) > 32767) {
      GS_SpfResult(r, "-noutput %d gives lifter weights beyond 16 bits", noutput);
      return false;
    }
  // Edge bins; edges beyond the power spectrum are held at its end.
  std::vector<int> e(nf + 1, 0);
  for (int i = l.firstFilter - 1; i <= l.lastFilter; ++i) {
    double b = std::ceil(hz(i) * l.fftSize / d.samplerate);
    e[i] = b > l.fftSize / 2 ? l.fftSize / 2 : (int)b;
  }
  l.cbrange.assign(2 * nf, 0);
  int64_t t = 0;
  // Each range is inclusive at both ends; a filter whose outer edges coincide gets last = first -
  // 1, which readers see as empty.
  for (int f = l.firstFilter; f <= l.lastFilter; ++f) {
    int w = e[f + 1] - e[f - 1];
    l.cbrange[2 * (f - l.firstFilter)] = (int)t;
    l.cbrange[2 * (f - l.firstFilter) + 1] = (int)(t + w - 1);
    t += w;
    if (t > kMaxCount) {
      GS_SpfResult(r, "-nfilts %d needs more than %d filter weights", nf, kMaxCount);
      return false;
    }
  }
  // Sized by filter lastFilter - 1, the last one filled. The total t will not do, as it also
  // includes the step for lastFilter.
  int size = l.cbrange[2 * (l.lastFilter - 1 - l.firstFilter) + 1] + 1;
  l.weights.assign(size, Weight{0, 0});
  for (int f = l.firstFilter; f < l.lastFilter; ++f) {
    int a = e[f - 1], b = e[f], c = e[f + 1];
    // A filter has e(f+1) - e(f-1) weights; where edges coincide the rising
    // and falling runs are cut to that count so no filter writes into the next.
    int at = l.cbrange[2 * (f - l.firstFilter)], end = at + (c - a);
    // Edges 2, 4, 7 give five weights: 0/2, 1/2, 2/2, then 2/3, 1/3. Edges 2, 4, 4 leave room for
    // 0/2 and 1/2 only.
    for (int bin = a; bin <= b && at < end; ++bin) l.weights[at++] = Weight{bin - a, b - a};
    for (int bin = b + 1; bin <= c - 1 && at < end; ++bin) l.weights[at++] = Weight{c - bin, c - b};
  }
  l.frange = e;
  // Reads from e, not frange, because the entry before f has already been replaced. The result is
  // the spectrum bin of the filter's first weight.
  for (int f = l.firstFilter; f < l.lastFilter; ++f) l.frange[f] = e[f - 1];
  return true;
}

}  // namespace mfccdd
