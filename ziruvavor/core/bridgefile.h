// The two bridge program files the host boards' downloads read, taken apart
// before the board is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv {

/// A BASIC Stamp bridge file: the packet count for the progress bar and
/// where each 18-byte packet starts, up to a packet starting with 0 or the
/// file's end. ENODATA when the header is short, no packet follows it or the
/// file ends inside one (their sums are checked as they are sent).
int ReadStampBridge(const std::vector<uint8_t>& file, int* count, std::vector<size_t>* packets);

/// A controller bridge file: the program size it announces and the 128-byte
/// blocks its download sends, the header under the bridge's name; an image
/// that ends on a block boundary is followed by one zero block. ENODATA when
/// the file ends before the image's header does.
int ReadControllerBridge(const std::vector<uint8_t>& file, unsigned* size, std::vector<std::vector<uint8_t>>* blocks);

}  // namespace zv
