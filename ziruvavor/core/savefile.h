// Files the configurator writes for the user: whole or not at all.
#pragma once

#include <string>
#include <string_view>

namespace zv {

/// Writes `text` to `path` through a temporary file beside it renamed into
/// place, so a failed write leaves no half file. False with errno in `err`.
bool SaveWholeFile(const std::string& path, std::string_view text, int* err);

/// Makes a new empty file "<prefix>XXXXXX.tmp" in $TMPDIR, else the system's
/// temporary folder, reserving its name; false when none can be made.
bool ReserveTempFile(const std::string& prefix, std::string* path);

/// "Could not export to the specified file.\n" with the system's text of `err`.
std::string ExportErrorText(int err);

}  // namespace zv
