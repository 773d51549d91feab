// The frame timing and mel filter layout both front ends share.
#pragma once

#include <cstdint>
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

// round(x) = floor(x + 0.5), in double precision.
double Round(double x);

// The rotation recurrence for cos and sin of k * angle, k = 0 .. n - 1.
void Rotation(double angle, int n, std::vector<double> *c, std::vector<double> *s);

}  // namespace mfccdd
