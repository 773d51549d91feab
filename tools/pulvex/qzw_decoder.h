// The QZW decoder, in the integer arithmetic of the chip's: frame records to
// 16-bit samples, 256 per frame at 8000 Hz or 512 at 16000 Hz. The encoder
// builds its filters and excitations through the same routines, so that its
// reconstruction follows the decoder's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzw_stream.h"

namespace qzw {

extern const uint16_t kDefaultLsf[10];
extern const int16_t kPulseGain[32];
extern const int16_t kNoiseGain[32];    ///< 1/256 units
extern const int16_t kHighGain[32];     ///< 1/256 units

/// Frequencies of an index set as the decoder rebuilds them: table values, then
/// pushed at least 205 apart from the lowest upward.
void RebuildLsf(const uint8_t index[10], uint16_t f[10]);

/// The interpolated frequencies of subframe s between the previous and current set.
void InterpolateLsf(const uint16_t prev[10], const uint16_t cur[10], int s, uint16_t g[10]);

/// Q11 predictor coefficients of A(z) = 1 + a1 z^-1 + ... + a10 z^-10 from ten
/// frequencies. Prints "alpha negative clip: %d\n" / "alpha positive clip: %d\n"
/// for a coefficient limited to 16 bits, and appends that text to `again`.
void LsfToQ11(const uint16_t g[10], int16_t a[10], std::string* again = nullptr);
/// LsfToQ11 of `count` (at most 8) frequency sets at once; their messages in
/// the sets' order.
void LsfToQ11Each(int count, const uint16_t* const g[8], int16_t* const a[8], std::string* again = nullptr);

/// A lag the history can serve: 1..127.
inline int UsableLag(int lag) { return lag < 1 ? 1 : lag > 127 ? 127 : lag; }

/// The 66-sample adaptive vector of `lag` from a 128-sample excitation history.
void AdaptiveVector(const int16_t* hist, int lag, int16_t v[66]);

/// The low-band excitation of a non-silent subframe, from the excitation history
/// (`v`: its AdaptiveVector of r.lag where the caller has it).
void Excitation(const SubframeRecord& r, int pulses, const int16_t* hist, int16_t e[kSub], const int16_t* v = nullptr);

/// The high-band excitation of a non-silent subframe.
void HighExcitation(const SubframeRecord& r, int16_t h[kSub]);

/// 1/A(z) over one subframe with a 10-sample memory (newest last).
void Synthesize(const int16_t a[10], const int16_t* e, int16_t* y, int16_t mem[10]);
/// Synthesize on both bands at once (the low band's a, e, y, mem, then the
/// high band's); the same outputs and memories.
void SynthesizeBands(const int16_t a[10], const int16_t* e, int16_t* y, int16_t mem[10], const int16_t a_hb[10],
                     const int16_t* h, int16_t* yh, int16_t hb_mem[10]);

/// Decoder state; one per run.
struct QzwDecoder {
  uint16_t prev_lsf[10], prev_hb_lsf[10];
  int16_t hist[128] = {};
  int16_t syn[10] = {}, hb_syn[10] = {};
  int16_t comb_lo[15] = {}, comb_hi[15] = {};
  int16_t last_out = 0;  ///< for the emphasis
};

/// A fresh state: default frequencies, cleared histories and memories.
void StartQzwDecoder(QzwDecoder* d);

/// A silent frame: 256 zero samples (512 wideband) to `out`; the frequencies
/// go back to their defaults, every other state stays.
void DecodeQzwSilentFrame(QzwDecoder* d, int16_t* out, bool wide);
/// One subframe from its predictors and excitations (`a_hb` and `h` are read
/// only wideband): the excitation history and the memories move on; 64 samples
/// (128 wideband) to `out`. The encoder follows the decoder through it.
void DecodeQzwSubframe(QzwDecoder* d, const int16_t a[10], const int16_t e[kSub], const int16_t a_hb[10],
                       const int16_t h[kSub], bool emphasis, bool wide, int16_t* out);
/// Writes 256 samples (512 wideband) to `out`.
void DecodeQzwFrame(QzwDecoder* d, int16_t* out, const FrameRecord& f, int pulses, bool emphasis, bool wide);

/// Every frame in order from a fresh state.
std::vector<int16_t> DecodeQzwFrames(const std::vector<FrameRecord>& frames, int pulses, bool emphasis, bool wide);

/// Output pairs of the band-combining filter: 64 low and 64 high samples after
/// the 15 pairs of the history give 128 output samples; the history moves on.
void CombineBands(const int16_t* lo, const int16_t* hi, int16_t hist_lo[15], int16_t hist_hi[15], int16_t* out);

}  // namespace qzw
