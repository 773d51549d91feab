// The Speex-path stream read back: carriers, header words, and the frames
// decoded by the Speex wideband decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace spexplay {

/// The stream's 16-bit words from a GNU-style source (every number after
/// ".word") or from a binary file of little-endian words. False with the
/// tool's message in `err` when the file cannot be read or holds no word.
bool ReadStreamWords(const std::string& path, bool source, std::vector<uint16_t>* words, std::string* err);

/// Checks the two header words and gives back the playback gain (Q8, signed).
bool ReadHeader(const std::vector<uint16_t>& words, int16_t* gain, std::string* err);

/// Decodes the frames that follow the header words, each packet starting on a
/// byte, until the end mark, a sub-mode the chip does not play, or a frame cut
/// short by the end of the stream; applies the gain with clipping.
std::vector<int16_t> DecodeFrames(const std::vector<uint16_t>& words, int16_t gain);

}  // namespace spexplay
