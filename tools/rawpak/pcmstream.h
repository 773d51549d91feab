// The PCM kinds of the synthesis stream in its four carriers: building and
// writing a stream from frame records, and reading one back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pcmframes.h"
#include "toolscommon/synthstream.h"

namespace rawpak {

/// How a stream's frames are coded; written as its command bytes.
struct StreamSettings {
  int bits = 8;               ///< 4 or 8 bits per code
  bool ulaw = false;          ///< 8-bit samples are u-law bytes
  bool rate16k = false;       ///< 16000 Hz instead of 8000 Hz
  bool short_frames = false;  ///< 240 or 480 samples a frame
  int deemphasis = 0;         ///< 0..2, applied after decoding
  uint16_t gain = 256;        ///< playback gain, Q8

  int FrameSize() const { return tc::synth::PcmFrameSize(rate16k, short_frames); }
};

/// What the text carriers put around the data rows.
struct SourceHeader {
  std::string input_path;
  std::string banner;
  std::string label;
  std::string segment;
  std::string area;
  bool pointer = true;  ///< GNU-style source: public pointer in .rdata to the data
};

/// Lead byte, gain, commands, frames, end byte and pad to a whole word.
std::vector<uint8_t> BuildPcmStream(const std::vector<FrameRecord>& frames, const StreamSettings& settings);

/// Writes `stream` as a .qzb file; returns its byte count, 0 when the file
/// cannot be written (nothing is left behind then).
size_t WriteStreamFile(const std::vector<uint8_t>& stream, const std::string& path);

/// Writes `stream` as chip assembler (kMca), GNU-style assembler (kGnuAs) or a C
/// array (kCArray) with its head; returns the stream's byte count, 0 on failure.
size_t WritePcmSource(const std::vector<uint8_t>& stream, const SourceHeader& head, tc::synth::Carrier kind,
                      const std::string& path);

/// Reads a PCM stream back from any carrier. Returns the frame count; 0 when the
/// stream is broken or holds no frame (with "\nError: unable to open input file
/// %s\n" in `err` when the file cannot be opened, else `err` is left empty).
size_t LoadPcmInput(const std::string& path, tc::synth::Carrier kind, std::vector<FrameRecord>* frames,
                    StreamSettings* settings, std::string* err);

}  // namespace rawpak
