/*
 * Encodes speech frames as 4-bit ADPCM or with the high-rate quantisers, and rebuilds the decoded
 * samples alongside, passing each one to `WaveOutput::Emit`. `AdpcmFrame` codes the frame with
 * every predictor set and keeps the one with the least squared error. `HighRateFrame` works on
 * groups of 16 samples, each with its own step; in the 2- and 3-bit modes `TransitionCode` picks
 * symbols that move from level to level, and `TransitionLevels` replays them. `AdpcmState` and the
 * output's `prev` carry over from frame to frame, so frames must be coded in order.
 */
#include "wave_coders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "analysis.h"

namespace qz {

// De-emphasis adds a quarter (1) or half (2) of the previous output: with 2, a `prev` of 100 and a
// `v` of 10 give 60. Since `prev` is the filter's memory, silent samples must be emitted as well.
void WaveOutput::Emit(int v) {
  if (deemphasis == 1) v += prev >> 2;
  if (deemphasis == 2) v += prev >> 1;
  prev = v;
  // The peak is taken after de-emphasis but before the scaling and clamping done for the file.
  peak = std::max(peak, static_cast<unsigned>(std::abs(v)));
  if (sink) sink->push_back(v);
  if (quant) {
    int q = std::clamp(v * quant_scale, -32768, 32767);
    std::fputc(q & 0xff, quant);
    std::fputc((q >> 8) & 0xff, quant);
  }
}

// Weights in 1/256 for the newer and the older sample. Set 0 repeats the last sample, set 1
// continues a straight line (twice the newer minus the older), and set 2 predicts zero.
const int kAdpcmCoef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
// Factors in 1/256, indexed by the low four bits of the code, so entries 8 to 15 belong to codes
// -8 to -1. Small codes shrink the step by about a tenth, and code -8 triples it.
const int kAdpcmAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

namespace {

/// Codes the frame with one predictor set; returns the squared reconstruction error.
long long AdpcmCode(const int* S, const int* cls, int set, AdpcmState* st, uint8_t* bytes, int* count, int* dec) {
  long long err = 0;
  int n_bytes = 0;
  bool first = true;
  const int c1 = kAdpcmCoef[set][0], c2 = kAdpcmCoef[set][1];
  int a = 0, b = 0;
  for (int j = 0; j < 4; ++j) {
    const int i0 = 64 * j;
    // A silent subframe costs no bytes and decodes to zeros. It breaks the sample history, so the
    // next active one has to start with a header.
    if (cls[j] == 0) {
      st->restart = true;
      std::fill(dec + i0, dec + i0 + 64, 0);
      continue;
    }
    // The set number is written once, ahead of the first active subframe.
    if (first) bytes[n_bytes++] = static_cast<uint8_t>(set), first = false;
    int start = i0;
    // A header holds the step and two exact samples, six bytes in all. An active first subframe
    // has one even without a restart; it then carries on with the step of the previous frame.
    if (j == 0 || st->restart) {
      if (st->restart) {
        int sum = 0;
        for (int k = 0; k < 3; ++k) sum += std::abs(S[i0 + k + 2] - S[i0 + k + 1]);
        // A quarter of the mean difference among samples 1 to 4, but at least 16. Differences of
        // 100, 200 and 300 sum to 600, which gives 200 and then a step of 50.
        st->step = std::max(((sum + 1) / 3 + 2) / 4, 16);
      }
      const int hdr[3] = {st->step, S[i0], S[i0 + 1]};
      for (int v : hdr) bytes[n_bytes++] = v & 0xff, bytes[n_bytes++] = (v >> 8) & 0xff;
      a = S[i0];
      b = S[i0 + 1];
      dec[i0] = a >> 2;
      dec[i0 + 1] = b >> 2;
      start = i0 + 2;
    }
    for (int n = start; n < i0 + 64; ++n) {
      const int p = (b * c1 + a * c2) >> 8;
      const int d = S[n] - p;
      int code;
      // Rounds to the nearest step, with halves away from zero, then limits to the 4-bit range.
      // With a step of 16, differences of 24 and -24 give codes 2 and -2.
      if (d >= 0)
        code = std::min((d + st->step / 2) / st->step, 7);
      else
        code = std::max(-((st->step / 2 - d) / st->step), -8);
      // The history takes the rebuilt sample, not the input, because a decoder has only rebuilt
      // samples to predict from. With the input here, the two would drift apart.
      const int r = std::clamp(p + code * st->step, -32768, 32767);
      // The new step follows from the old step and the code alone, so a decoder can repeat it. It
      // must come after `r`, which uses the old step: a step of 100 with code 4 becomes 119.
      st->step = std::max(st->step * kAdpcmAdapt[code & 15] / 256, 16);
      a = b;
      b = r;
      err += static_cast<long long>(S[n] - r) * (S[n] - r);
      dec[n] = r >> 2;
      // Two codes share a byte, the first in the high half. The plain assignment clears whatever
      // an earlier pass left there. A subframe with a header takes 6 + 31 bytes, one without takes
      // 32.
      if ((n - start) % 2 == 0)
        bytes[n_bytes] = static_cast<uint8_t>((code & 15) << 4);
      else
        bytes[n_bytes++] |= static_cast<uint8_t>(code & 15);
    }
    if ((i0 + 64 - start) % 2) ++n_bytes;
    st->restart = false;
  }
  *count = n_bytes;
  return err;
}

}  // namespace

void AdpcmFrame(const double* x, AdpcmState* st, FrameRecord* r, WaveOutput* out) {
  int S[kFrame], dec[kFrame];
  // The largest expected input, 4095/32768, becomes about 26214, which leaves headroom in 16 bits;
  // the clamp catches anything beyond.
  for (int i = 0; i < kFrame; ++i)
    S[i] = std::clamp(static_cast<int>(x[i] * 209766.4125030525), -32768, 32767);
  if (!r->cls[0] && !r->cls[1] && !r->cls[2] && !r->cls[3]) {
    r->byte_count = 0;
    st->restart = true;
    // Zeros are still emitted, so the output keeps its length and the de-emphasis memory decays.
    for (int i = 0; i < kFrame; ++i) out->Emit(0);
    return;
  }
  int best = 0;
  long long best_err = 0;
  uint8_t scratch[sizeof r->bytes];
  for (int set = 0; set < 7; ++set) {
    // Every set starts from the same copied state and writes to `scratch`, so a trial leaves no
    // trace in `*st` or the record. On equal errors the lowest set wins.
    AdpcmState trial = *st;
    int count;
    long long e = AdpcmCode(S, r->cls, set, &trial, scratch, &count, dec);
    if (set == 0 || e < best_err) best_err = e, best = set;
  }
  // Coded again with the winner, because `dec` still holds the output of the last set tried. Only
  // this pass advances the real state.
  AdpcmCode(S, r->cls, best, st, r->bytes, &r->byte_count, dec);
  st->restart = r->cls[3] == 0;
  for (int i = 0; i < kFrame; ++i) out->Emit(dec[i]);
}

namespace {

// A group whose peak is at most `kThreshold[i]` can use step `kStep[i]`. Apart from the last pair,
// each threshold is eight steps, which matches the eight levels on the negative side.
const int kThreshold[16] = {128, 160, 192, 224, 256, 320, 416, 512, 608, 736, 896, 1088, 1280, 1536, 1920, 2048};
const int kStep[16] = {16, 20, 24, 28, 32, 40, 52, 64, 76, 92, 112, 136, 160, 192, 240, 288};
// Output values by step index and level, in units of 16 on the scaled samples. Level 8 is zero in
// every row.
const int8_t kLevels[16][16] = {
    {-10, -9, -8, -6, -5, -4, -3, -1, 0, 1, 3, 4, 5, 6, 8, 9},
    {-12, -11, -9, -8, -6, -5, -3, -2, 0, 2, 3, 5, 6, 8, 9, 11},
    {-14, -13, -11, -9, -7, -5, -4, -2, 0, 2, 4, 5, 7, 9, 11, 13},
    {-16, -15, -13, -11, -9, -6, -4, -2, 0, 2, 4, 6, 9, 11, 13, 15},
    {-19, -18, -15, -13, -10, -8, -5, -3, 0, 3, 5, 8, 10, 13, 15, 18},
    {-23, -21, -18, -15, -12, -9, -6, -3, 0, 3, 6, 9, 12, 15, 18, 21},
    {-27, -25, -21, -18, -14, -11, -7, -4, 0, 4, 7, 11, 14, 18, 21, 25},
    {-32, -30, -26, -21, -17, -13, -9, -4, 0, 4, 9, 13, 17, 21, 26, 30},
    {-38, -35, -30, -25, -20, -15, -10, -5, 0, 5, 10, 15, 20, 25, 30, 35},
    {-45, -42, -36, -30, -24, -18, -12, -6, 0, 6, 12, 18, 24, 30, 36, 42},
    {-54, -50, -43, -36, -29, -21, -14, -7, 0, 7, 14, 21, 29, 36, 43, 50},
    {-64, -60, -51, -43, -34, -26, -17, -9, 0, 9, 17, 26, 34, 43, 51, 60},
    {-76, -71, -61, -51, -40, -30, -20, -10, 0, 10, 20, 30, 40, 51, 61, 71},
    {-90, -84, -72, -60, -48, -36, -24, -12, 0, 12, 24, 36, 48, 60, 72, 84},
    {-107, -100, -86, -72, -57, -43, -29, -14, 0, 14, 29, 43, 57, 72, 86, 100},
    {-127, -119, -102, -85, -68, -51, -34, -17, 0, 17, 34, 51, 68, 85, 102, 119},
};

// Transition tables: new level by [set][previous level][symbol].
const uint8_t kD2[8][16][4] = {
    {{0,4,8,13},{1,4,8,13},{1,4,8,13},{2,5,8,13},{2,5,8,12},{2,5,8,12},{2,5,8,12},{2,5,8,12},{2,6,9,12},{2,6,9,12},{2,6,9,12},{2,6,9,12},{2,6,9,13},{3,6,9,13},{4,7,10,14},{5,8,11,15}},
    {{0,4,7,10},{1,4,7,10},{1,4,7,10},{2,5,8,11},{2,5,8,12},{2,6,9,13},{3,6,9,13},{3,6,9,13},{3,6,9,13},{3,6,9,13},{3,6,9,12},{3,6,8,11},{3,6,8,11},{3,6,8,11},{3,5,8,11},{3,5,8,11}},
    {{1,4,7,10},{1,4,7,10},{1,4,7,11},{1,5,8,11},{1,5,8,12},{2,5,8,12},{3,6,9,13},{3,6,9,13},{3,6,9,13},{4,7,10,13},{4,7,10,13},{4,7,10,13},{5,7,10,13},{5,7,10,13},{5,7,9,12},{4,7,9,11}},
    {{0,2,5,8},{1,3,5,8},{1,3,5,8},{1,3,5,8},{1,3,6,9},{1,4,6,9},{2,4,7,10},{2,5,7,10},{3,5,8,11},{3,6,8,11},{4,6,9,11},{5,7,9,12},{5,7,9,12},{5,7,10,13},{6,8,10,13},{6,9,11,14}},
    {{1,3,5,8},{1,3,5,8},{1,3,5,8},{1,3,5,8},{1,4,6,9},{1,4,6,9},{2,4,7,10},{2,5,7,10},{3,6,8,11},{4,7,9,12},{5,8,10,13},{5,8,11,14},{6,8,11,14},{7,9,11,14},{8,10,12,14},{8,10,12,14}},
    {{0,2,4,7},{1,3,5,7},{1,3,5,8},{1,3,6,9},{1,4,6,9},{1,4,7,10},{1,4,7,10},{2,5,8,11},{2,5,8,11},{3,6,9,12},{4,7,9,12},{5,7,10,13},{6,8,11,13},{7,9,11,14},{8,10,12,14},{8,10,12,14}},
    {{1,3,5,7},{1,3,5,7},{1,3,5,7},{1,3,5,7},{1,3,5,7},{1,3,5,7},{2,4,6,8},{2,4,6,8},{3,5,7,9},{4,6,8,10},{5,7,9,11},{6,8,10,12},{7,9,11,13},{8,10,12,14},{9,10,12,14},{9,10,12,14}},
    {{0,1,2,3},{1,2,3,4},{1,2,3,4},{2,3,4,5},{3,4,5,6},{4,5,6,7},{5,6,7,8},{5,6,7,8},{6,7,8,9},{7,8,9,10},{8,9,10,11},{9,10,11,12},{9,10,11,13},{10,11,12,14},{10,12,13,15},{10,12,14,15}},
};
// Set 1 has the same row for every previous level, so it acts as a fixed eight-level quantiser;
// the other sets follow the previous level.
const uint8_t kD3[4][16][8] = {
    {{0,1,2,3,4,7,10,13},{0,1,2,3,4,7,10,13},{0,1,2,3,4,7,10,13},{1,2,3,4,5,7,10,13},{1,3,4,5,6,8,10,13},{1,3,4,5,6,8,10,13},{2,4,5,6,7,8,10,13},{2,4,6,7,8,9,11,13},{2,4,6,7,8,9,11,13},{2,5,7,8,9,10,11,13},{2,5,7,8,9,10,12,14},{2,5,7,9,10,11,12,14},{2,5,8,10,11,12,13,14},{2,5,8,11,12,13,14,15},{2,5,8,11,12,13,14,15},{2,5,8,11,12,13,14,15}},
    {{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14}},
    {{0,1,2,3,4,6,9,12},{0,1,2,3,4,6,9,12},{0,1,2,3,4,6,9,13},{1,2,3,4,5,7,9,13},{1,3,4,5,6,7,9,13},{1,3,4,5,6,7,9,13},{1,3,5,6,7,8,10,13},{1,4,5,6,7,8,10,13},{1,4,6,7,8,9,10,13},{1,4,6,7,8,9,10,13},{2,4,6,7,8,9,11,13},{2,4,6,7,8,9,11,13},{2,5,7,8,9,10,11,14},{2,5,7,8,9,10,11,14},{2,5,8,9,10,11,12,14},{2,6,8,10,11,12,13,14}},
    {{0,2,4,5,6,7,8,9},{0,2,4,5,6,7,8,9},{1,3,4,5,6,7,8,10},{1,3,4,5,6,7,8,10},{1,3,4,5,6,7,8,10},{1,3,4,5,6,7,8,11},{1,3,4,5,6,7,8,11},{1,3,4,5,6,7,8,11},{1,3,5,6,7,8,9,12},{1,3,5,6,7,8,9,12},{1,4,6,7,8,9,10,13},{1,4,6,7,8,9,10,13},{1,4,6,7,8,9,10,13},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14},{1,4,6,7,8,9,11,14}},
};

// The tables are written for the downward direction. Upward, level and symbol are mirrored going
// in and the result is mirrored coming out, so a larger symbol still means a higher level. In the
// 2-bit mode, set 7, level 8 and symbol 3 lead to 9 downward and to 10 upward.
int NextLevel(int mode, int set, int level, bool up, int symbol) {
  if (mode == kBits2) return up ? 15 - kD2[set][15 - level][3 - symbol] : kD2[set][level][symbol];
  return up ? 15 - kD3[set][15 - level][7 - symbol] : kD3[set][level][symbol];
}

/// The transition coder's direction after a step from `level` to `next`.
bool NextDirection(int level, int next, bool up) { return next > level ? true : next < level ? false : !up; }

}  // namespace

