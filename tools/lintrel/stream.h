// The QZL stream in chip assembler source: version id, scale factor, command
// byte 201, bit-packed frames (8, 22 or 41 bits), the end byte 192.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frames.h"

namespace qzl {

constexpr uint8_t kVersionId = 7;
constexpr uint8_t kQzlCommand = 201;

/// Names the source carries.
struct SourceNames {
  std::string input;    ///< the input path as given
  std::string version;  ///< name-and-version text
  std::string label, segment, area;
};

/// The stream bytes of `records`, padded to a whole byte.
std::vector<uint8_t> PackStream(const std::vector<QzlRecord>& records, uint8_t version, uint16_t scale);

/// Writes the assembler source; returns the number of stream bytes, or 0 when the
/// file cannot be written (none is left behind).
size_t WriteVqSource(const std::vector<QzlRecord>& records, uint8_t version, uint16_t scale,
                     const SourceNames& names, const std::string& path);

/// Reads the frames of a source, printing what it finds. False with a message when
/// the file cannot be opened or holds no frame.
bool ReadVqSource(const std::string& path, std::vector<QzlRecord>* records, uint16_t* scale, std::string* err);

}  // namespace qzl
