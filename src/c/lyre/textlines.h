// Lines of a text file as the engine's readers take them: LF or CR LF ends.
#pragma once

#include <string>
#include <vector>

namespace lyre {

/// The lines of text without their ends; a last line without an end counts.
std::vector<std::string> SplitLines(const std::string &text);

}  // namespace lyre
