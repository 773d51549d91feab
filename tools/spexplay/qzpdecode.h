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

/// Why decoding ended.
enum class Stop {
  EndMark,      ///< the end byte, where a frame would begin
  EndOfData,    ///< no bits left where a frame would begin
  LowMode,      ///< a low-band sub-mode the chip does not play
  NarrowBand,   ///< a frame without its high band
  HighMode,     ///< a high-band sub-mode the chip does not play
  CutShort,     ///< a frame cut short by the end of the stream
  Undecodable,  ///< the decoder refused the frame
};

/// What the frames of a stream gave.
struct Decoded {
  std::vector<int16_t> samples;
  Stop stop = Stop::EndOfData;
  int frame = 0;  ///< number of the frame decoding ended at, from 1
  int mode = 0;   ///< its sub-mode, for LowMode and HighMode
};

/// Decodes the frames that follow the header words, each packet starting on a
/// byte, until the end mark, a sub-mode the chip does not play, or a frame cut
/// short by the end of the stream; applies the gain with clipping.
Decoded DecodeFrames(const std::vector<uint16_t>& words, int16_t gain);

/// A stream that ended at a frame it could not decode before giving any
/// sample plays nothing the user would hear: false, with the reason in `err`.
bool CheckDecoded(const Decoded& d, std::string* err);

}  // namespace spexplay
