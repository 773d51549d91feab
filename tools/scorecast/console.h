// scorecast gathers what it prints in a string, so the conversion runs without
// a console (tests, the damaged-file loop) and main prints it in one piece.
#pragma once

#include <string>

namespace scorecast {

/// Appends printf-formatted text to `console`.
void Printf(std::string* console, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace scorecast
