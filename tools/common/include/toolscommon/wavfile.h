// WAV to raw conversion and the tools' own 46-byte WAV header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tc {

/// Size of the WAV header the tools write.
constexpr size_t kWavHeaderSize = 46;

/// Copies the samples of a 16-bit PCM mono WAV into a raw file (signed 16-bit
/// little-endian, no header). Gives back the sample rate and the peak (largest
/// absolute value, 32768 for -32768). Returns the sample count (0 for an empty
/// data chunk) or a negative code: -1 cannot open, -2 not RIFF/WAVE, -3 chunks or
/// data cut short, -4 not mono, -5 not 16-bit, -6 not PCM, -7 no memory, -8 raw
/// file cannot be created. Odd-sized chunks are followed by their pad byte.
/// A raw file cut short by a read error is removed.
int64_t WaveToRaw(const std::string& wav_path, const std::string& raw_path, uint32_t* rate, uint32_t* peak);

/// Who reports a WaveToRaw failure; they word "no memory" differently.
enum class WavCaller { kRawpak, kLevelgate };

/// The message a program prints for WaveToRaw's `code` (0 or negative).
std::string WaveToRawMessage(int64_t code, const std::string& wav_path, const std::string& raw_path,
                             WavCaller caller);

/// Rewinds `f` and writes the 46-byte header for `rate` with every size 0.
void WriteWaveHeader(FILE* f, uint32_t rate);

/// Rewinds `f`, fills in the sizes for `n` samples and leaves the position at
/// the end of the file. A WAV is written as: open "w+b", WriteWaveHeader, the
/// samples, UpdateWaveHeader, close.
void UpdateWaveHeader(FILE* f, uint32_t n);

/// Writes a whole 16-bit mono WAV file; false (and no file left) when it
/// cannot be created or completed.
bool WriteWaveFile(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate);

/// Writes 16-bit samples little-endian; false when the file refused them.
bool WriteSamples(FILE* f, const int16_t* samples, size_t count);

/// Reads up to `count` little-endian samples; returns how many were read whole.
size_t ReadSamples(FILE* f, int16_t* samples, size_t count);

}  // namespace tc
