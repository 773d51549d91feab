#include "bridgefile.h"

#include <algorithm>
#include <cerrno>

#include "bridges.h"

namespace zv {

namespace b = bridge;

int ReadStampBridge(const std::vector<uint8_t>& file, int* count, std::vector<size_t>* packets) {
  packets->clear();
  // Read literally, a file without a whole packet would report a program
  // that was never sent as installed.
  const size_t first = b::kStampCountOffset + 1, packet = b::kStampPacket;
  if (file.size() < first) return ENODATA;
  for (size_t at = first; at < file.size() && file[at] != 0; at += packet) {
    if (file.size() - at < packet) return ENODATA;
    packets->push_back(at);
  }
  if (packets->empty()) return ENODATA;
  *count = file[b::kStampCountOffset];
  return 0;
}

int ReadControllerBridge(const std::vector<uint8_t>& file, unsigned* size, std::vector<std::vector<uint8_t>>* blocks) {
  blocks->clear();
  const size_t counts = b::kRecordsOffset + 4;
  if (file.size() < counts) return ENODATA;
  const size_t records = file[b::kRecordsOffset] | (file[b::kRecordsOffset + 1] << 8);
  *size = file[b::kRecordsOffset + 2] | (file[b::kRecordsOffset + 3] << 8);
  const size_t image = counts + records * b::kRecordSize;
  // A short file would send zero-filled blocks under the bridge's name.
  if (file.size() < image + b::kHeaderSize) return ENODATA;

  std::vector<uint8_t> block(b::kBlockSize, 0);
  std::copy(b::kBridgeName, b::kBridgeName + 8, block.begin());
  std::copy(file.begin() + static_cast<long>(image) + 8, file.begin() + static_cast<long>(image) + b::kHeaderSize,
            block.begin() + 8);
  size_t at = image + b::kHeaderSize;
  // Reads as a file does: the end shows only when a read comes up short.
  auto fill = [&](size_t offset) {
    const size_t want = b::kBlockSize - offset, n = std::min(want, file.size() - at);
    std::copy(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n),
              block.begin() + static_cast<long>(offset));
    std::fill(block.begin() + static_cast<long>(offset + n), block.end(), 0);
    at += n;
    return n < want;
  };
  bool atEnd = fill(b::kHeaderSize);
  while (!atEnd) {
    blocks->push_back(block);
    atEnd = fill(0);
  }
  blocks->push_back(block);
  return 0;
}

}  // namespace zv
