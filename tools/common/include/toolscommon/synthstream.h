// The first chip family's synthesis stream: lead byte, Q8 gain word (low byte
// first), command bytes (192 and above), frames, end byte 192, and for the PCM
// kinds a zero pad byte to a whole 16-bit word. It travels as 16-bit words, the
// earlier byte in the high half, in one of four carriers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tc::synth {

constexpr uint8_t kLeadPcm = 8;        ///< lead byte of rawpak and spexwrap streams
constexpr uint8_t kEnd = 192;          ///< end of stream
constexpr uint8_t kRate16k = 202;      ///< 16000 Hz instead of 8000 Hz
constexpr uint8_t kAdpcm4 = 207;       ///< 4-bit adaptive differential frames
constexpr uint8_t kPcm8 = 211;         ///< 8-bit frames
constexpr uint8_t kDeemphasis0 = 212;  ///< + level (0..2): de-emphasis after decoding
constexpr uint8_t kUlaw = 215;         ///< 8-bit samples are u-law bytes
constexpr uint8_t kShortFrames = 217;  ///< frames of 240 (8 kHz) or 480 (16 kHz) samples
constexpr uint8_t kSpeex = 224;        ///< the rest is Speex wideband packet data
constexpr uint8_t kBroken = 255;       ///< never written; what a reader sees past the end

/// Sub-block codes packed into a frame's code byte.
constexpr uint8_t kSilent = 0, kCoded = 1, kCodedHigh = 2;

/// Command bytes have both top bits set; code bytes never do.
constexpr bool IsCommand(uint8_t b) { return (b & 0xC0) == 0xC0; }

/// c0 + 4 c1 + 16 c2 + 64 c3, sub-block 0 first in time.
uint8_t PackCodeByte(const uint8_t codes[4]);
void UnpackCodeByte(uint8_t byte, uint8_t codes[4]);

/// Samples per PCM frame: 256 (8 kHz) or 512 (16 kHz), 240 or 480 with short frames.
int PcmFrameSize(bool rate16k, bool short_frames);

/// Starts a stream: lead byte, then the gain low byte and high byte.
void BeginStream(std::vector<uint8_t>& stream, uint8_t lead, uint16_t gain);

/// Ends a stream with 192 and, when `pad_to_word`, a zero byte if the count is odd.
void EndStream(std::vector<uint8_t>& stream, bool pad_to_word);

/// Carriers, numbered as the tools number their output kinds.
enum class Carrier { kQzb = 2, kMca = 3, kGnuAs = 4, kCArray = 5 };

/// What one 16-bit word becomes in `carrier`, given the stream bytes already
/// emitted before it: two bytes (high first) for .qzb; for the text carriers the
/// row prefix or ", " and the word, and the row end after the fourth word of a row.
std::string CarrierWord(Carrier carrier, uint16_t word, size_t bytes_before);

/// All of `stream` (padded to whole words with a zero byte if needed) in `carrier`.
std::string CarrierText(Carrier carrier, const std::vector<uint8_t>& stream);

/// The stream bytes of a text carrier's data rows: rows whose first token is
/// ".db1" (kMca) give a byte per value, ".word" rows (kGnuAs) two, high byte
/// first; the row name in any case, only tokens that begin with a digit are
/// values, lines read 254 characters at a time.
std::vector<uint8_t> RowBytes(const std::string& text, Carrier kind);

/// What a GNU-style source puts before its ".word" rows: the section with its
/// flags and the global label, and with `pointer` a public pointer "_label" in
/// .rdata to the data, which then sit at "__label".
std::string GnuAsLabel(const std::string& label, const std::string& section, const std::string& flags, bool pointer);

}  // namespace tc::synth
