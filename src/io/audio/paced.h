// Devices without hardware, paced by Tcl timers: the null and file
// backends. Output goes to a sink when each buffer has been "played",
// recordings come from a source; in real time a buffer takes its frames'
// duration, otherwise it completes on the next turn of the event loop.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sound.h"

namespace snd {

/// Bytes per frame of a device opened with this format.
inline int FrameBytes(SampleFormat format, int channels) {
  return format == SampleFormat::Ulaw ? channels : 2 * channels;
}

/// Takes the bytes of each played buffer; "" or an error text.
using Sink = std::function<Status(const std::vector<uint8_t> &)>;
/// Fills a recorded buffer (already sized to whole frames).
using Source = std::function<void(std::vector<uint8_t> *)>;

/// How many devices of a direction are open, for exclusive devices.
struct OpenCounts {
  std::map<int, int> out, in;
};

std::unique_ptr<OutputDevice> MakePacedOutput(bool realtime, int rate, int channels, SampleFormat format,
                                              OutputListener *listener, Sink sink,
                                              std::shared_ptr<OpenCounts> counts, int devid);
std::unique_ptr<InputDevice> MakePacedInput(bool realtime, int rate, int channels, SampleFormat format,
                                            InputListener *listener, Source source,
                                            std::shared_ptr<OpenCounts> counts, int devid);

/// The format list of a device that plays 8 and, if pcm16, 16-bit samples.
std::vector<std::string> FormatNames(bool pcm16);

}  // namespace snd
