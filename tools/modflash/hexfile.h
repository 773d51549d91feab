// Intel HEX as the module loader takes it: data (00), extended linear address
// (04) and end-of-file (01) records, every checksum checked, an end record
// required, so that a truncated file is never taken for a whole image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace modflash {

inline constexpr uint32_t kPage = 256;

/// The bytes a download writes: whole pages around the file's data, 0xFF
/// where the file has none.
struct Image {
  uint32_t start = 0;
  std::vector<uint8_t> bytes;
};

/// Reads Intel HEX text. Empty lines are skipped; text after the end record
/// is ignored. False with `err` ("line 3: bad record checksum") otherwise.
bool ReadIntelHex(std::string_view text, Image* image, std::string* err);

}  // namespace modflash
