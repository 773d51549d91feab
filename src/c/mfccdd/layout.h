// The frame timing and mel filter layout both front ends share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mfccdd.h"

namespace mfccdd {

/// One filter weight as a fraction: rising (bin - A) / (B - A) or falling (C - bin) / (C - B).
struct Weight {
  int num, den;  // den 0: the weight is 0
};

/// What a descriptor gives, checked to fit the constants' 16-bit fields.
struct Layout {
  int frameShift = 0, windowLength = 0, fftSize = 0;
  int firstFilter = 0, lastFilter = 0, meanFrames = 0;
  std::vector<int> frange;   // nfilts + 1
  std::vector<int> cbrange;  // 2 * nfilts
  std::vector<Weight> weights;
};

// False with a message naming the option when the configuration cannot work.
bool MakeLayout(GS_Result *r, const Mfccdd_Descriptor &d, int noutput, int histdim, Layout *out);

// Rows a run writes over n more samples: every new frame index, plus with a
// flush the padding frames, that is at least c (the ring's centre) gives one.
int64_t RowsAvailable(int32_t pending, int64_t n, int frameShift, int windowLength, uint32_t frameCount, int64_t c,
                      int flush);

// The streaming driver of both front ends: the window buffer filled from the
// input, one frame a frame shift, a row for each frame once the ring's centre
// is reached (at most limit rows), and with flush the last frame repeated for
// the held-back rows. frame() makes ring row frameCount, copy(to, from) copies
// ring rows by frame index, emit(r) writes output row r. Returns the rows written.
template <typename V, typename Frame, typename Copy, typename Emit>
int64_t Stream(V *v, const int16_t *in, int64_t n, int windowLength, int frameShift, uint32_t histdim, int64_t limit,
               int flush, Frame frame, Copy copy, Emit emit) {
  const int wl = windowLength, fs = frameShift;
  const uint32_t c = histdim / 2;
  if (n < 0) n = 0;
  const int64_t frames = std::max<int64_t>(0, ((int64_t)v->pending + n + fs - wl) / fs);
  const int64_t take = std::max<int64_t>(0, std::min<int64_t>(n, wl - v->pending));
  if (take > 0) memcpy(v->samples + v->pending, in, (size_t)take * 2);
  v->pending += (int32_t)take;
  int64_t used = take, written = 0;
  auto row = [&]() {
    if (v->frameCount >= c && written < limit) emit(written++);
  };
  for (int64_t f = 0; f < frames; ++f) {
    frame();
    // The first frame stands for those before it.
    if (v->frameCount == 0)
      for (uint32_t r = c + 1; r < histdim; ++r) copy(r, 0u);
    row();
    memmove(v->samples, v->samples + fs, (size_t)(wl - fs) * 2);
    const int64_t more = std::max<int64_t>(0, std::min<int64_t>(fs, n - used));
    if (more > 0) memcpy(v->samples + (wl - fs), in + used, (size_t)more * 2);
    used += more;
    ++v->frameCount;
    v->pending = (int32_t)(wl - fs + more);
  }
  if (flush && v->frameCount > 0) {
    const uint32_t pad = std::min(v->frameCount, c);
    for (uint32_t p = 0; p < pad; ++p) {
      copy(v->frameCount, v->frameCount - 1);
      row();
      ++v->frameCount;
    }
  }
  return written;
}

// round(x) = floor(x + 0.5), in double precision.
double Round(double x);

// The rotation recurrence for cos and sin of k * angle, k = 0 .. n - 1.
void Rotation(double angle, int n, std::vector<double> *c, std::vector<double> *s);

}  // namespace mfccdd
