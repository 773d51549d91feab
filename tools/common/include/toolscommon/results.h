// The three-line results file the builder reads after an encoder run.
#pragma once

#include <cstdint>
#include <string>

namespace tc {

/// Writes "%d bytes written\n", "%0.3f seconds\n", "%d bits per second\n" with
/// seconds = frames x frame_size / rate. Zero seconds give 0 bits per second.
/// Returns false (nothing written, nothing printed) when the file cannot be created.
bool WriteResults(int64_t frames, int64_t frame_size, int64_t bytes, uint32_t rate, const std::string& path);

}  // namespace tc
