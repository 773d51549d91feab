// The QZW frame record, its bit stream and the chip assembler source that carries it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qztables.h"

namespace qzw {

inline constexpr int kFrame = 256, kSub = 64;  ///< band samples
inline constexpr int kMaxPulses = 16;
/// Pulses the stream and the amplitude table can carry.
inline constexpr int kStreamPulses = 6;
inline constexpr uint8_t kVersionId = 7;
inline constexpr const char* kNameVersion = "PULVEX v1.3";
using qzt::kLsfBits;

/// One subframe's coded parameters.
struct SubframeRecord {
  uint8_t mode = 0;   ///< 0 silent, 1 noise, 2 pulses (3 is read like 2)
  uint8_t lag = 0;    ///< pitch lag, 7 bits
  uint8_t acb = 0;    ///< adaptive codebook row, 7 bits
  uint8_t gain = 0;   ///< gain index, 5 bits
  uint16_t exc = 0;   ///< noise window start (mode 1) or relative-amplitude row (mode 2)
  uint8_t sign[kMaxPulses] = {};  ///< non-zero: positive
  uint8_t pos[kMaxPulses] = {};   ///< 0..63
  uint8_t hb_gain = 0;            ///< high-band gain index (wideband)
  uint16_t hb_start = 0;          ///< high-band noise window start (wideband)

  bool operator==(const SubframeRecord&) const = default;
};

/// One frame: ten low-band and ten high-band frequency indices and four subframes.
struct FrameRecord {
  uint8_t lsf[10] = {};
  uint8_t hb_lsf[10] = {};
  SubframeRecord sub[4];

  bool Silent() const { return !sub[0].mode && !sub[1].mode && !sub[2].mode && !sub[3].mode; }
  bool operator==(const FrameRecord&) const = default;
};

/// The stream bytes: version id, scale factor (low, high), 192 + n, 202 for the
/// wideband layout only, the frames, the end byte, zero bits to a whole byte.
std::vector<uint8_t> PackQzwStream(const std::vector<FrameRecord>& frames, uint8_t version, uint16_t scale,
                                   int pulses, bool wide);

/// What a stream holds.
struct QzwStream {
  std::vector<FrameRecord> frames;
  int pulses = kStreamPulses;
  bool wide = false;
  uint16_t scale = 0;
  bool complete = false;  ///< the end byte was read where a frame head was due
};

/// Reads stream bytes; past their end every byte reads as 255. Lags a crafted
/// stream would take outside 0..127 are held there.
QzwStream ParseQzwStream(const std::vector<uint8_t>& bytes);

/// Writes the source; returns the number of stream bytes, 0 when the file
/// cannot be created (or completed: it is then removed).
size_t WriteQzwSource(const std::vector<FrameRecord>& frames, uint8_t version, uint16_t scale,
                      const std::string& input_path, const char* name_version, int frequencies, int pulses, bool wide,
                      const std::string& label, const std::string& segment, const std::string& area,
                      const std::string& path);

/// Reads a source; returns the number of frames, 0 when it holds none or cannot be
/// opened ("\nError: unable to open .mca file %s\n" is then printed).
size_t ReadQzwSource(const std::string& path, QzwStream* out);

}  // namespace qzw
