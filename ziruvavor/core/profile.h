// Settings.ini and Config.ini in their Windows form: "[section]" headers and
// "key=value" lines, names compared without regard to case, values taken as
// they stand (blanks around them trimmed), other lines kept when writing.
#pragma once

#include <optional>
#include <string>

namespace zv {

/// The value, or nothing when the file, section or key is missing.
std::optional<std::string> ReadProfileString(const std::string& path, const std::string& section,
                                             const std::string& key);
/// Sets a value, adding the section and key where missing; the file is
/// replaced through a temporary file beside it. False when it cannot be written.
bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value);

}  // namespace zv
