// One coded frame's parameters and their text form in the parameter file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace qz {

inline constexpr int kMaxPulses = 16;

/// The parameters of one frame, as the coders fill them and the packer reads them.
struct FrameRecord {
  int frame = 0;
  // QZ mode
  int lsf[10] = {};
  int ltp = 0, pulses = 0;
  int cls[4] = {};
  int ltp_gain[4] = {}, lag[4] = {}, amp[4] = {}, ratio[4] = {};
  int pos[4][kMaxPulses] = {}, sign[4][kMaxPulses] = {};
  int noise_sign[4] = {}, noise_gain[4] = {}, noise_vec[4] = {};
  // high-rate modes, per group of 16 samples
  int step[4][4] = {}, set[4][4] = {}, codes[4][4][16] = {};
  // ADPCM
  int byte_count = 0;
  uint8_t bytes[1 + 4 * 37] = {};

  bool operator==(const FrameRecord&) const = default;
};

/// Writes the record in the parameter-file form of `mode` (-C value).
void WriteRecordText(FILE* f, int mode, const FrameRecord& r);

/// Reads the next record of `mode`; false when its frame number cannot be read
/// or the record is cut short.
bool ReadRecordText(FILE* f, int mode, FrameRecord* r);

}  // namespace qz
