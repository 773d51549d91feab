// A RIFF WAVE file read whole into memory, chunk by chunk, with the loop of its
// "smpl" chunk, for the tools that need loop points or the file's own pieces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tc {

/// What a WAV file holds. Sizes stated in the file are trusted only as far as
/// the bytes present reach.
struct RiffWave {
  uint16_t format = 0;  ///< 1 PCM
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::string fmt;   ///< the fmt chunk's body as stored
  std::string data;  ///< the data chunk's body
  bool has_smpl = false;
  std::string smpl;        ///< the smpl chunk's body
  bool has_loop = false;   ///< the smpl chunk names at least one loop
  uint32_t loop_start = 0; ///< the first loop's start, in samples
  uint32_t loop_end = 0;   ///< and its last sample, as stored (inclusive)

  /// The data as 16-bit little-endian samples (an odd last byte is dropped).
  std::vector<int16_t> Samples16() const;
};

/// Why a WAV file could not be read.
enum class RiffFault {
  kNone,
  kCannotOpen,
  kShortRiff,   ///< fewer than 8 bytes
  kNotRiff,     ///< no "RIFF" at the start
  kShortForm,   ///< the form type cannot be read
  kNotWave,     ///< the form is not "WAVE"
  kNoFmt,       ///< no fmt chunk, or one too short for the sample layout
  kNoData,      ///< no data chunk
  kShortSmpl,   ///< a smpl chunk that names a loop it does not hold
};

/// Reads `path` (either separator), walking its chunks in any order and
/// honouring the pad byte after odd sizes.
RiffFault ReadRiffWave(const std::string& path, RiffWave* wave);

}  // namespace tc
