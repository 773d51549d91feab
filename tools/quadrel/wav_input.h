// quadrel's own reader of 16-bit mono PCM WAV files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz {

/// Reads the samples and rate of the WAV at `path`. On failure returns false
/// with `err` set to the text that the file name completes.
bool ReadWav(const std::string& path, std::vector<int16_t>* samples, int* rate, std::string* err);

/// Reads a headerless 16-bit little-endian file; an odd last byte is ignored.
bool ReadRaw(const std::string& path, std::vector<int16_t>* samples);

}  // namespace qz
