// Private-profile files: INI text files of "[section]" headers and
// "key=value" lines that programs read and write one entry at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat::profile {

/// Reads the value of `key` in `section` of `file` into `value`.
///
/// Section and key names compare without regard to case, blanks around them
/// ignored; the first section of that name is the one searched and the first
/// key of that name in it counts. The value is the text after the first "="
/// without the blanks around it, whatever its length. Lines whose first
/// character is ";" or "#" are comments; lines above the first section
/// belong to none.
///
/// False (and `value` empty) when the file, the section or the key is
/// missing or the file cannot be read; an empty value is found and empty.
bool GetString(const std::string& file, std::string_view section, std::string_view key,
               std::string* value);

/// The names of the sections of `file` in the order they first appear, each
/// once (names that differ only in case are one section, under its first
/// spelling), trimmed as GetString compares them. False (and `names` empty)
/// when the file is missing or cannot be read.
bool GetSectionNames(const std::string& file, std::vector<std::string>* names);

/// Sets `key` in `section` of `file` to `value`.
///
/// A missing file is created (its folder is not); a missing section is
/// appended at the end; a missing key is added after the section's last key;
/// an existing key keeps its place and its spelling. Every other line, and
/// the file's line ends, stay byte for byte; new lines take the file's line
/// end (LF in a file that has none). The file is replaced through a temporary
/// file in the same folder, so a failed write leaves the old file whole.
///
/// Refused (false, nothing written): a CR, LF or NUL in any of the three, a
/// "]" in the section name, a "=" in the key, and a key that would read back
/// as a comment or a section header (starting with ";", "#" or "[").
bool WriteString(const std::string& file, std::string_view section, std::string_view key,
                 std::string_view value, std::string* err = nullptr);

}  // namespace plat::profile