void TransitionLevels(int mode, int set, int first, const int* symbols, int* levels) {
  int level = first;
  // The starting direction comes from the first level and is not stored. `TransitionCode` uses the
  // same rule; if the two differed, the replayed levels would part from the coded ones.
  bool up = level >= 8;
  levels[0] = level;
  for (int i = 1; i < 16; ++i) {
    const int next = NextLevel(mode, set, level, up, symbols[i]);
    up = NextDirection(level, next, up);
    levels[i] = level = next;
  }
}

int HighRateLevel(int step_index, int level) { return kLevels[step_index][level]; }

// A greedy search: each sample takes the symbol that lands nearest its target, without looking
// ahead. `symbols[0]` is left unwritten, because the first level is given outright.
long TransitionCode(int mode, int set, const int* target, int* symbols, int* levels) {
  const int n = mode == kBits2 ? 4 : 8;
  int level = target[0];
  bool up = level >= 8;
  levels[0] = level;
  long err = 0;
  for (int i = 1; i < 16; ++i) {
    int best = 0, best_level = NextLevel(mode, set, level, up, 0);
    for (int s = 1; s < n; ++s) {
      const int nl = NextLevel(mode, set, level, up, s);
      const int d = std::abs(nl - target[i]), bd = std::abs(best_level - target[i]);
      // Of two equally near levels, the one further along the current direction wins: with target
      // 8 and candidates 7 and 9, going up takes 9.
      if (d < bd || (d == bd && (up ? nl > best_level : nl < best_level))) best = s, best_level = nl;
    }
    // Staying on the same level flips the direction, so the next symbol is read from the mirrored
    // side of the table.
    up = NextDirection(level, best_level, up);
    err += static_cast<long>(best_level - target[i]) * (best_level - target[i]);
    symbols[i] = best;
    levels[i] = level = best_level;
  }
  return err;
}

