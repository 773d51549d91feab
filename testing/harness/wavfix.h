// WAV fixtures of any header shape, for reader tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace th {

/// How a fixture's header is laid out. Defaults give a canonical 16-bit PCM mono file.
struct WavShape {
  uint16_t format = 1;          ///< 1 PCM, 3 IEEE float, 0xFFFE extensible
  uint16_t channels = 1;
  uint32_t rate = 8000;
  uint16_t bits = 16;
  uint32_t fmt_size = 16;       ///< 14, 16, 18 or 40; the fmt chunk is padded or cut to it
  bool list_before_fmt = false; ///< a LIST chunk right after "WAVE"
  bool list_before_data = false;///< a LIST chunk between fmt and data
  bool odd_list = false;        ///< the LIST chunks have an odd size and a pad byte
  std::optional<uint32_t> data_size;  ///< the data chunk's stated size (default: the real one)
  std::optional<uint32_t> riff_size;  ///< the RIFF chunk's stated size (default: the real one)
  size_t truncate_to = 0;       ///< when non-zero, the file is cut to this many bytes
};

/// Bytes of a WAV file with `shape` and the given sample bytes in its data chunk.
std::string MakeWav(const WavShape& shape, const std::string& data);

/// `wav` (any RIFF WAVE file, e.g. one made by sox) with a LIST chunk put right after
/// "WAVE" and another before its "data" chunk, and the RIFF size fixed up.
std::string InsertListChunks(const std::string& wav, bool odd);

/// `wav` with a "smpl" chunk naming one forward loop from `start` to `end`
/// (samples, end included), put after the data chunk or right before it, and
/// the RIFF size fixed up. `loops` = 0 writes a chunk without a loop.
std::string AddSmplChunk(const std::string& wav, uint32_t start, uint32_t end, bool before_data = false,
                         uint32_t loops = 1);

/// Little-endian bytes of 16-bit samples.
std::string Pcm16(const std::vector<int16_t>& samples);

/// Samples of little-endian 16-bit bytes (a raw file's contents); an odd last byte is dropped.
std::vector<int16_t> ReadPcm16(const std::string& bytes);

/// A sine of `freq` Hz at `rate`, `count` samples, peak `amplitude`.
std::vector<int16_t> Sine(double freq, double rate, size_t count, double amplitude);

/// What the test reader found in a 16-bit PCM WAV file.
struct WavContents {
  bool ok = false;
  uint16_t channels = 0;
  uint32_t rate = 0;
  std::vector<int16_t> samples;  ///< interleaved
};

/// Independent reader for checking our programs' output: walks the chunks,
/// accepts only 16-bit PCM.
WavContents ReadWav16(const std::string& bytes);

}  // namespace th
