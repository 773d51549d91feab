#include "frame_record.h"

#include <algorithm>

#include "settings.h"

namespace qz {

namespace {

/// Pulse slots a QZ record carries: six, or every pulse of larger counts.
int PulseSlots(int pulses) { return std::max(6, std::min(pulses, kMaxPulses)); }

bool Int(FILE* f, int* v) { return std::fscanf(f, "%d", v) == 1; }

}  // namespace

void WriteRecordText(FILE* f, int mode, const FrameRecord& r) {
  if (mode == kQz) {
    std::fprintf(f, "%d ", r.frame);
    for (int v : r.lsf) std::fprintf(f, " %3d", v);
    std::fprintf(f, " %3d %3d\n", r.ltp, r.pulses);
    const int slots = PulseSlots(r.pulses);
    for (int s = 0; s < 4; ++s) {
      std::fprintf(f, "   %1d %3d %3d %3d %4d", r.cls[s], r.ltp_gain[s], r.lag[s], r.amp[s], r.ratio[s]);
      for (int p = 0; p < slots; ++p) std::fprintf(f, " %2d %2d", r.pos[s][p], r.sign[s][p]);
      std::fprintf(f, " %2d %3d %3d\n", r.noise_sign[s], r.noise_gain[s], r.noise_vec[s]);
    }
  } else if (mode == kAdpcm) {
    std::fprintf(f, "%d %d \n", r.frame, 0);
    for (int c : r.cls) std::fprintf(f, " %1d\n", c);
    std::fprintf(f, "%3d\n", r.byte_count);
    for (int i = 0; i < r.byte_count; ++i) {
      std::fprintf(f, "%3d ", r.bytes[i]);
      if (i % 8 == 7 || i + 1 == r.byte_count) std::fputc('\n', f);
    }
    std::fputc('\n', f);
  } else {
    std::fprintf(f, "%d %d \n", r.frame, mode);
    for (int s = 0; s < 4; ++s) {
      std::fprintf(f, " %1d\n", r.cls[s]);
      for (int g = 0; g < 4; ++g) {
        std::fprintf(f, " %3d %3d", r.step[s][g], r.set[s][g]);
        for (int c : r.codes[s][g]) std::fprintf(f, " %3d", c);
        std::fputc('\n', f);
      }
    }
  }
}

bool ReadRecordText(FILE* f, int mode, FrameRecord* r) {
  *r = FrameRecord{};
  if (!Int(f, &r->frame)) return false;
  if (mode == kQz) {
    for (int& v : r->lsf)
      if (!Int(f, &v)) return false;
    if (!Int(f, &r->ltp) || !Int(f, &r->pulses)) return false;
    const int slots = PulseSlots(r->pulses);
    for (int s = 0; s < 4; ++s) {
      if (!Int(f, &r->cls[s]) || !Int(f, &r->ltp_gain[s]) || !Int(f, &r->lag[s]) || !Int(f, &r->amp[s]) ||
          !Int(f, &r->ratio[s]))
        return false;
      for (int p = 0; p < slots; ++p)
        if (!Int(f, &r->pos[s][p]) || !Int(f, &r->sign[s][p])) return false;
      if (!Int(f, &r->noise_sign[s]) || !Int(f, &r->noise_gain[s]) || !Int(f, &r->noise_vec[s])) return false;
    }
    return true;
  }
  int m;
  if (!Int(f, &m)) return false;
  for (int s = 0; s < 4; ++s) {
    if (!Int(f, &r->cls[s])) return false;
    if (mode == kAdpcm) continue;
    for (int g = 0; g < 4; ++g) {
      if (!Int(f, &r->step[s][g]) || !Int(f, &r->set[s][g])) return false;
      for (int& c : r->codes[s][g])
        if (!Int(f, &c)) return false;
    }
  }
  if (mode == kAdpcm) {
    if (!Int(f, &r->byte_count) || r->byte_count < 0 || r->byte_count > static_cast<int>(sizeof r->bytes)) return false;
    for (int i = 0; i < r->byte_count; ++i) {
      int b;
      if (!Int(f, &b)) return false;
      r->bytes[i] = static_cast<uint8_t>(b);
    }
  }
  return true;
}

}  // namespace qz