void HighRateFrame(const double* x, int mode, bool compand, FrameRecord* r, WaveOutput* out) {
  for (int sub = 0; sub < 4; ++sub) {
    // The fields of a silent subframe are zeroed so that nothing from an earlier frame stays in
    // the record.
    if (r->cls[sub] == 0) {
      for (int g = 0; g < 4; ++g) {
        r->step[sub][g] = r->set[sub][g] = 0;
        std::fill(r->codes[sub][g], r->codes[sub][g] + 16, 0);
      }
      for (int i = 0; i < kSub; ++i) out->Emit(0);
      continue;
    }
    // Companding works on this copy, which leaves the caller's samples as they were.
    double blk[kSub];
    std::copy(x + kSub * sub, x + kSub * sub + kSub, blk);
    if (compand) Compand(blk, kSub);
    int v[kSub];
    bool small = true;
    for (int i = 0; i < kSub; ++i) {
      v[i] = std::clamp(static_cast<int>(blk[i] * 16384), -2048, 2047);
      small = small && v[i] >= -512 && v[i] <= 511;
    }
    // A quiet subframe is enlarged four times to use the full range, and the smaller `scale`
    // undoes it. In the 8-bit mode a value of 500 becomes 2000, code step 125, and comes back as
    // 500; unscaled it would come back as 496.
    if (small)
      for (int& s : v) s *= 4;
    r->cls[sub] = small ? 1 : 2;
    const int scale = small ? 4 : 16;
    for (int g = 0; g < 4; ++g) {
      const int* gv = v + 16 * g;
      int* codes = r->codes[sub][g];
      int rec[16];
      if (mode == kBits8) {
        r->step[sub][g] = r->set[sub][g] = 0;
        // Dropping four bits maps -2048..2047 to -128..127, stored as 0..255.
        for (int i = 0; i < 16; ++i) codes[i] = (gv[i] >> 4) + 128, rec[i] = codes[i] - 128;
      } else {
        int m = 0;
        for (int i = 0; i < 16; ++i) m = std::max(m, std::abs(gv[i]));
        // Finds the finest step whose threshold covers the peak. A peak of 300 passes 256 and
        // stops at 320, so index 5 and step 40.
        int si = 0;
        while (si < 15 && kThreshold[si] < m) ++si;
        r->step[sub][g] = si;
        int lv[16];
        // Division truncates toward zero, so level 8 takes small values of both signs. With step
        // 40, 300 becomes level 15 and -300 level 1; the clamp brings a peak of exactly 320 down
        // to 15.
        for (int i = 0; i < 16; ++i) lv[i] = std::clamp(gv[i] / kStep[si], -8, 7) + 8;
        if (mode == kBits4) {
          r->set[sub][g] = 0;
          for (int i = 0; i < 16; ++i) codes[i] = lv[i], rec[i] = kLevels[si][lv[i]];
        } else {
          int best_set = 0, sym[16], lev[16];
          long best = -1;
          // Eight sets in the 2-bit mode and four in the 3-bit mode, tried from the highest down,
          // so the highest set wins a tie. The error is measured in levels, not in samples.
          for (int set = mode == kBits2 ? 7 : 3; set >= 0; --set) {
            long e = TransitionCode(mode, set, lv, sym, lev);
            if (best < 0 || e < best) best = e, best_set = set;
          }
          // `sym` and `lev` hold the last set tried, so the winner is coded once more.
          TransitionCode(mode, best_set, lv, sym, lev);
          r->set[sub][g] = best_set;
          // The first code is a full level from 0 to 15; the other fifteen are the shorter
          // symbols.
          codes[0] = lv[0];
          for (int i = 1; i < 16; ++i) codes[i] = sym[i];
          for (int i = 0; i < 16; ++i) rec[i] = kLevels[si][lev[i]];
        }
      }
      for (int i = 0; i < 16; ++i) out->Emit(rec[i] * scale);
    }
  }
}

}  // namespace qz
