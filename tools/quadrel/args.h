// quadrel's own argument-list file reader.
#pragma once

#include <string>
#include <vector>

namespace qz {

/// Appends the first token of every line of the file at `path` to `args`:
/// lines are read 127 characters at a time, tokens end at a blank, CR or LF.
/// False when the file cannot be opened.
bool ReadArgumentList(const std::string& path, std::vector<std::string>* args);

}  // namespace qz
