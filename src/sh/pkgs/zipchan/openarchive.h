// Zip archives kept open for reading: one file handle and one parsed central
// directory per archive, so that a start-up reading dozens of members from
// the executable opens and walks it once.
#pragma once

#include <unzip.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "zipchan.h"

namespace zipchan {

/// One archive open for reading.
struct OpenArchive {
  std::string name;    ///< as the caller named it (Tcl's UTF-8)
  std::string native;  ///< the same in the system's encoding, for the system's calls
  unzFile uf = nullptr;
  struct Stream* stream = nullptr;  ///< the file under `uf`
  uint64_t file_size = 0;  ///< of the file as opened
  bool walked = false;  ///< the whole central directory was read
  std::vector<Member> members;  ///< in central-directory order
  std::unordered_map<std::string, unz64_file_pos> positions;  ///< by stored name
};

/// The open archive of that name, opened (or opened again when the file on
/// disk is no longer the one held) as needed; nullptr when it cannot be opened
/// as a zip. The entry stays valid until the next call.
OpenArchive* GetOpenArchive(const std::string& name);

/// Closes every archive held (at exit).
void CloseOpenArchives();

/// `utf8` in the system's encoding: file names reach the system as its own
/// calls would have given them to Tcl.
std::string NativeName(const std::string& utf8);

}  // namespace zipchan
