// printf-style formatting into a std::string, for message and source texts whose
// formats are fixed by the file formats and messages they reproduce.
#pragma once

#include <string>

namespace tc {

/// The text `fmt` makes of the values that follow, whatever its length.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tc
