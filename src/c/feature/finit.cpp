// Pipeline construction: stage words, frame sizes, filter banks, windows,
// transform matrices, RASTA state and the dimensions of each end.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "feature.h"
#include "xmalloc.h"
#include "zeroed.h"

namespace {

using feature::Zeroed;

double Round(double x) { return std::floor(x + 0.5); }

struct Word {
  const char *name;
  int32_t flags;
};
// The last three entries are composites of stage flags: 0x1088F for mel is pre-emphasis, Hamming
// window, power spectrum, logarithm, mel bank, inverse DCT and GEXP. If a bit in the header's enum
// changes, these literals must follow.
const Word kWords[] = {
    {"preemphasis", FEAT_PREEMPHASIS}, {"hamming", FEAT_HAMMING},       {"powerspec", FEAT_POWERSPEC},
    {"logspec", FEAT_LOGSPEC},         {"invlogspec", FEAT_INVLOGSPEC}, {"fbanklinear", FEAT_FBANKLINEAR},
    {"fbankbark", FEAT_FBANKBARK},     {"fbankmel", FEAT_FBANKMEL},     {"fbanknorm", FEAT_FBANKNORM},
    {"equalloud", FEAT_EQUALLOUD},     {"rasta", FEAT_RASTA},           {"invdct", FEAT_INVDCT},
    {"invdft", FEAT_INVDFT},           {"autocorr", FEAT_AUTOCORR},     {"durbin", FEAT_DURBIN},
    {"arcepstral", FEAT_ARCEPSTRAL},   {"gexp", FEAT_GEXP},             {"logenergy", FEAT_LOGENERGY},
    {"ar2lsp", FEAT_AR2LSP},           {"lsp2ar", FEAT_LSP2AR},         {"hanning", FEAT_HANNING},
    {"rectangle", FEAT_RECTANGLE},     {"triangle", FEAT_TRIANGLE},     {"lpc", 0x1E003},
    {"mel", 0x1088F},                  {"plp", 0x1D246},
};

bool Fail(GS_Result *r, const char *msg) {
  GS_SetResult(r, msg, GS_VOLATILE);
  return false;
}

// Centres, first and last filter, edge bins and weights of the chosen scale.
bool FilterBank(GS_Result *r, Feature *f, const FeatureParams &p) {
  FeatureFbank &b = f->fbank;
  const int nf = p.filters, n = f->fftSize;
  const double sr = p.samplerate;
  // The bark spacing puts centre nf - 1 at half the rate; the linear and mel spacings would put
  // centre nf there. At 8000 Hz with 17 filters dz is about 0.973 and dm about 126.2.
  const double dz = 6 * std::asinh(sr / 1200) / (nf - 1);
  const double dm = 2595 * std::log10(1 + sr / 1400) / nf;
  auto centre = [&](int i) -> double {
    if (f->scale == 32) return sr / 2 / nf * i;
    if (f->scale == 64) return 600 * std::sinh(i * dz / 6);
    return 700 * (std::pow(10.0, i * dm / 2595) - 1);
  };
  b.firstFilter = -1;
  // Centre 0 lies at 0 Hz and lfreq is not negative, so the search cannot stop at 0. The first
  // active filter therefore has a lower neighbour, which edges[i - 1] below depends on.
  for (int i = 0; i < nf; ++i)
    if (std::floor(centre(i)) > p.lfreq) {
      b.firstFilter = i;
      break;
    }
  b.lastFilter = 0;
  // lastFilter is exclusive: it only supplies the upper edge of the filter before it. On the
  // linear scale with 8000 Hz, 17 filters and the default limits the range is 1 to 16, so 15
  // filters are active.
  for (int i = nf - 1; i > 0; --i)
    if (std::floor(centre(i)) <= p.ufreq) {
      b.lastFilter = i;
      break;
    }
  if (b.firstFilter < 1 || b.lastFilter - b.firstFilter < 1)
    return Fail(r, GS_Spf(0, "-lfreq %g and -ufreq %g leave no filter between them", p.lfreq, p.ufreq));
  b.nEqloud = nf;
  b.eqloud = Zeroed<double>(nf);
  // w is the squared centre frequency, taken from the bark spacing for every scale. At 1000 Hz e
  // is about 0.171, and emphasis is an exponent on that curve.
  for (int i = b.firstFilter; i < b.lastFilter; ++i) {
    double fr = 600 * std::sinh(i * dz / 6), w = fr * fr;
    double e = (w / (w + 160000)) * (w / (w + 160000)) * (w + 1440000) / (w + 9610000);
    b.eqloud[i] = p.emphasis != 1 ? std::pow(e, p.emphasis) : e;
  }
  b.nEdges = nf + 1;
  b.edges = Zeroed<int32_t>(nf + 1);
  b.nRanges = 3 * nf;
  b.ranges = Zeroed<int32_t>(3 * nf);
  // A scale may be set without a bank stage, for rows that already hold filter outputs; the filter
  // range and loudness weights are then enough.
  if (!(p.flags & FEAT_FBANKS)) return true;
  // Both neighbours of the active range are included, because a triangle reaches from the edge
  // below its own to the edge above. On the linear scale with 17 filters and 128 points a step is
  // 64 / 17 bins, giving edges 0, 4, 8, 12.
  for (int i = b.firstFilter - 1; i <= b.lastFilter; ++i) {
    double e;
    if (f->scale == 32)
      e = std::ceil(i * sr / 2 / nf * n / sr);
    else if (f->scale == 64)
      e = std::max(0.0, std::trunc(600 * std::sinh(i * dz / 6) * n / sr));
    else
      e = std::ceil(centre(i) * n / sr);
    // Edges beyond the spectrum (an -ufreq above half the rate) stay at its end.
    b.edges[i] = (int32_t)std::min<double>(e, n / 2);
  }
  std::vector<double> weights;
  bool trapezoid = f->filtershape == 2 || (f->filtershape == 0 && f->scale == 64);
  for (int i = b.firstFilter; i < b.lastFilter; ++i) {
    int32_t *rg = b.ranges + 3 * i;
    rg[1] = (int32_t)weights.size();
    if (trapezoid) {
      // The ends lie 2.5 bark below and 1.3 bark above the centre, where both slopes have fallen
      // to 0.01: 10^(-2.5 + 0.5) and 10^(-2.5 * 0.8). Within half a bark of the centre the weight
      // is 1.
      int first = (int)std::max(0.0, std::trunc((double)n / sr * 600 * std::sinh((i * dz - 2.5) / 6)));
      int last = (int)std::min<double>(n / 2, std::trunc((double)n / sr * 600 * std::sinh((i * dz + 1.3) / 6)));
      rg[0] = first;
      for (int j = first; j <= last; ++j) {
        double z = 6 * std::asinh(j * sr / n / 600) - i * dz;
        weights.push_back(z <= -0.5 ? std::pow(10.0, z + 0.5) : z < 0.5 ? 1.0 : std::pow(10.0, -2.5 * (z - 0.5)));
      }
    } else {
      int a = b.edges[i - 1], c = b.edges[i], d = b.edges[i + 1];
      rg[0] = a;
      // Edges 0, 4, 8 give 0, 0.25, 0.5, 0.75, 1 and then 0.75, 0.5, 0.25. When c equals a the
      // weight is 0 instead of 0 / 0, and when d equals c the second loop is empty, so neither
      // division meets a zero.
      for (int bin = a; bin <= c; ++bin) weights.push_back(c == a ? 0.0 : (double)(bin - a) / (c - a));
      for (int bin = c + 1; bin <= d - 1; ++bin) weights.push_back((double)(d - bin) / (d - c));
    }
    rg[2] = (int32_t)weights.size() - rg[1];
  }
  b.nWeights = (int32_t)weights.size();
  b.weights = Zeroed<double>(b.nWeights);
  if (b.nWeights) memcpy(b.weights, weights.data(), sizeof(double) * weights.size());
  return true;
}

// Stages are tested in the order Chain runs them, so the earliest decides what a row must hold:
// durbin alone with order 7 takes 8 values, logspec with invdct takes one per filter.
int32_t InDim(const Feature *f, int32_t fl) {
  if (fl & (FEAT_PREEMPHASIS | FEAT_HAMMING | FEAT_POWERSPEC)) return f->windowLength;
  if (fl & FEAT_FBANKS) return f->fftSize / 2;
  if (fl & (FEAT_LOGSPEC | FEAT_RASTA | FEAT_INVLOGSPEC | FEAT_EQUALLOUD | FEAT_INVDCT | FEAT_INVDFT))
    return f->fbank.filters;
  if (fl & FEAT_AUTOCORR) return f->windowLength;
  if (fl & (FEAT_DURBIN | FEAT_AR2LSP | FEAT_LSP2AR | FEAT_ARCEPSTRAL)) return f->order + 1;
  if (fl & FEAT_GEXP) return f->output;
  return f->windowLength;
}

// Later stages overwrite earlier ones, following Chain's order. For mel with the default sizes d
// goes 80, 64, 17, 8.
int32_t OutDim(const Feature *f, int32_t fl) {
  int32_t d = f->windowLength;
  if (fl & FEAT_POWERSPEC) d = f->fftSize / 2;
  if (fl & (FEAT_FBANKS | FEAT_LOGSPEC | FEAT_RASTA | FEAT_INVLOGSPEC | FEAT_EQUALLOUD)) d = f->fbank.filters;
  if (fl & FEAT_INVDCT) d = f->output;
  if (fl & (FEAT_INVDFT | FEAT_AUTOCORR | FEAT_DURBIN)) d = f->order + 1;
  if (fl & FEAT_ARCEPSTRAL) d = f->output;
  if (fl & FEAT_AR2LSP) d = 2 * (int32_t)std::ceil((f->order - 1) / 2.0) + 1;
  if (fl & FEAT_LSP2AR) d = f->order + 1;
  if (fl & FEAT_GEXP) d = f->output;
  return d;
}

// Range checks come before the casts to int32_t, and sizes before the tables built from them. On
// false, f may be partly filled and is left for featureInit to free.
bool Build(GS_Result *r, Feature *f, const FeatureParams &p) {
  if (p.flags == 0) return Fail(r, "featureInit[0]: Feature processing type not set");
  double shift = Round(p.samplerate * p.framesize * 0.001), window = Round(p.samplerate * p.windowsize * 0.001);
  // The negated form also refuses NaN, for which both comparisons are false.
  if (!(p.samplerate >= 1 && p.samplerate <= 1e7))
    return Fail(r, GS_Spf(0, "-samplerate %g must lie between 1 and 10000000 Hz", p.samplerate));
  if (!(shift >= 1 && shift <= 1 << 24))
    return Fail(r, GS_Spf(0, "-framesize %g ms gives no frame shift at %g Hz", p.framesize, p.samplerate));
  if (!(window >= 2 && window <= 1 << 24))
    return Fail(r, GS_Spf(0, "-windowsize %g ms gives a window of fewer than 2 samples", p.windowsize));
  // Feature_RunWave keeps windowLength - frameShift samples from one frame to the next, so the
  // difference must not be negative.
  if (shift > window)
    return Fail(r, GS_Spf(0, "-framesize %g ms is longer than the window of -windowsize %g ms", p.framesize,
                          p.windowsize));
  if (p.order < 1 || p.order > 4096) return Fail(r, GS_Spf(0, "-order %d is outside 1..4096", (int)p.order));
  if (p.output < 1 || p.output > 4096) return Fail(r, GS_Spf(0, "-output %d is outside 1..4096", (int)p.output));
  if (p.filters < 2 || p.filters > 4096) return Fail(r, GS_Spf(0, "-filters %d is outside 2..4096", (int)p.filters));
  if (p.lfreq < 0) return Fail(r, GS_Spf(0, "-lfreq %g must not be negative", p.lfreq));
  f->flags = p.flags;
  f->filtershape = p.filtershape;
  f->frameShift = (int32_t)shift;
  f->windowLength = (int32_t)window;
  f->order = p.order;
  f->output = p.output;
  f->exp = p.exp;
  f->preemphasis = p.preemphasis;
  f->framesize = p.framesize;
  f->windowsize = p.windowsize;
  f->samplerate = p.samplerate;
  f->fftSize = 1;
  while (f->fftSize < f->windowLength) f->fftSize *= 2;
  FeatureFbank &b = f->fbank;
  b.lfreq = p.lfreq;
  b.ufreq = p.ufreq;
  b.emphasis = p.emphasis;
  b.samplerate = p.samplerate;
  b.fftSize = f->fftSize;
  b.filters = p.filters;
  b.order = p.order;
  f->scale = p.scale;
  if (p.flags & FEAT_FBANKLINEAR) f->scale = 32;
  if (p.flags & FEAT_FBANKBARK) f->scale = 64;
  if (p.flags & FEAT_FBANKMEL) f->scale = 128;
  if (f->scale != 0 && f->scale != 32 && f->scale != 64 && f->scale != 128)
    return Fail(r, "featureInit[1]: Invalid frequency scale.");
  if (f->filtershape == 2 && f->scale != 64)
    return Fail(r, "featureInit[3]: Trapesium filters only supported for Bark scale filter bank.");
  if ((p.flags & (FEAT_INVDFT | FEAT_INVDCT | FEAT_EQUALLOUD)) && f->scale == 0)
    return Fail(r, "featureInit[1]: Frequency scale not set.");
  if (f->scale && !FilterBank(r, f, p)) return false;
  const int nf = p.filters, m = b.lastFilter - b.firstFilter;
  if (p.flags & FEAT_INVDFT) {
    // The filter outputs count as half of a symmetric spectrum, so inner points weigh double and
    // the two ends single. With 17 filters pw is 32, and row 0 sums to (1 + 30 + 1) / 32 = 1.
    int pw = 1;
    while (pw < nf) pw *= 2;
    double t = M_PI / (nf - 1);
    b.nMatrix = (p.order + 1) * nf;
    b.matrix = Zeroed<double>(b.nMatrix);
    for (int i = 0; i <= p.order; ++i) {
      double *row = b.matrix + (size_t)i * nf;
      row[0] = 1.0 / pw;
      for (int j = 1; j < nf - 1; ++j) row[j] = 2 * std::cos(t * i * j) / pw;
      row[nf - 1] = std::cos(t * i * (nf - 1)) / pw;
    }
  } else if (p.flags & FEAT_INVDCT) {
    b.nMatrix = p.output * m;
    b.matrix = Zeroed<double>(b.nMatrix);
    for (int i = 0; i < p.output; ++i)
      for (int j = 0; j < m; ++j) b.matrix[(size_t)i * m + j] = std::cos(M_PI / m * i * (j + 0.5));
  }
  if (p.flags & FEAT_RASTA) {
    // A count of 0 keeps a zero start state. Otherwise the history needs 8 values per filter, 136
    // for 17 filters.
    if (p.firCount && p.firCount != nf * 8) return Fail(r, "wrong size for fir init array.");
    if (p.iirCount && p.iirCount != nf) return Fail(r, "wrong size for iir init array.");
  }
  FeatureRasta &ra = f->rasta;
  ra.filters = nf;
  ra.nHistory = nf * 8;
  ra.nFirCoef = 8;
  ra.nIirCoef = 2;
  ra.mix = p.rasta;
  // The RASTA arrays exist even when the stage is off, since Feature_Reset copies them
  // unconditionally.
  ra.firHistory = Zeroed<double>(nf * 8);
  ra.firHistoryInit = Zeroed<double>(nf * 8);
  ra.firCoef = Zeroed<double>(8);
  // The taps sum to 0, so a steady input fades from the filter's output. Chain reads only these
  // five of the 8 slots.
  const double coef[5] = {0.2, 0.1, 0, -0.1, -0.2};
  memcpy(ra.firCoef, coef, sizeof coef);
  ra.positions = Zeroed<int32_t>(nf);
  ra.iir = Zeroed<double>(nf);
  ra.iirInit = Zeroed<double>(nf);
  ra.iirCoef = Zeroed<double>(2);
  ra.iirCoef[0] = 0.94;
  if (p.firCount) memcpy(ra.firHistoryInit, p.firInit, sizeof(double) * (size_t)p.firCount);
  if (p.iirCount) memcpy(ra.iirInit, p.iirInit, sizeof(double) * (size_t)p.iirCount);
  const int wl = f->windowLength;
  f->window = Zeroed<double>(wl);
  // Ones are the base, and a later window flag overwrites an earlier one, so triangle wins over
  // the rest.
  for (int i = 0; i < wl; ++i) f->window[i] = 1;
  if (p.flags & FEAT_HAMMING)
    for (int i = 0; i < wl; ++i) f->window[i] = 0.54 - 0.46 * std::cos(2 * M_PI * i / (wl - 1));
  if (p.flags & FEAT_HANNING)
    for (int i = 0; i < wl; ++i) f->window[i] = (1 - std::cos(2 * M_PI * i / (wl + 1))) / 2;
  if (p.flags & FEAT_RECTANGLE)
    for (int i = 0; i < wl; ++i) f->window[i] = 1;
  if (p.flags & FEAT_TRIANGLE) {
    // The integer division makes 5 samples give 0, 0.5, 1, 0.5, 0, while an even length has two
    // equal middle values below 1.
    double half = wl / 2;
    for (int i = 0; i < wl; ++i) f->window[i] = i < (wl + 1) / 2 ? i / half : (wl - 1 - i) / half;
  }
  f->inDim = InDim(f, p.flags);
  f->outDim = OutDim(f, p.flags);
  // Chain works in place and passes data through the work arrays, so the buffers must hold the
  // longest intermediate result, not just the input and output rows.
  int32_t work = std::max<int32_t>({f->fftSize + 2, p.order + 1, p.output, nf + 1, f->inDim, f->outDim, wl});
  f->workSize = (int32_t)work;
  f->samples = Zeroed<int16_t>(wl);
  f->inVector = Zeroed<double>(work);
  f->outVector = Zeroed<double>(work);
  for (double *&w : f->work) w = Zeroed<double>(work);
  f->twiddle = Zeroed<double>(f->fftSize);
  for (int k = 0; k < f->fftSize / 2; ++k) {
    f->twiddle[2 * k] = std::cos(-2 * M_PI * k / f->fftSize);
    f->twiddle[2 * k + 1] = std::sin(-2 * M_PI * k / f->fftSize);
  }
  // This comes last because it clears the buffers by the sizes set above and loads the RASTA start
  // state.
  Feature_Reset(f);
  return true;
}

}  // namespace

