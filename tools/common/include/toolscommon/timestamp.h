// Date and time stamped into generated files.
#pragma once

#include <ctime>
#include <string>

namespace tc {

/// The time generated files carry: SOURCE_DATE_EPOCH (as UTC) when it is set to a
/// number, else the local time now.
std::tm GeneratedTime();

/// strftime of GeneratedTime(), e.g. "%H:%M:%S" or "%m/%d/%y".
std::string GeneratedStamp(const char* format);

}  // namespace tc
