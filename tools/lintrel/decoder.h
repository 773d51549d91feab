// The chip's QZL decoder in its own 16- and 32-bit integer arithmetic: mixed
// pulse and noise excitation, LSF-interpolated synthesis, optional post-filter,
// output shaping and the stream's Q8 scale factor.
#pragma once

#include <cstdint>
#include <vector>

#include "frames.h"
#include "msvq.h"

namespace qzl {

/// 4096 x 10^(a / 4096) shifted to the scale `n` selects, limited to 32767.
uint16_t Pow10Fixed(int16_t a, int n);

/// Decodes `records` from a fresh decoder state. Gives the peak of the scaled
/// output, and the samples (128 per record) when `samples` is given.
size_t RunQzlDecoder(const MsvqTable& table, const std::vector<QzlRecord>& records, uint16_t scale,
                     bool postfilter, uint32_t* peak, std::vector<int16_t>* samples);

}  // namespace qzl