extern "C" {

int32_t Feature_WordFlags(const char *word) {
  for (const Word &w : kWords)
    if (strcmp(w.name, word) == 0) return w.flags;
  return 0;
}

// flags stays 0, which Build refuses, so the caller has to add stages. Window and shift both come
// to 80 samples.
FeatureParams Feature_DefaultParams(void) {
  FeatureParams p{};
  p.order = 7;
  p.output = 8;
  p.filters = 17;
  p.samplerate = 8000;
  p.windowsize = 10.0;
  p.framesize = 10.0;
  p.exp = 0.6;
  p.ufreq = 4000.0;
  p.emphasis = 1.0;
  p.preemphasis = 0.97;
  return p;
}

// The caller owns the result and releases it with Feature_Free, which also cleans up a failed
// build by skipping blocks that are still null.
Feature *featureInit(GS_Result *r, const FeatureParams *p) {
  Feature *f = Zeroed<Feature>(1);
  if (!Build(r, f, *p)) {
    Feature_Free(f);
    return nullptr;
  }
  return f;
}

void Feature_Free(Feature *f) {
  if (!f) return;
  void *blocks[] = {f->window,           f->samples,           f->inVector,      f->outVector,
                    f->fbank.edges,      f->fbank.ranges,      f->fbank.weights, f->fbank.eqloud,
                    f->fbank.matrix,     f->rasta.firHistory,  f->rasta.firHistoryInit,
                    f->rasta.firCoef,    f->rasta.positions,   f->rasta.iir,     f->rasta.iirInit,
                    f->rasta.iirCoef,    f->twiddle};
  for (void *b : blocks)
    if (b) XFREE(b);
  for (double *w : f->work)
    if (w) XFREE(w);
  XFREE(f);
}

// Returns to the state before the first sample and keeps the tables. The RASTA history goes back
// to the supplied start values, and the ring positions must go back with it, since they fix the
// age of each slot.
void Feature_Reset(Feature *f) {
  f->pending = 0;
  f->preemphMemory = 0;
  memset(f->samples, 0, sizeof(int16_t) * (size_t)f->windowLength);
  memset(f->inVector, 0, sizeof(double) * (size_t)f->workSize);
  memset(f->outVector, 0, sizeof(double) * (size_t)f->workSize);
  for (double *w : f->work) memset(w, 0, sizeof(double) * (size_t)f->workSize);
  FeatureRasta &ra = f->rasta;
  memcpy(ra.firHistory, ra.firHistoryInit, sizeof(double) * (size_t)ra.filters * 8);
  memcpy(ra.iir, ra.iirInit, sizeof(double) * (size_t)ra.filters);
  memset(ra.positions, 0, sizeof(int32_t) * (size_t)ra.filters);
}

}  // extern "C"
